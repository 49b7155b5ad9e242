// The embedded fonts, baked into the font atlas at the sizes the interface uses, and
// the glyphs added on demand from the system's Noto fonts.
#pragma once

#include <cstdint>
#include <string_view>

#include <imgui.h>

namespace velmar {

// proportional: Noto Sans Regular, then the icon font, then the system fallbacks and the
// toolkit's default font; strong: Noto Sans SemiBold followed by that list; monospace:
// the toolkit's default.
enum class FontFamily : std::uint8_t { proportional, strong, monospace };

// Text sizes of the theme, in points.
inline constexpr float kHeadingSize = 22.0f;
inline constexpr float kBodySize = 15.0f;
inline constexpr float kButtonSize = 14.5f;
inline constexpr float kSmallSize = 12.5f;
inline constexpr float kMonospaceSize = 13.5f;

// Pixels per point of the display (its content scale), for the screens that render
// images at the display's resolution. Fonts are baked at size × scale while layout stays
// in points; a change takes effect with the next rebuild.
void set_pixels_per_point(float scale);
float pixels_per_point();

// Notes the characters of a text that does not come from the program (file names,
// paths, page text, notices, typed text) so that the next rebuild adds those the atlas
// lacks. Cheap for characters already handled.
void request_glyphs(std::string_view utf8);
// Whether requested glyphs or a new scale wait for a rebuild.
bool fonts_outdated();

// Adds every family at its sizes (scaled) with the requested glyphs to the atlas and
// builds it. Needs no toolkit context: the window has it done on a second thread while it
// opens, when nothing else uses the fonts and no context exists.
void build_fonts(ImFontAtlas& atlas);
// Makes body-size proportional the current context's default font.
void set_default_font();
// build_fonts into the current context's atlas, then set_default_font.
void install_fonts();
// install_fonts when fonts_outdated(); true when it rebuilt (the renderer then uploads
// the font texture again). Called between frames only.
bool rebuild_fonts_if_needed();

// The baked font of the family nearest to the size (the default font when none is baked).
ImFont* font(FontFamily family, float size);
// The size of a baked font in points.
float font_points(const ImFont* f);

// Figures of the last build.
struct AtlasStats {
  int width = 0;
  int height = 0;
  int glyphs = 0;
  double build_ms = 0;
};
AtlasStats atlas_stats();

}  // namespace velmar
