/*
 * Answers questions about a drawn frame by walking the vertices in ImGui's draw data, so the
 * queries need a frame finished with ImGui::Render and not yet followed by NewFrame. The region
 * queries share the same half-pixel slack; drew_colour builds on colours_within, and
 * fields_outlined on drew_colour. The contrast and blending helpers are plain arithmetic on colour
 * values and need no frame.
 */
#include "tests/support/gui/colours.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "app/theme/theme.hpp"

namespace velmar::test {

std::vector<ImU32> colours_within(ImVec2 min, ImVec2 max) {
  std::vector<ImU32> out;
  const ImDrawData* data = ImGui::GetDrawData();
  for (int l = 0; l < data->CmdListsCount; ++l)
    for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer)
      if (v.pos.x >= min.x - 0.5f && v.pos.x <= max.x + 0.5f && v.pos.y >= min.y - 0.5f && v.pos.y <= max.y + 0.5f)
        out.push_back(v.col);
  return out;
}

float rightmost_of_colour(ImU32 colour, ImVec2 min, ImVec2 max) {
  float right = -FLT_MAX;
  const ImDrawData* data = ImGui::GetDrawData();
  for (int l = 0; l < data->CmdListsCount; ++l)
    for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer)
      if (v.col == colour && v.pos.x >= min.x - 0.5f && v.pos.x <= max.x + 0.5f && v.pos.y >= min.y - 0.5f &&
          v.pos.y <= max.y + 0.5f)
        right = std::max(right, v.pos.x);
  return right;
}

bool drawn_over(ImU32 top, ImU32 under, ImVec2 min, ImVec2 max) {
  // Drawing order: the lists in turn, each list's vertices in turn.
  long order = 0, first_under = -1, last_top = -1;
  const ImDrawData* data = ImGui::GetDrawData();
  for (int l = 0; l < data->CmdListsCount; ++l) {
    for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer) {
      ++order;
      if (v.pos.x < min.x - 0.5f || v.pos.x > max.x + 0.5f || v.pos.y < min.y - 0.5f || v.pos.y > max.y + 0.5f) continue;
      // Positions count from 1, so -1 means not seen. With `under` at 5 and 9 and `top` at 7 the
      // answer is true, since 7 > 5; with `top` only at 3 it is false. A missing `top` leaves -1,
      // which is never above first_under.
      if (v.col == under && first_under < 0) first_under = order;
      if (v.col == top) last_top = order;
    }
  }
  return first_under >= 0 && last_top > first_under;
}

bool drew_colour(const DrawnWidget& w, ImVec4 colour) {
  const auto colours = colours_within(w.min, w.max);
  // GetColorU32 multiplies in the current style's alpha, so the match holds for the alpha in force
  // at this call, not the one used while drawing.
  return std::find(colours.begin(), colours.end(), ImGui::GetColorU32(colour)) != colours.end();
}

::testing::AssertionResult fields_outlined(const WidgetRecord& record, std::initializer_list<const char*> keys) {
  const ImVec4 outline = rgb(palette(dark_theme_on()).control_stroke);
  std::string missing;
  for (const char* key : keys) {
    const DrawnWidget* w = record.find(key);
    if (w == nullptr) {
      missing += std::string(" ") + key + " (not drawn)";
    } else if (!drew_colour(*w, outline)) {
      missing += std::string(" ") + key;
    }
  }
  if (missing.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "not outlined in the " << (dark_theme_on() ? "dark" : "light") << " theme:" << missing;
}

double contrast(ImVec4 a, ImVec4 b) {
  const auto channel = [](float c) { return c <= 0.04045f ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
  const auto luminance = [&](ImVec4 c) { return 0.2126 * channel(c.x) + 0.7152 * channel(c.y) + 0.0722 * channel(c.z); };
  const double la = luminance(a);
  const double lb = luminance(b);
  // The lighter colour goes on top, so the order of arguments does not matter: white and black
  // give 1.05 / 0.05 = 21, equal colours give 1.
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

ImVec4 over(ImVec4 tint, ImVec4 under) {
  const auto mix = [&](float t, float u) { return t * tint.w + u * (1.0f - tint.w); };
  return ImVec4(mix(tint.x, under.x), mix(tint.y, under.y), mix(tint.z, under.z), 1.0f);
}

}  // namespace velmar::test
