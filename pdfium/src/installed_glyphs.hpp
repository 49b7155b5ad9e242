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

// Where the installed font draws a letter as several glyphs (a multiple substitution: a
// skeleton letters share and its dots), each such glyph the writer left unmapped reads
// kSplitGlyph + its glyph id from installed_font_letters until read_split_letters reads
// its line: a skeleton and the marks drawn with it read the one letter they can be, else
// kSplitUnread; the marks and empty glyphs of a letter read nothing (-1).
inline constexpr int kSplitGlyph = 0x100000;
// What a split letter's glyph no reading names reads until the page's text is put
// together (U+FFFD then), so it is no glyph a writer left unmapped (a kashida).
inline constexpr int kSplitUnread = 0x10FFFD;
inline constexpr unsigned kMaxSplitGlyph = 0xFFFD;

// Reads the split letters of `text`'s lines, noting each item changed in `undo` (the
// item and its character before) for the caller to put back.
void read_split_letters(fz_context* ctx, const fz_text* text, std::vector<std::pair<fz_text_item*, int>>& undo) noexcept;

}  // namespace fpdf
