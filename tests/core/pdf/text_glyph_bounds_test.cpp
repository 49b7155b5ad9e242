// Glyph bounds left out while a page is read for text: the text where a pattern fills
// glyphs, and the render after the page was read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/pdf/document.hpp"
#include "tests/support/files.hpp"
#include "tests/support/pdf_fixtures.hpp"

namespace velmar {
namespace {

namespace fs = std::filesystem;
using test::stream_object;

class TextGlyphBoundsTest : public test::PdfTest {};

std::size_t count_of(const std::string& text, const std::string& word) {
  std::size_t n = 0;
  for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + word.size())) ++n;
  return n;
}

const std::string kHelvetica = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
// A tiling pattern of 100 pt cells, each showing "ab" in /F1.
const std::string kPattern = stream_object(
    "/Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 100 100] /XStep 100 /YStep 100 "
    "/Resources << /Font << /F1 5 0 R >> >>",
    "BT /F1 8 Tf 10 40 Td (ab) Tj ET");
// "Hi" filled with the pattern /P1, its box across the corner of four cells.
const std::string kFilledText = "/Pattern cs /P1 scn BT /F1 40 Tf 80 590 Td (Hi) Tj ET\n";

// Where a pattern fills text, how many of its cells MuPDF runs (and reads the text of)
// follows the glyphs' box: the page reads as mutool reads it, wherever the pattern is named.
TEST_F(TextGlyphBoundsTest, TextFilledWithAPatternReadsAsMutoolReadsIt) {
  struct Case {
    const char* name;
    std::vector<std::string> objects;  // 1 catalogue ... 5 the font, 6 the pattern, 7 a form
  };
  const std::string page_start = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R ";
  const Case cases[] = {
      {"the page's resources",
       {page_start + "/Resources << /Font << /F1 5 0 R >> /Pattern << /P1 6 0 R >> >> >>",
        stream_object("", "BT /F1 12 Tf 72 760 Td (plain words) Tj ET\n" + kFilledText), kHelvetica, kPattern}},
      {"a form's resources",
       {page_start + "/Resources << /Font << /F1 5 0 R >> /XObject << /Fm1 7 0 R >> >> >>",
        stream_object("", "BT /F1 12 Tf 72 760 Td (plain words) Tj ET\n/Fm1 Do\n"), kHelvetica, kPattern,
        stream_object("/Type /XObject /Subtype /Form /BBox [0 0 595 842] "
                      "/Resources << /Font << /F1 5 0 R >> /Pattern << /P1 6 0 R >> >>",
                      kFilledText)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"};
    objects.insert(objects.end(), c.objects.begin(), c.objects.end());
    const fs::path pdf = dir / "pattern.pdf";
    test::write_bytes(pdf, test::assemble_pdf(objects));
    const auto peer = test::run_command({"mutool", "draw", "-q", "-F", "txt", "-o", "-", pdf.string()});
    ASSERT_EQ(peer.status, 0);
    ASSERT_GT(count_of(peer.out, "ab"), 1u);  // the text's box meets several cells
    const auto text = pdf_page_text(engine, open(pdf), 0);
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(count_of(*text, "plain words"), 1u) << *text;
    EXPECT_EQ(count_of(*text, "Hi"), 1u) << *text;
    EXPECT_EQ(count_of(*text, "ab"), count_of(peer.out, "ab")) << *text;
  }
}

// Reading a page's text leaves its render alone: text drawn as a clip (render mode 7)
// bounds what is filled after it by the glyphs' box, a Type 3 font loaded by the text read
// keeps the boxes of glyphs that show text, and the page draws as mutool draws it after its
// text was read.
TEST_F(TextGlyphBoundsTest, APageReadForTextRendersAsMutoolDrawsIt) {
  struct Case {
    const char* name;
    std::string pdf;
    std::size_t ink;  // pixels at least drawn
  };
  const std::string type3 =
      "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] "
      "/CharProcs << /a 7 0 R >> /Encoding << /Type /Encoding /Differences [97 /a] >> /FirstChar 97 /LastChar 97 "
      "/Widths [800] /Resources << /Font << /F1 6 0 R >> >> >>";
  const Case cases[] = {
      {"text as a clip",
       test::make_font_pdf("BT 7 Tr /F1 120 Tf 60 500 Td (CLIP) Tj ET 0 0 1 rg 0 0 595 842 re f\n", {kHelvetica}),
       20000},
      {"a Type 3 glyph showing text",
       test::make_font_pdf("BT /F1 100 Tf 60 500 Td (aaaa) Tj ET\n", {type3, kHelvetica},
                           {stream_object("", "800 0 d0 0 0 1 rg BT /F1 1000 Tf 0 0 Td (H) Tj ET")}),
       20000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path pdf = dir / (std::string(c.name) + ".pdf");
    test::write_bytes(pdf, c.pdf);
    const PdfDocumentInfo info = open(pdf);
    ASSERT_TRUE(pdf_page_text(engine, info, 0));
    auto image = pdf_render_page(engine, info, 0, 150.0f / 72.0f);
    ASSERT_TRUE(image) << image.error();
    std::size_t blue = 0;
    for (std::size_t i = 0; i < image->pixels.size(); i += 4)
      blue += image->pixels[i] < 128 && image->pixels[i + 2] > 128;
    EXPECT_GT(blue, c.ink);  // the letters' shapes filled
    EXPECT_LT(test::mean_difference_to_mutool(*image, pdf, 0), 1.0);
  }
}

}  // namespace
}  // namespace velmar
