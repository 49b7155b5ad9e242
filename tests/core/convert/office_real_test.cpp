// Conversions through the installed LibreOffice.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <future>
#include <optional>
#include <random>

#include "core/convert/convert.hpp"
#include "core/convert/docx.hpp"
#include "core/convert/docx_numbering.hpp"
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

// TMPDIR set to a folder while it lives, then as it was.
class ScopedTmpdir {
 public:
  explicit ScopedTmpdir(const fs::path& folder) {
    if (const char* saved = std::getenv("TMPDIR")) saved_ = saved;
    ::setenv("TMPDIR", folder.c_str(), 1);
  }
  ScopedTmpdir(const ScopedTmpdir&) = delete;
  ScopedTmpdir& operator=(const ScopedTmpdir&) = delete;
  ~ScopedTmpdir() {
    if (saved_)
      ::setenv("TMPDIR", saved_->c_str(), 1);
    else
      ::unsetenv("TMPDIR");
  }

 private:
  std::optional<std::string> saved_;
};

class OfficeConvert : public testing::Test {
 protected:
  void SetUp() override {
    const auto soffice = find_soffice(std::nullopt);
    ASSERT_TRUE(soffice) << "LibreOffice is not installed (scripts/setup installs it)";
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

// HOME set to a folder (the XDG folders unset) while it lives, then as it was.
class ScopedHome {
 public:
  explicit ScopedHome(const fs::path& home) {
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"})
      if (const char* v = std::getenv(name)) saved_.emplace_back(name, v);
    ::setenv("HOME", home.c_str(), 1);
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("XDG_CONFIG_HOME");
  }
  ScopedHome(const ScopedHome&) = delete;
  ScopedHome& operator=(const ScopedHome&) = delete;
  ~ScopedHome() {
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"}) ::unsetenv(name);
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
  }

 private:
  std::vector<std::pair<std::string, std::string>> saved_;
};

// The system's DejaVu Sans with "DejaVu" in its names (its name table, in both its
// encodings) replaced by `tag`, six letters, so it is a family no font folder holds.
std::string renamed_font(const std::string& tag) {
  std::string font = test::read_bytes("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  const auto u16 = [&](std::size_t at) { return (std::size_t{static_cast<unsigned char>(font[at])} << 8) | static_cast<unsigned char>(font[at + 1]); };
  const auto u32 = [&](std::size_t at) { return (u16(at) << 16) | u16(at + 2); };
  std::string wide_from, wide_to;
  for (std::size_t i = 0; i < 6; ++i) {
    wide_from += std::string(1, '\0') + "DejaVu"[i];
    wide_to += std::string(1, '\0') + tag[i];
  }
  for (std::size_t t = 0, n = u16(4); t < n; ++t) {
    const std::size_t record = 12 + 16 * t;
    if (font.compare(record, 4, "name") != 0) continue;
    const std::size_t begin = u32(record + 8), end = begin + u32(record + 12);
    for (const auto& [from, to] : {std::pair{std::string("DejaVu"), tag}, std::pair{wide_from, wide_to}})
      for (std::size_t at = font.find(from, begin); at != std::string::npos && at + from.size() <= end;
           at = font.find(from, at + 1))
        font.replace(at, from.size(), to);
  }
  return font;
}

// The user's fonts reach the sandboxed converter each way fontconfig finds them outside:
// in ~/.fonts, in ~/.local/share/fonts, through a link in ~/.fonts to a file elsewhere, in
// a folder fonts.conf names with <dir>, and in one a file it <include>s names. Each is
// embedded in the PDF of a DOCX that names it.
TEST_F(OfficeConvert, TheUsersFontsOfEveryKindAreEmbedded) {
  const fs::path home = dir / "home", elsewhere = dir / "elsewhere";
  struct Font {
    const char* tag;
    fs::path at;  // the folder it is put in
  };
  const Font fonts[] = {
      {"VelmrA", home / ".fonts"},       {"VelmrB", home / ".local/share/fonts"}, {"VelmrC", elsewhere / "linked"},
      {"VelmrD", elsewhere / "named"},   {"VelmrE", elsewhere / "included"},
  };
  std::string body;
  for (const Font& f : fonts) {
    fs::create_directories(f.at);
    test::write_bytes(f.at / (std::string(f.tag) + ".ttf"), renamed_font(f.tag));
    body += fmt::format(R"(<w:p><w:r><w:rPr><w:rFonts w:ascii="{0} Sans" w:hAnsi="{0} Sans" w:cs="{0} Sans"/>)"
                        "</w:rPr><w:t>Set in {0} Sans.</w:t></w:r></w:p>",
                        f.tag);
  }
  fs::create_symlink(elsewhere / "linked" / "VelmrC.ttf", home / ".fonts" / "linked.ttf");
  fs::create_directories(home / ".config/fontconfig");
  test::write_bytes(home / ".config/fontconfig/fonts.conf",
                    fmt::format("<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>"
                                "<dir>{}</dir><include ignore_missing=\"yes\">{}</include></fontconfig>\n",
                                (elsewhere / "named").string(), (elsewhere / "extra.conf").string()));
  test::write_bytes(elsewhere / "extra.conf",
                    fmt::format("<?xml version=\"1.0\"?>\n<fontconfig><dir>{}</dir></fontconfig>\n",
                                (elsewhere / "included").string()));
  const fs::path docx = dir / "fonts.docx", pdf = dir / "fonts.pdf";
  ASSERT_TRUE(test::write_zip(
      docx, {{"[Content_Types].xml",
              R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
              R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
              R"(<Override PartName="/word/document.xml" ContentType="application/)"
              R"(vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>)"},
             {"_rels/.rels",
              R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
              R"(<Relationship Id="r1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/)"
              R"(officeDocument" Target="word/document.xml"/></Relationships>)"},
             {"word/document.xml", test::word_document(body)}}));
  const ScopedHome scoped(home);
  auto r = convert_file(ctx, docx, F::Pdf, pdf, job);
  ASSERT_TRUE(r) << r.error();
  const auto listed = test::run_command({"pdffonts", pdf.string()});
  ASSERT_EQ(listed.status, 0);
  for (const Font& f : fonts)
    EXPECT_NE(listed.out.find(std::string("+") + f.tag + "Sans "), std::string::npos) << f.tag << "\n" << listed.out;
}

// Set for the run of the helper below: the cache folder its conversion keeps the profile in.
constexpr const char* kHelperHomeVariable = "VELMAR_TEST_OFFICE_HOME";

// The converter's processes converting in a work folder in the temporary folder `temp`,
// soffice.bin among them or not.
std::vector<pid_t> converters_on(const fs::path& temp, bool only_soffice_bin) {
  std::vector<pid_t> out;
  // The arguments in /proc/<pid>/cmdline end with a NUL each.
  for (pid_t pid : test::processes_running(std::string("--outdir") + '\0' + (temp / kOfficeWorkPrefix).native())) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    if (!only_soffice_bin || name == "soffice.bin") out.push_back(pid);
  }
  return out;
}

// The program is killed (kill -9) during a conversion: its converter goes with it, and
// the next conversion with the same cache folder works, on the kept profile and nowhere else.
TEST_F(OfficeConvert, TheConverterEndsWithTheProgram) {
  // The cache folder's name is no UTF-8, which the converter would decode into a second tree.
  const fs::path home = dir / "lat\xE9in cache", helper_tmp = dir / "helper tmp";
  const std::string exe = fs::read_symlink("/proc/self/exe").string();
  fs::create_directories(helper_tmp);
  auto helper = ChildProcess::spawn(
      "/usr/bin/env", {fmt::format("{}={}", kHelperHomeVariable, home.string()), "TMPDIR=" + helper_tmp.string(), exe,
                       "--gtest_filter=OfficeConvert.RunsAConversionForTheTestAbove"},
      -1);
  ASSERT_TRUE(helper) << helper.error().message();
  const bool started =
      test::wait_until([&] { return !converters_on(helper_tmp, true).empty(); }, test::kSlowWaitLimit, 20ms);
  ASSERT_EQ(::kill(helper->pid(), SIGKILL), 0);
  (void)helper->try_wait();
  ASSERT_TRUE(started) << "the helper's converter never ran";
  const bool ended = test::wait_until([&] { return converters_on(helper_tmp, false).empty(); }, test::kSlowWaitLimit, 20ms);
  for (pid_t left : converters_on(helper_tmp, false)) ::kill(left, SIGKILL);
  EXPECT_TRUE(ended) << "the converter outlived its program";
  // Killed as it started: it never got as far as writing the PDF.
  for (const auto& e : fs::recursive_directory_iterator(helper_tmp))
    EXPECT_NE(e.path().extension(), ".pdf") << "the converter finished after its program was killed";

  const ConvertContext kept{ctx.soffice_path, PdfEngine{}, nullptr, home};
  auto again = convert_file(kept, txt, F::Docx, dir / "again.docx", job);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(docx_text_lines(dir / "again.docx"), kLines);
  EXPECT_TRUE(fs::is_directory(home / kOfficeProfileName / "user"));
  for (const auto& e : fs::recursive_directory_iterator(dir.path()))
    EXPECT_EQ(e.path().native().find("%E9"), std::string::npos) << e.path();
}

// Run by the test above in a process of its own, which it kills.
TEST_F(OfficeConvert, RunsAConversionForTheTestAbove) {
  const char* home = std::getenv(kHelperHomeVariable);
  if (home == nullptr) GTEST_SKIP() << "run by TheConverterEndsWithTheProgram";
  const ConvertContext kept{ctx.soffice_path, PdfEngine{}, nullptr, fs::path(home)};
  (void)convert_file(kept, txt, F::Pdf, dir / "killed.pdf", job);
}

// A converter stopped by SIGTERM (a shutdown, say) fails saying so; its status is no
// signal number.
TEST_F(OfficeConvert, AConverterStoppedByTerminationSaysSo) {
  const fs::path temp = dir / "term tmp";
  fs::create_directories(temp);
  const ScopedTmpdir scoped(temp);
  auto pending = convert(txt, F::Pdf, dir / "stopped.pdf");
  // Once it has set up its handler, as it has for the whole of a conversion.
  const auto catches_sigterm = [](pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.starts_with("SigCgt:")) return (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1) & 1) != 0;
    return false;
  };
  std::vector<pid_t> running;
  ASSERT_TRUE(test::wait_until(
      [&] {
        running = converters_on(temp, true);
        return !running.empty() && std::ranges::all_of(running, catches_sigterm);
      },
      test::kSlowWaitLimit, 20ms))
      << "the converter never ran";
  for (pid_t pid : running) ::kill(pid, SIGTERM);
  auto r = pending.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "conversion error: LibreOffice was stopped by a termination signal (SIGTERM, SIGINT or SIGQUIT)");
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
       {"Body before[1] and after.", "Second[i] paragraph.", "[1]\tFootnote: Ўзбекча изоҳ", "[i]\tEndnote words there"}},
      {from_rtf.get(),
       {"Body before[1] and after.", "Second[i] paragraph.", "[1] Footnote words here", "[i] Endnote words there"}},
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

// An OpenDocument text: styles.xml holds `styles` (common), `layouts` (automatic) and
// `masters`; content.xml holds `automatic` styles and the text `body`.
test::ZipParts odt_package(const std::string& body, const std::string& styles = "", const std::string& layouts = "",
                           const std::string& masters = "", const std::string& automatic = "") {
  const std::string ns =
      R"( xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0")"
      R"( xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0")"
      R"( xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0")"
      R"( xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0")"
      R"( xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0")"
      R"( xmlns:xlink="http://www.w3.org/1999/xlink")"
      R"( xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" office:version="1.2")";
  return {{"mimetype", "application/vnd.oasis.opendocument.text"},
          {"META-INF/manifest.xml",
           R"(<manifest:manifest xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0" manifest:version="1.2">)"
           R"(<manifest:file-entry manifest:full-path="/" manifest:media-type="application/vnd.oasis.opendocument.text"/>)"
           R"(<manifest:file-entry manifest:full-path="content.xml" manifest:media-type="text/xml"/>)"
           R"(<manifest:file-entry manifest:full-path="styles.xml" manifest:media-type="text/xml"/></manifest:manifest>)"},
          {"styles.xml", "<office:document-styles" + ns + "><office:styles>" + styles +
                             "</office:styles><office:automatic-styles>" + layouts +
                             "</office:automatic-styles><office:master-styles>" + masters +
                             "</office:master-styles></office:document-styles>"},
          {"content.xml", "<office:document-content" + ns + "><office:automatic-styles>" + automatic +
                              "</office:automatic-styles><office:body><office:text>" + body +
                              "</office:text></office:body></office:document-content>"}};
}

// A document can link a picture instead of holding it: placed in the text, or through a
// style (a picture bullet, a page's or a paragraph style's background, a shape's bitmap
// fill). The converter's sandbox reaches neither the network (the loopback host sees no
// request) nor the user's files (no picture reaches the PDF), from ODT and DOCX, on the
// kept profile and on fresh ones. Each document names a local and a remote picture.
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
  const std::string links[] = {office_profile_url(secret), server.url("/picture.png")};
  const std::string link_attributes = R"(" xlink:type="simple" xlink:show="embed" xlink:actuate="onLoad")";
  const auto for_links = [&](const auto& make) {
    std::string out;
    for (std::size_t i = 0; i < std::size(links); ++i) out += make(std::to_string(i + 1), links[i]);
    return out;
  };
  const auto background = [&](const std::string& link) {
    return R"(<style:background-image xlink:href=")" + link + link_attributes + R"( style:repeat="stretch"/>)";
  };
  // One OpenDocument text holds each kind: in the text, a bullet, a page's and a paragraph
  // style's background, a shape's fill.
  const std::string in_text = for_links([&](const std::string&, const std::string& link) {
    return R"(<text:p>Picture below<draw:frame svg:width="4cm" svg:height="3cm" text:anchor-type="as-char">)"
           R"(<draw:image xlink:href=")" + link + link_attributes + "/></draw:frame></text:p>";
  });
  const std::string bullets =
      R"(<text:list text:style-name="L"><text:list-item><text:p>Bullet one</text:p><text:list><text:list-item>)"
      R"(<text:p>Bullet two</text:p></text:list-item></text:list></text:list-item></text:list>)";
  const std::string bullet_style =
      R"(<text:list-style style:name="L">)" + for_links([&](const std::string& level, const std::string& link) {
        return R"(<text:list-level-style-image text:level=")" + level + R"(" xlink:href=")" + link + link_attributes +
               R"(><style:list-level-properties fo:width="0.5cm" fo:height="0.5cm"/></text:list-level-style-image>)";
      }) + "</text:list-style>";
  const std::string paragraphs =
      R"(<text:p text:style-name="P1">Paragraph one</text:p><text:p text:style-name="P2">Paragraph two</text:p>)";
  const std::string paragraph_styles = for_links([&](const std::string& n, const std::string& link) {
    return R"(<style:style style:name="P)" + n + R"(" style:family="paragraph"><style:paragraph-properties>)" +
           background(link) + "</style:paragraph-properties></style:style>";
  });
  const std::string page_layouts = for_links([&](const std::string& n, const std::string& link) {
    return R"(<style:page-layout style:name="L)" + n + R"("><style:page-layout-properties fo:page-width="10cm")"
           R"( fo:page-height="10cm">)" + background(link) + "</style:page-layout-properties></style:page-layout>";
  });
  const std::string shapes = "<text:p>Shapes" + for_links([&](const std::string& n, const std::string&) {
    return R"(<draw:custom-shape draw:style-name="G)" + n + R"(" text:anchor-type="paragraph" svg:x=")" + n +
           R"(cm" svg:y="2cm" svg:width="3cm" svg:height="3cm"><draw:enhanced-geometry)"
           R"( svg:viewBox="0 0 21600 21600" draw:type="rectangle"/></draw:custom-shape>)";
  }) + "</text:p>";
  const std::string fill_images = for_links([&](const std::string& n, const std::string& link) {
    return R"(<draw:fill-image draw:name="I)" + n + R"(" xlink:href=")" + link + link_attributes + "/>";
  });
  const std::string shape_styles = for_links([&](const std::string& n, const std::string&) {
    return R"(<style:style style:name="G)" + n + R"(" style:family="graphic"><style:graphic-properties)"
           R"( draw:fill="bitmap" draw:fill-image-name="I)" + n + R"(" style:repeat="stretch"/></style:style>)";
  });
  const test::ZipParts odt = odt_package(
      in_text + bullets + paragraphs + shapes + R"(<text:p text:style-name="Next">Page two</text:p>)",
      bullet_style + paragraph_styles + fill_images +
          R"(<style:style style:name="Next" style:family="paragraph" style:master-page-name="M2"/>)",
      page_layouts,
      R"(<style:master-page style:name="Standard" style:page-layout-name="L1"/>)"
      R"(<style:master-page style:name="M2" style:page-layout-name="L2"/>)",
      shape_styles);
  const test::ZipParts docx = word_package(
      "<w:p><w:r><w:t>Picture below</w:t></w:r></w:p>" + for_links([&](const std::string& n, const std::string&) {
        return "<w:p><w:r><w:drawing><wp:inline><wp:extent cx=\"1440000\" cy=\"1080000\"/><wp:docPr id=\"" + n +
               "\" name=\"P\"/><a:graphic><a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/"
               "picture\"><pic:pic><pic:nvPicPr><pic:cNvPr id=\"" + n + "\" name=\"p\"/><pic:cNvPicPr/></pic:nvPicPr>"
               "<pic:blipFill><a:blip r:link=\"rId" + n + "\"/><a:stretch><a:fillRect/></a:stretch></pic:blipFill>"
               "<pic:spPr><a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"1440000\" cy=\"1080000\"/></a:xfrm>"
               "<a:prstGeom prst=\"rect\"/></pic:spPr></pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing>"
               "</w:r></w:p>";
      }),
      for_links([&](const std::string& n, const std::string& link) {
        return "<Relationship Id=\"rId" + n + "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
               "relationships/image\" Target=\"" + link + "\" TargetMode=\"External\"/>";
      }));
  // Each document, and the texts its PDF shows.
  const std::vector<std::pair<fs::path, test::ZipParts>> inputs = {{dir / "linked.odt", odt},
                                                                   {dir / "linked.docx", docx}};
  const std::vector<std::string> shown[] = {
      {"Picture below", "Bullet two", "Paragraph two", "Shapes", "Page two"}, {"Picture below"}};
  ASSERT_TRUE(test::write_zips(inputs));
  ctx.office_profile_home = dir / "cache";
  std::vector<std::future<Result<fs::path>>> runs;
  for (const auto& [input, parts] : inputs) runs.push_back(convert(input, F::Pdf, dir / (input.filename().string() + ".pdf")));
  for (std::size_t i = 0; i < runs.size(); ++i) {
    auto r = runs[i].get();
    ASSERT_TRUE(r) << r.error();
    const auto text = test::run_command({"pdftotext", r->string(), "-"});
    for (const std::string& words : shown[i]) EXPECT_NE(text.out.find(words), std::string::npos) << *r << ": " << text.out;
    EXPECT_EQ(pdf_images(*r), "") << *r;  // pdfimages read it, and found no picture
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
  auto r = [&] {
    const ScopedTmpdir scoped(temp);
    return convert_file(ctx, input, F::Pdf, pdf, job);
  }();
  ASSERT_TRUE(r) << r.error();
  const auto text = test::run_command({"pdftotext", "-enc", "UTF-8", pdf.string(), "-"});
  EXPECT_EQ(test::strip_white_space(text.out), "BodylineChunktext,firstЎзбекчаsecond");
  EXPECT_EQ(test::run_command({"qpdf", "--check", pdf.string()}).status, 0);
  EXPECT_TRUE(fs::is_empty(temp));
}

// A DOCX of `body` whose numbering part holds `numbering` (abstract lists and instances)
// and whose styles part holds `styles`.
void write_list_docx(const fs::path& docx, const std::string& body, const std::string& numbering,
                     const std::string& styles = "") {
  const std::string ns = "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";
  ASSERT_TRUE(test::write_zip(
      docx, word_package(body,
                         "<Relationship Id=\"n1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                         "relationships/numbering\" Target=\"numbering.xml\"/><Relationship Id=\"s1\" Type=\"http://"
                         "schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" Target=\"styles.xml\"/>",
                         {{"word/numbering.xml", "<w:numbering " + ns + ">" + numbering + "</w:numbering>"},
                          {"word/styles.xml", "<w:styles " + ns + ">" + styles + "</w:styles>"}})));
}

// The lines the converter's own text export prints for `docx`, trimmed, blank ones left out.
Lines suite_text_lines(const fs::path& soffice, const fs::path& docx, const fs::path& work) {
  const auto made = test::run_command({soffice.string(), "-env:UserInstallation=" + office_profile_url(work / "profile"),
                                       "--headless", "--convert-to", "txt:Text (encoded):UTF8", "--outdir",
                                       work.string(), docx.string()},
                                      {}, true);
  EXPECT_EQ(made.status, 0) << made.out;
  Lines lines = text_lines(work / (docx.stem().string() + ".txt"));
  for (std::string& line : lines) line = std::string(trim(line));
  std::erase(lines, "");
  return lines;
}

// Our lines against the converter's, each line that differs named.
void expect_same_lines(const Lines& ours, const Lines& theirs) {
  EXPECT_EQ(ours.size(), theirs.size());
  for (std::size_t i = 0; i < std::min(ours.size(), theirs.size()); ++i)
    EXPECT_EQ(ours[i], theirs[i]) << "line " << i + 1;
}

// One paragraph of list `num` at `level`, its first run in `language` (none: the
// document's).
std::string list_item(int num, int level, const std::string& text, const std::string& language = "") {
  return fmt::format("<w:p><w:pPr><w:numPr><w:ilvl w:val=\"{}\"/><w:numId w:val=\"{}\"/></w:numPr></w:pPr><w:r>{}"
                     "<w:t>{}</w:t></w:r></w:p>",
                     level, num, language.empty() ? "" : "<w:rPr><w:lang w:val=\"" + language + "\"/></w:rPr>", text);
}

// List labels read as the office suite's own text export prints the same DOCX: the
// number formats, and two instances of one list, one with a start override.
TEST_F(OfficeConvert, ListLabelsReadAsTheSuitesTextExportPrintsThem) {
  const char* formats[] = {"russianLower", "russianUpper",     "hebrew1",          "hebrew2",
                           "arabicAlpha",  "arabicAbjad",      "chineseCounting",  "ideographDigital",
                           "japaneseCounting", "chineseCountingThousand", "koreanDigital", "decimalEnclosedCircle",
                           "ideographTraditional", "decimalFullWidth", "ordinal", "cardinalText", "ordinalText",
                           "upperLetter", "lowerRoman"};
  std::string abstracts, nums, body;
  int num_id = 0;
  const auto item = [&](int num, const std::string& text) {
    body += fmt::format("<w:p><w:pPr><w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"{}\"/></w:numPr></w:pPr>"
                        "<w:r><w:t>{}</w:t></w:r></w:p>",
                        num, text);
  };
  const auto instance = [&](int abstract, std::optional<int> start) {
    nums += fmt::format("<w:num w:numId=\"{}\"><w:abstractNumId w:val=\"{}\"/>{}</w:num>", ++num_id, abstract,
                        start ? fmt::format("<w:lvlOverride w:ilvl=\"0\"><w:startOverride w:val=\"{}\"/>"
                                            "</w:lvlOverride>", *start)
                              : "");
    return num_id;
  };
  for (int i = 0; i < static_cast<int>(std::size(formats)); ++i) {
    abstracts += fmt::format("<w:abstractNum w:abstractNumId=\"{}\"><w:lvl w:ilvl=\"0\"><w:start w:val=\"1\"/>"
                             "<w:numFmt w:val=\"{}\"/><w:lvlText w:val=\"%1)\"/></w:lvl></w:abstractNum>",
                             i, formats[i]);
    // 1-3, then 11, 12 and 28, 29 in lists of their own.
    for (const auto& [start, count] : {std::pair<std::optional<int>, int>{std::nullopt, 3}, {11, 2}, {28, 2}}) {
      const int list = instance(i, start);
      for (int k = 0; k < count; ++k) item(list, fmt::format("{} {}", formats[i], k));
    }
  }
  // Instances of one list: the second sets it to 10 where it starts, the others go on.
  abstracts += "<w:abstractNum w:abstractNumId=\"99\"><w:lvl w:ilvl=\"0\"><w:start w:val=\"1\"/>"
               "<w:numFmt w:val=\"decimal\"/><w:lvlText w:val=\"%1)\"/></w:lvl></w:abstractNum>";
  const int first = instance(99, std::nullopt), second = instance(99, 10), third = instance(99, std::nullopt);
  for (const auto& [list, count] : {std::pair{first, 4}, {second, 5}, {third, 2}, {first, 1}})
    for (int k = 0; k < count; ++k) item(list, fmt::format("shared {}", k));
  const fs::path docx = dir / "labels.docx";
  write_list_docx(docx, body, abstracts + nums);
  auto ours = docx_text_lines(docx);
  ASSERT_TRUE(ours) << ours.error();
  expect_same_lines(*ours, suite_text_lines(*ctx.soffice_path, docx, dir.path()));
}

// Every number format of WordprocessingML at numbers where scripts run out of letters or
// change their form, and words and ordinals in the languages of the documents users
// bring, read as the converter's own text export prints the same DOCX. Left out where
// the two differ by design: letters past kMaxLetterRepeats copies (the converter writes
// thousands), starts past 65535 (it keeps 16 bits), and where ICU's rules are not the
// converter's own number texts (French past 99 and its ordinal marks, Russian "ё",
// Ukrainian numeric ordinals, English "and" past 1000, Spanish ordinals past 20, Uzbek
// ordinals, which it writes as "Ordinal 1").
TEST_F(OfficeConvert, ListLabelsOfEveryFormatAndLanguageReadAsTheSuitesTextExportPrintsThem) {
  const std::vector<std::string> formats = {
      "decimal", "upperRoman", "lowerRoman", "upperLetter", "lowerLetter", "ordinal", "cardinalText", "ordinalText",
      "hex", "chicago", "ideographDigital", "japaneseCounting", "aiueo", "iroha", "decimalFullWidth",
      "decimalHalfWidth", "japaneseLegal", "japaneseDigitalTenThousand", "decimalEnclosedCircle",
      "decimalFullWidth2", "aiueoFullWidth", "irohaFullWidth", "decimalZero", "bullet", "ganada", "chosung",
      "decimalEnclosedFullstop", "decimalEnclosedParen", "decimalEnclosedCircleChinese", "ideographEnclosedCircle",
      "ideographTraditional", "ideographZodiac", "ideographZodiacTraditional", "taiwaneseCounting",
      "ideographLegalTraditional", "taiwaneseCountingThousand", "taiwaneseDigital", "chineseCounting",
      "chineseLegalSimplified", "chineseCountingThousand", "koreanDigital", "koreanCounting", "koreanLegal",
      "koreanDigital2", "vietnameseCounting", "russianLower", "russianUpper", "none", "numberInDash", "hebrew1",
      "hebrew2", "arabicAlpha", "arabicAbjad", "hindiVowels", "hindiConsonants", "hindiNumbers", "hindiCounting",
      "thaiLetters", "thaiNumbers", "thaiCounting", "bahtText", "dollarText", "custom"};
  const std::vector<int> numbers = {0,   1,   2,   3,   4,   9,    10,   11,   12,   15,   16,   20,   29,    30,   31,
                                    34,  44,  47,  48,  49,  50,   51,   99,   100,  101,  256,  999,  1000,  1001,
                                    1234, 2000, 9999, 10000, 10001, 12000, 12345, 15015, 20000, 34464, 65535};
  struct Words {
    std::string language, format;
    std::vector<int> numbers;
  };
  const std::vector<int> to_99 = {1, 2, 3, 11, 16, 21, 22, 40, 77, 99}, all = {1, 2, 3, 11, 21, 22, 100, 101, 1000, 1001, 2024};
  const std::vector<Words> words = {
      {"en-US", "cardinalText", {1, 2, 3, 11, 21, 22, 100, 101, 999}},
      {"en-US", "ordinalText", {1, 2, 3, 11, 21, 22, 100, 101, 999}},
      {"en-US", "ordinal", all},
      {"ru-RU", "cardinalText", all},
      {"ru-RU", "ordinalText", {1, 2, 3, 11, 21, 22, 100, 101, 1000, 1001}},
      {"ru-RU", "ordinal", all},
      {"it-IT", "ordinal", all},
      {"de-DE", "cardinalText", all},
      {"de-DE", "ordinalText", all},
      {"de-DE", "ordinal", all},
      {"fr-FR", "cardinalText", to_99},
      {"fr-FR", "ordinalText", to_99},
      {"es-ES", "cardinalText", all},
      {"es-ES", "ordinalText", {1, 2, 3, 11, 16, 20}},
      {"es-ES", "ordinal", all},
      {"tr-TR", "cardinalText", all},
      {"tr-TR", "ordinalText", all},
      {"tr-TR", "ordinal", all},
      {"uz-Latn-UZ", "cardinalText", all},
      {"uz-Cyrl-UZ", "cardinalText", all},
  };
  std::string numbering, nums, body;
  int id = 0;
  const auto add = [&](const std::string& format, int n, const std::string& language, const std::string& label) {
    ++id;
    numbering += fmt::format("<w:abstractNum w:abstractNumId=\"{}\"><w:lvl w:ilvl=\"0\"><w:start w:val=\"{}\"/><w:numFmt "
                             "w:val=\"{}\"{}/><w:lvlText w:val=\"%1.\"/></w:lvl></w:abstractNum>",
                             id, n, format, format == "custom" ? " w:format=\"001, 002, 003, ...\"" : "");
    nums += fmt::format("<w:num w:numId=\"{}\"><w:abstractNumId w:val=\"{}\"/></w:num>", id, id);
    body += list_item(id, 0, label, language);
  };
  for (const std::string& format : formats)
    for (const int n : numbers) {
      const bool letters = format == "upperLetter" || format == "lowerLetter", chicago = format == "chicago",
                 roman = format == "upperRoman" || format == "lowerRoman",
                 words = format == "cardinalText" || format == "ordinalText";
      constexpr auto kMax = DocxNumbering::kMaxLetterRepeats;
      if ((letters && (n - 1) / 26 >= kMax) || (chicago && (n - 1) / 4 >= kMax) || (roman && n / 1000 > kMax) ||
          (words && n > 1000))  // words past 1000: the languages below
        continue;
      add(format, n, "", fmt::format("{} {}", format, n));
    }
  for (const Words& each : words)
    for (const int n : each.numbers) add(each.format, n, each.language, fmt::format("{} {} {}", each.language, each.format, n));
  // The document's own language where the paragraph names none.
  const fs::path german = dir / "german.docx";
  write_list_docx(german, list_item(1, 0, "default") + list_item(1, 0, "default"),
                  "<w:abstractNum w:abstractNumId=\"1\"><w:lvl w:ilvl=\"0\"><w:start w:val=\"21\"/><w:numFmt "
                  "w:val=\"cardinalText\"/><w:lvlText w:val=\"%1)\"/></w:lvl></w:abstractNum><w:num w:numId=\"1\">"
                  "<w:abstractNumId w:val=\"1\"/></w:num>",
                  "<w:docDefaults><w:rPrDefault><w:rPr><w:lang w:val=\"de-DE\"/></w:rPr></w:rPrDefault></w:docDefaults>");
  const fs::path docx = dir / "formats.docx";
  write_list_docx(docx, body, numbering + nums);
  for (const fs::path& each : {docx, german}) {
    SCOPED_TRACE(each.filename().string());
    auto ours = docx_text_lines(each);
    ASSERT_TRUE(ours) << ours.error();
    expect_same_lines(*ours, suite_text_lines(*ctx.soffice_path, each, dir.path()));
  }
}

// Lists made at random (levels moving up and down, formats, level texts naming higher
// levels, starts and none, instances of one list, some with start overrides, bullets,
// languages), read as the converter's own text export prints them. Bullets are ones whose
// character is the converter's bullet of their level: its text export prints that bullet
// whatever a level's character.
TEST_F(OfficeConvert, RandomListsReadAsTheSuitesTextExportPrintsThem) {
  constexpr std::uint32_t kSeed = 20261218;
  SCOPED_TRACE(fmt::format("seed {}", kSeed));
  std::mt19937 rng(kSeed);
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  const std::vector<std::string> formats = {
      "decimal", "lowerLetter", "upperLetter", "lowerRoman", "upperRoman", "decimalZero", "ordinal", "cardinalText",
      "ordinalText", "russianLower", "russianUpper", "hebrew1", "hebrew2", "arabicAlpha", "arabicAbjad", "chineseCounting",
      "japaneseLegal", "koreanCounting", "koreanLegal", "aiueo", "iroha", "ganada", "thaiLetters", "hindiVowels",
      "decimalEnclosedCircle", "chicago", "custom", "none", "bullet"};
  // Languages whose words agree for numbers below 100 ("четвёртый" aside: no Russian ordinals).
  const std::vector<std::string> languages = {"", "en-US", "de-DE", "tr-TR"};
  const std::string bullets[] = {"<w:lvlText w:val=\"\uF0B7\"/><w:rPr><w:rFonts w:ascii=\"Symbol\" w:hAnsi=\"Symbol\"/></w:rPr>",
                                 "<w:lvlText w:val=\"\u25E6\"/>",
                                 "<w:lvlText w:val=\"\uF0A7\"/><w:rPr><w:rFonts w:ascii=\"Wingdings\" w:hAnsi=\"Wingdings\"/></w:rPr>"};
  std::string numbering, nums, body;
  int num_id = 0;
  for (int list = 0; list < 100; ++list) {
    std::string levels;
    std::array<bool, DocxNumbering::kLevels> bullet{};
    for (int l = 0; l < DocxNumbering::kLevels; ++l) {
      const std::string& format = formats[pick(formats.size())];
      bullet[static_cast<std::size_t>(l)] = format == "bullet";
      std::string text;
      if (format == "bullet" && pick(2) == 0) {
        levels += fmt::format("<w:lvl w:ilvl=\"{}\"><w:numFmt w:val=\"bullet\"/>{}</w:lvl>", l, bullets[l % 3]);
        continue;
      }
      // The level's own number, sometimes after those of the levels above it.
      // Never a bullet level above: the converter shows it as 0 or as nothing by rules of
      // its own.
      int from = pick(3) == 0 ? static_cast<int>(pick(static_cast<std::size_t>(l) + 1)) : l;
      while (std::any_of(bullet.begin() + from, bullet.begin() + l, [](bool b) { return b; })) ++from;
      for (int k = from; k <= l; ++k) text += fmt::format("%{}{}", k + 1, k < l ? "." : "");
      const char* wraps[] = {"{}.", "({})", "{})", "Item {}:", "{}"};
      text = fmt::format(fmt::runtime(wraps[pick(std::size(wraps))]), text);
      const std::string start = pick(4) == 0 ? "" : fmt::format("<w:start w:val=\"{}\"/>", pick(40));
      levels += fmt::format("<w:lvl w:ilvl=\"{}\">{}<w:numFmt w:val=\"{}\"{}/><w:lvlText w:val=\"{}\"/>{}</w:lvl>", l, start,
                            format, format == "custom" ? " w:format=\"001, 002, 003, ...\"" : "", text,
                            pick(5) == 0 ? "<w:suff w:val=\"space\"/>" : "");
    }
    numbering += fmt::format("<w:abstractNum w:abstractNumId=\"{}\">{}</w:abstractNum>", list, levels);
    // One to three instances, some set to a start where they are first met.
    std::vector<int> instances;
    for (std::size_t k = 0, count = pick(3) + 1; k < count; ++k) {
      const std::string override_start =
          pick(3) == 0 ? fmt::format("<w:lvlOverride w:ilvl=\"{}\"><w:startOverride w:val=\"{}\"/></w:lvlOverride>",
                                     pick(3), pick(30))
                       : "";
      nums += fmt::format("<w:num w:numId=\"{}\"><w:abstractNumId w:val=\"{}\"/>{}</w:num>", ++num_id, list, override_start);
      instances.push_back(num_id);
    }
    const std::string& language = languages[pick(languages.size())];
    int level = static_cast<int>(pick(3));  // some lists open below their first level
    for (std::size_t item = 0, count = pick(8) + 3; item < count; ++item) {
      body += list_item(instances[pick(instances.size())], level, fmt::format("list {} item {}", list, item), language);
      level = std::clamp(level + static_cast<int>(pick(4)) - 1 - static_cast<int>(pick(2)), 0, DocxNumbering::kLevels - 1);
    }
  }
  const fs::path docx = dir / "random.docx";
  write_list_docx(docx, body, numbering + nums);
  auto ours = docx_text_lines(docx);
  ASSERT_TRUE(ours) << ours.error();
  expect_same_lines(*ours, suite_text_lines(*ctx.soffice_path, docx, dir.path()));
}

// A DOCX imported into a DOCX (w:altChunk) reads in place as the converter reads it.
TEST_F(OfficeConvert, AChunkThatIsADocxReadsAsTheSuiteReadsIt) {
  const fs::path inner = dir / "inner.docx", outer = dir / "outer.docx";
  ASSERT_TRUE(test::write_zip(inner, word_package("<w:p><w:r><w:t>Inner one</w:t></w:r></w:p><w:tbl><w:tr><w:tc><w:p>"
                                                  "<w:r><w:t>Cell</w:t></w:r></w:p></w:tc></w:tr></w:tbl><w:p><w:r>"
                                                  "<w:t>Inner two</w:t></w:r></w:p>",
                                                  "")));
  ASSERT_TRUE(test::write_zip(
      outer, word_package("<w:p><w:r><w:t>before</w:t></w:r></w:p><w:altChunk r:id=\"c1\"/><w:p><w:r><w:t>after</w:t>"
                          "</w:r></w:p>",
                          "<Relationship Id=\"c1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                          "relationships/aFChunk\" Target=\"afchunk.docx\"/>",
                          {{"word/afchunk.docx", test::read_bytes(inner)}})));
  auto ours = docx_text_lines(outer);
  ASSERT_TRUE(ours) << ours.error();
  EXPECT_EQ(*ours, (Lines{"before", "Inner one", "Cell", "Inner two", "after"}));
  expect_same_lines(*ours, suite_text_lines(*ctx.soffice_path, outer, dir.path()));
}

// The installed converter's PDF import lays the pages of a longer PDF over each other;
// what comes out must hold the pages' texts in page order all the same.
class OfficePdfImport : public test::ConvertPdfTest {
 protected:
  void SetUp() override {
    test::ConvertPdfTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    soffice = find_soffice(std::nullopt);
    ASSERT_TRUE(soffice) << "LibreOffice is not installed (scripts/setup installs it)";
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
