#include "app/widgets/task_card.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include <fmt/format.h>
#include <imgui_internal.h>

#include "app/theme/fonts.hpp"
#include "app/theme/theme.hpp"
#include "app/widgets/record.hpp"

namespace velmar {
namespace {

constexpr float kGap = 12.0f;
constexpr float kMargin = 18.0f;
constexpr float kBadge = 52.0f;
constexpr float kBadgeGap = 16.0f;
constexpr float kTitleSize = 16.0f;
constexpr float kIconSize = 26.0f;
// The accent share of the hover tint: light enough for the weak description text.
constexpr float kHoverTint = 0.08f;

const char* end_of(const std::string& s) { return s.data() + s.size(); }

ImVec2 wrapped_size(ImFont* f, float size, const std::string& text, float wrap) {
  return f->CalcTextSizeA(size, FLT_MAX, wrap, text.data(), end_of(text));
}

}  // namespace

std::size_t task_grid_columns(float width, float min_column_width, std::size_t max_columns) {
  const float ratio = std::floor(width / min_column_width);
  std::size_t columns = 0;
  if (ratio >= static_cast<float>(std::numeric_limits<std::size_t>::max())) {
    columns = std::numeric_limits<std::size_t>::max();
  } else if (ratio >= 1.0f) {  // false for NaN and negatives
    columns = static_cast<std::size_t>(ratio);
  }
  columns = std::min(columns, std::max<std::size_t>(max_columns, 1));
  return std::max<std::size_t>(columns, 1);
}

MeasuredTaskCard measure_task_card(const TaskCardSpec& spec, float column_width) {
  MeasuredTaskCard card;
  card.icon = spec.icon;
  card.title = spec.title;
  card.description = spec.description;
  request_glyphs(card.title);
  request_glyphs(card.description);
  card.width = column_width;
  card.text_width = std::max(column_width - 2 * kMargin - kBadge - kBadgeGap, 1.0f);
  card.title_size = wrapped_size(font(FontFamily::strong, kTitleSize), kTitleSize, card.title, card.text_width);
  card.description_size = wrapped_size(font(FontFamily::proportional, kBodySize), kBodySize, card.description, card.text_width);
  return card;
}

TaskCardResponse paint_task_card(const MeasuredTaskCard& card, float row_height, bool selected) {
  TaskCardResponse response;
  response.clicked = ImGui::InvisibleButton("##task_card", ImVec2(card.width, row_height));
  response.hovered = ImGui::IsItemHovered();
  const ImRect rect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  ImGui::RenderNavHighlight(rect, ImGui::GetItemID());
  const Palette& p = palette(dark_theme_on());
  const ImU32 accent_colour = ImGui::GetColorU32(rgb(p.accent));
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddRectFilled(rect.Min, rect.Max, ImGui::GetColorU32(rgb(p.window_fill)), 12.0f);
  // Hover is a tint; only the chosen card has the accent outline.
  if (response.hovered) draw->AddRectFilled(rect.Min, rect.Max, ImGui::GetColorU32(scaled(p.accent, kHoverTint)), 12.0f);
  // Strokes are drawn inside the rectangle: inset by half their width.
  auto outline = [&](ImU32 colour, float width) {
    const float h = width / 2;
    draw->AddRect(ImVec2(rect.Min.x + h, rect.Min.y + h), ImVec2(rect.Max.x - h, rect.Max.y - h), colour, 12.0f, 0, width);
  };
  if (selected) {
    outline(accent_colour, 2.0f);
  } else {
    outline(ImGui::GetColorU32(rgb(p.stroke)), 1.0f);
  }
  const float cy = (rect.Min.y + rect.Max.y) / 2;
  const ImVec2 badge_min(rect.Min.x + kMargin, std::floor(cy - kBadge / 2));
  const ImVec2 badge_max(badge_min.x + kBadge, badge_min.y + kBadge);
  draw->AddRectFilled(badge_min, badge_max, ImGui::GetColorU32(scaled(p.accent, 0.12f)), 10.0f);
  ImFont* icon_font = font(FontFamily::proportional, kIconSize);
  const ImVec2 icon_size = icon_font->CalcTextSizeA(kIconSize, FLT_MAX, 0.0f, card.icon.data(), end_of(card.icon));
  draw->AddText(icon_font, kIconSize,
                ImVec2(std::floor((badge_min.x + badge_max.x - icon_size.x) / 2), std::floor((badge_min.y + badge_max.y - icon_size.y) / 2)),
                accent_colour, card.icon.data(), end_of(card.icon));
  const float x = badge_max.x + kBadgeGap;
  const float top = std::floor(cy - (card.title_size.y + 4.0f + card.description_size.y) / 2);
  draw->AddText(font(FontFamily::strong, kTitleSize), kTitleSize, ImVec2(x, top), ImGui::GetColorU32(ImGuiCol_Text),
                card.title.data(), end_of(card.title), card.text_width);
  draw->AddText(font(FontFamily::proportional, kBodySize), kBodySize, ImVec2(x, top + card.title_size.y + 4.0f),
                ImGui::GetColorU32(ImGuiCol_TextDisabled), card.description.data(), end_of(card.description),
                card.text_width);
  if (response.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  return response;
}

std::optional<std::size_t> task_card_grid(std::span<const TaskCardSpec> cards, std::optional<std::size_t> selected,
                                          float min_column_width, std::size_t max_columns) {
  const float width = ImGui::GetContentRegionAvail().x;
  const std::size_t columns = task_grid_columns(width, min_column_width, max_columns);
  const float column_width = (width - static_cast<float>(columns - 1) * kGap) / static_cast<float>(columns);
  std::optional<std::size_t> clicked;
  for (std::size_t row = 0; row * columns < cards.size(); ++row) {
    const std::size_t first = row * columns;
    const std::size_t count = std::min(columns, cards.size() - first);
    std::vector<MeasuredTaskCard> measured;
    float row_height = 118.0f;
    for (std::size_t i = 0; i < count; ++i) {
      measured.push_back(measure_task_card(cards[first + i], column_width));
      const MeasuredTaskCard& m = measured.back();
      row_height = std::max(row_height, m.title_size.y + 4.0f + m.description_size.y + 36.0f);
    }
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(kGap, ImGui::GetStyle().ItemSpacing.y));
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t index = first + i;
      if (i > 0) ImGui::SameLine();
      ImGui::PushID(static_cast<int>(index));
      if (paint_task_card(measured[i], row_height, selected == index).clicked) clicked = index;
      record_last_item(fmt::format("task_card.{}", index), selected == index);
      ImGui::PopID();
    }
    ImGui::PopStyleVar();
    const float extra = std::round((kGap - ImGui::GetStyle().ItemSpacing.y) * 32.0f) / 32.0f;
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + extra);
  }
  return clicked;
}

}  // namespace velmar
