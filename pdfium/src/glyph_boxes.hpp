// Glyph boxes the interpreter need not work out while a page's contents are read for text.
#pragma once

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

namespace fpdf {

// MuPDF's interpreter bounds every glyph it shows (its outline's box, widened) to bound
// each text object; a text device reads no box but the one a pattern fills text over,
// where it sets how many of the pattern's cells are run. Where the resources a part is
// drawn with (and the forms and soft masks they name) hold no pattern and no Type 3 font,
// glyphs need no bounds while it is read for text: a tenth of the work of a page's text.
// Anything that cannot be walked whole (broken, or past 256 objects) keeps the bounds.
// Sets that for the document's context and gives what was set before, for
// `restore_glyph_bounds` (call it in an fz_always: MuPDF's errors skip C++ destructors).
bool leave_glyphs_unbounded(fz_context* ctx, pdf_obj* resources);
void restore_glyph_bounds(fz_context* ctx, bool before);

}  // namespace fpdf
