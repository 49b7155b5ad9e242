// The OCR job's work on pages made at test time, checked with pdftotext and qpdf.
#include "app/jobs/ocr_work.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "app/kit/documents.hpp"
#include "core/ocr/ocr_pdf.hpp"
#include "tests/app/kit/documents_fixture.hpp"
#include "tests/core/models/model_fixtures.hpp"
#include "tests/support/child.hpp"
#include "tests/support/ocr_pages.hpp"
#include "tests/support/page_tool_fixtures.hpp"
#include "tests/support/pdf_fixtures.hpp"

namespace velmar {
namespace {

namespace fs = std::filesystem;

const std::vector<std::vector<std::string>> kPages = {
    {"Harbour lanterns glow at midnight."},
    {"Second page about copper kettles."},
    {"Third page with seven violins."},
};

class OcrJob : public test::DocumentsPdfTest {
 protected:
  void SetUp() override {
    DocumentsPdfTest::SetUp();
    env.settings.ocr.dpi = 200;
    three_pages = dir / "scan.pdf";
    test::write_bytes(three_pages, test::make_text_pdf(kPages));
  }
  OcrJobRequest request(const fs::path& input, bool output_text) const {
    return {input, env, OcrSettings{{"eng"}, "best", 200}, output_text};
  }
  // The entries below the cache folder (the job's work folders are gone afterwards).
  std::size_t cache_entries() const {
    std::error_code ec;
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(env.paths.cache_dir, ec), {}));
  }
  fs::path three_pages;
};

TEST_F(OcrJob, ImageToTextThroughItsOwnWorkPdf) {
  const fs::path png = test::render_page_png(three_pages, 1, 200, dir / "photo.png");
  ASSERT_FALSE(png.empty());
  // Every report of the image-to-PDF step names an existing work PDF of this job alone.
  std::atomic<bool> saw_work_pdf = false;
  const JobContext watched = JobContext::create(std::make_shared<const std::function<void(Progress)>>([&](Progress) {
    for (const auto& e : fs::recursive_directory_iterator(env.paths.cache_dir))
      if (e.path().filename() == "ocr-input.pdf" && e.path().parent_path() != env.paths.cache_dir) saw_work_pdf = true;
  }));
  auto out = ocr_job(request(png, true), watched);
  ASSERT_TRUE(out) << out.error();
  ASSERT_EQ(*out, std::vector<fs::path>{dir / "photo_ocr.txt"});
  EXPECT_LE(test::char_error_rate(kPages[0][0], test::read_bytes(dir / "photo_ocr.txt")), 0.03);
  EXPECT_TRUE(saw_work_pdf);
  EXPECT_EQ(cache_entries(), 0u);  // the work folder went with the job

  // A second run leaves the first result alone.
  auto again = ocr_job(request(png, true), ctx);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, std::vector<fs::path>{dir / "photo_ocr (2).txt"});
}

TEST_F(OcrJob, PagesJoinedByOneBlankLine) {
  auto out = ocr_job(request(three_pages, true), ctx);
  ASSERT_TRUE(out) << out.error();
  ASSERT_EQ(*out, std::vector<fs::path>{dir / "scan_ocr.txt"});
  const std::string text = test::read_bytes(dir / "scan_ocr.txt");

  auto prepared = prepare_ocr(env, request(three_pages, true).ocr, ctx);
  ASSERT_TRUE(prepared) << prepared.error();
  auto pdf = load_pdf_engine(env.paths);
  ASSERT_TRUE(pdf) << pdf.error();
  auto pages = ocr_pdf(prepared->engine, *pdf, three_pages, ctx);
  ASSERT_TRUE(pages) << pages.error();
  ASSERT_EQ(pages->size(), 3u);
  EXPECT_EQ(text, (*pages)[0].text + "\n\n" + (*pages)[1].text + "\n\n" + (*pages)[2].text);
  for (std::size_t i = 0; i < 3; ++i)
    EXPECT_LE(test::char_error_rate(kPages[i][0], (*pages)[i].text), 0.03) << (*pages)[i].text;
}

TEST_F(OcrJob, SearchablePdfHoldsTheWords) {
  auto out = ocr_job(request(three_pages, false), ctx);
  ASSERT_TRUE(out) << out.error();
  ASSERT_EQ(*out, std::vector<fs::path>{dir / "scan_ocr.pdf"});
  const std::vector<std::string> text = test::pdftotext_pages(dir / "scan_ocr.pdf");
  ASSERT_EQ(text.size(), 3u);
  const std::vector<std::string> words = {"Harbourlanterns", "copperkettles", "sevenviolins"};
  for (std::size_t i = 0; i < 3; ++i) EXPECT_NE(text[i].find(words[i]), std::string::npos) << text[i];
  EXPECT_EQ(test::run_command({"qpdf", "--check", (dir / "scan_ocr.pdf").string()}).status, 0);
  // No scratch folder or part file is left beside the output.
  for (const auto& e : fs::directory_iterator(dir.path()))
    EXPECT_TRUE(e.is_directory() ? e.path().filename() == "data" : e.path().extension() == ".pdf") << e.path();
}

// A file that takes the output's name while the job runs is never replaced.
TEST_F(OcrJob, NameTakenDuringTheRunGivesTheNextName) {
  for (const bool text : {true, false}) {
    const fs::path taken = dir / (text ? "scan_ocr.txt" : "scan_ocr.pdf");
    std::atomic<bool> planted = false;
    const JobContext planting = JobContext::create(std::make_shared<const std::function<void(Progress)>>([&](Progress) {
      if (!planted.exchange(true)) test::write_bytes(taken, "mine");
    }));
    auto out = ocr_job(request(three_pages, text), planting);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(*out, std::vector<fs::path>{dir / (text ? "scan_ocr (2).txt" : "scan_ocr (2).pdf")});
    EXPECT_EQ(test::read_bytes(taken), "mine");
  }
}

TEST_F(OcrJob, CancelledImageJobLeavesNothing) {
  const fs::path png = test::render_page_png(three_pages, 2, 200, dir / "photo.png");
  ASSERT_FALSE(png.empty());
  const JobContext stopping = JobContext::create(nullptr);
  const JobContext cancelling = JobContext::create(
      std::make_shared<const std::function<void(Progress)>>([&](Progress) { stopping.cancel.cancel(); }));
  JobContext run = cancelling;
  run.cancel = stopping.cancel;
  auto out = ocr_job(request(png, false), run);
  ASSERT_FALSE(out);
  EXPECT_TRUE(out.error().is(CoreError::Kind::Cancelled)) << out.error();
  EXPECT_FALSE(fs::exists(dir / "photo_ocr.pdf"));
  EXPECT_EQ(cache_entries(), 0u);
}

TEST_F(OcrJob, ImageThatDoesNotDecodeFailsWithoutOutput) {
  test::write_bytes(dir / "broken.png", "not a picture");
  auto out = ocr_job(request(dir / "broken.png", true), ctx);
  ASSERT_FALSE(out);
  EXPECT_FALSE(fs::exists(dir / "broken_ocr.txt"));
  EXPECT_EQ(cache_entries(), 0u);
}

// A folder the job may not write into, beside the scan: OCR to text fails as OCR to PDF
// does, naming the folder, before a single page is recognised. (Run as the user nobody,
// since root writes anywhere.)
TEST_F(OcrJob, AnOutputFolderThatCannotBeWrittenFailsBeforeRecognition) {
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  const fs::path locked = dir / "locked";
  fs::create_directories(locked);
  fs::copy_file(three_pages, locked / "scan.pdf");
  for (const auto& e : fs::recursive_directory_iterator(dir.path()))
    ASSERT_EQ(::lchown(e.path().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  ASSERT_EQ(::chown(dir.path().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  fs::permissions(locked, fs::perms(0555));
  for (const bool text : {true, false}) {
    SCOPED_TRACE(text ? "to text" : "to PDF");
    const test::ChildOutcome run = test::run_in_child([&] {
      if (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) return std::string("not nobody");
      std::atomic<int> pages_reached = 0;
      const JobContext counting = JobContext::create(std::make_shared<const std::function<void(Progress)>>([&](Progress p) {
        if (p.kind == kProgressSteps && p.total == kPages.size()) ++pages_reached;
      }));
      auto out = ocr_job(request(locked / "scan.pdf", text), counting);
      return fmt::format("{}; pages reached: {}", out ? std::string("written") : out.error().message(), pages_reached.load());
    });
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.text, fmt::format("io error at {}: {}; pages reached: 0", locked.string(), std::strerror(EACCES)));
    EXPECT_EQ(std::distance(fs::directory_iterator(locked), {}), 1);
  }
}

// A proven model swapped for other bytes of its size and times: the job fails naming the
// model and the program goes on; with the model put back the next job works.
TEST_F(OcrJob, ASwappedProvenModelFailsTheJobNotTheProgram) {
  env.model_check = test::built_model_check();
  const fs::path eng = tessdata() / "best/eng.traineddata";
  fs::remove(eng);  // a link to the system's file: never written through
  const std::string real = test::read_bytes(test::kSystemTessdata / "eng.traineddata");
  test::write_bytes(eng, real);
  const fs::path page = dir / "page.pdf";
  test::write_bytes(page, test::make_text_pdf({kPages[0]}));
  ASSERT_TRUE(ocr_job(request(page, true), ctx));
  for (const test::Swap how : {test::Swap::in_place, test::Swap::by_rename}) {
    test::swap_keeping_times(eng, test::garbage_like(real), how);
    auto broken = ocr_job(request(page, true), ctx);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().kind(), CoreError::Kind::Ocr);
    EXPECT_TRUE(broken.error().text().starts_with(fmt::format("broken model eng: {} ", eng.string()))) << broken.error();
    test::swap_keeping_times(eng, real, how);
    auto back = ocr_job(request(page, true), ctx);
    ASSERT_TRUE(back) << back.error();
    ASSERT_EQ(back->size(), 1u);
    EXPECT_LE(test::char_error_rate(kPages[0][0], test::read_bytes(back->front())), 0.03);
  }
}

}  // namespace
}  // namespace velmar
