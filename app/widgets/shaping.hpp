// Text as its fonts shape it: HarfBuzz shapes each run of a line in the face that holds its
// letters, and the glyphs are drawn by id from the font atlas (app/theme/fonts.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "app/theme/fonts.hpp"
#include "app/widgets/bidi.hpp"

namespace velmar {

// One glyph placed on a line. Positions are in pixels of the font it was shaped for, the
// pen's x from the line's left end; `cluster` is the byte offset of the first character
// of the glyph's cluster in the shaped text.
struct ShapedGlyph {
  FaceId face = 0;
  std::uint32_t id = 0;
  float x = 0;
  float y = 0;  // up from the baseline
  float advance = 0;
  std::uint32_t cluster = 0;
};

// A shaped line: glyphs from left to right.
struct ShapedLine {
  std::vector<ShapedGlyph> glyphs;
  float width = 0;
  float pixel_size = 0;  // of the font shaped for
  // How far its glyphs of faces other than the text faces reach above and below the
  // baseline (glyph_extent, raised by their offsets), in pixels: tall stacks.
  float ascent = 0;
  float descent = 0;
};

// Whether the toolkit's own drawing of the text differs from its shaped form: it holds a
// letter of a script beyond Latin, Greek, Cyrillic and CJK (or a bidi or joining control).
// A byte scan for the usual text.
bool shaped_script_in(std::string_view utf8);
// shaped_script_in, when the shaper can be opened (HarfBuzz is opened on the first call
// that finds such a letter); without it text goes to the toolkit as it is.
bool needs_shaping(std::string_view utf8);

// The line made of `runs` of `text` (visual_runs), each run shaped in its direction, in
// `font` (its family and baked size).
ShapedLine shape_line(std::string_view text, std::span<const VisualRun> runs, const ImFont* font);

// The advance of each byte of `text` shaped in logical order (what the glyphs of the
// cluster starting there take; 0 inside a cluster), in pixels of `font`.
std::vector<float> logical_advances(std::string_view text, const ImFont* font);

// Draws the line with its left end at `pos`, the top of the line there as the toolkit's
// text has it, at `size` points.
void draw_shaped(ImDrawList* draw, const ImFont* font, float size, ImVec2 pos, ImU32 colour, const ShapedLine& line);

// The right end of the line's advances or of its glyphs' ink, whichever is further (a
// glyph reaching past its advance: an "f" a right-to-left run ends with), in pixels.
float right_end(const ShapedLine& line);

// The x of the caret before byte `offset` of the shaped text (at the line's logical end:
// after its last character), in pixels from the line's left end: the edge of its cluster
// on the side its run reads from. `runs` are the line's runs.
float caret_x(const ShapedLine& line, std::span<const VisualRun> runs, std::size_t offset);

}  // namespace velmar
