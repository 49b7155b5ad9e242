#include "app/theme/theme.hpp"

#include <cmath>

#include "app/theme/fonts.hpp"

namespace velmar {
namespace {

constexpr Palette kLight = {
    .accent = 0x2563EB,
    .faint_bg = 0xEEF1F5,
    .extreme_bg = 0xFFFFFF,
    .panel_fill = 0xF5F6F8,
    .window_fill = 0xFFFFFF,
    .stroke = 0xE1E5EB,
    .widget_bg = 0xEEF1F5,
    .widget_hovered_bg = 0xE3E8F0,
    .rail_fill = 0xECEFF4,
    .rail_border = 0xE1E5EB,
    .on_accent = 0xFFFFFF,
    .control_stroke = 0x7C8594,
    .weak_text = 0x646B78,
    .accent_text = 0x1D4ED8,  // the accent darkened: legible on its own tints
    .error = 0xD02222,
    .success = 0x15803D,  // darker than the dark theme's green: legible on the light page
};

constexpr Palette kDark = {
    .accent = 0x609CFA,
    .faint_bg = 0x1F232C,
    .extreme_bg = 0x0E1014,
    .panel_fill = 0x121419,
    .window_fill = 0x181B22,
    .stroke = 0x2A2F39,
    .widget_bg = 0x222630,
    .widget_hovered_bg = 0x2C323E,
    .rail_fill = 0x0D0F13,
    .rail_border = 0x2A2F39,
    .on_accent = 0x0E1014,
    .control_stroke = 0x6B7384,
    .weak_text = 0x8B93A1,
    .accent_text = 0x609CFA,
    .error = 0xF87171,
    .success = 0x16A34A,
};

// The theme last installed (the program has one interface context).
bool g_dark = false;

}  // namespace

ImVec4 rgb(std::uint32_t hex) {
  return ImVec4(static_cast<float>((hex >> 16) & 0xFF) / 255.0f, static_cast<float>((hex >> 8) & 0xFF) / 255.0f,
                static_cast<float>(hex & 0xFF) / 255.0f, 1.0f);
}

ImVec4 from_premultiplied(int r, int g, int b, int a) {
  if (a <= 0) return ImVec4(0, 0, 0, 0);
  const float alpha = static_cast<float>(a) / 255.0f;
  auto channel = [alpha](int c) { return std::fmin(1.0f, static_cast<float>(c) / 255.0f / alpha); };
  return ImVec4(channel(r), channel(g), channel(b), alpha);
}

ImVec4 scaled(std::uint32_t hex, float f) {
  auto mul = [f](std::uint32_t c) { return static_cast<int>(static_cast<float>(c) * f + 0.5f); };
  return from_premultiplied(mul((hex >> 16) & 0xFF), mul((hex >> 8) & 0xFF), mul(hex & 0xFF), mul(255));
}

const Palette& palette(bool dark) { return dark ? kDark : kLight; }

ImGuiStyle theme_style(bool dark) {
  ImGuiStyle style;  // the toolkit's defaults, rebuilt every time
  if (dark) {
    ImGui::StyleColorsDark(&style);
  } else {
    ImGui::StyleColorsLight(&style);
  }
  const Palette& p = palette(dark);
  ImVec4* c = style.Colors;
  const ImVec4 accent = rgb(p.accent);
  c[ImGuiCol_TextSelectedBg] = scaled(p.accent, 0.35f);
  c[ImGuiCol_TextDisabled] = rgb(p.weak_text);
  // The solid fill marks the chosen item only; hover and keyboard focus are a tint.
  c[ImGuiCol_Header] = accent;
  c[ImGuiCol_HeaderHovered] = scaled(p.accent, 0.16f);
  c[ImGuiCol_HeaderActive] = scaled(p.accent, 0.28f);
  c[ImGuiCol_CheckMark] = accent;
  c[ImGuiCol_SliderGrab] = accent;
  c[ImGuiCol_SliderGrabActive] = accent;
  c[ImGuiCol_NavHighlight] = accent;
  c[ImGuiCol_TableRowBgAlt] = rgb(p.faint_bg);
  c[ImGuiCol_FrameBg] = rgb(p.extreme_bg);
  c[ImGuiCol_FrameBgHovered] = rgb(p.widget_hovered_bg);
  c[ImGuiCol_FrameBgActive] = rgb(p.extreme_bg);
  c[ImGuiCol_WindowBg] = rgb(p.panel_fill);
  c[ImGuiCol_ChildBg] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_PopupBg] = rgb(p.window_fill);
  c[ImGuiCol_Border] = rgb(p.stroke);
  c[ImGuiCol_BorderShadow] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_Separator] = rgb(p.stroke);
  c[ImGuiCol_Button] = rgb(p.widget_bg);
  c[ImGuiCol_ButtonHovered] = rgb(p.widget_hovered_bg);
  c[ImGuiCol_ButtonActive] = scaled(p.accent, 0.25f);
  // Modal backdrops: black at alpha 100. The toolkit reads this colour when it renders, after
  // any dialog's own style pushes have been popped, so it is set here once.
  c[ImGuiCol_ModalWindowDimBg] = ImVec4(0, 0, 0, 100.0f / 255.0f);

  style.WindowRounding = 12.0f;
  style.PopupRounding = 8.0f;
  style.ChildRounding = 6.0f;
  style.FrameRounding = 6.0f;
  style.GrabRounding = 6.0f;
  style.TabRounding = 6.0f;
  style.WindowBorderSize = 1.0f;
  style.PopupBorderSize = 1.0f;
  style.FrameBorderSize = 0.0f;

  style.ItemSpacing = ImVec2(8.0f, 8.0f);
  // 12 × 6 around the text, grown vertically so that widgets with body text are 32 high.
  style.FramePadding = ImVec2(12.0f, std::fmax(6.0f, (kMinWidgetHeight - kBodySize) / 2.0f));
  style.WindowPadding = ImVec2(20.0f, 20.0f);
  style.WindowMinSize = ImVec2(40.0f, 32.0f);
  return style;
}

void apply_theme(bool dark) {
  ImGui::GetStyle() = theme_style(dark);
  g_dark = dark;
}

bool dark_theme_on() { return g_dark; }

ImVec4 accent() { return rgb(palette(g_dark).accent); }

ImVec4 error_colour() { return rgb(palette(g_dark).error); }

ImVec4 success_colour() { return rgb(palette(g_dark).success); }

}  // namespace velmar
