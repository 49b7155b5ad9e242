// A responsive grid of clickable cards (badge with an icon, title, description).
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <imgui.h>

namespace velmar {

struct TaskCardSpec {
  std::string_view icon;
  std::string_view title;  // translated
  std::string_view description;
};

// A card laid out for one column width; kept for one frame.
struct MeasuredTaskCard {
  std::string icon;
  std::string title;
  std::string description;
  ImVec2 title_size;
  ImVec2 description_size;
  float text_width = 1.0f;  // the wrap width of both blocks
  float width = 0.0f;       // the column width
};

struct TaskCardResponse {
  bool clicked = false;
  bool hovered = false;
};

// floor(width ÷ min column width), at most max(max_columns, 1), at least 1.
std::size_t task_grid_columns(float width, float min_column_width, std::size_t max_columns);

MeasuredTaskCard measure_task_card(const TaskCardSpec& spec, float column_width);
// Noted in the widget record as "task_card.<index>" by the grid.
TaskCardResponse paint_task_card(const MeasuredTaskCard& card, float row_height, bool selected);

// The index of the card clicked in this frame.
std::optional<std::size_t> task_card_grid(std::span<const TaskCardSpec> cards, std::optional<std::size_t> selected,
                                          float min_column_width, std::size_t max_columns);

}  // namespace velmar
