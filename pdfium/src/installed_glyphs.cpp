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

// A glyph a multiple substitution draws a letter with (a font that splits a dotted letter
// into a skeleton several letters share and its dots): a skeleton's letters, each with
// the marks (their glyphs as the substitution writes them) it is drawn with; the marks a
// mark glyph is drawn for; or a spacer, an empty glyph that reads nothing.
struct Part {
  std::vector<std::pair<int, std::vector<std::uint16_t>>> letters;
  std::vector<std::uint16_t> marks;
  bool spacer = false;
  bool unknown = false;  // a skeleton of too many readings: U+FFFD
};

// An installed font's glyphs: the letter its cmap gives each (0 for none), the glyph of
// each letter, and each glyph's letters read back through its substitutions.
struct Installed {
  std::vector<int> letter;                 // by glyph id
  std::unordered_map<int, unsigned> glyph;  // by letter
  std::vector<std::vector<int>> letters;    // by glyph id, for glyphs the cmap does not reach
  std::unordered_map<unsigned, Part> parts;  // glyphs of multiple substitutions (split letters)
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

  // Every single, alternate and multiple substitution: a glyph and what it becomes;
  // whether one makes two glyphs or more of one.
  struct Edge {
    std::uint16_t in;
    std::vector<std::uint16_t> out;
  };
  const std::vector<Edge>& edges() const { return edges_; }
  bool splits() const { return splits_; }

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

  void edge(unsigned in, std::vector<std::uint16_t> out) {
    ++work_;
    if (out.empty() || edges_.size() >= kMaxEdges) return;
    splits_ = splits_ || out.size() > 1;
    edges_.push_back({static_cast<std::uint16_t>(in), std::move(out)});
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
      for (std::uint16_t g : cov) {
        made((g + delta) & 0xFFFF, {g});
        edge(g, {static_cast<std::uint16_t>((g + delta) & 0xFFFF)});
      }
    } else if (type == 1 && format == 2) {
      const std::size_t n = u16(sub + 4);
      for (std::size_t i = 0; i < cov.size() && i < n && has(sub + 6 + 2 * i, 2); ++i) {
        made(u16(sub + 6 + 2 * i), {cov[i]});
        edge(cov[i], {static_cast<std::uint16_t>(u16(sub + 6 + 2 * i))});
      }
    } else if (type == 2 && format == 1) {
      const std::size_t n = u16(sub + 4);
      for (std::size_t i = 0; i < cov.size() && i < n && has(sub + 6 + 2 * i, 2) && work_ < kMaxWork; ++i) {
        const std::size_t seq = sub + u16(sub + 6 + 2 * i);
        if (!has(seq, 2)) continue;
        const unsigned count = u16(seq);
        if (count == 0 || count > kMaxGlyphLetters || !has(seq + 2, 2 * count)) continue;
        std::vector<std::uint16_t> out;
        for (unsigned k = 0; k < count; ++k) out.push_back(static_cast<std::uint16_t>(u16(seq + 2 + 2 * k)));
        edge(cov[i], std::move(out));
      }
    } else if (type == 3 && format == 1) {
      const std::size_t n = u16(sub + 4);
      for (std::size_t i = 0; i < cov.size() && i < n && has(sub + 6 + 2 * i, 2); ++i) {
        const std::size_t set = sub + u16(sub + 6 + 2 * i);
        if (!has(set, 2)) continue;
        for (unsigned a = 0, alts = u16(set); a < alts && has(set + 2 + 2 * a, 2) && work_ < kMaxWork; ++a)
        {
          made(u16(set + 2 + 2 * a), {cov[i]});
          edge(cov[i], {static_cast<std::uint16_t>(u16(set + 2 + 2 * a))});
        }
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

  static constexpr std::size_t kMaxEdges = 400000;

  const std::vector<std::uint8_t>& t_;
  std::vector<Made> from_;
  std::vector<Edge> edges_;
  bool splits_ = false;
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

// The split letters of a font whose multiple substitutions draw a letter as several glyphs
// (`edges`, first glyph the letter's skeleton, the rest its marks; `empty` the glyphs of
// those that draw nothing): for each glyph no cmap or chain names, the letters it may be
// the skeleton of, read back to the cmap's glyphs with the marks gathered on the way, or
// the marks it is drawn for. Work is bounded; a skeleton past it reads U+FFFD.
void read_parts(Installed& f, const std::vector<Gsub::Edge>& edges, const std::vector<bool>& empty) {
  constexpr int kMaxDepth = 8;
  constexpr std::size_t kMaxReadings = 64, kMaxSteps = 2000000;
  const std::size_t n = f.letter.size();
  const auto is_empty = [&](unsigned g) { return g < empty.size() && empty[g]; };
  std::vector<std::vector<std::uint32_t>> into(n);  // edges by the first glyph they make
  std::vector<bool> mark(n), spacer(n);
  for (std::uint32_t e = 0; e < edges.size(); ++e) {
    if (edges[e].out[0] < n) into[edges[e].out[0]].push_back(e);
    for (std::size_t k = 1; k < edges[e].out.size(); ++k)
      if (edges[e].out[k] < n) (is_empty(edges[e].out[k]) ? spacer : mark)[edges[e].out[k]] = true;
  }
  std::size_t steps = 0;
  for (unsigned g = 0; g < n; ++g) {
    if (into[g].empty() && !mark[g] && !spacer[g]) continue;
    Part part;
    // The marks it is drawn for: itself or a glyph substituted into it.
    std::vector<unsigned> todo{g};
    for (std::size_t i = 0; i < todo.size() && i < 64 && steps < kMaxSteps; ++i, ++steps) {
      const unsigned x = todo[i];
      if (mark[x] && std::find(part.marks.begin(), part.marks.end(), x) == part.marks.end())
        part.marks.push_back(static_cast<std::uint16_t>(x));
      for (std::uint32_t e : into[x])
        if (std::find(todo.begin(), todo.end(), edges[e].in) == todo.end()) todo.push_back(edges[e].in);
    }
    if (!f.letter[g] && (g >= f.letters.size() || f.letters[g].empty()) && part.marks.empty()) {
      // The letters it is a skeleton of, walked back from glyph to glyph.
      bool over = false;
      std::vector<std::uint16_t> gathered;
      const auto walk = [&](auto&& self, unsigned x, int depth) -> void {
        if (over || ++steps > kMaxSteps) {
          over = true;
          return;
        }
        if (f.letter[x]) {
          std::vector<std::uint16_t> m = gathered;
          std::sort(m.begin(), m.end());
          std::pair<int, std::vector<std::uint16_t>> reading{f.letter[x], std::move(m)};
          if (std::find(part.letters.begin(), part.letters.end(), reading) == part.letters.end()) {
            if (part.letters.size() >= kMaxReadings) over = true;
            else part.letters.push_back(std::move(reading));
          }
        }
        if (depth >= kMaxDepth) return;
        for (std::uint32_t e : into[x]) {
          const Gsub::Edge& edge = edges[e];
          const std::size_t before = gathered.size();
          for (std::size_t k = 1; k < edge.out.size(); ++k)
            if (!is_empty(edge.out[k])) gathered.push_back(edge.out[k]);
          // The cmap's glyph of a letter is its own; only a letter split from it reads back
          // further, and a glyph made of itself only where it gains marks.
          const bool gains = gathered.size() > before;
          if ((!f.letter[x] || gains) && (edge.in != x || gains) && gathered.size() <= kMaxGlyphLetters)
            self(self, edge.in, depth + 1);
          gathered.resize(before);
        }
      };
      walk(walk, g, 0);
      if (over) {
        part.letters.clear();
        part.unknown = true;
      }
      part.spacer = part.letters.empty() && !part.unknown && is_empty(g);
    }
    if (!part.letters.empty() || !part.marks.empty() || part.spacer || part.unknown) f.parts.emplace(g, std::move(part));
  }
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
      Gsub reader(gsub, f->letter.size());
      const auto from = reader.read();
      if (!from.empty()) {
        f->letters.resize(f->letter.size());
        std::vector<int> out;
        for (unsigned g = 0; g < f->letter.size(); ++g) {
          out.clear();
          if (!f->letter[g] && !from[g].from.empty() && letters_of(*f, from, g, 0, out)) f->letters[g] = composed(out);
        }
      }
      if (reader.splits()) {
        // Which glyphs a multiple substitution makes draw nothing (a spacer).
        std::vector<bool> empty(f->letter.size());
        fz_lock(ctx, FZ_LOCK_FREETYPE);
        locked.held = true;
        auto face = static_cast<FT_Face>(font->ft_face);
        std::vector<bool> checked(f->letter.size());
        for (const auto& e : reader.edges())
          for (std::uint16_t g : e.out)
            if (g < empty.size() && !checked[g] && (checked[g] = true))
              empty[g] = FT_Load_Glyph(face, g, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) == 0 &&
                         face->glyph->format == FT_GLYPH_FORMAT_OUTLINE && face->glyph->outline.n_contours == 0;
        locked.unlock();
        read_parts(*f, reader.edges(), empty);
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
    // The glyphs of split letters read as themselves, for their line to read (read_split_letters).
    for (const auto& [g, part] : f->parts)
      if (g <= kMaxSplitGlyph && !f->letter[g] && (g >= f->letters.size() || f->letters[g].empty()) &&
          pdf_lookup_cmap_full(head, g, out) <= 0)
        found.push_back({g, {kSplitGlyph + static_cast<int>(g)}});
    std::sort(found.begin(), found.end());
  } catch (...) {
    found.clear();
  }
  return found;
}

namespace {

// A glyph of a split letter in a line, as drawn.
struct Drawn {
  fz_text_item* item;
  const Part* part;  // null: a glyph of another letter
  float along;       // the pen's place along the line
};

bool split_glyph(const fz_text_item& it) {
  return it.gid >= 0 && it.ucs >= kSplitGlyph && it.ucs - kSplitGlyph == it.gid && static_cast<unsigned>(it.gid) <= kMaxSplitGlyph;
}

// Whether the marks drawn (each read as the marks it may be drawn for) are those one
// reading of a skeleton needs, one for one.
bool marks_match(const std::vector<std::uint16_t>& need, std::vector<const Part*> drawn) {
  if (need.size() != drawn.size()) return false;
  std::sort(drawn.begin(), drawn.end());
  do {
    bool all = true;
    for (std::size_t k = 0; k < need.size() && all; ++k)
      all = std::find(drawn[k]->marks.begin(), drawn[k]->marks.end(), need[k]) != drawn[k]->marks.end();
    if (all) return true;
  } while (std::next_permutation(drawn.begin(), drawn.end()));
  return false;
}

void set_ucs(fz_text_item* it, int ucs, std::vector<std::pair<fz_text_item*, int>>& undo) {
  if (it->ucs == ucs) return;
  undo.emplace_back(it, it->ucs);
  it->ucs = ucs;
}

// The split letters of one font's glyphs in a span, in the order drawn.
void read_line(const std::vector<Drawn>& line, std::vector<std::pair<fz_text_item*, int>>& undo) {
  bool rtl = false;
  for (const Drawn& d : line)
    if (d.part && !d.part->letters.empty()) {
      const int b = ucdn_get_bidi_class(static_cast<std::uint32_t>(d.part->letters[0].first));
      rtl = b == UCDN_BIDI_CLASS_R || b == UCDN_BIDI_CLASS_AL;
      break;
    }
  // Whether the pen moves forward from glyph to glyph, mostly (it steps back at each of
  // the span's line ends).
  std::size_t ahead = 0, back = 0;
  for (std::size_t i = 1; i < line.size(); ++i)
    (line[i].along >= line[i - 1].along ? ahead : back) += 1;
  const bool forward = ahead >= back;
  // A substitution writes a letter's marks after its skeleton; drawn right to left from
  // the left (XeTeX's visual order) they come before it.
  const bool marks_first = rtl == forward;
  const std::size_t none = line.size();
  std::vector<std::size_t> base(line.size(), none);
  std::vector<bool> doubtful(line.size());  // a skeleton next to a mark of no skeleton
  const auto skeleton = [&](std::size_t i) {
    return line[i].part && (!line[i].part->letters.empty() || line[i].part->unknown) && split_glyph(*line[i].item);
  };
  const auto is_mark = [&](std::size_t i) { return line[i].part && !line[i].part->marks.empty(); };
  const auto doubt_around = [&](std::size_t i) {
    for (std::size_t k = i; k-- > 0;)
      if (skeleton(k)) {
        doubtful[k] = true;
        break;
      }
    for (std::size_t k = i + 1; k < line.size(); ++k)
      if (skeleton(k)) {
        doubtful[k] = true;
        break;
      }
  };
  std::vector<std::size_t> pending;
  std::size_t current = none;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (skeleton(i)) {
      for (std::size_t m : pending) base[m] = i;
      pending.clear();
      current = i;
    } else if (is_mark(i)) {
      if (marks_first) pending.push_back(i);
      else if (current != none) base[i] = current;
      else doubt_around(i);
    } else if (!line[i].part) {
      for (std::size_t m : pending) doubt_around(m);
      pending.clear();
      current = none;
    }
  }
  for (std::size_t m : pending) doubt_around(m);
  std::vector<bool> read(line.size());
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (!skeleton(i)) continue;
    std::vector<const Part*> marks;
    for (std::size_t m = 0; m < line.size(); ++m)
      if (base[m] == i) marks.push_back(line[m].part);
    int letter = 0;
    bool one = !doubtful[i] && marks.size() <= static_cast<std::size_t>(kMaxGlyphLetters);
    for (const auto& [l, need] : line[i].part->letters) {
      if (!one || l == letter || !marks_match(need, marks)) continue;
      if (letter) one = false;
      letter = l;
    }
    // The skeleton reads the letter, or U+FFFD for it; its marks nothing more.
    set_ucs(line[i].item, one && letter ? letter : kSplitUnread, undo);
    for (std::size_t m = 0; m < line.size(); ++m)
      if (base[m] == i) read[m] = true;
  }
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (!line[i].part || skeleton(i)) continue;
    if (read[i]) set_ucs(line[i].item, -1, undo);  // drawn as part of its letter
    else if (line[i].part->spacer && split_glyph(*line[i].item)) set_ucs(line[i].item, -1, undo);
    else if (split_glyph(*line[i].item)) set_ucs(line[i].item, kSplitUnread, undo);
  }
}

}  // namespace

void read_split_letters(fz_context* ctx, const fz_text* text, std::vector<std::pair<fz_text_item*, int>>& undo) noexcept {
  try {
    for (fz_text_span* span = text ? text->head : nullptr; span; span = span->next) {
      bool any = false;
      for (int i = 0; i < span->len && !any; ++i) any = split_glyph(span->items[i]);
      if (!any) continue;
      std::shared_ptr<const Installed> f;
      if (span->font) {
        std::string_view base = span->font->name;
        if (base.size() > 7 && base[6] == '+') base.remove_prefix(7);
        if (!base.empty()) f = installed(ctx, std::string(base));
      }
      std::vector<Drawn> line;
      const float len = std::hypot(span->trm.a, span->trm.b);
      const float dx = len > 0 ? span->trm.a / len : 1, dy = len > 0 ? span->trm.b / len : 0;
      for (int i = 0; i < span->len; ++i) {
        fz_text_item* it = &span->items[i];
        if (it->gid < 0) continue;
        const Part* part = nullptr;
        if (f) {
          const auto p = f->parts.find(static_cast<unsigned>(it->gid));
          if (p != f->parts.end()) part = &p->second;
        }
        if (!part && split_glyph(*it)) set_ucs(it, kSplitUnread, undo);
        line.push_back({it, part, it->x * dx + it->y * dy});
      }
      read_line(line, undo);
    }
  } catch (...) {
    // Left as read: whatever still reads a glyph of its own reads U+FFFD.
    for (fz_text_span* span = text ? text->head : nullptr; span; span = span->next)
      for (int i = 0; i < span->len; ++i)
        if (split_glyph(span->items[i])) set_ucs(&span->items[i], kSplitUnread, undo);
  }
}

}  // namespace fpdf
