// Conversions through the installed LibreOffice.
#include <gtest/gtest.h>

#include <future>

#include "core/convert/convert.hpp"
#include "core/convert/docx.hpp"
#include "core/convert/office.hpp"
#include "tests/support/files.hpp"
#include "tests/core/convert/convert_pdf_fixture.hpp"
#include "tests/support/pdf_fixtures.hpp"

namespace velmar {
namespace {

namespace fs = std::filesystem;
using F = ConvertFormat;
using Lines = std::vector<std::string>;

const Lines kLines = {"Ўзбекча матн: oʻzbekcha gʻisht", "Русский текст и English words",
                      "Qaraqalpaqsha: Ńókis, Ájiniyaz", "Last line"};

std::string joined(const Lines& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\n";
  return s;
}

// The lines of a text file, a byte-order mark and the final line feed dropped.
Lines text_lines(const fs::path& p) {
  std::string s = test::read_bytes(p);
  if (s.starts_with("\xEF\xBB\xBF")) s.erase(0, 3);
  Lines out;
  for (std::size_t b = 0; b < s.size();) {
    std::size_t e = s.find('\n', b);
    if (e == std::string::npos) e = s.size();
    out.push_back(s.substr(b, e - b));
    b = e + 1;
  }
  return out;
}

class OfficeConvert : public testing::Test {
 protected:
  void SetUp() override {
    const auto soffice = find_soffice(std::nullopt);
    if (!soffice) GTEST_SKIP() << "LibreOffice is not installed";
    ctx.soffice_path = soffice;
    txt = dir / "Матн file.txt";
    test::write_bytes(txt, joined(kLines));
    own_docx = dir / "own.docx";
    ASSERT_TRUE(write_text_output({joined(kLines)}, F::Docx, own_docx));
  }
  std::future<Result<fs::path>> convert(const fs::path& in, ConvertFormat target, const fs::path& out) {
    return std::async(std::launch::async, [=, this] { return convert_file(ctx, in, target, out, job); });
  }

  test::TempDir dir;
  ConvertContext ctx{std::nullopt, PdfEngine{}, nullptr};
  JobContext job = JobContext::create(nullptr);
  fs::path txt, own_docx;
};

TEST_F(OfficeConvert, TextToDocxAndOurDocxToTextAtOnce) {
  auto a = convert(txt, F::Docx, dir / "from text.docx");
  auto b = convert(own_docx, F::Txt, dir / "own.txt");
  auto ra = a.get(), rb = b.get();
  ASSERT_TRUE(ra) << ra.error();
  ASSERT_TRUE(rb) << rb.error();
  EXPECT_EQ(docx_text_lines(dir / "from text.docx"), kLines);
  EXPECT_EQ(text_lines(dir / "own.txt"), kLines);
}

TEST_F(OfficeConvert, DocxToPdfAndOdtToDocx) {
  auto pdf = convert(own_docx, F::Pdf, dir / "own.pdf");
  auto odt = convert(txt, F::Odt, dir / "text.odt").get();
  ASSERT_TRUE(odt) << odt.error();
  auto docx = convert(dir / "text.odt", F::Docx, dir / "from odt.docx").get();
  ASSERT_TRUE(docx) << docx.error();
  EXPECT_EQ(docx_text_lines(dir / "from odt.docx"), kLines);

  auto rp = pdf.get();
  ASSERT_TRUE(rp) << rp.error();
  const auto text = test::run_command({"pdftotext", "-enc", "UTF-8", (dir / "own.pdf").string(), "-"});
  ASSERT_EQ(text.status, 0);
  EXPECT_EQ(test::strip_white_space(text.out), test::strip_white_space(joined(kLines)));
}

TEST_F(OfficeConvert, TableWrittenByLibreOfficeIsReadRowByRow) {
  const fs::path html = dir / "table.html";
  test::write_bytes(html,
                    "<html><body><p>Before</p><table border=\"1\"><tr><td>A1</td><td>B1</td></tr>"
                    "<tr><td>A2</td><td>B2</td></tr></table><p>After</p></body></html>");
  const auto made = test::run_command({ctx.soffice_path->string(),
                                       "-env:UserInstallation=" + office_profile_url(dir / "profile"), "--headless",
                                       "--convert-to", "docx:MS Word 2007 XML", "--outdir", dir.path().string(),
                                       html.string()});
  ASSERT_EQ(made.status, 0);
  EXPECT_EQ(docx_text_lines(dir / "table.docx"), (Lines{"Before", "A1", "B1", "A2", "B2", "After"}));
}

// The installed converter's PDF import lays the pages of a longer PDF over each other;
// what comes out must hold the pages' texts in page order all the same.
class OfficePdfImport : public test::ConvertPdfTest {
 protected:
  void SetUp() override {
    test::ConvertPdfTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    soffice = find_soffice(std::nullopt);
    if (!soffice) GTEST_SKIP() << "LibreOffice is not installed";
  }
  std::optional<fs::path> soffice;
};

TEST_F(OfficePdfImport, ThreePagesComeOutInPageOrder) {
  const ConvertContext ctx{soffice, engine, nullptr, dir / "cache"};
  auto r = convert_file(ctx, good, F::Docx, dir / "report.docx", JobContext::create(nullptr));
  ASSERT_TRUE(r) << r.error();
  auto lines = docx_text_lines(dir / "report.docx");
  ASSERT_TRUE(lines) << lines.error();
  std::vector<std::string> pages(1);
  for (const auto& l : *lines) {
    if (l == "\f")
      pages.emplace_back();
    else
      pages.back() += test::strip_white_space(l);
  }
  std::vector<std::string> expected;
  for (const auto& page : test::kConvertPages) {
    expected.emplace_back();
    for (const auto& l : page) expected.back() += test::strip_white_space(l);
  }
  EXPECT_EQ(pages, expected);
}

// The import of one page is kept: the converter's text boxes read back as the page.
TEST_F(OfficePdfImport, OnePageImportIsKeptAndReadsBackAsThePage) {
  const ConvertContext ctx{soffice, engine, nullptr, dir / "cache"};
  const fs::path one = write_text_pdf("one.pdf", {{"Only page of text,", "with a second line."}});
  auto notes = std::make_shared<std::vector<JobNote>>();
  const JobContext job = JobContext::create(
      nullptr, std::make_shared<const std::function<void(JobNote)>>([notes](JobNote n) { notes->push_back(n); }));
  auto r = convert_file(ctx, one, F::Docx, dir / "one.docx", job);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(notes->empty());  // the import, not the text-only form
  auto lines = docx_text_lines(dir / "one.docx");
  ASSERT_TRUE(lines) << lines.error();
  std::string text;
  for (const auto& l : *lines) text += test::strip_white_space(l);
  EXPECT_EQ(text, "Onlypageoftext,withasecondline.");
}

}  // namespace
}  // namespace velmar
