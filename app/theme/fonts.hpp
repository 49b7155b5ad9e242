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

// Faces the shaper draws with, by number: the two text faces (0 regular, 1 semibold),
// then the system fallback faces in the order they were first needed.
using FaceId = std::uint16_t;
struct FaceBytes {
  std::string_view bytes;  // the whole font file, alive for the run
  int index = 0;           // the face in a collection
};
// The face that draws `c` in text of `family`: its text face when that has the letter,
// else the fallback face of the letter's block (the text face when none has it).
FaceId face_for(char32_t c, FontFamily family);
bool face_has(FaceId face, char32_t c);
FaceBytes face_bytes(FaceId face);
// Pixels per font unit of the face in a font baked at `pixel_size`, as the atlas scales it.
float face_scale(FaceId face, float pixel_size);
// How far the outline of glyph `glyph` of `face` reaches above and below the baseline
// (below positive), in pixels of a font baked at `pixel_size`; zero for an empty glyph.
struct GlyphExtent {
  float ascent = 0;
  float descent = 0;
};
GlyphExtent glyph_extent(FaceId face, std::uint32_t glyph, float pixel_size);
// The family a baked font belongs to.
FontFamily family_of(const ImFont* f);

// A glyph drawn by its id: its bitmap's box around the pen on the baseline, in pixels of
// the font it was baked for, and its place in the atlas.
struct AtlasGlyph {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  ImVec2 uv0, uv1;
  bool empty = true;  // nothing to draw (a space)
};
// The glyph `glyph` of `face` at `pixel_size` in the current atlas, or nullptr when the
// atlas lacks it yet: it is then asked for, and the next rebuild rasterises it.
const AtlasGlyph* atlas_glyph(FaceId face, std::uint32_t glyph, float pixel_size);

// Figures of the last build.
struct AtlasStats {
  int width = 0;
  int height = 0;
  int glyphs = 0;
  double build_ms = 0;
};
AtlasStats atlas_stats();

}  // namespace velmar
