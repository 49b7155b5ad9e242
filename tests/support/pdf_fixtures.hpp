// PDF fixtures made at test time and the readers the PDF tests compare with.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/pdf/document.hpp"
#include "tests/support/files.hpp"
#include "tests/support/pdf_assemble.hpp"

namespace velmar::test {


// A stream object: the dictionary's entries, its /Length, and the data.
std::string stream_object(const std::string& dict, const std::string& data);

// A 200 x 200 pt page object whose Parent, Contents and font /F1 are the objects given,
// and a content stream showing `text` in /F1 on such a page.
std::string small_page_object(int parent, int contents, int font);
std::string small_page_text(const std::string& text);
// A scanned page: page `page` (1-based) of `pdf` as a 150 dpi grey JPEG and no text, with
// "APPROVED" shown over it by a stamp annotation, or by a filled text field. Written to
// `out`; false when the page could not be rendered.
bool write_stamped_scan(const std::filesystem::path& pdf, int page, bool field, const std::filesystem::path& out);

// A PDF whose pages hold the given lines of ASCII text in Helvetica 12 pt, one line
// every 14 pt from the top-left margin.
std::string make_text_pdf(const std::vector<std::vector<std::string>>& pages, float width = 595.276f,
                          float height = 841.89f);

// Where the pages of a text PDF lie: the media box, an optional crop box and /Rotate.
// The lines start 72 pt from the left and top edges of the visible box.
struct PageBox {
  std::array<float, 4> media{0, 0, 595.276f, 841.89f};  // x0 y0 x1 y1
  std::optional<std::array<float, 4>> crop;
  int rotate = 0;
};
// The text layer of the garbled pages (zero-based) maps every character to the
// private-use area, while the page still shows the letters.
std::string make_text_pdf(const std::vector<std::vector<std::string>>& pages, const PageBox& box,
                          const std::set<std::size_t>& garbled_pages = {});

// One line of a Unicode text PDF: UTF-16 units in the order they are drawn, from left to
// right, or each glyph placed to the left of the one before, as a writer that lays
// right-to-left text out in logical order draws it. A space is a gap of one glyph's width,
// not a glyph, as TeX leaves it.
struct DrawnLine {
  std::u16string units;
  bool leftwards = false;
};
// Pages of such lines (12 pt, one every 14 pt from the top-left margin of an A4 page) in a
// font without a program whose text maps each two-byte code to the UTF-16 unit of the same
// value, so any unit (a lone surrogate or a control character too) reaches the text layer;
// every glyph is 600 units wide but the soft hyphen's, drawn with no advance.
// `page_entries` are added to every page dictionary and `objects` are appended as objects
// 7 + 2n, 8 + 2n, ... for n pages.
std::string make_unicode_pdf(const std::vector<std::vector<DrawnLine>>& pages, const std::string& page_entries = "",
                             const std::vector<std::string>& objects = {});

// One A4 page drawing `content` with the fonts /F1, /F2, ... whose dictionaries are
// `fonts` (objects 5, 6, ...); `objects` follow as objects 5 + fonts.size(), ...;
// `page_entries` are added to the page dictionary.
std::string make_font_pdf(const std::string& content, const std::vector<std::string>& fonts,
                          const std::vector<std::string>& objects = {}, const std::string& page_entries = "");

// A ToUnicode CMap stream of codes of `code_bytes` bytes, each mapped to its UTF-16 units;
// to_unicode_cmap writes the blocks of mappings (`body`) as given, broken ones too.
std::string to_unicode_cmap(int code_bytes, const std::string& body);
std::string to_unicode_stream(int code_bytes, const std::vector<std::pair<unsigned, std::u16string>>& entries);

// A font file of the system (a face of a collection too): its tables and the glyph its
// Unicode cmap gives a character.
class SystemFont {
 public:
  // nullopt when the file is missing or is no font.
  static std::optional<SystemFont> open(const std::filesystem::path& path, unsigned face = 0);
  // The table's bytes; empty when the font has none.
  std::string table(const std::string& tag) const;
  // 0 when the cmap maps no glyph to `c`.
  unsigned glyph(char32_t c) const;
  // The glyphs of `text` (UTF-8) as a hex string of two-byte codes, for Identity CMaps.
  std::string glyph_codes(const std::string& text) const;
  // The horizontal advance of a glyph in thousandths of an em.
  int advance(unsigned glyph) const;
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
  std::size_t offset_ = 0;  // of the face's table directory
};

// Named files whose page tree holds no usable page: a null kid in an inline node (on
// which a naive page lookup loops for ever) and variants of it.
std::vector<std::pair<std::string, std::string>> damaged_page_tree_pdfs();

// One A4 page with a text-field widget (appearance: a blue box at 100,600–300,650) in
// an AcroForm and a square annotation (appearance: a red box at 100,400–300,450).
std::string make_form_pdf();

// `text` (UTF-8) converted to PDF by LibreOffice headless into `dir` (tagged: with a
// structure tree); when the conversion fails, what soffice said and its status, for the
// test to fail with (the set-up installs it, so a failure is a broken converter).
std::expected<std::filesystem::path, std::string> office_pdf(const std::filesystem::path& dir, const std::string& stem,
                                                             const std::string& text, bool tagged = false);
// A flat ODT text document of the given automatic styles and body (text:p elements).
std::string flat_odt(const std::string& automatic_styles, const std::string& body);
// A document LibreOffice reads (a flat ODT, say) converted beside it, as office_pdf does.
std::expected<std::filesystem::path, std::string> office_file_pdf(const std::filesystem::path& document,
                                                                  bool tagged = false);

// A binary PPM (P6) or PGM (P5) image as written by mutool draw.
struct PnmImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int channels = 0;
  std::vector<std::uint8_t> pixels;
};
std::optional<PnmImage> read_pnm(const std::filesystem::path& path);

// Mean absolute difference per colour channel between a render and mutool draw's
// render of the same page at the same resolution (sizes may differ by one pixel);
// 255 when mutool gives no image or a size further off.
double mean_difference_to_mutool(const RgbaImage& image, const std::filesystem::path& pdf, std::size_t page,
                                 int dpi = 150);
// The same against mutool draw fitted to the render's own size (-w, -h, -f) with `options`
// added: what the corpus check compares; 255 when mutool gives no image of that size.
double mean_difference_to_mutool_fitted(const RgbaImage& image, const std::filesystem::path& pdf, std::size_t page,
                                        const std::vector<std::string>& options = {});

// Binds the library the build made; a fresh folder per test.
class PdfTest : public ::testing::Test {
 protected:
  void SetUp() override;
  // make_text_pdf(pages) written as dir/name.
  std::filesystem::path write_text_pdf(const std::string& name, const std::vector<std::vector<std::string>>& pages);
  // pdf_open_info, failing the test on an error.
  PdfDocumentInfo open(const std::filesystem::path& pdf);

  PdfEngine engine;
  TempDir dir;
};

// Text with every White_Space character removed.
std::string strip_white_space(const std::string& text);

// The hit rectangles of `query` on every page together; a failed search fails the test.
std::size_t search_rects(const PdfEngine& engine, const PdfDocumentInfo& info, const std::string& query);

}  // namespace velmar::test
