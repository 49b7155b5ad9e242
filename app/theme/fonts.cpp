#include "app/theme/fonts.hpp"

#include <stb_truetype.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/theme/icons.hpp"
#include "core/assets.hpp"
#include "core/util/fs.hpp"
#include "core/util/utf8.hpp"

namespace velmar {
namespace {

// The alphabets of the interface languages (English, Uzbek in Latin and Cyrillic letters,
// Karakalpak, Russian) and the punctuation of the texts; every other character is baked
// once a text asks for it.
constexpr ImWchar kTextRanges[] = {
    0x0020, 0x00FF,  // Basic Latin and Latin-1
    0x0131, 0x0131,  // dotless i
    0x0143, 0x0144,  // N with acute
    0x01F4, 0x01F5,  // G with acute
    0x02BB, 0x02BC,  // modifier letters turned comma and apostrophe
    0x0400, 0x045F,  // Cyrillic
    0x0492, 0x0493,  // Cyrillic ghe with stroke
    0x049A, 0x049B,  // Cyrillic ka with descender
    0x04A2, 0x04A3,  // Cyrillic en with descender
    0x04AE, 0x04AF,  // Cyrillic straight u
    0x04B2, 0x04B3,  // Cyrillic ha with descender
    0x04D8, 0x04D9,  // Cyrillic schwa
    0x04E8, 0x04E9,  // Cyrillic barred o
    0x2013, 0x2014,  // en and em dash
    0x2018, 0x201E,  // quotation marks
    0x2022, 0x2022,  // bullet
    0x2026, 0x2026,  // ellipsis
    0x2116, 0x2116,  // numero sign
    0x2192, 0x2192,  // rightwards arrow
    0,
};
constexpr ImWchar kBasicLatin[] = {0x0020, 0x007E, 0};

// Sizes baked per family. Proportional sizes above body size serve icon glyphs and
// carry only Basic Latin and the requested characters besides the icons.
constexpr std::array kProportionalSizes = {kSmallSize, kButtonSize, kBodySize};
constexpr std::array kProportionalIconSizes = {18.0f, 20.0f, 22.0f, 26.0f};
constexpr std::array kStrongSizes = {kSmallSize, kBodySize, 16.0f, kHeadingSize};

// A baked font carries its family in the name of its first configuration, so that
// font() finds it in whichever atlas the current context uses.
constexpr std::array<std::string_view, 3> kFamilyNames = {"velmar-proportional", "velmar-strong", "velmar-monospace"};

// Fallback faces of the system (Debian's fonts-noto-core, fonts-noto-cjk and, for box
// drawing, which no Noto face has, fonts-dejavu-core), by the blocks they serve; a
// relative file lies in kNotoDir.
constexpr std::string_view kNotoDir = "/usr/share/fonts/truetype/noto/";
constexpr std::string_view kCjk = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
constexpr std::string_view kBoxDrawing = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
constexpr int kCjkSimplified = 2;  // the face index of Noto Sans CJK SC in the collection

struct Block {
  char32_t first;
  char32_t last;
  std::string_view file;
  int face = 0;
};

constexpr Block kBlocks[] = {
    {0x0530, 0x058F, "NotoSansArmenian-Regular.ttf"},
    {0xFB13, 0xFB17, "NotoSansArmenian-Regular.ttf"},
    {0x0590, 0x05FF, "NotoSansHebrew-Regular.ttf"},
    {0xFB1D, 0xFB4F, "NotoSansHebrew-Regular.ttf"},
    {0x0600, 0x06FF, "NotoSansArabic-Regular.ttf"},
    {0x0750, 0x077F, "NotoSansArabic-Regular.ttf"},
    {0x08A0, 0x08FF, "NotoSansArabic-Regular.ttf"},
    {0xFB50, 0xFDFF, "NotoSansArabic-Regular.ttf"},
    {0xFE70, 0xFEFF, "NotoSansArabic-Regular.ttf"},
    {0x0700, 0x074F, "NotoSansSyriac-Regular.ttf"},
    {0x0780, 0x07BF, "NotoSansThaana-Regular.ttf"},
    {0x07C0, 0x07FF, "NotoSansNKo-Regular.ttf"},
    {0x0900, 0x097F, "NotoSansDevanagari-Regular.ttf"},
    {0xA8E0, 0xA8FF, "NotoSansDevanagari-Regular.ttf"},
    {0x0980, 0x09FF, "NotoSansBengali-Regular.ttf"},
    {0x0A00, 0x0A7F, "NotoSansGurmukhi-Regular.ttf"},
    {0x0A80, 0x0AFF, "NotoSansGujarati-Regular.ttf"},
    {0x0B00, 0x0B7F, "NotoSansOriya-Regular.ttf"},
    {0x0B80, 0x0BFF, "NotoSansTamil-Regular.ttf"},
    {0x0C00, 0x0C7F, "NotoSansTelugu-Regular.ttf"},
    {0x0C80, 0x0CFF, "NotoSansKannada-Regular.ttf"},
    {0x0D00, 0x0D7F, "NotoSansMalayalam-Regular.ttf"},
    {0x0D80, 0x0DFF, "NotoSansSinhala-Regular.ttf"},
    {0x0E00, 0x0E7F, "NotoSansThai-Regular.ttf"},
    {0x0E80, 0x0EFF, "NotoSansLao-Regular.ttf"},
    {0x0F00, 0x0FFF, "NotoSerifTibetan-Regular.ttf"},
    {0x1000, 0x109F, "NotoSansMyanmar-Regular.ttf"},
    {0x10A0, 0x10FF, "NotoSansGeorgian-Regular.ttf"},
    {0x1C90, 0x1CBF, "NotoSansGeorgian-Regular.ttf"},
    {0x2D00, 0x2D2F, "NotoSansGeorgian-Regular.ttf"},
    {0x1200, 0x139F, "NotoSansEthiopic-Regular.ttf"},
    {0x2D80, 0x2DDF, "NotoSansEthiopic-Regular.ttf"},
    {0xAB00, 0xAB2F, "NotoSansEthiopic-Regular.ttf"},
    {0x13A0, 0x13FF, "NotoSansCherokee-Regular.ttf"},
    {0xAB70, 0xABBF, "NotoSansCherokee-Regular.ttf"},
    {0x1400, 0x167F, "NotoSansCanadianAboriginal-Regular.ttf"},
    {0x1780, 0x17FF, "NotoSansKhmer-Regular.ttf"},
    {0x19E0, 0x19FF, "NotoSansKhmer-Regular.ttf"},
    {0x1800, 0x18AF, "NotoSansMongolian-Regular.ttf"},
    {0x1B00, 0x1B7F, "NotoSansBalinese-Regular.ttf"},
    {0x1B80, 0x1BBF, "NotoSansSundanese-Regular.ttf"},
    {0xA980, 0xA9DF, "NotoSansJavanese-Regular.ttf"},
    {0x1C50, 0x1C7F, "NotoSansOlChiki-Regular.ttf"},
    {0xABC0, 0xABFF, "NotoSansMeeteiMayek-Regular.ttf"},
    {0x2D30, 0x2D7F, "NotoSansTifinagh-Regular.ttf"},
    {0xA000, 0xA4CF, "NotoSansYi-Regular.ttf"},
    {0xA500, 0xA63F, "NotoSansVai-Regular.ttf"},
    {0x1100, 0x11FF, kCjk, kCjkSimplified},
    {0x2E80, 0x2FDF, kCjk, kCjkSimplified},
    {0x3000, 0x33FF, kCjk, kCjkSimplified},
    {0x3400, 0x4DBF, kCjk, kCjkSimplified},
    {0x4E00, 0x9FFF, kCjk, kCjkSimplified},
    {0xA960, 0xA97F, kCjk, kCjkSimplified},
    {0xAC00, 0xD7FF, kCjk, kCjkSimplified},
    {0xF900, 0xFAFF, kCjk, kCjkSimplified},
    {0xFE30, 0xFE4F, kCjk, kCjkSimplified},
    {0xFF00, 0xFFEF, kCjk, kCjkSimplified},
    {0x2500, 0x257F, kBoxDrawing},
};

// Tried for what no block above serves (arrows, technical signs, dingbats, mathematics).
constexpr std::string_view kGeneric[] = {"NotoSansSymbols2-Regular.ttf", "NotoSansSymbols-Regular.ttf",
                                         "NotoSansMath-Regular.ttf"};

// A font file's bytes with its parsed header; `ok` false when it is missing or broken.
struct FaceData {
  std::string owned;
  std::string_view bytes;
  int face = 0;
  stbtt_fontinfo info{};
  bool ok = false;
};

// Parses the header in place: `info` points into the bytes, so the record never moves.
void open_face(FaceData& d, std::string_view bytes, int face) {
  d.bytes = d.owned.empty() ? bytes : std::string_view(d.owned);
  d.face = face;
  if (d.bytes.size() < 12) return;  // not even a font header
  const auto* data = reinterpret_cast<const unsigned char*>(d.bytes.data());
  const int offset = stbtt_GetFontOffsetForIndex(data, face);
  d.ok = offset >= 0 && stbtt_InitFont(&d.info, data, offset) != 0;
}

bool has_glyph(const FaceData& d, char32_t c) {
  return d.ok && stbtt_FindGlyphIndex(&d.info, static_cast<int>(c)) != 0;
}

struct GlyphState {
  // Characters in the atlas, waiting for it, or found in no font: never requested again.
  std::vector<bool> handled = std::vector<bool>(0x10000, false);
  std::vector<ImWchar> pending;
  std::vector<ImWchar> base_extra;  // requested characters that Noto Sans holds
  // Fallback faces read so far (by path) and the requested characters each serves.
  std::map<std::string, std::unique_ptr<FaceData>> faces;
  std::map<std::string, std::vector<ImWchar>> fallback_chars;
  // Glyph ranges handed to the atlas; they must live until it is built.
  std::vector<std::vector<ImWchar>> ranges;
  float scale = 1.0f;
  float built_scale = 0.0f;
  AtlasStats stats;
  // Faces the shaper uses by number, and the face of each character per family.
  std::vector<const FaceData*> face_list;
  std::map<std::string, FaceId> face_ids;
  std::unordered_map<char32_t, FaceId> face_of_char[2];
  // Glyphs drawn by id: every one asked for is rasterised into each build from then on.
  struct IdGlyph {
    FaceId face = 0;
    std::uint32_t glyph = 0;
    float pixel_size = 0;
    int rect = -1;
    AtlasGlyph quad;
    bool built = false;
  };
  std::vector<IdGlyph> id_glyphs;
  std::unordered_map<std::uint64_t, std::size_t> id_glyph_index;
  bool id_glyphs_pending = false;

  GlyphState() {
    for (ImWchar c = kBasicLatin[0]; c <= kBasicLatin[1]; ++c) handled[c] = true;
    for (char32_t c : icon::kIconCodepoints) handled[c] = true;
  }
};

GlyphState& state() {
  static GlyphState s;
  return s;
}

// A face embedded in the program (its bytes are read in place).
FaceData asset_face(std::string_view name) {
  FaceData f;
  open_face(f, required_asset(name), 0);
  return f;
}

const FaceData& base_face() {
  static const FaceData d = asset_face("fonts/NotoSans-Regular.ttf");
  return d;
}

const FaceData& strong_face() {
  static const FaceData d = asset_face("fonts/NotoSans-SemiBold.ttf");
  return d;
}

std::string fallback_path(std::string_view file) {
  return file.front() == '/' ? std::string(file) : std::string(kNotoDir) + std::string(file);
}

const FaceData& system_face(const std::string& path, int face) {
  auto& slot = state().faces[path];
  if (!slot) {
    slot = std::make_unique<FaceData>();
    if (auto bytes = read_file(path); bytes && !bytes->empty()) {
      slot->owned = std::move(*bytes);
      open_face(*slot, {}, face);
    }
  }
  return *slot;
}

// The fallback file that holds the character, or empty.
std::string find_fallback(char32_t c) {
  for (const Block& b : kBlocks) {
    if (c < b.first || c > b.last) continue;
    const std::string path = fallback_path(b.file);
    if (has_glyph(system_face(path, b.face), c)) return path;
  }
  for (std::string_view file : kGeneric) {
    const std::string path = fallback_path(file);
    if (has_glyph(system_face(path, 0), c)) return path;
  }
  return {};
}

void resolve_pending() {
  GlyphState& s = state();
  for (ImWchar c : s.pending) {
    if (has_glyph(base_face(), c)) {
      s.base_extra.push_back(c);
    } else if (std::string path = find_fallback(c); !path.empty()) {
      s.fallback_chars[path].push_back(c);
    }
  }
  s.pending.clear();
}

// Glyph ranges of `fixed` (zero-terminated pairs) and the single characters of `extra`.
const ImWchar* keep_ranges(const ImWchar* fixed, std::vector<ImWchar> extra) {
  std::vector<ImWchar> r;
  for (const ImWchar* p = fixed; p != nullptr && *p != 0; p += 2) {
    r.push_back(p[0]);
    r.push_back(p[1]);
  }
  std::sort(extra.begin(), extra.end());
  for (std::size_t i = 0; i < extra.size();) {
    std::size_t j = i;
    while (j + 1 < extra.size() && extra[j + 1] <= extra[j] + 1) ++j;
    r.push_back(extra[i]);
    r.push_back(extra[j]);
    i = j + 1;
  }
  r.push_back(0);
  return state().ranges.emplace_back(std::move(r)).data();
}

const ImWchar* icon_ranges() {
  std::vector<ImWchar> icons(icon::kIconCodepoints.begin(), icon::kIconCodepoints.end());
  return keep_ranges(nullptr, std::move(icons));
}

ImFontConfig config(const ImWchar* ranges, float size, const FontFamily* family) {
  ImFontConfig cfg;
  cfg.MergeMode = family == nullptr;
  // Horizontal oversampling sharpens small pixels; at two pixels per point and more the
  // pixels are fine enough without it, and it would double the atlas.
  cfg.OversampleH = state().scale >= 2.0f ? 1 : 2;
  cfg.OversampleV = 1;
  cfg.GlyphRanges = ranges;
  cfg.SizePixels = size * state().scale;
  if (family != nullptr) {
    const std::string_view name = kFamilyNames[static_cast<std::size_t>(*family)];
    std::memcpy(cfg.Name, name.data(), name.size());
    cfg.Name[name.size()] = '\0';
  }
  return cfg;
}

// The toolkit sizes a face by its full height (ascent to descent), and faces with tall
// marks (Arabic, Indic) have far more of it than Noto Sans: the factor on a fallback
// face's size that gives it the text face's em, so its letters match the text around them.
float em_matching_scale(const FaceData& d) {
  const FaceData& base = base_face();
  if (!d.ok || !base.ok) return 1.0f;
  const auto em_per_height = [](const stbtt_fontinfo& f) {
    return stbtt_ScaleForPixelHeight(&f, 1.0f) / stbtt_ScaleForMappingEmToPixels(&f, 1.0f);
  };
  const float factor = em_per_height(base.info) / em_per_height(d.info);
  return std::isfinite(factor) && factor > 0.0f ? factor : 1.0f;
}

// The atlas copies font data it does not own and frees what it owns; it gets the bytes
// as its own and is then told they are not, so it neither copies nor frees them.
void add_bytes(ImFontAtlas& atlas, std::string_view bytes, ImFontConfig cfg) {
  cfg.FontDataOwnedByAtlas = true;
  atlas.AddFontFromMemoryTTF(const_cast<char*>(bytes.data()), static_cast<int>(bytes.size()), cfg.SizePixels, &cfg,
                             cfg.GlyphRanges);
  atlas.ConfigData.back().FontDataOwnedByAtlas = false;
}

// One font of a family: the text face with the requested characters it holds, the
// icons, the system faces for the other requested characters, then the toolkit's
// default font for what all of them lack.
void add_family_font(ImFontAtlas& atlas, FontFamily family, std::string_view face, float size,
                     const ImWchar* text_ranges, const ImWchar* icons,
                     const std::map<std::string, const ImWchar*>& fallbacks) {
  add_bytes(atlas, required_asset(face), config(text_ranges, size, &family));
  add_bytes(atlas, required_asset("fonts/Phosphor.ttf"), config(icons, size, nullptr));
  for (const auto& [path, ranges] : fallbacks) {
    const FaceData& d = *state().faces.at(path);
    ImFontConfig cfg = config(ranges, size, nullptr);
    cfg.FontNo = d.face;
    cfg.SizePixels *= em_matching_scale(d);
    add_bytes(atlas, d.bytes, cfg);
  }
  ImFontConfig fallback;
  fallback.MergeMode = true;
  fallback.SizePixels = size * state().scale;
  atlas.AddFontDefault(&fallback);
}

const FaceData& face_data(FaceId id) {
  GlyphState& s = state();
  if (s.face_list.empty()) s.face_list = {&base_face(), &strong_face()};
  return *s.face_list.at(id < s.face_list.size() ? id : 0);
}

FaceId face_id(const std::string& path, int face) {
  GlyphState& s = state();
  face_data(0);  // the text faces come first
  const auto [it, added] = s.face_ids.try_emplace(path, static_cast<FaceId>(s.face_list.size()));
  if (added) s.face_list.push_back(&system_face(path, face));
  return it->second;
}

// The box a glyph's bitmap takes at its scale, around the pen.
void measure_id_glyph(GlyphState::IdGlyph& g) {
  const FaceData& d = face_data(g.face);
  const float scale = face_scale(g.face, g.pixel_size);
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  if (d.ok) stbtt_GetGlyphBitmapBox(&d.info, static_cast<int>(g.glyph), scale, scale, &x0, &y0, &x1, &y1);
  g.quad = AtlasGlyph{};
  g.quad.x0 = static_cast<float>(x0);
  g.quad.y0 = static_cast<float>(y0);
  g.quad.x1 = static_cast<float>(x1);
  g.quad.y1 = static_cast<float>(y1);
  g.quad.empty = x1 <= x0 || y1 <= y0;
}

// Blank texels around each glyph drawn by id: the toolkit packs custom rectangles edge to
// edge, and a glyph drawn at a fractional pen samples one texel past its box, which
// without this border is a neighbour glyph's edge (a grey stroke in the space before it).
constexpr int kIdGlyphPadding = 1;

// Reserves a rectangle of the atlas for every glyph drawn by id.
void reserve_id_glyphs(ImFontAtlas& atlas) {
  for (GlyphState::IdGlyph& g : state().id_glyphs) {
    measure_id_glyph(g);
    g.rect = g.quad.empty ? -1
                          : atlas.AddCustomRectRegular(static_cast<int>(g.quad.x1 - g.quad.x0) + 2 * kIdGlyphPadding,
                                                       static_cast<int>(g.quad.y1 - g.quad.y0) + 2 * kIdGlyphPadding);
  }
}

// Rasterises the glyphs drawn by id into their rectangles of the built atlas.
void draw_id_glyphs(ImFontAtlas& atlas) {
  GlyphState& s = state();
  for (GlyphState::IdGlyph& g : s.id_glyphs) {
    g.built = true;
    if (g.rect < 0 || atlas.TexPixelsAlpha8 == nullptr) continue;
    const ImFontAtlasCustomRect& r = *atlas.GetCustomRectByIndex(g.rect);
    const FaceData& d = face_data(g.face);
    const float scale = face_scale(g.face, g.pixel_size);
    const int width = r.Width - 2 * kIdGlyphPadding;
    const int height = r.Height - 2 * kIdGlyphPadding;
    unsigned char* inner = atlas.TexPixelsAlpha8 + (r.Y + kIdGlyphPadding) * atlas.TexWidth + r.X + kIdGlyphPadding;
    for (int row = 0; row < r.Height; ++row)
      std::memset(atlas.TexPixelsAlpha8 + (r.Y + row) * atlas.TexWidth + r.X, 0, r.Width);
    stbtt_MakeGlyphBitmap(&d.info, inner, width, height, atlas.TexWidth, scale, scale, static_cast<int>(g.glyph));
    ImFontAtlasCustomRect glyph_box = r;
    glyph_box.X = static_cast<unsigned short>(r.X + kIdGlyphPadding);
    glyph_box.Y = static_cast<unsigned short>(r.Y + kIdGlyphPadding);
    glyph_box.Width = static_cast<unsigned short>(width);
    glyph_box.Height = static_cast<unsigned short>(height);
    atlas.CalcCustomRectUV(&glyph_box, &g.quad.uv0, &g.quad.uv1);
  }
  s.id_glyphs_pending = false;
}

// Icon glyphs sit higher than letters in their own font: move each so that its centre
// lies on the centre of the capital letters.
void centre_icons(ImFont* f) {
  const ImFontGlyph* cap = f->FindGlyphNoFallback('H');
  if (cap == nullptr) return;
  const float cap_centre = (cap->Y0 + cap->Y1) / 2;
  for (char32_t c : icon::kIconCodepoints) {
    auto* g = const_cast<ImFontGlyph*>(f->FindGlyphNoFallback(static_cast<ImWchar>(c)));
    if (g == nullptr) continue;
    const float shift = std::round(cap_centre - (g->Y0 + g->Y1) / 2);
    g->Y0 += shift;
    g->Y1 += shift;
  }
}

}  // namespace

void set_pixels_per_point(float scale) {
  if (scale > 0 && std::isfinite(scale)) state().scale = scale;
}

float pixels_per_point() { return state().scale; }

void request_glyphs(std::string_view utf8) {
  GlyphState& s = state();
  for (std::size_t pos = 0; pos < utf8.size();) {
    if (static_cast<unsigned char>(utf8[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const char32_t c = next_char(utf8, pos);
    if (c >= s.handled.size() || s.handled[c]) continue;
    s.handled[c] = true;
    s.pending.push_back(static_cast<ImWchar>(c));
  }
}

bool fonts_outdated() {
  return !state().pending.empty() || state().id_glyphs_pending || state().scale != state().built_scale;
}

void build_fonts(ImFontAtlas& atlas) {
  const auto started = std::chrono::steady_clock::now();
  GlyphState& s = state();
  resolve_pending();
  atlas.Clear();
  s.ranges.clear();
  s.ranges.reserve(4 + s.fallback_chars.size());  // the pointers handed out stay valid
  const ImWchar* text = keep_ranges(kTextRanges, s.base_extra);
  const ImWchar* latin = keep_ranges(kBasicLatin, s.base_extra);
  const ImWchar* icons = icon_ranges();
  std::map<std::string, const ImWchar*> fallbacks;
  for (const auto& [path, chars] : s.fallback_chars) fallbacks[path] = keep_ranges(nullptr, chars);

  constexpr std::string_view regular = "fonts/NotoSans-Regular.ttf";
  for (float size : kProportionalSizes)
    add_family_font(atlas, FontFamily::proportional, regular, size, text, icons, fallbacks);
  for (float size : kProportionalIconSizes)
    add_family_font(atlas, FontFamily::proportional, regular, size, latin, icons, fallbacks);
  for (float size : kStrongSizes)
    add_family_font(atlas, FontFamily::strong, "fonts/NotoSans-SemiBold.ttf", size, text, icons, fallbacks);
  ImFontConfig mono;
  mono.SizePixels = kMonospaceSize * s.scale;
  std::snprintf(mono.Name, sizeof(mono.Name), "%s", kFamilyNames[2].data());
  atlas.AddFontDefault(&mono);
  // As tall as the glyphs need, not the next power of two: a smaller texture to upload.
  atlas.Flags |= ImFontAtlasFlags_NoPowerOfTwoHeight;
  reserve_id_glyphs(atlas);
  atlas.Build();
  draw_id_glyphs(atlas);
  s.stats.glyphs = 0;
  for (ImFont* f : atlas.Fonts) {
    f->Scale = 1.0f / s.scale;  // layout in points
    centre_icons(f);
    s.stats.glyphs += f->Glyphs.Size;
  }
  s.built_scale = s.scale;
  s.stats.width = atlas.TexWidth;
  s.stats.height = atlas.TexHeight;
  s.stats.build_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
}

void set_default_font() { ImGui::GetIO().FontDefault = font(FontFamily::proportional, kBodySize); }

void install_fonts() {
  build_fonts(*ImGui::GetIO().Fonts);
  set_default_font();
}

bool rebuild_fonts_if_needed() {
  if (!fonts_outdated()) return false;
  install_fonts();
  return true;
}

ImFont* font(FontFamily family, float size) {
  const std::string_view name = kFamilyNames[static_cast<std::size_t>(family)];
  ImFont* best = nullptr;
  float best_diff = 0;
  for (ImFont* f : ImGui::GetIO().Fonts->Fonts) {
    if (f->ConfigData == nullptr || name != f->ConfigData->Name) continue;
    const float diff = std::fabs(font_points(f) - size);
    if (best == nullptr || diff < best_diff) {
      best = f;
      best_diff = diff;
    }
  }
  return best != nullptr ? best : ImGui::GetFont();
}

float font_points(const ImFont* f) { return f->FontSize * f->Scale; }

AtlasStats atlas_stats() { return state().stats; }

FaceId face_for(char32_t c, FontFamily family) {
  const int f = family == FontFamily::strong ? 1 : 0;
  auto& known = state().face_of_char[f];
  if (const auto it = known.find(c); it != known.end()) return it->second;
  FaceId id = static_cast<FaceId>(f);
  if (!has_glyph(face_data(id), c)) {
    if (const std::string path = find_fallback(c); !path.empty()) {
      int index = 0;
      for (const Block& b : kBlocks)
        if (fallback_path(b.file) == path) index = b.face;
      id = face_id(path, index);
    }
  }
  return known[c] = id;
}

bool face_has(FaceId face, char32_t c) { return has_glyph(face_data(face), c); }

FaceBytes face_bytes(FaceId face) {
  const FaceData& d = face_data(face);
  return {d.ok ? d.bytes : std::string_view(), d.face};
}

float face_scale(FaceId face, float pixel_size) {
  const FaceData& d = face_data(face);
  if (!d.ok) return 0.0f;
  return stbtt_ScaleForPixelHeight(&d.info, face < 2 ? pixel_size : pixel_size * em_matching_scale(d));
}

GlyphExtent glyph_extent(FaceId face, std::uint32_t glyph, float pixel_size) {
  const FaceData& d = face_data(face);
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  if (!d.ok || stbtt_GetGlyphBox(&d.info, static_cast<int>(glyph), &x0, &y0, &x1, &y1) == 0) return {};
  const float scale = face_scale(face, pixel_size);
  return {static_cast<float>(y1) * scale, static_cast<float>(-y0) * scale};
}

FontFamily family_of(const ImFont* f) {
  if (f != nullptr && f->ConfigData != nullptr)
    for (std::size_t i = 0; i < kFamilyNames.size(); ++i)
      if (kFamilyNames[i] == f->ConfigData->Name) return static_cast<FontFamily>(i);
  return FontFamily::proportional;
}

const AtlasGlyph* atlas_glyph(FaceId face, std::uint32_t glyph, float pixel_size) {
  GlyphState& s = state();
  const auto eighths = static_cast<std::uint64_t>(std::max(0.0f, pixel_size * 8.0f + 0.5f)) & 0xFFFF;  // no libm call a glyph
  const std::uint64_t key = (static_cast<std::uint64_t>(face) << 48) | (eighths << 32) | glyph;
  // Glyphs found lately, in front of the index (which only grows): lines draw the same
  // glyphs frame after frame.
  struct Recent {
    std::uint64_t key = ~std::uint64_t{0};
    std::size_t index = 0;
  };
  static auto* recent = new std::array<Recent, 1024>();
  Recent& slot = (*recent)[((key ^ (key >> 31)) * 0x9E3779B97F4A7C15ull) >> 54];
  if (slot.key != key) {
    const auto [it, added] = s.id_glyph_index.try_emplace(key, s.id_glyphs.size());
    if (added) {
      GlyphState::IdGlyph g;
      g.face = face;
      g.glyph = glyph;
      g.pixel_size = static_cast<float>(eighths) / 8.0f;
      s.id_glyphs.push_back(g);
      s.id_glyphs_pending = true;
    }
    slot = {key, it->second};
  }
  const GlyphState::IdGlyph& found = s.id_glyphs[slot.index];
  return found.built ? &found.quad : nullptr;
}

}  // namespace velmar
