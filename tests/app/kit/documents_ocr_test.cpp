// Extraction that needs recognition, with the system's tesseract models.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "app/kit/documents.hpp"
#include "core/image/image.hpp"
#include "core/pdf/engine.hpp"
#include "tests/app/kit/documents_fixture.hpp"
#include "tests/core/models/model_fixtures.hpp"
#include "tests/support/local_server.hpp"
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


  // The languages of a run: the configured list, else the recommendation for the interface.
  const std::vector<std::pair<std::string, std::vector<std::string>>> recommended = {
      {"uz", {"eng", "uzb", "uzb_cyrl"}}, {"kaa", {"eng", "kaa_Latn", "kaa_cyrl"}}, {"ru", {"eng", "rus"}}, {"en", {"eng"}}};
  for (const auto& [ui, codes] : recommended) {
    env.settings.ui_language = ui;
    EXPECT_EQ(conversion_ocr_settings(env.settings).languages, codes) << ui;
  }
  env.settings.ocr.languages = {"rus", "eng"};
  EXPECT_EQ(conversion_ocr_settings(env.settings).languages, (std::vector<std::string>{"rus", "eng"}));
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

  // A list that repeats codes runs each once, in the order they first appear.
  std::vector<std::string> repeated(1000, "eng");
  repeated.insert(repeated.begin(), "uzb");
  auto once = prepare_ocr(env, OcrSettings{repeated, "best", 300}, ctx);
  ASSERT_TRUE(once) << once.error();
  EXPECT_EQ(once->engine.languages(), (std::vector<std::string>{"uzb", "eng"}));
  EXPECT_EQ(once->models.models().size(), 2u);
}

// A run recognises with the bytes it proved, its models in two folders: models that
// garbage of the same size and times is renamed over after the preparation (as a sync
// tool writes) never reach the engine, and the next run refuses them as broken without
// ending the program.
TEST_F(OcrDocuments, ARunRecognisesWithTheModelsItProved) {
  env.model_check = test::built_model_check();
  fs::create_directories(tessdata() / "pack");
  fs::rename(tessdata() / "best" / "rus.traineddata", tessdata() / "pack" / "rus.traineddata");
  const fs::path png = test::render_page_png(garbled, 2, 300, dir / "page.png");
  ASSERT_FALSE(png.empty());
  const std::string png_bytes = test::read_bytes(png);
  auto decoded = decode_image(std::span(reinterpret_cast<const std::uint8_t*>(png_bytes.data()), png_bytes.size()));
  ASSERT_TRUE(decoded) << decoded.error();
  Image rgba = to_rgba(*decoded);
  const RgbaImage page{rgba.width, rgba.height, std::move(rgba.pixels)};

  auto ready = prepare_ocr(env, OcrSettings{{"eng", "rus"}, "best", 300}, ctx);
  ASSERT_TRUE(ready) << ready.error();
  EXPECT_FALSE(fs::exists(tessdata() / "active"));
  for (const std::string folder_code : {"best/eng", "pack/rus"}) {
    const fs::path model = tessdata() / (folder_code + ".traineddata");
    test::swap_keeping_times(model, test::garbage_like(test::read_bytes(model)), test::Swap::by_rename);
  }
  const OcrEngine worker = ready->engine.with_same_settings();
  for (const OcrEngine* engine : {static_cast<const OcrEngine*>(&ready->engine), &worker}) {
    auto text = engine->recognize(page);
    ASSERT_TRUE(text) << text.error();
    EXPECT_LE(test::char_error_rate(kPages[1][0] + "\n" + kPages[1][1], text->text), 0.03) << text->text;
  }
  auto next = prepare_ocr(env, OcrSettings{{"eng"}, "best", 300}, ctx);
  ASSERT_FALSE(next);
  EXPECT_TRUE(next.error().text().starts_with("broken model eng: ")) << next.error();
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

  // A stamped scan is recognised, its stamp after the page; so is extraction.
  const fs::path scan = dir / "stamped.pdf";
  ASSERT_TRUE(test::write_stamped_scan(garbled, 2, false, scan));
  auto stamped_info = pdf_open_info(*engine, scan, std::nullopt);
  ASSERT_TRUE(stamped_info) << stamped_info.error();
  auto stamped = test::run_job(start_kind<JobKind::page_text_job>(runtime, {env, *stamped_info, 0}));
  ASSERT_TRUE(stamped) << stamped.error().text();
  auto extracted = extract_text(env, scan, ctx);
  ASSERT_TRUE(extracted) << extracted.error();
  for (const std::string& text : {*stamped, *extracted}) {
    const auto stamp = text.rfind("APPROVED");
    ASSERT_NE(stamp, std::string::npos) << text;
    EXPECT_LE(test::char_error_rate(kPages[1][0] + "\n" + kPages[1][1], text.substr(0, stamp)), 0.03) << text;
  }
}

// Models missing from every folder are downloaded from a local server, in list order.
TEST_F(OcrDocuments, PrepareOcrDownloadsWhatIsMissingAndStopsOnCancel) {
  test::LocalServer server;
  std::mutex mutex;
  std::vector<std::string> requested;
  std::atomic<bool> stall_swa{false};
  std::atomic<int> download_reports{0};
  const JobContext job = JobContext::create(std::make_shared<const std::function<void(Progress)>>([&](Progress p) {
    if (p.kind == kProgressDownload) ++download_reports;
  }));
  server.routes().Get(R"(/fast/(\w+)\.traineddata)", [&](const httplib::Request& req, httplib::Response& res) {
    const std::string code = req.matches[1];
    {
      std::lock_guard lock(mutex);
      requested.push_back(code);
    }
    if (code == "swa" && stall_swa) {
      job.cancel.cancel();
      server.pause(std::chrono::milliseconds(500));
    }
    // The engine only checks that the files exist.
    res.set_content(test::fake_model(std::string(4096, 'm')), "application/octet-stream");
  });
  server.start();
  env.settings.models.sources = {{"test", "fast", server.url("/fast/{code}.traineddata")}};

  stall_swa = true;
  auto cancelled = prepare_ocr(env, OcrSettings{{"eng", "afr", "swa"}, "fast", 300}, job);
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().is(CoreError::Kind::Cancelled)) << cancelled.error();
  EXPECT_TRUE(fs::exists(tessdata() / "fast" / "afr.traineddata"));
  EXPECT_FALSE(fs::exists(tessdata() / "fast" / "swa.traineddata"));
  EXPECT_GT(download_reports.load(), 0);

  stall_swa = false;
  auto ready = prepare_ocr(env, OcrSettings{{"eng", "afr", "swa"}, "fast", 300}, ctx);
  ASSERT_TRUE(ready) << ready.error();
  // eng from "best", the others from "fast": each handed over as its bytes.
  ASSERT_EQ(ready->models.models().size(), 3u);
  EXPECT_EQ(ready->models.models()[2].code, "swa");
  EXPECT_EQ(*ready->models.models()[2].bytes, test::read_bytes(tessdata() / "fast" / "swa.traineddata"));
  EXPECT_FALSE(fs::exists(tessdata() / "active"));
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(requested, (std::vector<std::string>{"afr", "swa", "swa"}));
  }
  server.stop();
}

}  // namespace
}  // namespace velmar
