#include <gtest/gtest.h>

#include <cmath>
#include <future>

#include "core/convert/convert.hpp"
#include "core/convert/docx.hpp"
#include "core/image/image.hpp"
#include "core/util/utf8.hpp"
#include "tests/core/convert/docx_fixtures.hpp"
#include "tests/core/convert/office_stand_in.hpp"
#include "tests/core/convert/convert_pdf_fixture.hpp"

namespace velmar {
namespace {

namespace fs = std::filesystem;
using F = ConvertFormat;

using test::kConvertPages;

class PdfConvert : public test::ConvertPdfTest {
 protected:
  // The stand-in converter's sandbox also shows it the folder it records into.
  ConvertContext context(std::optional<fs::path> soffice = std::nullopt) const {
    return {soffice, engine, nullptr, std::nullopt, standin.shared()};
  }
  test::OfficeStandIn standin;

  test::Reports reports;
  JobContext job = reports.context();
};

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  for (std::size_t b = 0;;) {
    const std::size_t e = s.find(sep, b);
    out.push_back(s.substr(b, e - b));
    if (e == std::string::npos) return out;
    b = e + 1;
  }
}

// The resolution a JPEG's JFIF header or a PNG's pHYs chunk states, in dots per inch
// (rounded); 0 when the file states none.
unsigned stated_dpi(const std::string& bytes) {
  const auto be = [&](std::size_t at, int n) {
    unsigned v = 0;
    for (int k = 0; k < n; ++k) v = v << 8 | static_cast<unsigned char>(bytes[at + k]);
    return v;
  };
  if (const std::size_t jfif = bytes.find(std::string("JFIF\0", 5)); jfif != std::string::npos && jfif + 12 <= bytes.size())
    return bytes[jfif + 7] == 1 && be(jfif + 8, 2) == be(jfif + 10, 2) ? be(jfif + 8, 2) : 0;
  if (const std::size_t phys = bytes.find("pHYs"); phys != std::string::npos && phys + 13 <= bytes.size())
    return bytes[phys + 12] == 1 && be(phys + 4, 4) == be(phys + 8, 4)
               ? static_cast<unsigned>(std::lround(be(phys + 4, 4) * 0.0254))
               : 0;
  return 0;
}

TEST_F(PdfConvert, TextOfEveryPageJoinedByFormFeeds) {
  auto r = convert_file(context(), good, F::Txt, dir / "report.txt", job);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, dir / "report.txt");
  const auto pages = split(test::read_bytes(dir / "report.txt"), '\f');
  ASSERT_EQ(pages.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    std::string truth;
    for (const auto& l : kConvertPages[i]) truth += l;
    EXPECT_EQ(test::strip_white_space(pages[i]), test::strip_white_space(truth));
  }
  EXPECT_EQ(reports.get(), (std::vector<Progress>{{"page 1", 1, 3, 0}, {"page 2", 2, 3, 0}, {"page 3", 3, 3, 0}}));

  // Without an OCR engine a garbled page is written as it is.
  ASSERT_TRUE(convert_file(context(), garbled, F::Txt, dir / "garbled.txt", job));
  const auto garbled_pages = split(test::read_bytes(dir / "garbled.txt"), '\f');
  ASSERT_EQ(garbled_pages.size(), 3u);
  EXPECT_EQ(garbled_pages[0], pages[0]);
  EXPECT_NE(garbled_pages[1].find("\xEE\x81\x88"), std::string::npos);  // 'H' as U+E048
  EXPECT_EQ(garbled_pages[2], pages[2]);
}

// Each page's text is on the disk before the next page is read, so memory does not grow
// with the document; a cancel still leaves neither the output nor a temporary file.
TEST_F(PdfConvert, TextIsWrittenPageByPage) {
  std::string written_by_page_2;
  auto token = std::make_shared<std::optional<CancelToken>>();
  const JobContext cancelling =
      JobContext::create(std::make_shared<const std::function<void(Progress)>>([&, token](Progress p) {
        if (p.done != 2) return;
        for (const auto& e : fs::directory_iterator(dir.path()))
          if (e.path().filename().string().starts_with("report.txt.tmp-"))
            written_by_page_2 = test::read_bytes(e.path());
        (*token)->cancel();
      }));
  *token = cancelling.cancel;
  auto r = convert_file(context(), good, F::Txt, dir / "report.txt", cancelling);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(CoreError::Kind::Cancelled));
  const PdfDocumentInfo info = open(good);
  EXPECT_EQ(written_by_page_2, pdf_page_text(engine, info, 0).value() + "\f" + pdf_page_text(engine, info, 1).value());
  for (const auto& e : fs::directory_iterator(dir.path()))
    EXPECT_EQ(e.path().extension(), ".pdf") << e.path();
}

// A glyph mapped to a form feed does not split its page.
TEST_F(PdfConvert, FormFeedsOnlySeparatePages) {
  const fs::path pdf = dir / "feeds.pdf";
  test::write_bytes(pdf, test::make_unicode_pdf({{{u"\fsh \ffish"}}, {{u"second"}}}));
  ASSERT_TRUE(convert_file(context(), pdf, F::Txt, dir / "feeds.txt", job));
  EXPECT_EQ(test::read_bytes(dir / "feeds.txt"), "\uFFFDsh \uFFFDfish\fsecond");
}

TEST_F(PdfConvert, TextLayerProbes) {
  const fs::path empty = dir / "empty.pdf";
  test::write_bytes(empty, test::make_text_pdf({}));
  EXPECT_EQ(pdf_has_text_layer(engine, good), true);
  EXPECT_EQ(pdf_has_text_layer(engine, garbled), false);
  const auto none = pdf_has_text_layer(engine, empty);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), empty.string() + " has no pages");
  const auto to_text = convert_file(context(), empty, F::Txt, dir / "empty.txt", job);
  ASSERT_FALSE(to_text);
  EXPECT_EQ(to_text.error().text(), empty.string() + " has no pages");
  EXPECT_FALSE(fs::exists(dir / "empty.txt"));
  EXPECT_EQ(conversion_needs_ocr(context(), garbled, F::Txt), true);
  EXPECT_EQ(conversion_needs_ocr(context(), garbled, F::Docx), true);
  EXPECT_EQ(conversion_needs_ocr(context(), garbled, F::Jpg), false);
  EXPECT_EQ(conversion_needs_ocr(context(), good, F::Docx), false);
  // A scan with a stamp or a filled field has that text, yet no text layer of its own.
  for (bool field : {false, true}) {
    const fs::path scan = dir / (field ? "field.pdf" : "stamp.pdf");
    ASSERT_TRUE(test::write_stamped_scan(good, 2, field, scan));
    EXPECT_EQ(trim(*pdf_page_text(engine, open(scan), 0)), "APPROVED") << scan;
    EXPECT_EQ(pdf_has_text_layer(engine, scan), false) << scan;
    EXPECT_EQ(conversion_needs_ocr(context(), scan, F::Txt), true) << scan;
  }
  auto missing = conversion_needs_ocr(context(), dir / "missing.pdf", F::Txt);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(CoreError::Kind::Io));
}

TEST_F(PdfConvert, PageImagesOneFilePerPageAt150Dpi) {
  const fs::path out = dir / "pages" / "report";
  auto r = convert_file(context(), good, F::Jpg, out, job);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, out);
  std::vector<Progress> expected;
  for (int i = 1; i <= 3; ++i)
    expected.push_back({(out / fmt::format("report-{}.jpg", i)).string(), std::uint64_t(i), 3, 0});
  EXPECT_EQ(reports.get(), expected);
  EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 3);
  for (std::size_t i = 0; i < 3; ++i) {
    const std::string bytes = test::read_bytes(out / fmt::format("report-{}.jpg", i + 1));
    auto img = decode_image(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    ASSERT_TRUE(img) << img.error();
    EXPECT_EQ(img->kind, PixelKind::Rgb);
    EXPECT_EQ(img->width, 1240u);  // A4 at 150 dpi
    EXPECT_EQ(img->height, 1754u);
    EXPECT_EQ(stated_dpi(bytes), 150u);
    Image rgba = to_rgba(*img);
    EXPECT_LT(test::mean_difference_to_mutool({rgba.width, rgba.height, rgba.pixels}, good, i, 150), 3.0);
  }

  auto png = convert_file(context(), good, F::Png, dir / "png", job);
  ASSERT_TRUE(png) << png.error();
  const std::string bytes = test::read_bytes(dir / "png" / "report-2.png");
  auto img = decode_image(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  ASSERT_TRUE(img) << img.error();
  EXPECT_EQ(img->kind, PixelKind::Rgba);
  EXPECT_EQ(stated_dpi(bytes), 150u);
  EXPECT_LT(test::mean_difference_to_mutool({img->width, img->height, to_rgba(*img).pixels}, good, 1, 150), 2.0);
}

TEST_F(PdfConvert, AnImageBecomesAOnePagePdfAndBack) {
  auto png = convert_file(context(), good, F::Png, dir / "png", job);
  ASSERT_TRUE(png) << png.error();
  auto pdf = convert_file(context(), dir / "png" / "report-1.png", F::Pdf, dir / "page.pdf", job);
  ASSERT_TRUE(pdf) << pdf.error();
  EXPECT_EQ(*pdf, dir / "page.pdf");
  EXPECT_EQ(test::run_command({"qpdf", "--check", pdf->string()}).status, 0);
  const auto pages = test::run_command({"qpdf", "--show-npages", pdf->string()});
  EXPECT_EQ(pages.out, "1\n");
  // The picture is embedded whole: one image of the page image's size.
  const auto images = test::run_command({"pdfimages", "-list", pdf->string()});
  EXPECT_NE(images.out.find(" 1240  1754 "), std::string::npos) << images.out;
}

TEST_F(PdfConvert, PageImagesStopAtCancelAndFolderErrors) {
  auto token = std::make_shared<std::optional<CancelToken>>();
  const JobContext cancelling =
      JobContext::create(std::make_shared<const std::function<void(Progress)>>([token](Progress p) {
        if (p.done == 1) (*token)->cancel();
      }));
  *token = cancelling.cancel;
  auto r = convert_file(context(), good, F::Png, dir / "out", cancelling);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(CoreError::Kind::Cancelled));
  EXPECT_TRUE(fs::exists(dir / "out" / "report-1.png"));
  EXPECT_FALSE(fs::exists(dir / "out" / "report-2.png"));

  test::write_bytes(dir / "file", "");
  auto blocked = convert_file(context(), good, F::Jpg, dir / "file" / "pages", job);
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().is(CoreError::Kind::Io));
  EXPECT_EQ(blocked.error().path(), dir / "file" / "pages");
}

// The DOCX lines of own extraction of the three-page PDF.
const std::vector<std::string> kOwnDocxLines = {"The first page of three.", "It has two lines of text.", "\f",
                                                "Here is the second page,", "drawn with a broken text layer.", "\f",
                                                "And this is the third page."};

// The page texts of the fixture, one line feed after each line.
std::vector<std::string> page_texts(const std::vector<std::vector<std::string>>& pages) {
  std::vector<std::string> texts;
  for (const auto& lines : pages) {
    texts.emplace_back();
    for (const auto& l : lines) texts.back() += l + "\n";
  }
  return texts;
}

TEST_F(PdfConvert, DocxByOwnExtractionWithoutAnOfficeConverter) {
  auto r = convert_file(context(), good, F::Docx, dir / "report.docx", job);
  ASSERT_TRUE(r) << r.error();
  auto lines = docx_text_lines(dir / "report.docx");
  ASSERT_TRUE(lines) << lines.error();
  EXPECT_EQ(*lines, kOwnDocxLines);
  EXPECT_EQ(reports.get().size(), 3u);
}

// A Hebrew table drawn as the page shows it (a header of years over a row, right to
// left): in the DOCX the years stand in the order of the row's values, as pdftotext
// reads them.
TEST_F(PdfConvert, DocxOfARightToLeftTableKeepsHeaderAndRowsInOneOrder) {
  const auto shown = [](std::u16string logical) {
    std::reverse(logical.begin(), logical.end());
    return logical;
  };
  const fs::path pdf = dir / "table.pdf";
  test::write_bytes(pdf, test::make_unicode_pdf({{{shown(u"טבלת שינויים")},
                                                  {u"2011 2010 2009"},
                                                  {u"1.5 4.3- 2.0 " + shown(u"שינוי")}}}));
  ASSERT_TRUE(convert_file(context(), pdf, F::Docx, dir / "table.docx", job));
  auto lines = docx_text_lines(dir / "table.docx");
  ASSERT_TRUE(lines) << lines.error();
  EXPECT_EQ(*lines, (std::vector<std::string>{"טבלת שינויים", "2009 2010 2011", "שינוי 2.0 -4.3 1.5"}));
  // The row of years has no letter: it is laid out right to left with the rows around it.
  const auto seen = test::inspect_docx({dir / "table.docx"});
  ASSERT_FALSE(seen[0].is_null());
  EXPECT_EQ(seen[0]["bidi"].get<std::vector<bool>>(), (std::vector<bool>{true, true, true}));
}

// A context whose notes are kept.
struct Noted {
  std::shared_ptr<std::vector<JobNote>> notes = std::make_shared<std::vector<JobNote>>();
  JobContext job = JobContext::create(
      nullptr, std::make_shared<const std::function<void(JobNote)>>([n = notes](JobNote note) { n->push_back(note); }));
};

// The import writes no page break, so a PDF of more than one page is never imported; the
// import of one page is kept only when its text, read back by the own reader (its text
// boxes included), is the page's text. A document of text only carries its note.
TEST_F(PdfConvert, OfficeImportIsKeptOnlyWhereItHoldsThePagesInOrder) {
  std::vector<std::pair<std::string, std::string>> warnings;
  set_convert_warning_sink([&](std::string_view m, std::string_view e) { warnings.emplace_back(m, e); });
  const fs::path by_page = dir / "by-page.docx";
  ASSERT_TRUE(write_text_output(page_texts(kConvertPages), F::Docx, by_page));
  standin.result(by_page);
  Noted three;
  auto r = convert_file(context(standin.exe()), good, F::Docx, dir / "three.docx", three.job);
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(standin.ran());
  EXPECT_EQ(docx_text_lines(dir / "three.docx"), kOwnDocxLines);
  EXPECT_EQ(*three.notes, std::vector<JobNote>{JobNote{JobNote::Kind::TextOnly}});

  // The import's own shape: each line a text box, with its VML copy as the fallback.
  const auto box = [](const std::string& text) {
    const std::string p = "<w:p><w:r><w:t>" + text + "</w:t></w:r></w:p>";
    return "<w:r><mc:AlternateContent><mc:Choice Requires=\"wps\"><w:drawing><wps:txbx><w:txbxContent>" + p +
           "</w:txbxContent></wps:txbx></w:drawing></mc:Choice><mc:Fallback><w:pict><v:textbox><w:txbxContent>" + p +
           "</w:txbxContent></v:textbox></w:pict></mc:Fallback></mc:AlternateContent></w:r>";
  };
  const fs::path one = write_text_pdf("one.pdf", {{"Only page, two", "lines."}});
  ASSERT_TRUE(test::write_docx(dir / "boxes.docx", "<w:p>" + box("Only page,") + box("two lines.") + "</w:p>"));
  ASSERT_TRUE(write_text_output({"Only page, two\nlines."}, F::Docx, dir / "lines.docx"));
  ASSERT_TRUE(write_text_output({"Only page, two", "lines."}, F::Docx, dir / "broken.docx"));
  ASSERT_TRUE(write_text_output({"Another page."}, F::Docx, dir / "other.docx"));
  test::write_bytes(dir / "junk.docx", "not a package");
  const std::pair<const char*, bool> cases[] = {
      {"boxes.docx", true}, {"lines.docx", true}, {"broken.docx", false}, {"other.docx", false}, {"junk.docx", false}};
  for (const auto& [name, kept] : cases) {
    const fs::path imported = dir / name, out = dir / ("out-" + std::string(name));
    standin.result(imported);
    fs::remove(standin.dir() / "record.argv");
    Noted noted;
    auto converted = convert_file(context(standin.exe()), one, F::Docx, out, noted.job);
    ASSERT_TRUE(converted) << converted.error();
    EXPECT_TRUE(standin.ran()) << name;
    if (kept) {
      EXPECT_EQ(test::read_bytes(out), test::read_bytes(imported)) << name;
      EXPECT_TRUE(noted.notes->empty()) << name;
    } else {
      EXPECT_EQ(docx_text_lines(out), (std::vector<std::string>{"Only page, two", "lines."})) << name;
      EXPECT_EQ(*noted.notes, std::vector<JobNote>{JobNote{JobNote::Kind::TextOnly}}) << name;
    }
  }
  ASSERT_EQ(warnings.size(), 3u);
  EXPECT_EQ(warnings[0], (std::pair<std::string, std::string>{
                             "LibreOffice pdf import failed, using text extraction",
                             "conversion error: the imported document does not hold the PDF's pages in order"}));
  EXPECT_NE(warnings[2].second.find("the imported document cannot be read: "), std::string::npos) << warnings[2].second;
  set_convert_warning_sink(nullptr);
}

// The office PDF import, through a stand-in converter.
TEST_F(PdfConvert, DocxThroughTheOfficeImportAndItsFallBack) {
  std::vector<std::pair<std::string, std::string>> warnings;
  set_convert_warning_sink([&](std::string_view m, std::string_view e) { warnings.emplace_back(m, e); });

  const fs::path one = write_text_pdf("one.pdf", {{"One page."}});
  standin.mode("fail");
  auto fallback = convert_file(context(standin.exe()), one, F::Docx, dir / "b.docx", job);
  ASSERT_TRUE(fallback) << fallback.error();
  EXPECT_TRUE(docx_text_lines(dir / "b.docx"));
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].first, "LibreOffice pdf import failed, using text extraction");
  EXPECT_EQ(warnings[0].second, "conversion error: LibreOffice could not convert " + one.string() +
                                    " to docx: boom: cannot load");

  // A page failing the text test: the converter is not run at all.
  fs::remove(standin.dir() / "record.argv");
  test::write_bytes(dir / "garbled-one.pdf", test::make_text_pdf({{"One page."}}, test::PageBox{}, {0}));
  ASSERT_TRUE(convert_file(context(standin.exe()), dir / "garbled-one.pdf", F::Docx, dir / "c.docx", job));
  EXPECT_FALSE(standin.ran());

  // A cancel during the office run is not turned into own extraction.
  standin.mode("sleep");
  auto pending = std::async(std::launch::async,
                            [&] { return convert_file(context(standin.exe()), one, F::Docx, dir / "d.docx", job); });
  ASSERT_TRUE(standin.wait_for_child());
  job.cancel.cancel();
  auto cancelled = pending.get();
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().is(CoreError::Kind::Cancelled));
  EXPECT_FALSE(fs::exists(dir / "d.docx"));
  EXPECT_EQ(warnings.size(), 1u);
  set_convert_warning_sink(nullptr);
}

}  // namespace
}  // namespace velmar
