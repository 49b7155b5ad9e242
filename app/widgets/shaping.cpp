#include "app/widgets/shaping.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include <hb.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include "core/util/library.hpp"
#include "core/util/utf8.hpp"

namespace velmar {
namespace {

// HarfBuzz's entry points, opened on the first text that needs shaping, so the window
// starts without it and the libraries it brings.
#define VELMAR_HARFBUZZ_ENTRIES(X)                                                                                 \
  X(hb_blob_create) X(hb_blob_destroy) X(hb_face_create) X(hb_face_destroy) X(hb_font_create) X(hb_buffer_create) \
  X(hb_buffer_clear_contents) X(hb_buffer_add_utf8) X(hb_buffer_set_direction)                                    \
  X(hb_buffer_guess_segment_properties) X(hb_buffer_set_flags) X(hb_shape) X(hb_buffer_get_glyph_infos)           \
  X(hb_buffer_get_glyph_positions)

struct HarfBuzzLibrary {
  static constexpr const char* file = "libharfbuzz.so.0";
  VELMAR_LIBRARY_ENTRIES(VELMAR_HARFBUZZ_ENTRIES)
};

// The bound library; null when it cannot be opened (text then goes to the toolkit as it is).
const HarfBuzzLibrary* harfbuzz() {
  static const HarfBuzzLibrary* hb = [] {
    const auto bound = bound_library<HarfBuzzLibrary>();
    return bound ? *bound : nullptr;
  }();
  return hb;
}

// One HarfBuzz font per face, at the face's own units; kept for the run.
hb_font_t* hb_font_of(FaceId face) {
  const HarfBuzzLibrary& hb = *harfbuzz();
  static auto* fonts = new std::vector<hb_font_t*>();
  if (face >= fonts->size()) fonts->resize(face + 1u, nullptr);
  hb_font_t*& f = (*fonts)[face];
  if (f == nullptr) {
    const FaceBytes bytes = face_bytes(face);
    hb_blob_t* blob = hb.hb_blob_create(bytes.bytes.data(), static_cast<unsigned>(bytes.bytes.size()),
                                        HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    hb_face_t* hb_face = hb.hb_face_create(blob, static_cast<unsigned>(bytes.index));
    f = hb.hb_font_create(hb_face);
    hb.hb_face_destroy(hb_face);
    hb.hb_blob_destroy(blob);
  }
  return f;
}

// One buffer for every shaping, kept for the run.
hb_buffer_t* shared_buffer() {
  static hb_buffer_t* buffer = harfbuzz()->hb_buffer_create();
  return buffer;
}

// Marks, joiners and selectors belong to the letter before them, whatever face has them.
bool clings(char32_t c) {
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_M_MASK) != 0 || c == 0x200C || c == 0x200D ||
         (c >= 0xFE00 && c <= 0xFE0F);
}

bool is_common(char32_t c) {
  UErrorCode error = U_ZERO_ERROR;
  const UScriptCode script = uscript_getScript(static_cast<UChar32>(c), &error);
  return script == USCRIPT_COMMON || script == USCRIPT_INHERITED;
}

struct Segment {
  std::size_t from;
  std::size_t to;
  FaceId face;
};

// The face of icons (private-use characters): the toolkit's font, whose atlas holds the
// icon font's glyphs by character; they are placed and drawn from there.
constexpr FaceId kIconFace = 0xFFFF;

bool is_icon(char32_t c) { return c >= 0xE000 && c <= 0xF8FF; }

// Bytes [from, to) of the text cut where the face that draws them changes. Spaces, digits
// and punctuation stay in the face of the letters before them when it has them.
std::vector<Segment> face_segments(std::string_view text, std::size_t from, std::size_t to, FontFamily family) {
  std::vector<Segment> out;
  for (std::size_t pos = from; pos < to;) {
    const std::size_t start = pos;
    const char32_t c = next_char(text, pos);
    if (is_icon(c)) {
      if (!out.empty() && out.back().face == kIconFace) out.back().to = pos;
      else out.push_back({start, pos, kIconFace});
      continue;
    }
    if (!out.empty() && out.back().face != kIconFace && (clings(c) || (is_common(c) && face_has(out.back().face, c)))) {
      out.back().to = pos;
      continue;
    }
    const FaceId face = face_for(c, family);
    if (!out.empty() && out.back().face == face) {
      out.back().to = pos;
    } else {
      out.push_back({start, pos, face});
    }
  }
  return out;
}

// The family `text` is shaped in: strong text holding letters only a fallback face draws
// (they have no bold) is shaped regular throughout, so one label shows one weight.
FontFamily shaping_family(std::string_view text, FontFamily family) {
  if (family != FontFamily::strong) return family;
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = next_char(text, pos);
    if (!is_icon(c) && !clings(c) && !is_common(c) && face_for(c, family) > 1) return FontFamily::proportional;
  }
  return family;
}

// Shapes one segment into `out`, the pen at `pen` (pixels), moving it on.
void shape_segment(std::string_view text, const Segment& s, hb_direction_t direction, const ImFont* font,
                   std::vector<ShapedGlyph>& out, float& pen) {
  if (s.face == kIconFace) {
    for (std::size_t pos = s.from; pos < s.to;) {
      const auto cluster = static_cast<std::uint32_t>(pos);
      const char32_t c = next_char(text, pos);
      const ImFontGlyph* g = c <= 0xFFFF ? font->FindGlyph(static_cast<ImWchar>(c)) : nullptr;
      const float advance = g != nullptr ? g->AdvanceX : 0.0f;
      out.push_back({kIconFace, static_cast<std::uint32_t>(c), pen, 0, advance, cluster});
      pen += advance;
    }
    return;
  }
  const float pixel_size = font->FontSize;
  const HarfBuzzLibrary& hb = *harfbuzz();
  hb_buffer_t* buffer = shared_buffer();
  hb.hb_buffer_clear_contents(buffer);
  hb.hb_buffer_add_utf8(buffer, text.data(), static_cast<int>(text.size()), static_cast<unsigned>(s.from),
                        static_cast<int>(s.to - s.from));
  if (direction != HB_DIRECTION_INVALID) hb.hb_buffer_set_direction(buffer, direction);
  hb.hb_buffer_guess_segment_properties(buffer);
  // Default ignorables (joiners, bidi controls, the grapheme joiner) are kept as HarfBuzz
  // hides them, as empty glyphs without advance: removing them moved a mark after a
  // grapheme joiner off its letter by the removed glyph's advance.
  unsigned flags = HB_BUFFER_FLAG_DEFAULT;
  if (s.from == 0) flags |= HB_BUFFER_FLAG_BOT;
  if (s.to == text.size()) flags |= HB_BUFFER_FLAG_EOT;
  hb.hb_buffer_set_flags(buffer, static_cast<hb_buffer_flags_t>(flags));
  hb.hb_shape(hb_font_of(s.face), buffer, nullptr, 0);
  unsigned count = 0;
  const hb_glyph_info_t* info = hb.hb_buffer_get_glyph_infos(buffer, &count);
  const hb_glyph_position_t* position = hb.hb_buffer_get_glyph_positions(buffer, &count);
  const float scale = face_scale(s.face, pixel_size);
  for (unsigned i = 0; i < count; ++i) {
    const float advance = static_cast<float>(position[i].x_advance) * scale;
    out.push_back({s.face, info[i].codepoint, pen + static_cast<float>(position[i].x_offset) * scale,
                   static_cast<float>(position[i].y_offset) * scale, advance, info[i].cluster});
    pen += advance;
  }
}

}  // namespace

bool needs_shaping(std::string_view utf8) { return shaped_script_in(utf8) && harfbuzz() != nullptr; }

bool shaped_script_in(std::string_view utf8) {
  for (std::size_t pos = 0; pos < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[pos]);
    if (lead < 0xCC) {
      ++pos;  // ASCII, Latin, IPA, spacing modifiers or a continuation byte
      continue;
    }
    if (lead < 0xCE || (lead >= 0xD6 && lead <= 0xE0) || lead >= 0xF0) return true;
    const std::size_t start = pos;
    const char32_t c = next_char(utf8, pos);
    if (lead == 0xE1 && c < 0x1E00) return true;  // Myanmar to Mongolian, Balinese and the rest
    if (lead == 0xE2 && ((c >= 0x200C && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069)))
      return true;
    if (lead == 0xEA && c >= 0xA800 && c < 0xAC00) return true;
    if (lead == 0xEF && c >= 0xFB1D && c <= 0xFEFF) return true;
    if (pos == start) ++pos;
  }
  return false;
}

ShapedLine shape_line(std::string_view text, std::span<const VisualRun> runs, const ImFont* font) {
  ShapedLine line;
  line.pixel_size = font->FontSize;
  const FontFamily family = shaping_family(text, family_of(font));
  float pen = 0;
  for (const VisualRun& run : runs) {
    const std::vector<Segment> segments = face_segments(text, run.from, run.to, family);
    const hb_direction_t direction = run.rtl ? HB_DIRECTION_RTL : HB_DIRECTION_LTR;
    // A right-to-left run's segments follow each other from right to left.
    if (run.rtl) {
      for (auto s = segments.rbegin(); s != segments.rend(); ++s)
        shape_segment(text, *s, direction, font, line.glyphs, pen);
    } else {
      for (const Segment& s : segments) shape_segment(text, s, direction, font, line.glyphs, pen);
    }
  }
  line.width = pen;
  for (const ShapedGlyph& g : line.glyphs) {
    if (g.face < 2 || g.face == kIconFace) continue;
    const GlyphExtent e = glyph_extent(g.face, g.id, line.pixel_size);
    line.ascent = std::max(line.ascent, e.ascent + g.y);
    line.descent = std::max(line.descent, e.descent - g.y);
  }
  return line;
}

std::vector<float> logical_advances(std::string_view text, const ImFont* font) {
  std::vector<float> out(text.size() + 1, 0.0f);
  std::vector<ShapedGlyph> glyphs;
  float pen = 0;
  for (const Segment& s : face_segments(text, 0, text.size(), shaping_family(text, family_of(font))))
    shape_segment(text, s, HB_DIRECTION_INVALID, font, glyphs, pen);
  for (const ShapedGlyph& g : glyphs) out[std::min<std::size_t>(g.cluster, text.size())] += g.advance;
  return out;
}

void draw_shaped(ImDrawList* draw, const ImFont* font, float size, ImVec2 pos, ImU32 colour, const ShapedLine& line) {
  if (line.glyphs.empty() || line.pixel_size <= 0) return;
  const float k = size / line.pixel_size;
  const float left = std::floor(pos.x);
  const float baseline = std::floor(pos.y) + std::round(font->Ascent) * k;
  draw->PushTextureID(font->ContainerAtlas->TexID);
  // Room for every glyph at once; what empty glyphs leave is given back.
  const auto count = static_cast<int>(line.glyphs.size());
  draw->PrimReserve(6 * count, 4 * count);
  int drawn = 0;
  for (const ShapedGlyph& g : line.glyphs) {
    if (g.face == kIconFace) {
      const ImFontGlyph* icon = font->FindGlyph(static_cast<ImWchar>(g.id));
      if (icon == nullptr || !icon->Visible) continue;
      const float x = left + g.x * k;
      const float top = std::floor(pos.y);
      draw->PrimRectUV(ImVec2(x + icon->X0 * k, top + icon->Y0 * k), ImVec2(x + icon->X1 * k, top + icon->Y1 * k),
                       ImVec2(icon->U0, icon->V0), ImVec2(icon->U1, icon->V1), colour);
      ++drawn;
      continue;
    }
    const AtlasGlyph* a = atlas_glyph(g.face, g.id, line.pixel_size);
    if (a == nullptr || a->empty) continue;
    const float x = left + g.x * k;
    const float y = baseline - g.y * k;
    draw->PrimRectUV(ImVec2(x + a->x0 * k, y + a->y0 * k), ImVec2(x + a->x1 * k, y + a->y1 * k), a->uv0, a->uv1,
                     colour);
    ++drawn;
  }
  draw->PrimUnreserve(6 * (count - drawn), 4 * (count - drawn));
  draw->PopTextureID();
}

float right_end(const ShapedLine& line) {
  float right = line.width;
  for (const ShapedGlyph& g : line.glyphs) {
    if (g.face == kIconFace) continue;
    const AtlasGlyph* a = atlas_glyph(g.face, g.id, line.pixel_size);
    if (a != nullptr && !a->empty) right = std::max(right, g.x + a->x1);
  }
  return right;
}

float caret_x(const ShapedLine& line, std::span<const VisualRun> runs, std::size_t offset) {
  const VisualRun* run = nullptr;
  for (const VisualRun& r : runs)
    if (offset >= r.from && offset < r.to) run = &r;
  const bool at_end = run == nullptr;
  for (const VisualRun& r : runs)
    if (run == nullptr && r.to == offset) run = &r;
  if (run == nullptr) return runs.empty() || offset < runs.front().from ? 0.0f : line.width;
  // The glyphs of the run, and of the cluster that holds the offset.
  const auto in_run = [&](const ShapedGlyph& g) { return g.cluster >= run->from && g.cluster < run->to; };
  std::uint32_t cluster = 0;
  for (const ShapedGlyph& g : line.glyphs)
    if (in_run(g) && g.cluster <= offset) cluster = std::max(cluster, g.cluster);
  float left = FLT_MAX;
  float right = -FLT_MAX;
  for (const ShapedGlyph& g : line.glyphs) {
    if (!in_run(g) || (!at_end && g.cluster != cluster)) continue;
    left = std::min(left, g.x);
    right = std::max(right, g.x + g.advance);
  }
  if (left > right) return 0.0f;
  // Before a cluster is its reading side; after one (inside it, or at the run's end) the other.
  const bool before = !at_end && cluster == offset;
  return before != run->rtl ? left : right;
}

}  // namespace velmar
