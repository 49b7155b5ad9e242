// A block's text lines brought from where they lie on the page into reading order.
#pragma once

#include <cstdint>
#include <vector>

extern "C" {
#include <mupdf/fitz.h>
}

namespace fpdf {

struct LineChar {
  std::uint32_t cp = 0;
  fz_rect box{};
  fz_point origin{};
  float size = 0;  // the font size
  // A further character of the glyph before it (a ligature taken apart, a glyph mapped to
  // several characters): it stays behind that glyph's first character whatever the order.
  bool continues = false;
  bool spanned = false;  // of an /ActualText span: in logical order as the writer gave it
  // A glyph of its own drawn with no advance where the glyph before ends (LibreOffice's
  // alef after a lam in Noto Naskh Arabic, drawn over the lam).
  bool own = false;
};

// Most characters NFKC makes of one presentation form (U+FDFA gives 18).
inline constexpr int kMaxFolded = 32;

// NFKC of a character of the Arabic presentation-form blocks (U+FB50-U+FDFF,
// U+FE70-U+FEFF) into `out`: the number of characters, or 0 for any other character and
// for a form NFKC leaves as it is.
int fold_presentation_form(std::uint32_t cp, std::uint32_t (&out)[kMaxFolded]);

// +1 for a right-to-left letter (bidi class R or AL), -1 for a left-to-right one (L), 0
// for anything else.
int strong_sign(std::uint32_t cp);

struct TextLine {
  std::vector<LineChar> chars;
  fz_point dir{1, 0};  // the baseline's direction
  bool vertical = false;  // a line of vertical writing (a column)
};

// Lines of a block on one baseline joined into one (reading_order.cpp tells how), so a
// line drawn in pieces reads whole; to_reading_order does it too.
void join_baselines(std::vector<TextLine>& block, bool rtl_page);

// Brings a block's lines, each in the order MuPDF read it, into reading order:
// - lines on one baseline, one of them with right-to-left letters (or, on a right-to-left
//   page, all of them without left-to-right letters), become one line (a writer that
//   draws spaces, brackets or a run in another font apart from the letters makes MuPDF
//   start a line for each piece);
// - presentation forms are folded;
// - a line with right-to-left letters, and on a right-to-left page (`rtl_page`: more
//   right-to-left letters than left-to-right ones) a line of numbers and signs alone, is
//   laid out along its baseline as the page shows it and put in logical order, unless its
//   writer placed each glyph before the one it drew earlier: that is logical order
//   already, and kept, with a space put in at each gap between words (MuPDF finds gaps
//   only where the writing moves forward);
// - brackets of right-to-left runs that read reversed (a writer that maps each glyph to
//   the bracket it shows) are mirrored.
void to_reading_order(fz_context* ctx, std::vector<TextLine>& block, bool rtl_page);

}  // namespace fpdf
