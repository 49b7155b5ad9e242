// Text extraction and conversion of documents through the shared routines.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>

#include "app/kit/documents.hpp"
#include "core/convert/convert.hpp"
#include "core/pdf/engine.hpp"
#include "core/util/utf8.hpp"
#include "tests/app/kit/documents_fixture.hpp"
#include "tests/support/page_tool_fixtures.hpp"
#include "tests/support/pdf_fixtures.hpp"

namespace velmar {
namespace {

namespace fs = std::filesystem;
using F = ConvertFormat;

const std::vector<std::vector<std::string>> kPages = {
    {"The first page of three.", "It has two lines of text."},
    {"Here is the second page,", "with a second line."},
    {"And this is the third page."},
};

class Documents : public test::DocumentsPdfTest {
 protected:
  void SetUp() override {
    DocumentsPdfTest::SetUp();
    report = dir / "in" / "report.pdf";
    fs::create_directories(report.parent_path());
    test::write_bytes(report, test::make_text_pdf(kPages));
  }
  fs::path report;
};

TEST_F(Documents, PdfWithATextLayerReadsLikePdftotextWithoutOcr) {
  // A model that is not installed: any OCR preparation would fail.
  env.settings.ocr.languages = {"zzz"};
  std::vector<Progress> reports;
  const JobContext watched = JobContext::create(std::make_shared<const std::function<void(Progress)>>(
      [&](Progress p) { reports.push_back(std::move(p)); }));
  auto text = extract_text(env, report, watched);
  ASSERT_TRUE(text) << text.error();
  std::vector<std::string> ours;
  for (const std::string& page : test::split_pages(*text)) ours.push_back(test::strip_white_space(page));
  EXPECT_EQ(ours, test::pdftotext_pages(report));
  for (const Progress& p : reports) EXPECT_NE(p.kind, kProgressDownload);
  EXPECT_EQ(extracted_entries(), 0u);  // the per-call folder is gone
}

TEST_F(Documents, PlainTextKindsAreReadDirectly) {
  struct Case {
    std::string name;
    std::string bytes;
    std::optional<std::string> text;  // none: the Io error naming the file
  };
  const std::vector<Case> cases = {
      {"notes.TXT", "\xEF\xBB\xBFЎзбекча матн\nline two\n", "Ўзбекча матн\nline two\n"},
      {"readme.md", "# Title\n\n*qaraqalpaqsha* Ńókis\n", "# Title\n\n*qaraqalpaqsha* Ńókis\n"},
      {"broken.txt", "bad \xff\xfe bytes", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path p = dir / c.name;
    test::write_bytes(p, c.bytes);
    auto text = extract_text(env, p, ctx);
    if (c.text) {
      ASSERT_TRUE(text) << text.error();
      EXPECT_EQ(*text, *c.text);
    } else {
      ASSERT_FALSE(text);
      EXPECT_TRUE(text.error().is(CoreError::Kind::Io));
      EXPECT_EQ(text.error().path(), p);
    }
  }
  EXPECT_FALSE(fs::exists(env.paths.cache_dir / "extracted"));
}

// What an extraction a killed program left (an empty run folder, an hour old) goes too.
TEST_F(Documents, DocxTwiceGivesTheSameTextAndLeavesNothing) {
  const fs::path docx = dir / "letter.docx";
  ASSERT_TRUE(write_text_output({"Birinchi qator\nВторая строка\nThird line"}, F::Docx, docx));
  const fs::path killed = env.paths.cache_dir / "extracted" / "run-dEad00";
  fs::create_directories(killed);
  const timespec old[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, killed.c_str(), old, 0), 0);
  auto first = extract_text(env, docx, ctx);
  auto second = extract_text(env, docx, ctx);
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(test::strip_white_space(*first), test::strip_white_space("Birinchi qator Вторая строка Third line"));
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(extracted_entries(), 0u);
}

TEST_F(Documents, OutputsTakeTheNextFreeNameAndNeverReplace) {
  const fs::path out = dir / "out";
  fs::create_directories(out / "report");
  auto images = convert_document(report, F::Png, out, env, ctx);
  ASSERT_TRUE(images) << images.error();
  EXPECT_EQ(*images, out / "report (2)");
  for (int page = 1; page <= 3; ++page)
    EXPECT_TRUE(fs::is_regular_file(out / "report (2)" / ("report-" + std::to_string(page) + ".png"))) << page;

  auto txt = convert_document(report, F::Txt, out, env, ctx);
  ASSERT_TRUE(txt) << txt.error();
  EXPECT_EQ(*txt, out / "report.txt");
  test::write_bytes(*txt, "kept");
  auto again = convert_document(report, F::Txt, out, env, ctx);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, out / "report (2).txt");
  EXPECT_EQ(test::read_bytes(out / "report.txt"), "kept");

  // Refused after naming: no folder appears.
  auto tiff = convert_document(report, F::Tiff, out, env, ctx);
  ASSERT_FALSE(tiff);
  EXPECT_EQ(tiff.error().message(), "conversion error: cannot convert pdf to tiff");
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(out)) names.insert(e.path().filename());
  EXPECT_EQ(names, (std::set<std::string>{"report", "report (2)", "report.txt", "report (2).txt"}));
}

TEST_F(Documents, UnknownInputFailsInTheConversion) {
  const fs::path odd = dir / "data.xyz";
  test::write_bytes(odd, "x");
  auto text = extract_text(env, odd, ctx);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message(), "conversion error: unsupported input file " + path_display(odd));
  EXPECT_EQ(extracted_entries(), 0u);
}

}  // namespace
}  // namespace velmar
