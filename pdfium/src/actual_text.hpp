// Marked content with /ActualText: the glyphs of a span read as the span's text.
#pragma once

#include <cstdint>
#include <vector>

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

namespace fpdf {

// `n` characters from a text page's pool, or null when it cannot give them.
fz_stext_char* pool_chars(fz_context* ctx, fz_pool* pool, std::size_t n);

// Runs a page's contents into a structured text page and replaces the glyphs of each
// outermost /ActualText span (BDC with the entry in its property list, inline or named
// in /Properties, to its EMC, over any number of text operators and form XObjects) by
// the span's text, once, where its first glyph stands; spans inside it are part of it.
// The first character of the text takes the box of the span's glyphs and the others
// follow it with no width, as MuPDF gives the characters of a glyph mapped to several.
class ActualText {
 public:
  // Runs the contents through `dev`, the device of `page`, noting each span's glyphs.
  void run(fz_context* ctx, pdf_page* page, fz_device* dev, fz_stext_page* st);
  // After the device is closed: each span's glyphs replaced by its text.
  void replace(fz_context* ctx, fz_stext_page* st);

  struct Glyph {
    fz_stext_line* line;
    fz_stext_char* ch;
  };
  struct Span {
    std::size_t text, length;  // [text, text + length) in text_
    std::size_t first, end;    // [first, end) in glyphs_
  };
  // The characters of span texts one text page holds at most, each span's counted each
  // time a span names it: the spans past them read as their glyphs.
  static constexpr std::size_t kMaxTextChars = std::size_t{1} << 18;
  // Where the last character looked at stands in the text page, which MuPDF only appends to.
  struct Cursor {
    fz_stext_block* block = nullptr;
    fz_stext_line* line = nullptr;
    fz_stext_char* ch = nullptr;
  };
  struct Hooks;

 private:
  friend struct Hooks;
  fz_stext_page* page_ = nullptr;
  pdf_processor* proc_ = nullptr;
  // The run processor's own operators, called by ours.
  void (*bmc_)(fz_context*, pdf_processor*, const char*) = nullptr;
  void (*bdc_)(fz_context*, pdf_processor*, const char*, pdf_obj*, pdf_obj*) = nullptr;
  void (*emc_)(fz_context*, pdf_processor*) = nullptr;
  void (*et_)(fz_context*, pdf_processor*) = nullptr;
  void (*do_form_)(fz_context*, pdf_processor*, const char*, pdf_obj*, pdf_obj*) = nullptr;
  int depth_ = 0;  // of marked content
  int floor_ = 0;  // the depth the form XObject being run started at
  int open_ = 0;   // the depth of the open span's BDC, 0 for none
  pdf_obj* open_text_ = nullptr;
  Cursor cursor_;
  std::vector<Glyph> glyphs_;
  std::vector<Span> spans_;
  std::vector<std::uint32_t> text_;  // the spans' texts
  std::size_t charged_ = 0;          // against kMaxTextChars
};

}  // namespace fpdf
