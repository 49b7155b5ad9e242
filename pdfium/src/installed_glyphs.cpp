// Letters of unmapped glyphs from the installed font a subset was made of (installed_glyphs.hpp).
#include "pdfium/src/installed_glyphs.hpp"

extern "C" {
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include FT_TRUETYPE_TAGS_H
#include FT_OUTLINE_H
#include <mupdf/ucdn.h>
}

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>

namespace fpdf {
namespace {

namespace fs = std::filesystem;

// The folders fonts are installed in (Debian's, fontconfig's defaults), walked once.
const char* const kFontDirs[] = {"/usr/share/fonts", "/usr/local/share/fonts"};
constexpr std::size_t kMaxIndexed = 100000;  // font files looked at
constexpr int kMaxDepth = 8;

// Installed font files by their name without extension (Noto's files are named after
// their PostScript names).
const std::unordered_map<std::string, std::string>& installed_files() {
  static const auto* index = [] {
    auto* files = new std::unordered_map<std::string, std::string>;
    std::size_t seen = 0;
    for (const char* dir : kFontDirs) {
      std::error_code ec;
      fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end;
      for (; !ec && it != end && seen < kMaxIndexed; it.increment(ec)) {
        if (it.depth() >= kMaxDepth) it.disable_recursion_pending();
        std::error_code fe;
        if (!it->is_regular_file(fe)) continue;
        ++seen;
        const fs::path& p = it->path();
        const std::string ext = p.extension().string();
        if (ext == ".ttf" || ext == ".otf" || ext == ".TTF" || ext == ".OTF")
          files->emplace(p.stem().string(), p.string());
      }
    }
    return files;
  }();
  return *index;
}

// A glyph's outline told apart from others whatever its program's units per em and
// however its points are written: its contours, its advance, the area and first moments
// of the polygon of its points (a point added on a segment, as a writer spells out the
// implied on-curve point between two off-curve ones, changes none of them), per em.
struct Outline {
  int contours = -1;  // -1: none read
  double advance = 0, area = 0, mx = 0, my = 0;
};

constexpr std::size_t kMaxOutlined = 10000;  // installed glyphs whose outlines are read

Outline outline_of(FT_Face face, unsigned gid) {
  Outline o;
  if (FT_Load_Glyph(face, gid, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP | FT_LOAD_IGNORE_TRANSFORM) != 0 ||
      face->glyph->format != FT_GLYPH_FORMAT_OUTLINE || face->units_per_EM == 0)
    return o;
  const FT_Outline& ol = face->glyph->outline;
  const double em = face->units_per_EM;
  o.contours = ol.n_contours;
  o.advance = face->glyph->metrics.horiAdvance / em;
  for (int c = 0, start = 0; c < ol.n_contours; start = ol.contours[c] + 1, ++c) {
    const int end = ol.contours[c];
    if (end < start || end >= ol.n_points) return Outline{};
    for (int k = start; k <= end; ++k) {
      const FT_Vector& a = ol.points[k == start ? end : k - 1];
      const FT_Vector& b = ol.points[k];
      const double x0 = a.x / em, y0 = a.y / em, x1 = b.x / em, y1 = b.y / em, cross = x0 * y1 - x1 * y0;
      o.area += cross / 2;
      o.mx += (x0 + x1) * cross / 6;
      o.my += (y0 + y1) * cross / 6;
    }
  }
  return o;
}

// How far two outlines are apart, where they may be the same drawn at another em: Qt
// rescales a program it embeds to 2048 units, rounding each point (some hundred-thousandths
// of an em² or em³ apart, where forms of one letter differ by a thousandth or more); past
// kClose (or another advance, or contour count) they are not.
constexpr double kClose = 0.0004;
double outline_distance(const Outline& a, const Outline& b) {
  if (a.contours < 0 || a.contours != b.contours || std::fabs(a.advance - b.advance) >= 0.002) return kClose;
  return std::max({std::fabs(a.area - b.area), std::fabs(a.mx - b.mx), std::fabs(a.my - b.my)});
}

// An installed font's glyphs: the letter its cmap gives each (0 for none), the glyph of
// each letter, and each glyph's letters read back through its substitutions.
struct Installed {
  std::vector<int> letter;                 // by glyph id
  std::unordered_map<int, unsigned> glyph;  // by letter
  std::vector<std::vector<int>> letters;    // by glyph id, for glyphs the cmap does not reach
  std::string path;
  // By glyph id, read at the first renumbered subset of the font (`outlines_of`); empty
  // past kMaxOutlined glyphs.
  mutable std::once_flag outlined;
  mutable std::vector<Outline> outlines;
};

const std::vector<Outline>& outlines_of(fz_context* ctx, const Installed& f) {
  std::call_once(f.outlined, [&] {
    if (f.letter.size() > kMaxOutlined) return;
    std::vector<Outline> out;
    out.reserve(f.letter.size());
    fz_font* font = nullptr;
    fz_var(font);
    fz_try(ctx) { font = fz_new_font_from_file(ctx, nullptr, f.path.c_str(), 0, 0); }
    fz_catch(ctx) { return; }
    fz_lock(ctx, FZ_LOCK_FREETYPE);
    auto face = static_cast<FT_Face>(font->ft_face);
    if (face && static_cast<std::size_t>(face->num_glyphs) == f.letter.size())
      for (unsigned g = 0; g < f.letter.size(); ++g) out.push_back(outline_of(face, g));
    fz_unlock(ctx, FZ_LOCK_FREETYPE);
    fz_drop_font(ctx, font);
    f.outlines = std::move(out);
  });
  return f.outlines;
}

// A glyph of the GSUB read backwards: the glyphs it was made of, and whether a below-base
// or post-base lookup made it (its consonant and virama then read virama first).
struct Made {
  std::vector<std::uint16_t> from;
  bool below = false;
};

// GSUB read backwards: for each glyph a substitution makes, the glyphs it was made of
// (the first lookup to make it counts). Every offset is checked; work is bounded.
class Gsub {
 public:
  Gsub(const std::vector<std::uint8_t>& t, std::size_t glyphs) : t_(t), from_(glyphs) {}

  std::vector<Made> read() {
    if (!has(0, 10)) return {};
    const std::size_t list = u16(8);
    if (!has(list, 2)) return {};
    const std::size_t lookups = u16(list);
    below_lookups(u16(6), lookups);
    for (std::size_t i = 0; i < lookups && work_ < kMaxWork; ++i) {
      below_ = i < below_lookup_.size() && below_lookup_[i];
      if (!has(list + 2 + 2 * i, 2)) break;
      const std::size_t lookup = list + u16(list + 2 + 2 * i);
      if (!has(lookup, 6)) continue;
      const unsigned type = u16(lookup);
      const std::size_t subtables = u16(lookup + 4);
      for (std::size_t s = 0; s < subtables && work_ < kMaxWork; ++s) {
        if (!has(lookup + 6 + 2 * s, 2)) break;
        std::size_t sub = lookup + u16(lookup + 6 + 2 * s);
        unsigned sub_type = type;
        if (type == 7) {  // extension: the real subtable further on
          if (!has(sub, 8)) continue;
          sub_type = u16(sub + 2);
          sub += u32(sub + 4);
        }
        subtable(sub_type, sub);
      }
    }
    return std::move(from_);
  }

 private:
  static constexpr std::size_t kMaxWork = 4000000;

  bool has(std::size_t off, std::size_t len) const { return off <= t_.size() && len <= t_.size() - off; }
  unsigned u16(std::size_t off) const { return static_cast<unsigned>(t_[off] << 8 | t_[off + 1]); }
  std::size_t u32(std::size_t off) const {
    return static_cast<std::size_t>(u16(off)) << 16 | u16(off + 2);
  }

  // The glyphs of a coverage table, in coverage order.
  std::vector<std::uint16_t> coverage(std::size_t off) {
    std::vector<std::uint16_t> out;
    if (!has(off, 4)) return out;
    const unsigned format = u16(off), count = u16(off + 2);
    if (format == 1) {
      for (unsigned i = 0; i < count && has(off + 4 + 2 * i, 2); ++i) out.push_back(static_cast<std::uint16_t>(u16(off + 4 + 2 * i)));
    } else if (format == 2) {
      for (unsigned i = 0; i < count && has(off + 4 + 6 * i, 6); ++i) {
        const unsigned first = u16(off + 4 + 6 * i), last = u16(off + 6 + 6 * i);
        for (unsigned g = first; g <= last && out.size() < 65536; ++g) out.push_back(static_cast<std::uint16_t>(g));
      }
    }
    work_ += out.size() + 1;
    return out;
  }

  void made(unsigned out, std::vector<std::uint16_t> in) {
    ++work_;
    if (out < from_.size() && from_[out].from.empty() && !in.empty()) from_[out] = {std::move(in), below_};
  }

  // The lookups of the features that make below-base and post-base forms (blwf, pstf).
  void below_lookups(std::size_t features, std::size_t lookups) {
    below_lookup_.assign(lookups, false);
    if (!has(features, 2)) return;
    for (unsigned f = 0, n = u16(features); f < n && has(features + 2 + 6 * f, 6); ++f) {
      const std::size_t rec = features + 2 + 6 * f;
      if (std::memcmp(&t_[rec], "blwf", 4) != 0 && std::memcmp(&t_[rec], "pstf", 4) != 0) continue;
      const std::size_t feature = features + u16(rec + 4);
      if (!has(feature, 4)) continue;
      for (unsigned k = 0, m = u16(feature + 2); k < m && has(feature + 4 + 2 * k, 2); ++k) {
        const unsigned lookup = u16(feature + 4 + 2 * k);
        if (lookup < lookups) below_lookup_[lookup] = true;
      }
      work_ += u16(feature + 2) + 1u;
    }
  }

  void subtable(unsigned type, std::size_t sub) {
    if (!has(sub, 6)) return;
    const unsigned format = u16(sub);
    const std::vector<std::uint16_t> cov = coverage(sub + u16(sub + 2));
    if (type == 1 && format == 1) {
      const unsigned delta = u16(sub + 4);
      for (std::uint16_t g : cov) made((g + delta) & 0xFFFF, {g});
    } else if (type == 1 && format == 2) {
      const std::size_t n = u16(sub + 4);
      for (std::size_t i = 0; i < cov.size() && i < n && has(sub + 6 + 2 * i, 2); ++i) made(u16(sub + 6 + 2 * i), {cov[i]});
    } else if (type == 3 && format == 1) {
      const std::size_t n = u16(sub + 4);
      for (std::size_t i = 0; i < cov.size() && i < n && has(sub + 6 + 2 * i, 2); ++i) {
        const std::size_t set = sub + u16(sub + 6 + 2 * i);
        if (!has(set, 2)) continue;
        for (unsigned a = 0, alts = u16(set); a < alts && has(set + 2 + 2 * a, 2) && work_ < kMaxWork; ++a)
          made(u16(set + 2 + 2 * a), {cov[i]});
      }
    } else if (type == 4 && format == 1) {
      const std::size_t n = u16(sub + 4);
      for (std::size_t i = 0; i < cov.size() && i < n && has(sub + 6 + 2 * i, 2); ++i) {
        const std::size_t set = sub + u16(sub + 6 + 2 * i);
        if (!has(set, 2)) continue;
        for (unsigned l = 0, ligs = u16(set); l < ligs && has(set + 2 + 2 * l, 2) && work_ < kMaxWork; ++l) {
          const std::size_t lig = set + u16(set + 2 + 2 * l);
          if (!has(lig, 4)) continue;
          const unsigned comps = u16(lig + 2);
          if (comps == 0 || comps > kMaxGlyphLetters || !has(lig + 4, 2 * (comps - 1))) continue;
          std::vector<std::uint16_t> in{cov[i]};
          for (unsigned c = 1; c < comps; ++c) in.push_back(static_cast<std::uint16_t>(u16(lig + 4 + 2 * (c - 1))));
          made(u16(lig), std::move(in));
        }
      }
    }
  }

  const std::vector<std::uint8_t>& t_;
  std::vector<Made> from_;
  std::vector<bool> below_lookup_;
  bool below_ = false;
  std::size_t work_ = 0;
};

// The letters of glyph `g`: its cmap letter, else those of the glyphs it was made of.
// A below-base or post-base form a font builds from consonant and virama (the order the
// older shaping put them in) reads virama first, as the cluster is typed.
bool letters_of(const Installed& f, const std::vector<Made>& from, unsigned g, int depth, std::vector<int>& out) {
  if (g >= f.letter.size()) return false;
  if (f.letter[g]) {
    out.push_back(f.letter[g]);
    return out.size() <= static_cast<std::size_t>(kMaxGlyphLetters);
  }
  if (depth >= 6 || from[g].from.empty()) return false;
  const std::size_t start = out.size();
  for (std::uint16_t in : from[g].from)
    if (!letters_of(f, from, in, depth + 1, out)) return false;
  if (from[g].below && out.size() - start == 2 && ucdn_get_combining_class(static_cast<std::uint32_t>(out[start + 1])) == 9 &&
      ucdn_get_combining_class(static_cast<std::uint32_t>(out[start])) == 0)
    std::swap(out[start], out[start + 1]);
  return true;
}

// Letters composed as NFC composes them (a Kannada vowel made of its sign and length mark).
std::vector<int> composed(const std::vector<int>& in) {
  std::vector<int> out;
  for (int c : in) {
    std::uint32_t both = 0;
    if (!out.empty() && ucdn_compose(&both, static_cast<std::uint32_t>(out.back()), static_cast<std::uint32_t>(c)))
      out.back() = static_cast<int>(both);
    else
      out.push_back(c);
  }
  return out;
}

bool sound_letter(FT_ULong c) {
  return c > 0x20 && c <= 0x10FFFF && c != 0xFFFD && !(c >= 0xD800 && c <= 0xDFFF) && (c & 0xFFFE) != 0xFFFE &&
         !(c >= 0x7F && c <= 0x9F);
}

// Reads the installed font at `path` whose PostScript name is `name`; null where it is not.
std::shared_ptr<const Installed> read_installed(fz_context* ctx, const std::string& path, const std::string& name) {
  fz_font* font = nullptr;
  fz_var(font);
  fz_try(ctx) { font = fz_new_font_from_file(ctx, nullptr, path.c_str(), 0, 0); }
  fz_catch(ctx) { return nullptr; }
  std::shared_ptr<Installed> f;
  std::vector<std::uint8_t> gsub;
  try {
    struct Locked {
      fz_context* ctx;
      bool held = true;
      void unlock() {
        if (held) fz_unlock(ctx, FZ_LOCK_FREETYPE);
        held = false;
      }
      ~Locked() { unlock(); }
    } locked{ctx};
    fz_lock(ctx, FZ_LOCK_FREETYPE);
    auto face = static_cast<FT_Face>(font->ft_face);
    const char* ps = face ? FT_Get_Postscript_Name(face) : nullptr;
    if (face && ps && name == ps && face->num_glyphs > 0) {
      f = std::make_shared<Installed>();
      f->letter.assign(static_cast<std::size_t>(face->num_glyphs), 0);
      FT_CharMap kept = face->charmap;
      if (FT_Select_Charmap(face, FT_ENCODING_UNICODE) == 0) {
        FT_UInt gid = 0;
        for (FT_ULong c = FT_Get_First_Char(face, &gid); gid != 0; c = FT_Get_Next_Char(face, c, &gid)) {
          if (!sound_letter(c)) continue;
          f->glyph.emplace(static_cast<int>(c), gid);
          if (gid < f->letter.size() && !f->letter[gid]) f->letter[gid] = static_cast<int>(c);
        }
      }
      face->charmap = kept;
      f->path = path;
      FT_ULong len = 0;
      if (FT_Load_Sfnt_Table(face, TTAG_GSUB, 0, nullptr, &len) == 0 && len > 0 && len < (64u << 20)) {
        gsub.resize(len);
        if (FT_Load_Sfnt_Table(face, TTAG_GSUB, 0, gsub.data(), &len) != 0) gsub.clear();
      }
    }
    locked.unlock();
    if (f && !gsub.empty()) {
      const auto from = Gsub(gsub, f->letter.size()).read();
      if (!from.empty()) {
        f->letters.resize(f->letter.size());
        std::vector<int> out;
        for (unsigned g = 0; g < f->letter.size(); ++g) {
          out.clear();
          if (!f->letter[g] && !from[g].from.empty() && letters_of(*f, from, g, 0, out)) f->letters[g] = composed(out);
        }
      }
    }
  } catch (...) {
    f.reset();
  }
  fz_drop_font(ctx, font);
  return f;
}

// The installed font named `name`, read once a process (the last few kept).
std::shared_ptr<const Installed> installed(fz_context* ctx, const std::string& name) {
  static std::mutex lock;
  static std::list<std::pair<std::string, std::shared_ptr<const Installed>>> kept;
  const auto& files = installed_files();
  const auto file = files.find(name);
  if (file == files.end()) return nullptr;
  {
    std::lock_guard<std::mutex> hold(lock);
    for (const auto& [n, f] : kept)
      if (n == name) return f;
  }
  auto f = read_installed(ctx, file->second, name);
  std::lock_guard<std::mutex> hold(lock);
  kept.emplace_front(name, f);
  if (kept.size() > 8) kept.pop_back();
  return f;
}

// The letters of an installed glyph: its cmap's, else those its substitutions give.
std::vector<int> installed_letters_of(const Installed& f, unsigned g) {
  if (g >= f.letter.size()) return {};
  if (f.letter[g]) return {f.letter[g]};
  return g < f.letters.size() ? f.letters[g] : std::vector<int>{};
}

// For a subset whose glyphs were renumbered (Qt's: its own glyph order, no cmap, no glyph
// names), each code's letters by its glyph's outline: those of the installed glyphs of the
// same outline, where they all agree (a font draws some forms alike: Telugu's ra
// subscript after pa, pha and va). Empty where the codes `head` maps to one letter do not
// mostly draw that letter's outline.
std::vector<std::pair<unsigned, std::vector<int>>> letters_by_outline(fz_context* ctx, pdf_font_desc* fd,
                                                                       const Installed& f, pdf_cmap* head) {
  std::vector<std::pair<unsigned, std::vector<int>>> found;
  if (!fd->font || !fd->font->ft_face) return found;
  const auto glyph_of = [&](unsigned code) -> unsigned {
    if (fd->cid_to_gid) return code < fd->cid_to_gid_len ? fd->cid_to_gid[code] : 0;
    return code;
  };
  const std::size_t codes =
      fd->cid_to_gid ? std::min<std::size_t>(fd->cid_to_gid_len, 0x10000)
                     : std::min<std::size_t>(static_cast<FT_Face>(fd->font->ft_face)->num_glyphs, kMaxOutlined);
  // Only a subset some of whose glyphs no map reaches is worth reading outlines for.
  int out[PDF_MRANGE_CAP];
  bool unmapped = false;
  for (unsigned code = 1; code < codes && !unmapped; ++code)
    unmapped = glyph_of(code) != 0 && pdf_lookup_cmap_full(head, code, out) <= 0;
  if (!unmapped) return found;
  const std::vector<Outline>& outlines = outlines_of(ctx, f);
  if (outlines.empty()) return found;
  std::unordered_map<int, std::vector<unsigned>> by_contours;
  for (unsigned g = 0; g < outlines.size(); ++g)
    if (outlines[g].contours > 0) by_contours[outlines[g].contours].push_back(g);
  std::vector<std::vector<int>> letters;
  std::vector<std::vector<int>> single;  // by glyph: the one-letter readings of its outline
  {
    fz_lock(ctx, FZ_LOCK_FREETYPE);
    auto face = static_cast<FT_Face>(fd->font->ft_face);
    const unsigned glyphs = static_cast<unsigned>(std::min<FT_Long>(face->num_glyphs, kMaxOutlined));
    letters.resize(glyphs);
    single.resize(glyphs);
    try {
      for (unsigned g = 1; g < glyphs; ++g) {
        const Outline o = outline_of(face, g);
        const auto same = by_contours.find(o.contours);
        if (same == by_contours.end()) continue;
        // The nearest outlines (several where a font holds one drawing twice).
        double best = kClose;
        for (unsigned h : same->second) best = std::min(best, outline_distance(o, outlines[h]));
        bool agree = true;
        for (unsigned h : same->second) {
          const double d = outline_distance(o, outlines[h]);
          if (d >= kClose || d > best + kClose / 20) continue;
          std::vector<int> l = installed_letters_of(f, h);
          if (l.empty()) continue;
          if (l.size() == 1) single[g].push_back(l[0]);
          if (letters[g].empty()) letters[g] = std::move(l);
          else if (letters[g] != l) agree = false;
        }
        if (!agree) letters[g].clear();
      }
    } catch (...) {
      letters.clear();
      single.clear();
    }
    fz_unlock(ctx, FZ_LOCK_FREETYPE);
  }
  std::size_t same = 0, other = 0;
  for (unsigned code = 0; code < codes; ++code) {
    const unsigned g = glyph_of(code);
    if (g == 0 || g >= letters.size() || g >= single.size()) continue;
    const int n = pdf_lookup_cmap_full(head, code, out);
    if (n <= 0) {
      if (!letters[g].empty()) found.push_back({code, letters[g]});
    } else if (n == 1 && sound_letter(static_cast<FT_ULong>(out[0]))) {
      (std::find(single[g].begin(), single[g].end(), out[0]) != single[g].end() ? same : other) += 1;
    }
  }
  if (same == 0 || other * 10 > same) found.clear();
  return found;
}

}  // namespace

std::vector<std::pair<unsigned, std::vector<int>>> installed_font_letters(fz_context* ctx, pdf_font_desc* fd,
                                                                          pdf_obj* font, pdf_cmap* head) {
  std::vector<std::pair<unsigned, std::vector<int>>> found;
  try {
    if (!head || !fd->encoding || std::strncmp(fd->encoding->cmap_name, "Identity-", 9) != 0) return found;
    std::string_view base = pdf_to_name(ctx, pdf_dict_get(ctx, font, PDF_NAME(BaseFont)));
    if (base.size() > 7 && base[6] == '+') base.remove_prefix(7);
    if (base.empty()) return found;
    const auto f = installed(ctx, std::string(base));
    if (!f || f->letters.empty()) return found;
    // The CIDs must be the installed font's glyph ids: the codes mapped to one letter
    // draw that letter's glyph, or a variant of it its substitutions make (XeTeX maps a
    // vowel sign's wider form back itself); a few may differ. A .notdef the writer mapped
    // to a non-character says nothing.
    std::size_t same = 0, other = 0;
    int out[PDF_MRANGE_CAP];
    for (unsigned code = 0; code < f->letter.size() && code <= 0xFFFF; ++code) {
      if (pdf_lookup_cmap_full(head, code, out) != 1 || !sound_letter(static_cast<FT_ULong>(out[0]))) continue;
      const auto g = f->glyph.find(out[0]);
      const bool variant = f->letters[code].size() == 1 && f->letters[code][0] == out[0];
      (variant || (g != f->glyph.end() && g->second == code) ? same : other) += 1;
    }
    if (same == 0 || other * 10 > same) return letters_by_outline(ctx, fd, *f, head);
    for (unsigned g = 0; g < f->letters.size() && g <= 0xFFFF; ++g)
      if (!f->letters[g].empty() && pdf_lookup_cmap_full(head, g, out) <= 0) found.push_back({g, f->letters[g]});
  } catch (...) {
    found.clear();
  }
  return found;
}

}  // namespace fpdf
