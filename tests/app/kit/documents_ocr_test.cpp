// Extraction that needs recognition, with the system's tesseract models.
#include <gtest/gtest.h>

#include "app/kit/documents.hpp"
#include "core/pdf/engine.hpp"
#include "tests/app/kit/documents_fixture.hpp"
#include "tests/support/ocr_pages.hpp"
#include "tests/support/page_tool_fixtures.hpp"
#include "tests/support/pdf_fixtures.hpp"

namespace velmar {
namespace {

namespace fs = std::filesystem;

const std::vector<std::vector<std::string>> kPages = {
    {"The first page of three.", "It has two lines of text."},
    {"Here is the second page,", "drawn with a broken text layer."},
    {"And this is the third page."},
};

class OcrDocuments : public test::DocumentsPdfTest {
 protected:
  void SetUp() override {
    DocumentsPdfTest::SetUp();
    garbled = dir / "garbled.pdf";
    test::write_bytes(garbled, test::make_text_pdf(kPages, test::PageBox{}, {1}));
  }
  fs::path garbled;
};

TEST_F(OcrDocuments, OnlyThePageWithABrokenLayerIsRecognised) {
  auto text = extract_text(env, garbled, ctx);
  ASSERT_TRUE(text) << text.error();
  const std::vector<std::string> pages = test::split_pages(*text);
  ASSERT_EQ(pages.size(), 3u);
  const std::vector<std::string> independent = test::pdftotext_pages(garbled);
  EXPECT_EQ(test::strip_white_space(pages[0]), independent[0]);
  EXPECT_EQ(test::strip_white_space(pages[2]), independent[2]);
  EXPECT_LE(test::char_error_rate(kPages[1][0] + "\n" + kPages[1][1], pages[1]), 0.03) << pages[1];
  EXPECT_EQ(extracted_entries(), 0u);
}

TEST_F(OcrDocuments, ImageUsesTheInterfaceLanguagesRecommendation) {
  const fs::path png = test::render_page_png(garbled, 2, 200, dir / "page.png");
  ASSERT_FALSE(png.empty());
  env.settings.ocr.languages.clear();
  env.settings.ui_language = "ru";
  auto text = extract_text(env, png, ctx);
  ASSERT_TRUE(text) << text.error();
  EXPECT_LE(test::char_error_rate(kPages[1][0] + "\n" + kPages[1][1], *text), 0.03) << *text;

  // kaa: eng, kaa_Latn, kaa_cyrl in this order; the first one missing fails.
  env.settings.ui_language = "kaa";
  auto missing = extract_text(env, png, ctx);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(CoreError::Kind::ModelNotInstalled));
  EXPECT_EQ(missing.error().text(), "kaa_Latn");
}

TEST_F(OcrDocuments, PrepareOcrFailures) {
  OcrSettings none{{}, "best", 300};
  auto empty = prepare_ocr(env, none, ctx);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "ocr error: no OCR language selected");

  const JobContext stopped = JobContext::create(nullptr);
  stopped.cancel.cancel();
  auto cancelled = prepare_ocr(env, OcrSettings{{"eng"}, "best", 300}, stopped);
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().is(CoreError::Kind::Cancelled));

  auto ready = prepare_ocr(env, OcrSettings{{"uzb", "eng"}, "best", 300}, ctx);
  ASSERT_TRUE(ready) << ready.error();
  EXPECT_EQ(ready->engine.languages(), (std::vector<std::string>{"uzb", "eng"}));
  EXPECT_EQ(ready->engine.page_seg_mode(), 3u);
}

TEST_F(OcrDocuments, PageTextJobRecognisesABrokenPage) {
  auto engine = load_pdf_engine(env.paths);
  ASSERT_TRUE(engine);
  auto info = pdf_open_info(*engine, garbled, std::nullopt);
  ASSERT_TRUE(info) << info.error();
  const JobRuntime runtime;
  auto layer = test::run_job(start_kind<JobKind::page_text_job>(runtime, {env, *info, 0}));
  ASSERT_TRUE(layer) << layer.error().text();
  EXPECT_EQ(test::strip_white_space(*layer), test::pdftotext_pages(garbled)[0]);
  auto recognised = test::run_job(start_kind<JobKind::page_text_job>(runtime, {env, *info, 1}));
  ASSERT_TRUE(recognised) << recognised.error().text();
  EXPECT_LE(test::char_error_rate(kPages[1][0] + "\n" + kPages[1][1], *recognised), 0.03) << *recognised;
}

}  // namespace
}  // namespace velmar
