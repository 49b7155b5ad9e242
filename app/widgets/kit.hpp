// Shared widgets of the pages: icon button, screen header and card frame.
#pragma once

#include <string_view>
#include <type_traits>

#include <imgui.h>

#include "app/theme/theme.hpp"

namespace velmar {

struct ItemResult {
  bool clicked = false;
  bool hovered = false;
};

// A flat 34 × 34 square with one glyph; the hover text is its tooltip. `key` names it
// in the widget record.
ItemResult icon_button(std::string_view glyph, std::string_view hover_text, bool selected, std::string_view key);

// The glyph in the accent at 26 points beside the title (heading) and the hint (weak).
void screen_header(std::string_view glyph, std::string_view title, std::string_view hint);

// Draws `content` inside a frame: window fill, separator stroke, radius 10, margin 18.
template <class F>
auto card_frame(F&& content) -> std::invoke_result_t<F> {
  constexpr float kMargin = 18.0f;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 start = ImGui::GetCursorScreenPos();
  draw->ChannelsSplit(2);
  draw->ChannelsSetCurrent(1);
  ImGui::SetCursorScreenPos(ImVec2(start.x + kMargin, start.y + kMargin));
  ImGui::BeginGroup();
  auto finish = [&] {
    ImGui::EndGroup();
    const ImVec2 end(ImGui::GetItemRectMax().x + kMargin, ImGui::GetItemRectMax().y + kMargin);
    const Palette& p = palette(dark_theme_on());
    draw->ChannelsSetCurrent(0);
    draw->AddRectFilled(start, end, ImGui::GetColorU32(rgb(p.window_fill)), 10.0f);
    draw->AddRect(start, end, ImGui::GetColorU32(rgb(p.stroke)), 10.0f, 0, 1.0f);
    draw->ChannelsMerge();
    ImGui::SetCursorScreenPos(start);
    ImGui::Dummy(ImVec2(end.x - start.x, end.y - start.y));
  };
  if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
    content();
    finish();
  } else {
    auto result = content();
    finish();
    return result;
  }
}

}  // namespace velmar
