#include "core/convert/docx.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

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

TEST(DocxReader, ParagraphAndTableText) {
  test::TempDir dir;
  const std::pair<std::string, Lines> cases[] = {
      {"<w:p><w:r><w:t>A</w:t><w:tab/></w:r><w:r><w:t>B</w:t><w:br w:type=\"page\"/><w:t>C</w:t></w:r></w:p>",
       {"A\tB\fC"}},
      {"<w:p><w:hyperlink w:history=\"1\"><w:r><w:t>link</w:t></w:r></w:hyperlink></w:p>", {"link"}},
      {"<w:p><w:r><w:t>kept</w:t></w:r><w:ins><w:r><w:t>inserted</w:t></w:r></w:ins>"
       "<w:del><w:r><w:delText>gone</w:delText></w:r></w:del><w:bookmarkStart/>"
       "<w:r><w:fldChar/><w:instrText>PAGE</w:instrText><w:sym/><w:drawing><w:t>no</w:t></w:drawing></w:r></w:p>",
       {"kept"}},
      {"<w:p><w:r><w:t>a</w:t><w:br/><w:t>b</w:t><w:br w:type=\"column\"/><w:t>c</w:t><w:cr/><w:t>d</w:t></w:r></w:p>",
       {"a\nb\nc\nd"}},
      {"<w:p/><w:p><w:pPr><w:tabs><w:tab w:val=\"left\"/></w:tabs></w:pPr><w:r><w:t xml:space=\"preserve\">  two  "
       "</w:t></w:r></w:p><w:sdt><w:sdtContent><w:p><w:r><w:t>control</w:t></w:r></w:p></w:sdtContent></w:sdt>"
       "<w:sectPr/>",
       {"", "  two  "}},
      {"<w:p><w:r><w:t>before</w:t></w:r></w:p><w:tbl><w:tblPr/><w:tr><w:tc><w:p><w:r><w:t>A1</w:t></w:r></w:p></w:tc>"
       "<w:tc><w:p><w:r><w:t>B1</w:t></w:r></w:p></w:tc></w:tr><w:tr><w:tc><w:p><w:r><w:t>A2</w:t></w:r></w:p></w:tc>"
       "<w:tc><w:tcPr/><w:tbl><w:tr><w:tc><w:p><w:r><w:t>inner</w:t></w:r></w:p></w:tc></w:tr></w:tbl>"
       "<w:p><w:r><w:t>B2</w:t></w:r></w:p><w:p/></w:tc></w:tr></w:tbl><w:p><w:r><w:t>after</w:t></w:r></w:p>",
       {"before", "A1", "B1", "A2", "inner", "B2", "", "after"}},
      {"<w:p><w:r><w:t>&lt;x&gt; &amp; &#x416;&#1078;</w:t></w:r></w:p>", {"<x> & Жж"}},
  };
  std::vector<std::pair<fs::path, test::ZipParts>> zips;
  for (std::size_t i = 0; i < std::size(cases); ++i)
    for (const char* prefix : {"w", "ns0"})
      zips.emplace_back(dir / fmt::format("{}-{}.docx", i, prefix), test::docx_parts(cases[i].first, prefix));
  ASSERT_TRUE(test::write_zips(zips));
  for (std::size_t i = 0; i < zips.size(); ++i) {
    auto r = docx_text_lines(zips[i].first);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, cases[i / 2].second) << zips[i].first;
  }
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
