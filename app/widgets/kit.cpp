#include "app/widgets/kit.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include <imgui_internal.h>

#include "app/theme/fonts.hpp"
#include "app/widgets/record.hpp"

namespace velmar {
namespace {

const char* end_of(std::string_view s) { return s.data() + s.size(); }

}  // namespace

ItemResult icon_button(std::string_view glyph, std::string_view hover_text, bool selected, std::string_view key) {
  constexpr float kSide = 34.0f;
  const std::string id = std::string(key) + "##icon";
  ItemResult result;
  result.clicked = ImGui::InvisibleButton(id.c_str(), ImVec2(kSide, kSide));
  const bool enabled = (GImGui->CurrentItemFlags & ImGuiItemFlags_Disabled) == 0;
  result.hovered = ImGui::IsItemHovered();
  record_last_item(key, selected);
  const ImVec2 min = ImGui::GetItemRectMin();
  const ImVec2 max = ImGui::GetItemRectMax();
  ImGui::RenderNavHighlight(ImRect(min, max), ImGui::GetItemID());
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const Palette& p = palette(dark_theme_on());
  if (selected) {
    auto part = [](std::uint32_t c) { return static_cast<int>(static_cast<float>(c) * 0.16f + 0.5f); };
    draw->AddRectFilled(min, max,
                        ImGui::GetColorU32(from_premultiplied(part((p.accent >> 16) & 0xFF), part((p.accent >> 8) & 0xFF),
                                                              part(p.accent & 0xFF), 41)),
                        8.0f);
  } else if (result.hovered && enabled) {
    draw->AddRectFilled(min, max, ImGui::GetColorU32(rgb(p.widget_hovered_bg)), 8.0f);
  }
  const ImVec4 colour = !enabled ? ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled)
                        : selected ? rgb(p.accent)
                                   : ImGui::GetStyleColorVec4(ImGuiCol_Text);
  ImFont* f = font(FontFamily::proportional, 18.0f);
  const ImVec2 size = f->CalcTextSizeA(18.0f, FLT_MAX, 0.0f, glyph.data(), end_of(glyph));
  draw->AddText(f, 18.0f, ImVec2(std::floor((min.x + max.x - size.x) / 2), std::floor((min.y + max.y - size.y) / 2)),
                ImGui::GetColorU32(colour), glyph.data(), end_of(glyph));
  if (result.hovered && !hover_text.empty()) {
    request_glyphs(hover_text);
    ImGui::SetTooltip("%.*s", static_cast<int>(hover_text.size()), hover_text.data());
  }
  return result;
}

void screen_header(std::string_view glyph, std::string_view title, std::string_view hint) {
  request_glyphs(title);  // a title may name a file
  request_glyphs(hint);
  ImFont* icon_font = font(FontFamily::proportional, 26.0f);
  ImFont* title_font = font(FontFamily::strong, kHeadingSize);
  ImFont* hint_font = font(FontFamily::proportional, kBodySize);
  const float icon_h = font_points(icon_font);
  float text_h = font_points(title_font);
  if (!hint.empty()) text_h += ImGui::GetStyle().ItemSpacing.y / 2 + font_points(hint_font);
  const float row_h = std::max(icon_h, text_h);
  const ImVec2 start = ImGui::GetCursorPos();

  ImGui::SetCursorPos(ImVec2(start.x, start.y + (row_h - icon_h) / 2));
  ImGui::PushFont(icon_font);
  ImGui::PushStyleColor(ImGuiCol_Text, accent());
  ImGui::TextUnformatted(glyph.data(), end_of(glyph));
  ImGui::PopStyleColor();
  ImGui::PopFont();
  ImGui::SameLine();

  const float x = ImGui::GetCursorPosX();
  ImGui::SetCursorPos(ImVec2(x, start.y + (row_h - text_h) / 2));
  ImGui::BeginGroup();
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8.0f, ImGui::GetStyle().ItemSpacing.y / 2));
  ImGui::PushFont(title_font);
  ImGui::TextUnformatted(title.data(), end_of(title));
  ImGui::PopFont();
  if (!hint.empty()) {
    ImGui::PushFont(hint_font);
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
    ImGui::TextUnformatted(hint.data(), end_of(hint));
    ImGui::PopStyleColor();
    ImGui::PopFont();
  }
  ImGui::PopStyleVar();
  ImGui::EndGroup();
  ImGui::SetCursorPos(ImVec2(start.x, start.y + row_h));
  ImGui::Dummy(ImVec2(0.0f, 12.0f));
}

}  // namespace velmar
