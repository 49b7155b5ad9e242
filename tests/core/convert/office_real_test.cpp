// Conversions through the installed LibreOffice.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <future>
#include <optional>

#include "core/convert/convert.hpp"
#include "core/convert/docx.hpp"
#include "core/convert/office.hpp"
#include "core/image/image.hpp"
#include "core/util/process.hpp"
#include "core/util/utf8.hpp"
#include "tests/support/child.hpp"
#include "tests/support/files.hpp"
#include "tests/support/full_fs.hpp"
#include "tests/support/local_server.hpp"
#include "tests/core/convert/convert_pdf_fixture.hpp"
#include "tests/core/convert/docx_fixtures.hpp"
#include "tests/support/pdf_fixtures.hpp"

namespace velmar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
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

// Set for the run of the helper below: the cache folder its conversion keeps the profile in.
constexpr const char* kHelperHomeVariable = "VELMAR_TEST_OFFICE_HOME";

// The converter's processes running on a profile, soffice.bin among them or not.
std::vector<pid_t> converters_on(const fs::path& profile, bool only_soffice_bin) {
  std::vector<pid_t> out;
  for (pid_t pid : test::processes_running(office_profile_url(profile))) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    if (!only_soffice_bin || name == "soffice.bin") out.push_back(pid);
  }
  return out;
}

// The program is killed (kill -9) during a conversion: its converter goes with it, and
// the next conversion with the same cache folder works.
TEST_F(OfficeConvert, TheConverterEndsWithTheProgram) {
  const fs::path home = dir / "cache", profile = home / kOfficeProfileName;
  const std::string exe = fs::read_symlink("/proc/self/exe").string();
  const fs::path helper_tmp = dir / "helper tmp";
  fs::create_directories(helper_tmp);
  auto helper = ChildProcess::spawn(
      "/usr/bin/env", {fmt::format("{}={}", kHelperHomeVariable, home.string()), "TMPDIR=" + helper_tmp.string(), exe,
                       "--gtest_filter=OfficeConvert.RunsAConversionForTheTestAbove"},
      -1);
  ASSERT_TRUE(helper) << helper.error().message();
  const bool started =
      test::wait_until([&] { return !converters_on(profile, true).empty(); }, test::kSlowWaitLimit, 20ms);
  ASSERT_EQ(::kill(helper->pid(), SIGKILL), 0);
  (void)helper->try_wait();
  ASSERT_TRUE(started) << "the helper's converter never ran";
  const bool ended = test::wait_until([&] { return converters_on(profile, false).empty(); }, test::kSlowWaitLimit, 20ms);
  for (pid_t left : converters_on(profile, false)) ::kill(left, SIGKILL);
  EXPECT_TRUE(ended) << "the converter outlived its program";
  // Killed as it started: it never got as far as writing the PDF.
  for (const auto& e : fs::recursive_directory_iterator(helper_tmp))
    EXPECT_NE(e.path().extension(), ".pdf") << "the converter finished after its program was killed";

  const ConvertContext kept{ctx.soffice_path, PdfEngine{}, nullptr, home};
  auto again = convert_file(kept, txt, F::Docx, dir / "again.docx", job);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(docx_text_lines(dir / "again.docx"), kLines);
}

// Run by the test above in a process of its own, which it kills.
TEST_F(OfficeConvert, RunsAConversionForTheTestAbove) {
  const char* home = std::getenv(kHelperHomeVariable);
  if (home == nullptr) GTEST_SKIP() << "run by TheConverterEndsWithTheProgram";
  const ConvertContext kept{ctx.soffice_path, PdfEngine{}, nullptr, fs::path(home)};
  (void)convert_file(kept, txt, F::Pdf, dir / "killed.pdf", job);
}

// A cache folder without room: conversions still work, on a fresh profile.
TEST_F(OfficeConvert, AFullCacheFolderStillConverts) {
  const test::FullFileSystem full(dir / "full");
  if (!full.mounted()) GTEST_SKIP() << full.reason();
  const ConvertContext kept{ctx.soffice_path, PdfEngine{}, nullptr, full.path()};
  auto r = convert_file(kept, txt, F::Docx, dir / "full.docx", job);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(docx_text_lines(dir / "full.docx"), kLines);
}

// Footnotes and endnotes of office documents (an ODT the converter made, an RTF written
// here) come through to text, after the body, with their marks in both places (the
// converter puts a tab after the mark of the ODT's notes).
TEST_F(OfficeConvert, NotesOfOfficeDocumentsReachTheText) {
  const fs::path fodt = dir / "notes.fodt", rtf = dir / "notes.rtf";
  test::write_bytes(fodt, R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
  xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" office:version="1.2"
  office:mimetype="application/vnd.oasis.opendocument.text"><office:body><office:text>
<text:p>Body before<text:note text:id="ftn1" text:note-class="footnote"><text:note-citation>1</text:note-citation><text:note-body><text:p>Footnote: Ўзбекча изоҳ</text:p></text:note-body></text:note> and after.</text:p>
<text:p>Second<text:note text:id="edn1" text:note-class="endnote"><text:note-citation>i</text:note-citation><text:note-body><text:p>Endnote words there</text:p></text:note-body></text:note> paragraph.</text:p>
</office:text></office:body></office:document>
)");
  test::write_bytes(rtf, "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Times New Roman;}}\\fet2\n"
                         "\\pard Body before{\\super\\chftn}{\\footnote\\pard{\\super\\chftn} Footnote words here}"
                         " and after.\\par\n"
                         "\\pard Second{\\super\\chftn}{\\footnote\\ftnalt\\pard{\\super\\chftn} Endnote words there}"
                         " paragraph.\\par\n}\n");
  const auto made = test::run_command({ctx.soffice_path->string(),
                                       "-env:UserInstallation=" + office_profile_url(dir / "profile"), "--headless",
                                       "--convert-to", "odt", "--outdir", dir.path().string(), fodt.string()});
  ASSERT_EQ(made.status, 0);
  auto odt = convert(dir / "notes.odt", F::Txt, dir / "odt.txt");
  auto from_rtf = convert(rtf, F::Txt, dir / "rtf.txt");
  const std::pair<Result<fs::path>, Lines> cases[] = {
      {odt.get(),
       {"Body before[1] and after.", "Second[2] paragraph.", "[1]\tFootnote: Ўзбекча изоҳ", "[2]\tEndnote words there"}},
      {from_rtf.get(),
       {"Body before[1] and after.", "Second[2] paragraph.", "[1] Footnote words here", "[2] Endnote words there"}},
  };
  for (const auto& [result, expected] : cases) {
    ASSERT_TRUE(result) << result.error();
    Lines lines = text_lines(*result);
    for (std::string& line : lines) line = std::string(trim(line));
    EXPECT_EQ(lines, expected) << *result;
  }
}

// The converter lays the right-to-left paragraphs of our own DOCX out right to left.
TEST_F(OfficeConvert, RightToLeftParagraphsAreLaidOutSo) {
  const fs::path docx = dir / "rtl.docx";
  ASSERT_TRUE(write_text_output({"مرحبا بالعالم\nHello world\nשלום עולם 2024\n"}, F::Docx, docx));
  auto odt = convert(docx, F::Odt, dir / "rtl.odt").get();
  ASSERT_TRUE(odt) << odt.error();
  // Each paragraph's text and the direction its automatic style gives it.
  const auto seen = test::run_command(
      {"python3", "-c",
       "import sys, zipfile, xml.etree.ElementTree as ET\n"
       "S = '{urn:oasis:names:tc:opendocument:xmlns:style:1.0}'\n"
       "T = '{urn:oasis:names:tc:opendocument:xmlns:text:1.0}'\n"
       "doc = ET.fromstring(zipfile.ZipFile(sys.argv[1]).read('content.xml'))\n"
       "modes = {s.get(S + 'name'): p.get(S + 'writing-mode') for s in doc.iter(S + 'style')\n"
       "         for p in s.iter(S + 'paragraph-properties')}\n"
       "for p in doc.iter(T + 'p'):\n"
       "  rtl = modes.get(p.get(T + 'style-name')) == 'rl-tb'\n"
       "  print(''.join(p.itertext()), 'rtl' if rtl else 'ltr', sep='|')\n",
       odt->string()});
  ASSERT_EQ(seen.status, 0);
  EXPECT_EQ(seen.out, "مرحبا بالعالم|rtl\nHello world|ltr\nשלום עולם 2024|rtl\n");
}

// A WordprocessingML package the converter opens: `body`, with relationships of the main
// part as XML and further parts.
test::ZipParts word_package(const std::string& body, const std::string& rels, test::ZipParts extra = {}) {
  extra.insert(extra.begin(),
               {{"[Content_Types].xml",
                 R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
                 R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
                 R"(<Default Extension="xml" ContentType="application/xml"/><Default Extension="htm" ContentType="text/html"/>)"
                 R"(<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>)"},
                {"_rels/.rels",
                 R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
                 R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>)"},
                {"word/_rels/document.xml.rels",
                 R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)" +
                     rels + "</Relationships>"},
                {"word/document.xml",
                 R"(<?xml version="1.0" encoding="UTF-8"?><w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main")"
                 R"( xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")"
                 R"( xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing")"
                 R"( xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main")"
                 R"( xmlns:pic="http://schemas.openxmlformats.org/drawingml/2006/picture"><w:body>)" +
                     body + "</w:body></w:document>"}});
  return extra;
}

// The pictures pdfimages lists in a PDF, one line each; none when it cannot read the PDF.
std::optional<std::string> pdf_images(const fs::path& pdf) {
  const auto listed = test::run_command({"pdfimages", "-list", pdf.string()});
  if (listed.status != 0) return std::nullopt;
  std::size_t at = 0;
  for (int header = 0; header < 2 && at != std::string::npos; ++header)
    if ((at = listed.out.find('\n', at)) != std::string::npos) ++at;
  return at == std::string::npos ? std::string() : listed.out.substr(at);
}

// A document can link a picture instead of holding it; the office suite's own export
// loads the link. Ours loads nothing of it, remote (the loopback host sees no request)
// or local (no picture reaches the PDF), from ODT and DOCX, on the kept profile and on
// fresh ones.
TEST_F(OfficeConvert, LinkedPicturesAreNeverLoaded) {
  const fs::path secret = dir / "secret.png";
  auto png = encode_png(Image{4, 4, PixelKind::Rgb, std::vector<std::uint8_t>(48, 200)});
  ASSERT_TRUE(png);
  test::write_bytes(secret, std::string(png->begin(), png->end()));
  test::LocalServer server;
  std::atomic<int> requests{0};
  server.routes().set_pre_routing_handler([&](const httplib::Request&, httplib::Response& res) {
    ++requests;
    res.set_content(std::string(png->begin(), png->end()), "image/png");
    return httplib::Server::HandlerResponse::Handled;
  });
  server.start();
  const std::string remote = server.url("/picture.png"), local = office_profile_url(secret);
  const auto odt = [](const std::string& link) {
    return test::ZipParts{
        {"mimetype", "application/vnd.oasis.opendocument.text"},
        {"META-INF/manifest.xml",
         R"(<manifest:manifest xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0" manifest:version="1.2">)"
         R"(<manifest:file-entry manifest:full-path="/" manifest:media-type="application/vnd.oasis.opendocument.text"/>)"
         R"(<manifest:file-entry manifest:full-path="content.xml" manifest:media-type="text/xml"/></manifest:manifest>)"},
        {"content.xml",
         R"(<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0")"
         R"( xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0")"
         R"( xmlns:xlink="http://www.w3.org/1999/xlink" xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0")"
         R"( office:version="1.2"><office:body><office:text><text:p>Picture below<draw:frame svg:width="4cm" svg:height="3cm")"
         R"( text:anchor-type="as-char"><draw:image xlink:href=")" +
             link + R"(" xlink:type="simple" xlink:show="embed" xlink:actuate="onLoad"/></draw:frame></text:p>)"
                    "</office:text></office:body></office:document-content>"}};
  };
  const auto docx = [](const std::string& link) {
    return word_package(
        "<w:p><w:r><w:t>Picture below</w:t></w:r></w:p><w:p><w:r><w:drawing><wp:inline><wp:extent cx=\"1440000\" "
        "cy=\"1080000\"/><wp:docPr id=\"1\" name=\"P\"/><a:graphic><a:graphicData "
        "uri=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"><pic:pic><pic:nvPicPr><pic:cNvPr id=\"1\" "
        "name=\"p\"/><pic:cNvPicPr/></pic:nvPicPr><pic:blipFill><a:blip r:link=\"rId5\"/><a:stretch><a:fillRect/>"
        "</a:stretch></pic:blipFill><pic:spPr><a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"1440000\" cy=\"1080000\"/>"
        "</a:xfrm><a:prstGeom prst=\"rect\"/></pic:spPr></pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing>"
        "</w:r></w:p>",
        "<Relationship Id=\"rId5\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/image\" "
        "Target=\"" + link + "\" TargetMode=\"External\"/>");
  };
  const std::vector<std::pair<fs::path, test::ZipParts>> inputs = {{dir / "remote.odt", odt(remote)},
                                                                   {dir / "local.odt", odt(local)},
                                                                   {dir / "remote.docx", docx(remote)},
                                                                   {dir / "local.docx", docx(local)}};
  ASSERT_TRUE(test::write_zips(inputs));
  ctx.office_profile_home = dir / "cache";
  std::vector<std::pair<fs::path, std::future<Result<fs::path>>>> runs;
  for (const auto& [input, parts] : inputs) {
    const fs::path pdf = dir / (input.filename().string() + ".pdf");
    runs.emplace_back(pdf, convert(input, F::Pdf, pdf));
  }
  for (auto& [pdf, pending] : runs) {
    auto r = pending.get();
    ASSERT_TRUE(r) << r.error();
    const auto text = test::run_command({"pdftotext", (*r).string(), "-"});
    EXPECT_NE(text.out.find("Picture below"), std::string::npos) << pdf;
    EXPECT_EQ(pdf_images(pdf), "") << pdf;  // pdfimages read it, and found no picture
  }
  EXPECT_EQ(requests.load(), 0);
}

// The converter lays out no imported chunk, takes ';' and '%20' in a path apart and fails
// on a name that is not UTF-8: a DOCX whose text is in a chunk, under such a name, with
// such a temporary folder, still converts to a PDF that shows its text.
TEST_F(OfficeConvert, AChunkDocumentUnderAnOddNameConvertsToPdf) {
  const fs::path input = dir / "chunk \xff.docx", pdf = dir / "chunk.pdf", temp = dir / "tmp;x%20y";
  ASSERT_TRUE(test::write_zip(
      dir / "chunk.docx",
      word_package("<w:p><w:r><w:t>Body line</w:t></w:r></w:p><w:altChunk r:id=\"c1\"/>",
                   "<Relationship Id=\"c1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                   "relationships/aFChunk\" Target=\"chunk.htm\"/>",
                   {{"word/chunk.htm", "<html><body><p>Chunk text, first Ўзбекча</p><p>second</p></body></html>"}})));
  fs::rename(dir / "chunk.docx", input);
  fs::create_directories(temp);
  const char* saved = std::getenv("TMPDIR");
  const std::optional<std::string> saved_tmpdir = saved ? std::optional<std::string>(saved) : std::nullopt;
  ::setenv("TMPDIR", temp.c_str(), 1);
  auto r = convert_file(ctx, input, F::Pdf, pdf, job);
  if (saved_tmpdir)
    ::setenv("TMPDIR", saved_tmpdir->c_str(), 1);
  else
    ::unsetenv("TMPDIR");
  ASSERT_TRUE(r) << r.error();
  const auto text = test::run_command({"pdftotext", "-enc", "UTF-8", pdf.string(), "-"});
  EXPECT_EQ(test::strip_white_space(text.out), "BodylineChunktext,firstЎзбекчаsecond");
  EXPECT_EQ(test::run_command({"qpdf", "--check", pdf.string()}).status, 0);
  EXPECT_TRUE(fs::is_empty(temp));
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
