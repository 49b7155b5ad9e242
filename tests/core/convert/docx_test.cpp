#include "core/convert/docx.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <span>

#include "core/convert/convert.hpp"
#include "tests/core/convert/docx_fixtures.hpp"

namespace velmar {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

TEST(TextOutput, PlainTextJoinsPagesWithFormFeeds) {
  test::TempDir dir;
  const std::pair<Lines, std::string> cases[] = {
      {{"a", "", "c"}, "a\f\fc"}, {{}, ""}, {{"one\npage\n"}, "one\npage\n"}, {{"x", "y"}, "x\fy"}};
  for (const auto& [texts, expected] : cases) {
    for (ConvertFormat f : {ConvertFormat::Txt, ConvertFormat::Pdf}) {  // any target but Docx is text
      auto r = write_text_output(texts, f, dir / "out.txt");
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(test::read_bytes(dir / "out.txt"), expected);
    }
  }
  for (ConvertFormat f : {ConvertFormat::Txt, ConvertFormat::Docx}) {
    auto r = write_text_output({"a"}, f, dir / "missing" / "out");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(CoreError::Kind::Io));
    EXPECT_EQ(r.error().path(), dir / "missing" / "out");
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(TextInput, PlainTextAndMarkdownReadAsUtf8) {
  test::TempDir dir;
  const std::pair<std::string, std::string> cases[] = {
      {"\xEF\xBB\xBF# Sarlavha\nmatn", "# Sarlavha\nmatn"},
      {"bad \xFF byte", "bad \xEF\xBF\xBD byte"},
      {"", ""},
      {"x\xEF\xBB\xBF", "x\xEF\xBB\xBF"},
  };
  for (const auto& [bytes, text] : cases) {
    test::write_bytes(dir / "notes.md", bytes);
    EXPECT_EQ(read_plain_text(dir / "notes.md"), text);
  }
  auto missing = read_plain_text(dir / "missing.txt");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(CoreError::Kind::Io));
}

TEST(DocxWriter, ParagraphsPageBreaksAndCleanXml) {
  test::TempDir dir;
  const std::pair<Lines, Lines> cases[] = {
      {{"line 1\nline 2", "line 3"}, {"line 1", "line 2", "\f", "line 3"}},
      {{}, {}},
      {{"x\r\ny\n"}, {"x", "y"}},
      {{"a\fb\n\fc", "", "d"}, {"a", "b", "c", "\f", "\f", "d"}},
      {{"  two  spaces ", "\n"}, {"  two  spaces ", "\f", ""}},
      {{"a\x01" "b\x0B\x1F" "c\xEF\xBF\xBE" "d\xEF\xBF\xBF<&>\"\t\xFF r\rs"}, {"abcd<&>\"\t\xEF\xBF\xBD r\rs"}},
      {{"Ўзбекча матн, oʻzbekcha"}, {"Ўзбекча матн, oʻzbekcha"}},
  };
  std::vector<fs::path> files;
  for (const auto& [texts, paragraphs] : cases) {
    files.push_back(dir / fmt::format("{}.docx", files.size()));
    auto r = write_text_output(texts, ConvertFormat::Docx, files.back());
    ASSERT_TRUE(r) << r.error();
  }
  const auto seen = test::inspect_docx(files);
  ASSERT_EQ(seen.size(), files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    ASSERT_FALSE(seen[i].is_null()) << "not a valid package: " << i;
    EXPECT_EQ(seen[i]["paragraphs"].get<Lines>(), cases[i].second);
    EXPECT_EQ(seen[i]["names"].get<Lines>(), (Lines{"[Content_Types].xml", "_rels/.rels", "word/document.xml",
                                                     "word/_rels/document.xml.rels", "word/styles.xml",
                                                     "word/settings.xml"}));
  }
}

// Each body, with the WordprocessingML prefix "w" and with another one, reads as its lines.
void expect_lines(std::span<const std::pair<std::string, Lines>> cases) {
  test::TempDir dir;
  std::vector<std::pair<fs::path, test::ZipParts>> zips;
  for (std::size_t i = 0; i < cases.size(); ++i)
    for (const char* prefix : {"w", "ns0"})
      zips.emplace_back(dir / fmt::format("{}-{}.docx", i, prefix), test::docx_parts(cases[i].first, prefix));
  ASSERT_TRUE(test::write_zips(zips));
  for (std::size_t i = 0; i < zips.size(); ++i) {
    auto r = docx_text_lines(zips[i].first);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, cases[i / 2].second) << zips[i].first;
  }
}

TEST(DocxReader, ParagraphAndTableText) {
  const std::pair<std::string, Lines> cases[] = {
      {"<w:p><w:r><w:t>A</w:t><w:tab/></w:r><w:r><w:t>B</w:t><w:br w:type=\"page\"/><w:t>C</w:t></w:r></w:p>",
       {"A\tB\fC"}},
      {"<w:p><w:hyperlink w:history=\"1\"><w:r><w:t>link</w:t></w:r></w:hyperlink></w:p>", {"link"}},
      {"<w:p><w:r><w:t>kept</w:t></w:r><w:ins><w:r><w:t>inserted</w:t></w:r></w:ins>"
       "<w:del><w:r><w:delText>gone</w:delText></w:r></w:del><w:bookmarkStart/>"
       "<w:r><w:fldChar/><w:instrText>PAGE</w:instrText><w:sym/><w:drawing><w:t>no</w:t></w:drawing></w:r></w:p>",
       {"keptinserted"}},
      {"<w:p><w:r><w:t>a</w:t><w:br/><w:t>b</w:t><w:br w:type=\"column\"/><w:t>c</w:t><w:cr/><w:t>d</w:t></w:r></w:p>",
       {"a\nb\nc\nd"}},
      {"<w:p/><w:p><w:pPr><w:tabs><w:tab w:val=\"left\"/></w:tabs></w:pPr><w:r><w:t xml:space=\"preserve\">  two  "
       "</w:t></w:r></w:p><w:sdt><w:sdtContent><w:p><w:r><w:t>control</w:t></w:r></w:p></w:sdtContent></w:sdt>"
       "<w:sectPr/>",
       {"", "  two  ", "control"}},
      {"<w:p><w:r><w:t>before</w:t></w:r></w:p><w:tbl><w:tblPr/><w:tr><w:tc><w:p><w:r><w:t>A1</w:t></w:r></w:p></w:tc>"
       "<w:tc><w:p><w:r><w:t>B1</w:t></w:r></w:p></w:tc></w:tr><w:tr><w:tc><w:p><w:r><w:t>A2</w:t></w:r></w:p></w:tc>"
       "<w:tc><w:tcPr/><w:tbl><w:tr><w:tc><w:p><w:r><w:t>inner</w:t></w:r></w:p></w:tc></w:tr></w:tbl>"
       "<w:p><w:r><w:t>B2</w:t></w:r></w:p><w:p/></w:tc></w:tr></w:tbl><w:p><w:r><w:t>after</w:t></w:r></w:p>",
       {"before", "A1", "B1", "A2", "inner", "B2", "", "after"}},
      {"<w:p><w:r><w:t>&lt;x&gt; &amp; &#x416;&#1078;</w:t></w:r></w:p>", {"<x> & Жж"}},
  };
  expect_lines(cases);
}

// Word shows the content of content controls, custom XML, smart tags, simple fields and
// accepted insertions and moves, at block, row, cell and run level; deleted and moved-away
// text is not shown.
TEST(DocxReader, ReadsThroughTheWrappersWordShows) {
  const std::string sdt_pr = "<w:sdtPr><w:alias w:val=\"Title\"/><w:showingPlcHdr/></w:sdtPr><w:sdtEndPr/>";
  const std::pair<std::string, Lines> cases[] = {
      // A cover page made of block content controls only.
      {"<w:sdt>" + sdt_pr + "<w:sdtContent><w:p><w:r><w:t>Annual report</w:t></w:r></w:p>"
       "<w:sdt><w:sdtContent><w:p><w:r><w:t>2024</w:t></w:r></w:p></w:sdtContent></w:sdt></w:sdtContent></w:sdt>",
       {"Annual report", "2024"}},
      // Inline controls, a simple field and custom XML around runs.
      {"<w:p><w:r><w:t xml:space=\"preserve\">Dear </w:t></w:r><w:sdt>" + sdt_pr +
       "<w:sdtContent><w:r><w:t>Aziz</w:t></w:r></w:sdtContent></w:sdt><w:r><w:t>, page </w:t></w:r>"
       "<w:fldSimple w:instr=\" PAGE \"><w:r><w:t>3</w:t></w:r></w:fldSimple><w:customXml w:element=\"x\">"
       "<w:r><w:t>!</w:t></w:r></w:customXml></w:p>",
       {"Dear Aziz, page 3!"}},
      // Smart tags, nested, around Russian words.
      {"<w:p><w:smartTag w:uri=\"urn:schemas-microsoft-com:office:smarttags\" w:element=\"PersonName\">"
       "<w:smartTagPr><w:attr w:name=\"ProductID\" w:val=\"x\"/></w:smartTagPr><w:r><w:t>Иван </w:t></w:r>"
       "<w:smartTag w:element=\"City\"><w:r><w:t>Москва</w:t></w:r></w:smartTag></w:smartTag>"
       "<w:r><w:t>, улица</w:t></w:r></w:p>",
       {"Иван Москва, улица"}},
      // Tracked changes: insertions and moves in, deletions and moved-away text out, at
      // run and block level.
      {"<w:p><w:r><w:t xml:space=\"preserve\">The </w:t></w:r><w:del w:id=\"1\" w:author=\"A\"><w:r>"
       "<w:delText>old</w:delText></w:r></w:del><w:ins w:id=\"2\" w:author=\"A\"><w:r><w:t>new</w:t></w:r></w:ins>"
       "<w:moveFrom w:id=\"3\"><w:r><w:t>here</w:t></w:r></w:moveFrom><w:r><w:t xml:space=\"preserve\"> text"
       "</w:t></w:r><w:moveTo w:id=\"4\"><w:r><w:t xml:space=\"preserve\"> there</w:t></w:r></w:moveTo></w:p>"
       "<w:ins w:id=\"5\"><w:p><w:r><w:t>Inserted paragraph</w:t></w:r></w:p></w:ins>"
       "<w:del w:id=\"6\"><w:p><w:r><w:t>Deleted paragraph</w:t></w:r></w:p></w:del>",
       {"The new text there", "Inserted paragraph"}},
      // Rows and cells inside controls and custom XML; a control inside a cell.
      {"<w:tbl><w:sdt><w:sdtContent><w:tr><w:tc><w:p><w:r><w:t>A1</w:t></w:r></w:p></w:tc>"
       "<w:customXml><w:tc><w:p><w:r><w:t>B1</w:t></w:r></w:p></w:tc></w:customXml></w:tr></w:sdtContent></w:sdt>"
       "<w:tr><w:sdt><w:sdtContent><w:tc><w:sdt><w:sdtContent><w:p><w:r><w:t>A2</w:t></w:r></w:p></w:sdtContent>"
       "</w:sdt></w:tc></w:sdtContent></w:sdt></w:tr></w:tbl>",
       {"A1", "B1", "A2"}},
      // Only deleted text: nothing is shown, and that is the document's text.
      {"<w:p><w:del><w:r><w:delText>gone</w:delText></w:r></w:del></w:p>", {""}},
  };
  expect_lines(cases);
}

TEST(DocxReader, FootnotesThenEndnotesFollowTheBody) {
  test::TempDir dir;
  const std::string rel_type = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
  const auto notes = [](const std::string& kind, const std::string& prefix) {
    const std::string p = prefix + ":";
    return "<" + p + kind + "s xmlns:" + prefix + "=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">" +
           "<" + p + kind + " " + p + "type=\"separator\" " + p + "id=\"-1\"><" + p + "p><" + p + "r><" + p +
           "t>rule</" + p + "t></" + p + "r></" + p + "p></" + p + kind + ">" + "<" + p + kind + " " + p +
           "id=\"1\"><" + p + "sdt><" + p + "sdtContent><" + p + "p><" + p + "r><" + p + "t>" + kind + " one</" +
           p + "t></" + p + "r></" + p + "p></" + p + "sdtContent></" + p + "sdt></" + p + kind + "></" + p + kind +
           "s>";
  };
  ASSERT_TRUE(test::write_zip(
      dir / "notes.docx",
      {{"word/document.xml", test::word_document("<w:p><w:r><w:t>Body</w:t></w:r><w:r><w:footnoteReference "
                                                 "w:id=\"1\"/></w:r></w:p>")},
       {"word/_rels/document.xml.rels",
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"r1\" Type=\"" + rel_type + "endnotes\" Target=\"endnotes.xml\"/>"
        "<Relationship Id=\"r2\" Type=\"" + rel_type + "footnotes\" Target=\"/word/notes/foot.xml\"/>"
        "<Relationship Id=\"r3\" Type=\"" + rel_type + "footnotes\" Target=\"missing.xml\"/></Relationships>"},
       {"word/notes/foot.xml", notes("footnote", "w")},
       {"word/endnotes.xml", notes("endnote", "ns0")}}));
  auto r = docx_text_lines(dir / "notes.docx");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, (Lines{"Body", "footnote one", "endnote one"}));
}

// Text the reader does not walk to (here a text box) does not make an empty text file.
TEST(DocxReader, TextOfWhichNothingIsReadIsAFailure) {
  test::TempDir dir;
  ASSERT_TRUE(test::write_docx(dir / "box.docx",
                               "<w:p><w:r><w:drawing><w:txbxContent><w:p><w:r><w:t>In a box</w:t></w:r></w:p>"
                               "</w:txbxContent></w:drawing></w:r></w:p><w:p/>"));
  const ConvertContext ctx{std::nullopt, PdfEngine{}, nullptr};
  auto r = convert_file(ctx, dir / "box.docx", ConvertFormat::Txt, dir / "box.txt", JobContext::create(nullptr));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "conversion error: " + (dir / "box.docx").string() + ": word/document.xml: none of its text could be read");
  EXPECT_FALSE(fs::exists(dir / "box.txt"));
}

// An OLE compound file (512-byte sectors): header, one FAT sector, one directory sector
// with the root and the given stream names, one data sector.
std::string compound_file(const std::vector<std::u16string>& streams) {
  auto put32 = [](std::string& s, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
  };
  auto put16 = [](std::string& s, std::size_t at, std::uint16_t v) {
    s[at] = static_cast<char>(v);
    s[at + 1] = static_cast<char>(v >> 8);
  };
  constexpr std::uint32_t kFree = 0xFFFFFFFF, kEnd = 0xFFFFFFFE, kFatSector = 0xFFFFFFFD;
  std::string f(4 * 512, '\0');
  f.replace(0, 8, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1");
  put16(f, 0x18, 0x3E);
  put16(f, 0x1A, 3);
  put16(f, 0x1C, 0xFFFE);
  put16(f, 0x1E, 9);
  put16(f, 0x20, 6);
  put32(f, 0x2C, 1);  // FAT sectors
  put32(f, 0x30, 1);  // first directory sector
  put32(f, 0x38, 4096);
  put32(f, 0x3C, kEnd);
  put32(f, 0x44, kEnd);
  put32(f, 0x4C, 0);  // the FAT is sector 0
  for (std::size_t i = 1; i < 109; ++i) put32(f, 0x4C + 4 * i, kFree);
  const std::size_t fat = 512, dir = 1024;
  for (std::size_t i = 0; i < 128; ++i) put32(f, fat + 4 * i, kFree);
  put32(f, fat, kFatSector);
  put32(f, fat + 4, kEnd);
  put32(f, fat + 8, kEnd);
  auto entry = [&](std::size_t n, const std::u16string& name, std::uint8_t type, std::uint32_t child,
                   std::uint32_t right, std::uint32_t start, std::uint32_t size) {
    const std::size_t at = dir + 128 * n;
    for (std::size_t i = 0; i < name.size(); ++i) put16(f, at + 2 * i, name[i]);
    put16(f, at + 64, static_cast<std::uint16_t>(2 * (name.size() + 1)));
    f[at + 66] = static_cast<char>(type);
    f[at + 67] = 1;  // black
    put32(f, at + 68, kFree);
    put32(f, at + 72, right);
    put32(f, at + 76, child);
    put32(f, at + 116, start);
    put32(f, at + 120, size);
  };
  entry(0, u"Root Entry", 5, streams.empty() ? kFree : 1, kFree, kEnd, 0);
  for (std::size_t i = 0; i < streams.size() && i < 3; ++i)
    entry(i + 1, streams[i], 2, kFree, i + 1 < streams.size() ? static_cast<std::uint32_t>(i + 2) : kFree, 2, 16);
  for (std::size_t i = 0; i < 512; ++i) f[3 * 512 + i] = static_cast<char>(i * 37);  // stand-in for ciphertext
  return f;
}

TEST(DocxReader, DocumentSavedWithAPasswordIsNamedSo) {
  test::TempDir dir;
  test::write_bytes(dir / "secret.docx", compound_file({u"EncryptionInfo", u"EncryptedPackage", u"\x06" "DataSpaces"}));
  test::write_bytes(dir / "old.docx", compound_file({u"WordDocument", u"1Table"}));
  const ConvertContext ctx{std::nullopt, PdfEngine{}, nullptr};
  auto secret = convert_file(ctx, dir / "secret.docx", ConvertFormat::Txt, dir / "s.txt", JobContext::create(nullptr));
  ASSERT_FALSE(secret);
  EXPECT_TRUE(secret.error().is(CoreError::Kind::Conversion));
  EXPECT_EQ(secret.error().text(), (dir / "secret.docx").string() + " is password protected");
  auto old = docx_text_lines(dir / "old.docx");
  ASSERT_FALSE(old);
  EXPECT_EQ(old.error().text(), (dir / "old.docx").string() +
                                    ": an OLE compound file (a Word 97-2003 document), not a DOCX package");
  EXPECT_FALSE(fs::exists(dir / "s.txt"));
}

TEST(DocxReader, FollowsThePackageRelationshipToTheMainPart) {
  test::TempDir dir;
  const fs::path docx = dir / "in.docx";
  ASSERT_TRUE(test::write_zip(
      docx, {{"_rels/.rels",
              "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
              "<Relationship Id=\"a\" Type=\"http://x/officeDocument\" Target=\"http://elsewhere/\" TargetMode=\"External\"/>"
              "<Relationship Id=\"b\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
              "officeDocument\" Target=\"/doc/Main.xml\"/></Relationships>"},
             {"word/document.xml", test::word_document("<w:p><w:r><w:t>wrong</w:t></w:r></w:p>")},
             {"doc/main.xml", test::word_document("<w:p><w:r><w:t>right</w:t></w:r></w:p>")}}));
  auto r = docx_text_lines(docx);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, Lines{"right"});
}

TEST(DocxReader, WrittenThenReadKeepsPageBreaksAsFormFeeds) {
  test::TempDir dir;
  ASSERT_TRUE(write_text_output({"line 1\nline 2", "Ўзбек\ttab", ""}, ConvertFormat::Docx, dir / "a.docx"));
  auto lines = docx_text_lines(dir / "a.docx");
  ASSERT_TRUE(lines) << lines.error();
  EXPECT_EQ(*lines, (Lines{"line 1", "line 2", "\f", "Ўзбек\ttab", "\f"}));

  const ConvertContext ctx{std::nullopt, PdfEngine{}, nullptr};
  auto r = convert_file(ctx, dir / "a.docx", ConvertFormat::Txt, dir / "a.txt", JobContext::create(nullptr));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(test::read_bytes(dir / "a.txt"), "line 1\nline 2\n\f\nЎзбек\ttab\n\f");
}

TEST(DocxReader, DamagedOrHostilePackagesAreConversionErrors) {
  test::TempDir dir;
  const auto conversion = [&](const fs::path& p, const std::string& reason_part) {
    auto r = docx_text_lines(p);
    ASSERT_FALSE(r) << p;
    EXPECT_TRUE(r.error().is(CoreError::Kind::Conversion)) << r.error();
    EXPECT_EQ(r.error().text().rfind(p.string() + ": ", 0), 0u) << r.error();
    EXPECT_NE(r.error().text().find(reason_part), std::string::npos) << r.error();
  };
  std::string deep;
  for (int i = 0; i < 200'000; ++i) deep += "<w:hyperlink>";
  for (int i = 0; i < 200'000; ++i) deep += "</w:hyperlink>";
  std::string many;
  for (int i = 0; i < 10'000'000; ++i) many += "<w:p/>";
  ASSERT_TRUE(test::write_zips({
      {dir / "t.docx", test::docx_parts("<w:p/>")},
      {dir / "nodoc.docx", {{"other.xml", "<a/>"}}},
      {dir / "bad.docx", {{"word/document.xml", "<w:document><w:body><w:p></w:body>"}}},
      {dir / "html.docx", {{"word/document.xml", "<html><body/></html>"}}},
      {dir / "rels.docx", {{"_rels/.rels", "<Relationships"}}},
      {dir / "deep.docx", test::docx_parts("<w:p>" + deep + "</w:p>")},
      // 65 MiB of white space inflates past the part limit (the archive itself is small).
      {dir / "bomb.docx", test::docx_parts(std::string(65u << 20, ' '))},
      // Within the part limit, but millions of tiny elements would need gigabytes as a tree.
      {dir / "many.docx", test::docx_parts(many)},
      // Half as many parse within the budget; their lines count against what is left.
      {dir / "lines.docx", test::docx_parts(many.substr(0, many.size() / 2))},
  }));
  test::write_bytes(dir / "text.docx", "just text");
  conversion(dir / "text.docx", "Not a zip archive");
  const std::string whole = test::read_bytes(dir / "t.docx");
  test::write_bytes(dir / "t.docx", whole.substr(0, whole.size() / 2));
  conversion(dir / "t.docx", "");
  conversion(dir / "nodoc.docx", "no document part word/document.xml");
  conversion(dir / "bad.docx", "word/document.xml: invalid XML");
  conversion(dir / "html.docx", "not a WordprocessingML document");
  conversion(dir / "rels.docx", "_rels/.rels: invalid XML");
  conversion(dir / "deep.docx", "XML nested deeper than 256 levels");
  EXPECT_LT(fs::file_size(dir / "bomb.docx"), 1u << 20);
  conversion(dir / "bomb.docx", "word/document.xml is larger than 64 MiB");
  conversion(dir / "many.docx", "XML part needs too much memory");
  conversion(dir / "lines.docx", "word/document.xml: the text needs too much memory");

  for (const fs::path& p : {dir / "missing.docx", dir.path()}) {
    auto r = docx_text_lines(p);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(CoreError::Kind::Io)) << r.error();
  }
  ASSERT_EQ(::mkfifo((dir / "fifo.docx").c_str(), 0600), 0);
  auto fifo = docx_text_lines(dir / "fifo.docx");
  ASSERT_FALSE(fifo);
  EXPECT_TRUE(fifo.error().is(CoreError::Kind::Io));
}

}  // namespace
}  // namespace velmar
