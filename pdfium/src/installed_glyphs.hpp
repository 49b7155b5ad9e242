// Letters of glyphs a writer left unmapped, from the installed font its subset was made of.
#pragma once

#include <utility>
#include <vector>

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

namespace fpdf {

// Letters of one glyph read backwards through substitutions: at most MuPDF's one-to-many.
inline constexpr int kMaxGlyphLetters = PDF_MRANGE_CAP;

// For a CID font drawn through Identity-H or -V whose subset is named after an installed
// font (the subset tag stripped) and whose CIDs are that font's glyph ids (each code `head`
// maps to one letter is the glyph the installed font's cmap gives that letter, and at least
// one is), the codes `head` does not give with the letters of the glyph the installed
// font's cmap does not reach, read backwards through its substitutions (GSUB single,
// alternate and ligature lookups). Empty where no such font is installed or nothing is
// found; never throws.
std::vector<std::pair<unsigned, std::vector<int>>> installed_font_letters(fz_context* ctx, pdf_font_desc* fd,
                                                                          pdf_obj* font, pdf_cmap* head);

}  // namespace fpdf
