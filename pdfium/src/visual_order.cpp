// Pre-base vowel signs and two-part vowels of text mapped glyph by glyph (visual_order.hpp).
#include "pdfium/src/visual_order.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" {
#include <mupdf/ucdn.h>
}

namespace fpdf {
namespace {

// Vowel signs drawn left of their consonant (Indic_Positional_Category Left).
bool pre_base_sign(std::uint32_t c) {
  switch (c) {
    case 0x093F: case 0x094E:                // Devanagari
    case 0x09BF: case 0x09C7: case 0x09C8:   // Bengali
    case 0x0A3F:                             // Gurmukhi
    case 0x0ABF:                             // Gujarati
    case 0x0B47:                             // Oriya
    case 0x0BC6: case 0x0BC7: case 0x0BC8:   // Tamil
    case 0x0D46: case 0x0D47: case 0x0D48:   // Malayalam
    case 0x0DD9: case 0x0DDA: case 0x0DDB:   // Sinhala
    case 0x1031: case 0x103C:                // Myanmar (and its medial ra)
    case 0x17C1: case 0x17C2: case 0x17C3:   // Khmer
      return true;
    default:
      return false;
  }
}

bool virama(std::uint32_t c) {
  switch (c) {
    case 0x094D: case 0x09CD: case 0x0A4D: case 0x0ACD: case 0x0B4D: case 0x0BCD:
    case 0x0C4D: case 0x0CCD: case 0x0D4D: case 0x0DCA: case 0x1039: case 0x17D2:
      return true;
    default:
      return false;
  }
}

bool in_scripts(std::uint32_t c) {
  return (c >= 0x0900 && c <= 0x0DFF) || (c >= 0x1000 && c <= 0x109F) || (c >= 0x1780 && c <= 0x17FF);
}

// An independent vowel of the Indic blocks laid out alike (Devanagari to Malayalam).
bool independent_vowel(std::uint32_t c) {
  const std::uint32_t at = c & 0x7F;
  return c >= 0x0900 && c < 0x0D80 && ((at >= 0x04 && at <= 0x14) || at == 0x60 || at == 0x61);
}

// A letter a sign can stand on: a consonant of these scripts, or a glyph no source maps
// (a conjunct the writer left unmapped).
bool base_letter(std::uint32_t c) {
  return c == 0xFFFD || (in_scripts(c) && ucdn_get_general_category(c) == UCDN_GENERAL_CATEGORY_LO);
}

// What goes on a consonant before its vowel sign: a nukta, a joiner, Myanmar's medials.
bool base_mark(std::uint32_t c) {
  return c == 0x093C || c == 0x09BC || c == 0x0A3C || c == 0x0ABC || c == 0x0B3C || c == 0x200C || c == 0x200D ||
         (c >= 0x103B && c <= 0x103E);
}

// `whole` where its canonical decomposition starts with `piece` (a writer maps the right
// piece of a two-part vowel to the whole vowel: Sinhala's ෝ), else 0.
std::uint32_t holding(std::uint32_t whole, std::uint32_t piece) {
  std::uint32_t c = whole, a = 0, b = 0;
  for (int depth = 0; depth < 4 && ucdn_decompose(c, &a, &b); ++depth, c = a)
    if (a == piece) return whole;
  return 0;
}

bool mark(std::uint32_t c) {
  const int gc = ucdn_get_general_category(c);
  return gc == UCDN_GENERAL_CATEGORY_MN || gc == UCDN_GENERAL_CATEGORY_MC || gc == UCDN_GENERAL_CATEGORY_ME;
}

float along(fz_point p, fz_point dir) { return p.x * dir.x + p.y * dir.y; }

struct Glyph {
  std::size_t begin, end;  // its characters in the line
};

}  // namespace

// Malayalam's pre-base ra and Khmer's coeng ro: one glyph of virama (coeng) and ra.
bool pre_base_ra_pair(std::uint32_t a, std::uint32_t b) {
  return (a == 0x0D4D && b == 0x0D30) || (a == 0x17D2 && b == 0x179A);
}

// Khmer's two-part vowels, which have no canonical decomposition: the vowel its left
// piece ( េ) and the piece drawn after the cluster make, or 0.
std::uint32_t khmer_vowel(std::uint32_t left, std::uint32_t right) {
  if (left != 0x17C1) return 0;
  switch (right) {
    case 0x17B8: return 0x17BE;  // ើ
    case 0x17B6: return 0x17C4;  // ោ
    case 0x17BE: case 0x17BF: case 0x17C0: case 0x17C4: case 0x17C5: return right;  // mapped whole
    default: return 0;
  }
}

bool starts_before_base(const std::vector<LineChar>& chars, std::size_t i) {
  if (i >= chars.size()) return false;
  return pre_base_sign(chars[i].cp) ||
         (i + 1 < chars.size() && chars[i + 1].continues && pre_base_ra_pair(chars[i].cp, chars[i + 1].cp));
}

// A vowel sign and the length or second piece drawn as a glyph of its own after it
// composed, as NFC composes them (a Kannada ವೇ of its ವೆ glyph and its length mark).
void compose_signs(std::vector<LineChar>& chars) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < chars.size(); ++i) {
    std::uint32_t both = 0;
    if (kept > 0 && in_scripts(chars[i].cp) && in_scripts(chars[kept - 1].cp) && mark(chars[i].cp) &&
        ucdn_compose(&both, chars[kept - 1].cp, chars[i].cp)) {
      LineChar& c = chars[kept - 1];
      const fz_rect& b = chars[i].box;
      c.cp = both;
      c.box = {std::min(c.box.x0, b.x0), std::min(c.box.y0, b.y0), std::max(c.box.x1, b.x1), std::max(c.box.y1, b.y1)};
      continue;
    }
    chars[kept++] = chars[i];
  }
  chars.resize(kept);
}

// Kannada's, Telugu's and Khmer's below-base consonants: XeTeX and Qt draw each as a glyph of its own
// after its cluster's vowel signs, mapped to consonant and virama (its own map) or virama
// and consonant (the installed font's substitutions); narrow (under 0.3 em, where a reph
// is a letter wide), or any width before a consonant of its cluster's word (a dead
// consonant there would have joined it). Its letters, virama first, go right after the
// cluster's consonants.
void below_base_forms(std::vector<LineChar>& chars, fz_point dir) {
  for (std::size_t i = 1; i + 1 < chars.size(); ++i) {
    LineChar& c = chars[i];
    const LineChar& n = chars[i + 1];
    const auto script = [](std::uint32_t cp) { return (cp >= 0x0C00 && cp <= 0x0CFF) || (cp >= 0x1780 && cp <= 0x17FF); };
    if (!script(c.cp) || c.continues || c.spanned || !n.continues || (i + 2 < chars.size() && chars[i + 2].continues))
      continue;
    std::uint32_t consonant = 0;
    if (base_letter(c.cp) && virama(n.cp)) consonant = c.cp;
    else if (virama(c.cp) && base_letter(n.cp)) consonant = n.cp;
    if (!consonant || consonant == 0xFFFD || consonant == 0x179A) continue;  // coeng ro is pre-base
    const float advance = std::fabs((c.box.x1 - c.box.x0) * dir.x + (c.box.y1 - c.box.y0) * dir.y);
    const bool joins = consonant != 0x0CB0 && consonant != 0x0C30 && i + 2 < chars.size() &&
                       script(chars[i + 2].cp) && base_letter(chars[i + 2].cp);
    if (advance >= 0.3f * c.size && !joins) continue;
    std::size_t at = i;
    while (at > 0 && mark(chars[at - 1].cp) && !virama(chars[at - 1].cp) && !chars[at - 1].spanned) --at;
    if (at == 0 || !base_letter(chars[at - 1].cp) || chars[at - 1].spanned) continue;
    const std::uint32_t sign = virama(c.cp) ? c.cp : n.cp;
    // The glyph keeps its place in the list (its box, its further character); the letters
    // before it move up by two and the virama and consonant take their place.
    const LineChar glyph = c, further = n;
    for (std::size_t k = i + 1; k >= at + 2; --k) chars[k] = chars[k - 2];
    chars[at] = glyph;
    chars[at].cp = sign;  // the virama, with the glyph's box
    chars[at + 1] = further;
    chars[at + 1].cp = consonant;
    ++i;
  }
}

// Devanagari's, Bengali's, Gujarati's and Oriya's ra (Assamese's too).
bool reph_ra(std::uint32_t c) { return c == 0x0930 || c == 0x09B0 || c == 0x09F0 || c == 0x0AB0 || c == 0x0B30; }

// Where the cluster that ends right before chars[i] starts: back over its marks (but a
// virama) to its base letter, then over the consonants joined to it by a virama; `i`
// where there is none.
std::size_t cluster_start(const std::vector<LineChar>& chars, std::size_t i) {
  std::size_t at = i;
  while (at > 0 && mark(chars[at - 1].cp) && !virama(chars[at - 1].cp) && !chars[at - 1].spanned) --at;
  if (at == 0 || !base_letter(chars[at - 1].cp) || chars[at - 1].spanned) return i;
  --at;
  while (at >= 2 && virama(chars[at - 1].cp) && base_letter(chars[at - 2].cp) && !chars[at - 2].spanned) at -= 2;
  return at;
}

// Kannada's and Telugu's reph: a glyph a letter wide mapped to ra and virama, drawn after
// the cluster it stands on and before the next consonant (a dead ra before a consonant
// would have been drawn as that reph); its letters go before the cluster.
void rephs(std::vector<LineChar>& chars) {
  for (std::size_t i = 1; i + 2 < chars.size(); ++i) {
    const LineChar& c = chars[i];
    if ((c.cp != 0x0CB0 && c.cp != 0x0C30) || c.continues || c.spanned || !virama(chars[i + 1].cp) ||
        !chars[i + 1].continues || chars[i + 2].continues || !base_letter(chars[i + 2].cp) ||
        !(chars[i + 2].cp >= 0x0C00 && chars[i + 2].cp <= 0x0CFF))
      continue;
    const std::size_t at = cluster_start(chars, i);
    if (at == i) continue;
    std::rotate(chars.begin() + static_cast<std::ptrdiff_t>(at), chars.begin() + static_cast<std::ptrdiff_t>(i),
                chars.begin() + static_cast<std::ptrdiff_t>(i + 2));
    ++i;
  }
}

// The reph of Devanagari, Bengali, Gujarati and Oriya at chars[i]: one glyph of no width (a
// mark over its cluster) mapped to ra and virama, which XeTeX and Qt draw after the cluster
// it stands on, after its vowel signs or before a post-base form.
bool narrow_reph_at(const std::vector<LineChar>& chars, std::size_t i, fz_point dir) {
  const LineChar& c = chars[i];
  if (!reph_ra(c.cp) || c.continues || c.spanned || i + 1 >= chars.size() || !virama(chars[i + 1].cp) ||
      !chars[i + 1].continues || (i + 2 < chars.size() && chars[i + 2].continues))
    return false;
  const float advance = std::fabs((c.box.x1 - c.box.x0) * dir.x + (c.box.y1 - c.box.y0) * dir.y);
  return advance < 0.3f * c.size && cluster_start(chars, i) < i;
}

bool before_consonant(const std::vector<LineChar>& chars, std::size_t i) {
  return i + 2 < chars.size() && base_letter(chars[i + 2].cp);
}

bool drawn_in_visual_order(const std::vector<LineChar>& chars, fz_point dir) {
  for (std::size_t i = 0; i < chars.size(); ++i) {
    if (chars[i].cp < 0x0900) continue;  // before the first script read here
    if (narrow_reph_at(chars, i, dir) && !before_consonant(chars, i)) return true;
    // Typed, a pre-base sign follows a consonant (or its nukta or joiner).
    if (pre_base_sign(chars[i].cp) && !chars[i].spanned && i + 1 < chars.size() && base_letter(chars[i + 1].cp) &&
        (i == 0 || !((base_letter(chars[i - 1].cp) && !independent_vowel(chars[i - 1].cp)) || base_mark(chars[i - 1].cp))))
      return true;
  }
  return false;
}

// The reph after its cluster goes before it: followed by a vowel sign, a virama, a space or
// the line's end it can only have been drawn so; followed by a consonant it reads the same
// as a dead ra typed before that consonant, so it moves only where the line or its block
// shows visual order (`visual`).
void narrow_rephs(std::vector<LineChar>& chars, fz_point dir, bool visual) {
  visual = visual || drawn_in_visual_order(chars, dir);
  for (std::size_t i = 1; i + 1 < chars.size(); ++i) {
    if (!narrow_reph_at(chars, i, dir) || (before_consonant(chars, i) && !visual)) continue;
    const std::size_t at = cluster_start(chars, i);
    std::rotate(chars.begin() + static_cast<std::ptrdiff_t>(at), chars.begin() + static_cast<std::ptrdiff_t>(i),
                chars.begin() + static_cast<std::ptrdiff_t>(i + 2));
    ++i;
  }
}

// Devanagari's to Oriya's candrabindu and anusvara, and their dependent vowel signs.
bool nasal_sign(std::uint32_t c) { return c >= 0x0900 && c < 0x0B80 && ((c & 0x7F) == 0x01 || (c & 0x7F) == 0x02); }
bool vowel_sign(std::uint32_t c) {
  const std::uint32_t at = c & 0x7F;
  return c >= 0x0900 && c < 0x0B80 && ((at >= 0x3E && at <= 0x4C) || at == 0x57 || at == 0x62 || at == 0x63);
}

// Marks a writer mapping glyph by glyph puts where no one types them: a candrabindu or
// anusvara drawn on its consonant before the vowel sign after it goes behind the sign
// (XeTeX's Bengali "তঁাদের"), and a joiner inside one glyph between a Sinhala consonant
// and its al-lakuna (XeTeX maps the font's first ligature of the pair, the one made with
// a joiner, where its default is made without) is left out.
void typed_mark_order(std::vector<LineChar>& chars) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < chars.size(); ++i) {
    if (chars[i].cp == 0x200D && chars[i].continues && !chars[i].spanned && kept > 0 && i + 1 < chars.size() &&
        chars[i + 1].continues && chars[i + 1].cp == 0x0DCA && chars[kept - 1].cp >= 0x0D9A && chars[kept - 1].cp <= 0x0DC6)
      continue;
    chars[kept++] = chars[i];
  }
  chars.resize(kept);
  // A pre-base sign after it is the next cluster's, drawn before that cluster.
  for (std::size_t i = 0; i + 1 < chars.size(); ++i)
    if (nasal_sign(chars[i].cp) && vowel_sign(chars[i + 1].cp) && !pre_base_sign(chars[i + 1].cp) &&
        !chars[i + 1].continues && !chars[i].spanned && !chars[i + 1].spanned &&
        (chars[i].cp >> 7) == (chars[i + 1].cp >> 7))
      std::swap(chars[i], chars[i + 1]), ++i;
}

void logical_from_visual(std::vector<LineChar>& chars, fz_point dir, bool visual) {
  bool any = false, signs = false;
  for (const LineChar& c : chars) {
    if (c.cp < 0x0900) continue;  // before the first script read here
    any |= pre_base_sign(c.cp) || ((c.cp == 0x0D4D || c.cp == 0x17D2) && !c.continues);
    signs |= in_scripts(c.cp) && mark(c.cp);
  }
  if (signs) typed_mark_order(chars);
  if (signs) compose_signs(chars);
  if (signs) below_base_forms(chars, dir);
  if (signs) rephs(chars);
  if (signs) narrow_rephs(chars, dir, visual);
  if (!any) return;

  std::vector<Glyph> glyphs;
  for (std::size_t i = 0; i < chars.size(); ++i) {
    if (i > 0 && chars[i].continues) glyphs.back().end = i + 1;
    else glyphs.push_back({i, i + 1});
  }
  const auto first = [&](std::size_t g) -> const LineChar& { return chars[glyphs[g].begin]; };
  const auto drawn = [&](std::size_t g) -> bool {
    for (std::size_t i = glyphs[g].begin; i < glyphs[g].end; ++i)
      if (chars[i].spanned) return false;
    return true;
  };
  // Malayalam's pre-base ra: one glyph mapped to virama and ra.
  const auto pre_base_ra = [&](std::size_t g) {
    return glyphs[g].end - glyphs[g].begin == 2 && pre_base_ra_pair(first(g).cp, chars[glyphs[g].begin + 1].cp);
  };
  // Drawn where the pen went on to: not placed back over what the line drew before it.
  const auto forward = [&](std::size_t g, std::size_t before) {
    return along(first(g).origin, dir) >= along(first(before).origin, dir) - 0.05f * first(g).size;
  };

  std::vector<LineChar> out;
  out.reserve(chars.size());
  const auto put = [&](std::size_t g) {
    for (std::size_t i = glyphs[g].begin; i < glyphs[g].end; ++i) out.push_back(chars[i]);
  };
  for (std::size_t g = 0; g < glyphs.size();) {
    // A run of pre-base pieces, each drawn forward, then the consonant they stand before.
    std::size_t h = g;
    while (h < glyphs.size() && drawn(h) && (pre_base_sign(first(h).cp) || pre_base_ra(h)) &&
           (h == 0 || forward(h, h - 1)))
      ++h;
    if (h == g || h == glyphs.size() || !drawn(h) || !base_letter(first(h).cp) || !forward(h, h - 1)) {
      put(g);
      ++g;
      continue;
    }
    // The cluster: the base glyph, then glyphs joined to it (a virama and the consonant
    // after it, a nukta, a joiner, a medial), which may continue in glyphs of their own.
    std::size_t end = h + 1, ra_at = 0;
    bool after_virama = virama(chars[glyphs[h].end - 1].cp);
    while (end < glyphs.size() && drawn(end)) {
      const std::uint32_t c = first(end).cp;
      if (!(virama(c) || base_mark(c) || (after_virama && base_letter(c))) || pre_base_ra(end)) break;
      // Malayalam's post-base ya and va (one glyph each): the pre-base ra goes before them.
      if (!ra_at && c == 0x0D4D && glyphs[end].end - glyphs[end].begin == 2 &&
          (chars[glyphs[end].begin + 1].cp == 0x0D2F || chars[glyphs[end].begin + 1].cp == 0x0D35))
        ra_at = end;
      after_virama = virama(chars[glyphs[end].end - 1].cp);
      ++end;
    }
    if (!ra_at) ra_at = end;
    const std::size_t cluster_at = out.size();
    for (std::size_t k = h; k < ra_at; ++k) put(k);
    for (std::size_t k = g; k < h; ++k)
      if (pre_base_ra(k)) put(k);
    for (std::size_t k = ra_at; k < end; ++k) put(k);
    // Marks drawn over the cluster's last glyph with no advance (a gemination or nasal
    // sign MuPDF reads as part of that glyph) come after the vowel sign.
    std::size_t tail = out.size();
    while (tail > 0 && tail > out.size() - (glyphs[end - 1].end - glyphs[end - 1].begin) + 1 &&
           mark(out[tail - 1].cp) && !virama(out[tail - 1].cp) && !base_mark(out[tail - 1].cp))
      --tail;
    std::vector<LineChar> marks(out.begin() + static_cast<std::ptrdiff_t>(tail), out.end());
    out.resize(tail);
    // The vowel signs, each composed with the second piece drawn right after the cluster;
    // Myanmar's medial ra, drawn left of the e vowel, is typed before it.
    std::size_t next = end;
    std::vector<std::size_t> signs;
    for (std::size_t k = g; k < h; ++k)
      if (first(k).cp == 0x103C) signs.push_back(k);
    for (std::size_t k = g; k < h; ++k)
      if (first(k).cp != 0x103C && !pre_base_ra(k)) signs.push_back(k);
    for (std::size_t k : signs) {
      for (std::size_t i = glyphs[k].begin; i < glyphs[k].end; ++i) {
        LineChar sign = chars[i];
        // A sign whose second piece the cluster's last glyph shows takes it: Sinhala's ේ
        // drawn as its kombuva and the consonant's al-lakuna form, Khmer's ោ as េ and a
        // glyph of consonant and ា.
        std::uint32_t whole = 0;
        if (i + 1 == glyphs[k].end && !marks.empty() &&
            (ucdn_compose(&whole, sign.cp, marks.front().cp) || (whole = khmer_vowel(sign.cp, marks.front().cp)))) {
          sign.cp = whole;
          marks.erase(marks.begin());
        } else if (i + 1 == glyphs[k].end && marks.empty() && out.size() > cluster_at + 1 && out.back().continues &&
                   (ucdn_compose(&whole, sign.cp, out.back().cp) || (whole = khmer_vowel(sign.cp, out.back().cp)))) {
          sign.cp = whole;
          out.pop_back();
        }
        while (i + 1 == glyphs[k].end && next < glyphs.size() && drawn(next) &&
               glyphs[next].end - glyphs[next].begin == 1) {
          std::uint32_t composed = 0;
          if (!ucdn_compose(&composed, sign.cp, first(next).cp) && !(composed = holding(first(next).cp, sign.cp)) &&
              !(composed = khmer_vowel(sign.cp, first(next).cp)))
            break;
          const fz_rect& b = first(next).box;
          sign.cp = composed;
          sign.box = {std::min(sign.box.x0, b.x0), std::min(sign.box.y0, b.y0), std::max(sign.box.x1, b.x1),
                      std::max(sign.box.y1, b.y1)};
          ++next;
        }
        out.push_back(sign);
      }
    }
    out.insert(out.end(), marks.begin(), marks.end());
    g = next;
  }
  chars.swap(out);
}

}  // namespace fpdf
