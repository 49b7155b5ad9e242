// Text mapped glyph by glyph in the order the glyphs are drawn, put in logical order.
#pragma once

#include "pdfium/src/reading_order.hpp"

namespace fpdf {

// A bit of `fz_stext_char::color` beyond its 24 of colour: a character of an /ActualText
// span, whose text the writer gave in logical order.
inline constexpr int kSpanText = 1 << 29;
// Another: a glyph of its own drawn with no advance where the glyph before ends, where
// MuPDF puts a glyph's further characters (LibreOffice's alef after a lam in Noto Naskh).
inline constexpr int kOwnGlyph = 1 << 28;

// Whether chars[i] is a glyph a writer drawing in visual order puts before its consonant
// (a pre-base vowel sign, Malayalam's pre-base ra): a word may start with it, after a space.
bool starts_before_base(const std::vector<LineChar>& chars, std::size_t i);

// Whether a line shows it was drawn in visual order by a writer mapping glyph by glyph: a
// pre-base vowel sign that follows no consonant, or a reph drawn after its cluster and
// before no consonant.
bool drawn_in_visual_order(const std::vector<LineChar>& chars, fz_point dir);

// In one line in drawing order (left to right along `dir`): a pre-base vowel sign (Indic,
// Sinhala, Myanmar, Khmer) drawn before its consonant, with the consonants joined to it by
// a virama, goes after them, and Malayalam's pre-base ra (virama, ra) after the consonant
// it stands before; the two pieces of a two-part vowel then compose (NFC). Characters of
// /ActualText spans are left as they are, and so is a sign the writer drew after its
// consonant and placed back before it (logical order already). Kannada's and Telugu's
// below-base consonants and rephs, drawn after their cluster, go to their place in it, and
// so do the other Indic rephs (one before a consonant only where `visual`, the line's block
// shown drawn in visual order, or the line itself).
void logical_from_visual(std::vector<LineChar>& chars, fz_point dir, bool visual = false);

}  // namespace fpdf
