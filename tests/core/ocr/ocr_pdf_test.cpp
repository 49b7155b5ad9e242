/*
 * Generates small PDFs with known text, runs them through rendering and OCR, and measures the
 * result against that text by character error rate. A fixture gives its tests a PDF engine, an
 * English OCR engine, a three-page document in a temporary folder and job contexts whose progress
 * reports pile up in one list. The tests go from whole documents through single pages and image
 * files to a full conversion, where a broken text layer must give way to recognition. They run
 * qpdf, fix-qdf, convert and cwebp as outside commands and need the Tesseract language data under
 * kTessdata.
 */
#include "core/ocr/ocr_pdf.hpp"

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <regex>

#include <fmt/format.h>

#include "core/convert/convert.hpp"
#include "tests/core/ocr/ocr_pages_fixture.hpp"
#include "tests/support/pdf_fixtures.hpp"

namespace velmar {
namespace {

namespace fs = std::filesystem;
using test::kTessdata;
using test::OcrPages;

const std::vector<std::vector<std::string>> kThreePages = {
    {"The first page of three.", "It has two lines of text."},
    {"Here is the second page."},
    {"And this is the third page."},
};

// Every line ends in a newline, the last one too, because the recognised text is compared in that
// form.
std::string page_truth(std::size_t i) {
  std::string s;
  for (const auto& line : kThreePages[i]) s += line + "\n";
  return s;
}

class OcrPdf : public testing::Test {
 protected:
  // A fatal failure here makes googletest skip the test body, so the tests may dereference `ocr`
  // without checking it.
  void SetUp() override {
    auto e = ensure_pdfium(test::build_dir() / "resources" / "pdfium");
    ASSERT_TRUE(e) << e.error();
    pdf = *e;
    auto o = OcrEngine::create(kTessdata, {"eng"}, 300, 3);
    ASSERT_TRUE(o);
    ocr.emplace(std::move(*o));
    three = dir / "three.pdf";
    test::write_bytes(three, test::make_text_pdf(kThreePages));
  }

  // A context whose progress lands in `reports`; `on_report` runs on every report.
  JobContext context(std::function<void(const Progress&, const JobContext&)> on_report = {}) {
    // The callback must hand out the very context that is built from it, so an empty holder is
    // made first and filled once the callback exists. The callback keeps only a weak pointer: the
    // context holds the callback, and a strong one would close a cycle that is never freed.
    auto holder = std::make_shared<std::optional<JobContext>>();
    std::weak_ptr<std::optional<JobContext>> weak = holder;
    auto fn = std::make_shared<const std::function<void(Progress)>>([this, weak, on_report](Progress p) {
      reports.push_back(p);
      if (auto h = weak.lock(); h && on_report) on_report(p, **h);
    });
    holder->emplace(JobContext::create(fn));
    // Keeps the holder alive until the fixture goes. The caller gets only a copy of the context,
    // so without this the weak pointer would have expired and `on_report` would never run.
    contexts.push_back(holder);
    return **holder;
  }

  PdfEngine pdf;
  std::optional<OcrEngine> ocr;
  test::TempDir dir;
  fs::path three;
  // Shared by all contexts of one test and never cleared, so a second run appends to the reports
  // of the first.
  std::vector<Progress> reports;
  std::vector<std::shared_ptr<std::optional<JobContext>>> contexts;
};

TEST_F(OcrPdf, RecognisesEveryPageWithStepProgress) {
  auto pages = ocr_pdf(*ocr, pdf, three, context());
  ASSERT_TRUE(pages) << pages.error();
  ASSERT_EQ(pages->size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_LE(test::char_error_rate(page_truth(i), (*pages)[i].text), 0.02) << (*pages)[i].text;
    EXPECT_FALSE((*pages)[i].words.empty());
    EXPECT_GT((*pages)[i].mean_confidence, 70.f);
  }
  // One report as each page begins, then a closing one that repeats the label "3/3" while the
  // count goes from 2 to 3.
  const std::vector<Progress> expected = {
      {"1/3", 0, 3, 0}, {"2/3", 1, 3, 0}, {"3/3", 2, 3, 0}, {"3/3", 3, 3, 0}};
  EXPECT_EQ(reports, expected);
}

// Up to four pages are recognised at once, each worker with an engine of its own; every
// page reads as it does alone, in page order.
TEST_F(OcrPdf, PagesSideBySideReadAsEachPageAlone) {
  std::vector<std::vector<std::string>> six;
  // The words are 100, 137, 174 and so on up to 285, so each page has its own text and results in
  // the wrong order would show.
  for (int i = 0; i < 6; ++i) six.push_back({fmt::format("Page number {} of six, word {}.", i + 1, 100 + 37 * i)});
  const fs::path doc = dir / "six.pdf";
  test::write_bytes(doc, test::make_text_pdf(six));
  // Each worker's tesseract runs single-threaded: no thread beyond the workers' appears.
  auto threads_now = [] {
    // Linux lists one entry in this folder for each thread of the process, so the distance is the
    // current thread count.
    return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator{}));
  };
  // Taken before the run, so that threads which already exist are not charged to the workers.
  const std::size_t before = threads_now();
  std::size_t most = 0;
  // Samples the count at each progress report and keeps the highest, as the workers may be gone
  // once ocr_pdf returns.
  auto count_threads = [&](const Progress&, const JobContext&) { most = std::max(most, threads_now()); };
  auto pages = ocr_pdf(*ocr, pdf, doc, context(count_threads));
  ASSERT_TRUE(pages) << pages.error();
  ASSERT_EQ(pages->size(), 6u);
  EXPECT_LE(most, before + OcrWorkers::kMaxWorkers);
  auto info = pdf_open_info(pdf, doc);
  ASSERT_TRUE(info);
  for (std::size_t i = 0; i < 6; ++i) {
    auto alone = ocr_pdf_page(*ocr, pdf, *info, i);
    ASSERT_TRUE(alone) << alone.error();
    EXPECT_EQ((*pages)[i].text, alone->text) << i;
    EXPECT_EQ((*pages)[i].words.size(), alone->words.size()) << i;
    EXPECT_LE(test::char_error_rate(six[i][0] + "\n", (*pages)[i].text), 0.02) << (*pages)[i].text;
  }
  // Six page reports and the closing one. This has to be checked before the serial run below,
  // which adds its own reports to the same list. The first six must come in page order, although
  // the pages themselves run side by side.
  ASSERT_EQ(reports.size(), 7u);
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(reports[i], (Progress{fmt::format("{}/6", i + 1), i, 6, 0}));

  // Held to one core, the pages come one after the other and tesseract runs single-threaded:
  // the same texts.
  cpu_set_t all, one;
  // The present mask is saved first, both to pick a core from it and to put it back. Pid 0 means
  // the calling thread, and threads it starts later inherit its mask.
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  CPU_ZERO(&one);
  // Takes the first core this process may use; core 0 could be outside the allowed set, and then
  // setting the mask would fail.
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &all)) {
      CPU_SET(c, &one);
      break;
    }
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  auto serial = ocr_pdf(*ocr, pdf, doc, context());
  // Restored before the result is checked, because a failing ASSERT returns at once and would
  // leave the later tests of this process on one core.
  ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
  ASSERT_TRUE(serial) << serial.error();
  ASSERT_EQ(serial->size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ((*serial)[i].text, (*pages)[i].text) << i;
}

// The cancel comes from inside the report for "2/3", so its timing does not depend on how fast the
// pages are. Neither "3/3" nor the closing report may follow, and the pages already read are not
// returned.
TEST_F(OcrPdf, CancelDuringPageTwoStopsBeforePageThree) {
  auto ctx = context([](const Progress& p, const JobContext& c) {
    if (p.text == "2/3") c.cancel.cancel();
  });
  auto pages = ocr_pdf(*ocr, pdf, three, ctx);
  ASSERT_FALSE(pages);
  EXPECT_TRUE(pages.error().is(CoreError::Kind::Cancelled));
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports.back().text, "2/3");
}

// A document without pages is refused as such, not recognised as an empty text.
TEST_F(OcrPdf, EmptyDocumentFailsAsHavingNoPages) {
  const fs::path empty = dir / "empty.pdf";
  test::write_bytes(empty, test::make_text_pdf({}));
  auto pages = ocr_pdf(*ocr, pdf, empty, context());
  ASSERT_FALSE(pages);
  EXPECT_EQ(pages.error().message(), fmt::format("pdf error: {} has no pages", empty.string()));
  EXPECT_TRUE(reports.empty());
}

// The expected text is taken from pdf_open_info itself, so the test asks for the same error, not
// for a certain wording. No progress may be reported for a document that never opened.
TEST_F(OcrPdf, OpenErrorsPassThrough) {
  const fs::path locked = dir / "locked.pdf";
  ASSERT_EQ(test::run_command({"qpdf", "--encrypt", "user", "owner", "256", "--", three.string(), locked.string()}).status, 0);
  auto expected = pdf_open_info(pdf, locked);
  ASSERT_FALSE(expected);
  auto pages = ocr_pdf(*ocr, pdf, locked, context());
  ASSERT_FALSE(pages);
  EXPECT_EQ(pages.error().message(), expected.error().message());
  auto missing = ocr_pdf(*ocr, pdf, dir / "missing.pdf", context());
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(CoreError::Kind::Io));
  EXPECT_TRUE(reports.empty());
}

TEST_F(OcrPdf, OnePageAndTypesetPagesInTheirLanguages) {
  auto info = pdf_open_info(pdf, three);
  ASSERT_TRUE(info);
  auto page = ocr_pdf_page(*ocr, pdf, *info, 1);
  ASSERT_TRUE(page) << page.error();
  EXPECT_LE(test::char_error_rate(page_truth(1), page->text), 0.02) << page->text;
  // Pages count from 0, so 3 is the first index past a three-page document; the upper bound in the
  // message is exclusive.
  auto beyond = ocr_pdf_page(*ocr, pdf, *info, 3);
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error().message(), "pdf error: page 3 out of range (0..3)");

  ASSERT_FALSE(OcrPages::get().pdf().empty());
  auto typeset = pdf_open_info(pdf, OcrPages::get().pdf());
  ASSERT_TRUE(typeset);
  // Starts at 1 because page 0 is the English one. The bound is test_pages(), not page_count(),
  // which leaves out the blank page at the end. Each page needs an engine made for its own
  // languages.
  for (std::size_t i = 1; i < test::test_pages().size(); ++i) {
    const auto& tp = test::test_pages()[i];
    auto engine = OcrEngine::create(kTessdata, tp.languages, 300, 3);
    ASSERT_TRUE(engine);
    auto r = ocr_pdf_page(*engine, pdf, *typeset, i);
    ASSERT_TRUE(r) << r.error();
    EXPECT_LE(test::char_error_rate(tp.text, r->text), 0.02) << tp.name << ": " << r->text;
  }
}

// The expected value is the rendered width times 72 over the page width in points, rounded: 10000
// * 72 / 5000 = 144, and 16384 * 72 / 4000 = 294.9 gives 295. A page width of 0 cannot be divided
// by and gives back the dpi that was asked for.
TEST(RenderedDpi, FollowsTheWidthARenderReallyHas) {
  struct Case {
    std::uint32_t dpi;
    float page_width_pt;
    std::uint32_t rendered_width;
    std::uint32_t expected;
  };
  for (const Case c : {Case{300, 595.276f, 2480, 300}, Case{300, 5000, 10000, 144}, Case{600, 4000, 16384, 295},
                       Case{300, 0, 5, 300}, Case{72, 100, 100, 72}})
    EXPECT_EQ(rendered_dpi(c.dpi, c.page_width_pt, c.rendered_width), c.expected) << c.page_width_pt;
}

// A page too wide for the side cap at 300 dpi renders narrower; its text is still read.
TEST_F(OcrPdf, CappedRenderIsRecognisedAtItsRealResolution) {
  const fs::path wide = dir / "wide.pdf";
  // At 300 dpi, 4000 points would need about 16667 pixels, which is over the cap.
  test::write_bytes(wide, test::make_text_pdf({{"A page far too wide for the render caps."}}, 4000, 100));
  auto info = pdf_open_info(pdf, wide);
  ASSERT_TRUE(info);
  auto image = pdf_render_page(pdf, *info, 0, 300 / 72.0f);
  ASSERT_TRUE(image);
  ASSERT_LE(image->width, max_render_side);
  EXPECT_EQ(rendered_dpi(300, 4000, image->width), 295u);
  auto page = ocr_pdf_page(*ocr, pdf, *info, 0);
  ASSERT_TRUE(page) << page.error();
  EXPECT_LE(test::char_error_rate("A page far too wide for the render caps.", page->text), 0.05) << page->text;
}

TEST_F(OcrPdf, SourceTextOfPagesAndImageFiles) {
  auto info = pdf_open_info(pdf, three);
  ASSERT_TRUE(info);
  ConvertContext without{std::nullopt, pdf, nullptr};
  // The second source does not exist, yet the error is about the OCR data: a missing engine must
  // be reported before the source is opened.
  for (const OcrSource& src : {OcrSource{OcrPdfPageSource{*info, 0}}, OcrSource{fs::path("/nonexistent/x.png")}}) {
    auto r = ocr_source_text(without, src);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "external tool OCR is not available: download OCR language data in settings");
  }

  ConvertContext with{std::nullopt, pdf, &*ocr};
  auto page = ocr_source_text(with, OcrPdfPageSource{*info, 2});
  ASSERT_TRUE(page) << page.error();
  EXPECT_LE(test::char_error_rate(page_truth(2), *page), 0.02) << *page;

  ASSERT_FALSE(OcrPages::get().pdf().empty());
  // The page as a colour JPEG with an upper-case extension, as a TIFF and as lossless and
  // lossy WebP; both WebPs read exactly as the PNG.
  const fs::path png = OcrPages::get().png(0), scratch = OcrPages::get().scratch().path();
  const fs::path jpg = scratch / "page.JPG", tif = scratch / "page.tif", lossless = scratch / "lossless.webp",
                 lossy = scratch / "lossy.webp";
  // TrueColor forces three channels; a black and white page could otherwise be written as a grey
  // JPEG.
  ASSERT_EQ(test::run_command({"convert", png.string(), "-type", "TrueColor", jpg.string()}).status, 0);
  ASSERT_EQ(test::run_command({"convert", png.string(), tif.string()}).status, 0);
  ASSERT_EQ(test::run_command({"cwebp", "-quiet", "-lossless", png.string(), "-o", lossless.string()}).status, 0);
  ASSERT_EQ(test::run_command({"cwebp", "-quiet", "-q", "80", png.string(), "-o", lossy.string()}).status, 0);
  auto png_text = ocr_source_text(with, png);
  ASSERT_TRUE(png_text) << png_text.error();
  EXPECT_LE(test::char_error_rate(test::test_pages()[0].text, *png_text), 0.02);
  for (const fs::path& p : {jpg, tif, lossless, lossy}) {
    auto text = ocr_source_text(with, p);
    ASSERT_TRUE(text) << text.error();
    EXPECT_LE(test::char_error_rate(test::test_pages()[0].text, *text), 0.02) << p;
    if (p.extension() == ".webp") {
      EXPECT_EQ(*text, *png_text);
    }
  }

  // Three ways to fail: a file that stops after the first four bytes of its container, a PNG cut
  // off at 500 bytes, and a path with no file.
  const fs::path odd = dir / "page.webp", broken = dir / "broken.png";
  test::write_bytes(odd, "RIFF");
  test::write_bytes(broken, test::read_bytes(OcrPages::get().png(0)).substr(0, 500));
  for (const fs::path& p : {odd, broken, dir / "missing.png"}) {
    auto r = ocr_source_text(with, p);
    ASSERT_FALSE(r) << p;
    EXPECT_TRUE(r.error().is(CoreError::Kind::Conversion));
    // With start position 0, rfind can match only at the beginning, so this checks that the error
    // starts with the path.
    EXPECT_EQ(r.error().text().rfind(p.string() + ": ", 0), 0u) << r.error().text();
  }
}

// `pdf` with every second entry of its fonts' ToUnicode maps giving "Ã©", as a mapping
// broken by a wrong code page gives it; the page still shows its letters. Written to `out`.
void garble_to_unicode(const fs::path& pdf, const fs::path& out) {
  const fs::path qdf = out.parent_path() / "qdf.pdf", edited = out.parent_path() / "edited.pdf";
  // QDF form leaves the streams uncompressed, so the font maps can be edited as plain text.
  ASSERT_EQ(test::run_command({"qpdf", "--qdf", "--object-streams=disable", pdf.string(), qdf.string()}).status, 0);
  const std::string bytes = test::read_bytes(qdf);
  // Group 1 is the character code with its space, group 2 the Unicode value. The value needs at
  // least four digits, so a one-byte code range such as "<00> <FF>" is not taken for an entry.
  const std::regex entry("(<[0-9A-F]{2,4}> )(<[0-9A-F]{4,}>)");
  std::string garbled;
  std::size_t n = 0, last = 0;
  for (auto it = std::sregex_iterator(bytes.begin(), bytes.end(), entry); it != std::sregex_iterator(); ++it) {
    const std::smatch& m = *it;
    // Copies the bytes since the last match and the code as they are; only the value may change.
    // Of "<01> <0054>" and "<02> <0068>" as the first two entries, the first becomes "<01>
    // <00C300A9>" and the second stays.
    garbled += bytes.substr(last, static_cast<std::size_t>(m.position(0)) - last) + m.str(1);
    garbled += n++ % 2 == 0 ? "<00C300A9>" : m.str(2);
    last = static_cast<std::size_t>(m.position(0) + m.length(0));
  }
  // Too few matches would mean the maps were not found in the expected form and the text layer is
  // still good. ASSERT leaves only this helper, so the caller goes on and fails at its own check
  // of `out`.
  ASSERT_GT(n, 10u);
  garbled += bytes.substr(last);
  test::write_bytes(edited, garbled);
  // The new values differ in length from the old, which shifts offsets and stream lengths. fix-qdf
  // works them out again and prints the repaired file to standard output.
  const test::CommandResult fixed = test::run_command({"fix-qdf", edited.string()});
  ASSERT_EQ(fixed.status, 0);
  test::write_bytes(out, fixed.out);
}

// PDF -> TXT of a page whose text layer is broken is recognised with the chosen models as
// ever, and noted when the layer's own letters are in a script none of them reads: a
// Tamil page read with English names Tamil and offers its model; an English one, or
// one whose layer keeps no letters, gives no note.
TEST_F(OcrPdf, BrokenLayerInAScriptNoChosenModelReadsIsNoted) {
  const struct {
    const char* name;
    std::string text;  // an office document's text; empty: the garbled three-page PDF
    std::vector<JobNote> notes;
  } cases[] = {
      {"tamil", "தமிழ் ஒரு திராவிட மொழி ஆகும். இது இந்தியாவின் தமிழ்நாடு மாநிலத்தின் ஆட்சி மொழி.\n"
                "தமிழ் இலக்கியம் மிகவும் பழமையானது.",
       {JobNote{JobNote::Kind::ScriptNotChosen, "Tamil", "tam"}}},
      {"english", "The first page of three. It has two lines of text.\nHere is the second line of it.", {}},
      {"private use", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One folder for each case, since garble_to_unicode writes its working files under fixed names
    // beside the output.
    const fs::path folder = dir / c.name, garbled = folder / "garbled.pdf";
    fs::create_directories(folder);
    if (c.text.empty()) {
      test::write_bytes(garbled, test::make_text_pdf(kThreePages, test::PageBox{}, {0, 1, 2}));
    } else {
      auto made = test::office_pdf(folder, "page", c.text);
      ASSERT_TRUE(made) << made.error();
      garble_to_unicode(*made, garbled);
      ASSERT_EQ(test::run_command({"qpdf", "--check", garbled.string()}).status, 0);
    }
    auto info = pdf_open_info(pdf, garbled);
    ASSERT_TRUE(info) << info.error();
    auto layer = pdf_page_text_layer(pdf, *info, 0);
    ASSERT_TRUE(layer) << layer.error();
    // A precondition of the case: with a usable layer the conversion would have no reason to
    // recognise the page, and the checks below would prove nothing.
    ASSERT_FALSE(layer->usable) << layer->contents;

    auto notes = std::make_shared<std::vector<JobNote>>();
    const JobContext job = JobContext::create(
        nullptr, std::make_shared<const std::function<void(JobNote)>>([notes](JobNote n) { notes->push_back(n); }));
    const ConvertContext with{std::nullopt, pdf, &*ocr};
    auto out = convert_file(with, garbled, ConvertFormat::Txt, folder / "out.txt", job);
    ASSERT_TRUE(out) << out.error();
    // Compares the whole list, so a second note for the same script would fail as well.
    EXPECT_EQ(*notes, c.notes);
    EXPECT_EQ(test::read_bytes(*out).find("Ã©"), std::string::npos);  // recognised, not the layer
  }
}

}  // namespace
}  // namespace velmar
