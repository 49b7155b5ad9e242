/*
 * Runs conversions with a real OCR engine and compares the text that comes out with the known
 * second page of the fixture. Each test lends the fixture's engine to a ConvertContext by pointer,
 * converts into the temporary folder, then reads the output back. Recognised text is judged by
 * character error rate, text layers by exact equality.
 */
#include <gtest/gtest.h>

#include "core/convert/convert.hpp"
#include "core/convert/docx.hpp"
#include "core/ocr/engine.hpp"
#include "tests/core/ocr/ocr_pages_fixture.hpp"
#include "tests/core/convert/convert_pdf_fixture.hpp"

namespace velmar {
namespace {

namespace fs = std::filesystem;
using F = ConvertFormat;

const std::string kPageTwo = test::kConvertPages[1][0] + "\n" + test::kConvertPages[1][1];

class OcrConvert : public test::ConvertPdfTest {
 protected:
  void SetUp() override {
    ConvertPdfTest::SetUp();
    auto o = OcrEngine::create(test::kTessdata, {"eng"}, 150, 3);
    ASSERT_TRUE(o) << o.error();
    // An optional, since the engine exists only once create has succeeded; contexts point into it,
    // so it must outlive them.
    ocr.emplace(std::move(*o));
  }
  std::optional<OcrEngine> ocr;
  JobContext job = JobContext::create(nullptr);
};

TEST_F(OcrConvert, PdfPageWithABrokenLayerIsRecognisedTheOthersRead) {
  const ConvertContext ctx{std::nullopt, engine, &*ocr};
  auto r = convert_file(ctx, garbled, F::Txt, dir / "out.txt", job);
  ASSERT_TRUE(r) << r.error();
  const std::string text = test::read_bytes(dir / "out.txt");
  // One check covers both searches: if the first finds nothing, npos + 1 wraps to 0 and the second
  // finds nothing either.
  const auto ff1 = text.find('\f'), ff2 = text.find('\f', ff1 + 1);
  ASSERT_NE(ff2, std::string::npos);
  const auto info = open(garbled);
  // Exact equality shows that pages 0 and 2 came from their text layers, since recognition is
  // allowed errors.
  EXPECT_EQ(text.substr(0, ff1), *pdf_page_text(engine, info, 0));
  EXPECT_EQ(text.substr(ff2 + 1), *pdf_page_text(engine, info, 2));
  const std::string page2 = text.substr(ff1 + 1, ff2 - ff1 - 1);
  EXPECT_LE(test::char_error_rate(kPageTwo, page2), 0.03) << page2;
}

// A scan with a stamp or a filled field is recognised, the annotation's text after it.
TEST_F(OcrConvert, StampedScanIsRecognisedWithItsStamp) {
  const ConvertContext ctx{std::nullopt, engine, &*ocr};
  // Two pairings, not four: the stamp goes to text, the field to DOCX.
  for (auto [field, target] : {std::pair{false, ConvertFormat(F::Txt)}, std::pair{true, ConvertFormat(F::Docx)}}) {
    SCOPED_TRACE(field ? "field" : "stamp");
    const fs::path scan = dir / "scan.pdf";
    ASSERT_TRUE(test::write_stamped_scan(good, 2, field, scan));
    const fs::path out = dir / fmt::format("out.{}", target.name());
    auto r = convert_file(ctx, scan, target, out, job);
    ASSERT_TRUE(r) << r.error();
    std::string text;
    if (target == F::Txt) {
      text = test::read_bytes(out);
    } else {
      auto lines = docx_text_lines(out);
      ASSERT_TRUE(lines) << lines.error();
      for (const auto& l : *lines) text += l + "\n";
    }
    // The last match, so that everything before it counts as the recognised page.
    const auto stamp = text.rfind("APPROVED");
    ASSERT_NE(stamp, std::string::npos) << text;
    EXPECT_LE(test::char_error_rate(kPageTwo, text.substr(0, stamp)), 0.03) << text;
  }
}

TEST_F(OcrConvert, ImageToDocxByRecognition) {
  const ConvertContext ctx{std::nullopt, engine, &*ocr};
  ASSERT_TRUE(convert_file(ctx, garbled, F::Png, dir / "pages", job));
  // Image names count pages from 1, so garbled-2.png is the page at index 1, the one kPageTwo
  // holds.
  auto docx = convert_file(ctx, dir / "pages" / "garbled-2.png", F::Docx, dir / "page.docx", job);
  ASSERT_TRUE(docx) << docx.error();
  auto lines = docx_text_lines(dir / "page.docx");
  ASSERT_TRUE(lines) << lines.error();
  std::string joined;
  for (const auto& l : *lines) joined += l + "\n";
  EXPECT_LE(test::char_error_rate(kPageTwo, joined), 0.03) << joined;
}

}  // namespace
}  // namespace velmar
