// Light and dark colours, spacing and the colour helpers of the interface.
#pragma once

#include <cstdint>

#include <imgui.h>

namespace velmar {

// An opaque #RRGGBB colour as ImGui's straight-alpha colour.
ImVec4 rgb(std::uint32_t hex);
// A colour given with premultiplied alpha (r, g, b, a in 0..255) as straight alpha.
ImVec4 from_premultiplied(int r, int g, int b, int a);
// The opaque colour with every channel, alpha included, multiplied by f and rounded
// (a premultiplied translucent colour), converted to straight alpha.
ImVec4 scaled(std::uint32_t hex, float f);

// The theme's colours that drawing code reads directly.
struct Palette {
  std::uint32_t accent;
  std::uint32_t faint_bg;
  std::uint32_t extreme_bg;
  std::uint32_t panel_fill;
  std::uint32_t window_fill;
  std::uint32_t stroke;  // window and separator stroke
  std::uint32_t widget_bg;
  std::uint32_t widget_hovered_bg;
  std::uint32_t rail_fill;
  std::uint32_t rail_border;
  std::uint32_t on_accent;       // text and glyphs on an accent fill
  std::uint32_t control_stroke;  // outline of radio buttons and checkboxes
  std::uint32_t weak_text;       // hints and other secondary text
  std::uint32_t accent_text;     // labels on an accent tint (chosen tab, section, toggle)
  std::uint32_t error;           // failure texts and glyphs
  std::uint32_t success;         // texts and glyphs of things done
};

const Palette& palette(bool dark);

// Height of interactive widgets with body-size text.
inline constexpr float kMinWidgetHeight = 32.0f;

// The style of the theme, built from the toolkit's default light or dark style.
ImGuiStyle theme_style(bool dark);

// Installs theme_style(dark) and remembers which theme is on.
void apply_theme(bool dark);

// Whether the dark theme is installed in the current context.
bool dark_theme_on();

// The accent of the installed theme.
ImVec4 accent();

// The colour of failure texts and glyphs in the installed theme.
ImVec4 error_colour();

// The colour of success texts and glyphs in the installed theme.
ImVec4 success_colour();

}  // namespace velmar
