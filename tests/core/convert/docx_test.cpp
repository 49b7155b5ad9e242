/*
 * Checks plain-text input and output, the DOCX writer and the DOCX reader by building small files
 * in a temporary folder and comparing what comes back. Reader tests turn WordprocessingML strings
 * into zip packages and pass them to docx_text_lines, which gives one entry for a paragraph, with
 * its tabs and breaks kept inside the entry. Writer tests go the other way through
 * write_text_output and have inspect_docx look into the package. Tests that go through
 * convert_file also pin error kinds, exact messages and the absence of an output file after a
 * refusal. Two reads of very large input run in a child process so that their peak memory can be
 * measured.
 */
#include "core/convert/docx.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <span>
#include <tuple>

#include "core/convert/convert.hpp"
#include "core/convert/docx_numbering.hpp"
#include "core/convert/html_text.hpp"
#include "tests/core/convert/compound_file_fixture.hpp"
#include "tests/core/convert/docx_fixtures.hpp"
#include "tests/core/convert/office_stand_in.hpp"
#include "tests/support/child.hpp"

namespace velmar {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// Form feeds stand between texts, not after them, so three texts give two: {"a", "", "c"} becomes
// "a\f\fc", the empty middle page leaving two side by side. Newlines inside a text, also a final
// one, pass through unchanged.
TEST(TextOutput, PlainTextJoinsPagesWithFormFeeds) {
  test::TempDir dir;
  const std::pair<Lines, std::string> cases[] = {
      {{"a", "", "c"}, "a\f\fc"}, {{}, ""}, {{"one\npage\n"}, "one\npage\n"}, {{"x", "y"}, "x\fy"}};
  for (const auto& [texts, expected] : cases) {
    for (ConvertFormat f : {ConvertFormat::Txt, ConvertFormat::Pdf}) {  // any target but Docx is text
      // The same out.txt is written again for each case, so a shorter result must replace a longer
      // one entirely: the 4 bytes of the first case are followed by an empty file, and the 9 bytes
      // of the third by 3.
      auto r = write_text_output(texts, f, dir / "out.txt");
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(test::read_bytes(dir / "out.txt"), expected);
    }
  }
  for (ConvertFormat f : {ConvertFormat::Txt, ConvertFormat::Docx}) {
    // The parent folder does not exist. The writer has to report that as an Io error carrying the
    // output path, for the text and the DOCX branch alike, and not create the folder.
    auto r = write_text_output({"a"}, f, dir / "missing" / "out");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(CoreError::Kind::Io));
    EXPECT_EQ(r.error().path(), dir / "missing" / "out");
  }
  // One entry, out.txt, is left in the folder. A temporary file left behind by a write, or a
  // "missing" folder made by a failed one, would raise the count.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(TextInput, PlainTextAndMarkdownReadAsUtf8) {
  test::TempDir dir;
  // A byte order mark (EF BB BF) is dropped at the very start only; the same three bytes at the
  // end of the last case stay. A byte that is not valid UTF-8 becomes U+FFFD (EF BF BD), so the
  // text handed on is always valid UTF-8 in these cases, and an empty file is an empty text, not
  // an error.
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
  // Texts on the left, expected paragraphs on the right, where "\f" is a page break between two
  // texts. A form feed inside a text merely ends a line: "a\fb\n\fc" gives a, b, c without an
  // empty paragraph for "\n\f". An empty text adds no paragraph, so its two breaks touch, while
  // the text "\n" gives one empty paragraph. CRLF is one line end, but a lone carriage return
  // stays in its line. Characters XML 1.0 forbids are dropped, and a bad byte becomes U+FFFD.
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
    // The name comes from the count before the push, so case i is written to i.docx and files[i]
    // stays in step with cases[i] for the comparison below.
    files.push_back(dir / fmt::format("{}.docx", files.size()));
    auto r = write_text_output(texts, ConvertFormat::Docx, files.back());
    ASSERT_TRUE(r) << r.error();
  }
  // All packages are inspected in one call, with one result per file in the order given; a null
  // result marks a file that could not be opened as a package.
  const auto seen = test::inspect_docx(files);
  ASSERT_EQ(seen.size(), files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    ASSERT_FALSE(seen[i].is_null()) << "not a valid package: " << i;
    EXPECT_EQ(seen[i]["paragraphs"].get<Lines>(), cases[i].second);
    // The order of the parts is pinned as well as their names, with the content types first, so a
    // change to how the writer adds parts shows up here.
    EXPECT_EQ(seen[i]["names"].get<Lines>(), (Lines{"[Content_Types].xml", "_rels/.rels", "word/document.xml",
                                                     "word/_rels/document.xml.rels", "word/styles.xml",
                                                     "word/settings.xml"}));
  }
}

// Arabic and Hebrew paragraphs are written right to left (w:bidi, from the first strong
// letter), each right-to-left run marked w:rtl, so a word processor lays them out so.
TEST(DocxWriter, RightToLeftParagraphsAndRuns) {
  using Runs = std::vector<std::pair<std::string, bool>>;
  // Neutral characters and digits decide most of these cases. In the second, the space after the
  // Arabic word goes with it, "Word 2024" is one left-to-right run including its digits, and the
  // final "!" takes the paragraph's direction and so is right to left. A line with digits and
  // punctuation but no letter, such as "(12) ...", counts as left to right.
  const struct {
    std::string line;
    bool bidi;
    // Run texts with their right-to-left flag. Put together they must give back the line exactly,
    // since the read at the end of the test compares against the whole line.
    Runs runs;
  } cases[] = {
      {"שלום עולם", true, {{"שלום עולם", true}}},
      {"مرحبا Word 2024!", true, {{"مرحبا ", true}, {"Word 2024", false}, {"!", true}}},
      {"2024 שנה", true, {{"2024", false}, {" שנה", true}}},
      // The letters inside an isolate do not decide the paragraph's direction.
      {"\u2068John\u2069 שלום עולם", true, {{"\u2068", true}, {"John", false}, {"\u2069 שלום עולם", true}}},
      {"Hello مرحبا", false, {{"Hello ", false}, {"مرحبا", true}}},
      {"Ўзбекча 2024", false, {{"Ўзбекча 2024", false}}},
      {"\U0001D400 א", false, {{"\U0001D400 ", false}, {"א", true}}},  // a letter outside the BMP first
      {"(12) ...", false, {{"(12) ...", false}}},
      {"", false, {{"", false}}},
  };
  std::string text;
  // The lines go in as one text, so no page breaks come between them. Each gets its own newline,
  // which is what makes the empty last line a paragraph of its own and keeps paragraph i in step
  // with cases[i].
  for (const auto& c : cases) text += c.line + "\n";
  test::TempDir dir;
  ASSERT_TRUE(write_text_output({text}, ConvertFormat::Docx, dir / "rtl.docx"));
  const auto seen = test::inspect_docx({dir / "rtl.docx"});
  ASSERT_FALSE(seen[0].is_null());
  // Must hold before the loop, which indexes the result by case; a dropped or extra paragraph
  // would otherwise compare wrong pairs or run past the end.
  ASSERT_EQ(seen[0]["bidi"].size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].line);
    EXPECT_EQ(seen[0]["bidi"][i].get<bool>(), cases[i].bidi);
    EXPECT_EQ(seen[0]["runs"][i].get<Runs>(), cases[i].runs);
  }
  // The runs read back as the lines they were made of.
  Lines lines;
  for (const auto& c : cases) lines.push_back(c.line);
  EXPECT_EQ(docx_text_lines(dir / "rtl.docx"), lines);
}

// Each body, with the WordprocessingML prefix "w" and with another one, reads as its lines.
void expect_lines(std::span<const std::pair<std::string, Lines>> cases) {
  test::TempDir dir;
  std::vector<std::pair<fs::path, test::ZipParts>> zips;
  // Each case is written twice, so zips 0 and 1 belong to case 0, zips 2 and 3 to case 1, and so
  // on. The second prefix makes sure that elements are recognised by namespace and not by the
  // letters "w:".
  for (std::size_t i = 0; i < cases.size(); ++i)
    for (const char* prefix : {"w", "ns0"})
      zips.emplace_back(dir / fmt::format("{}-{}.docx", i, prefix), test::docx_parts(cases[i].first, prefix));
  ASSERT_TRUE(test::write_zips(zips));
  for (std::size_t i = 0; i < zips.size(); ++i) {
    auto r = docx_text_lines(zips[i].first);
    ASSERT_TRUE(r) << r.error();
    // Halving the index undoes the pairing above: zips 4 and 5 both give case 2. Adding a prefix
    // to the list means changing this divisor too.
    EXPECT_EQ(*r, cases[i / 2].second) << zips[i].first;
  }
}

TEST(DocxReader, ParagraphAndTableText) {
  // Breaks stay inside the entry of their paragraph: a page break is "\f", while line breaks,
  // column breaks and w:cr are "\n". A w:tab counts as text in a run but not among the tab stops
  // of w:pPr. Table cells come in reading order, a nested table in its place, and an empty
  // paragraph is kept as "". Field instructions, deleted text and text directly in a drawing are
  // left out. Character references work in hex and decimal: x416 is Ж and 1078 is ж.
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
  // Properties of a content control. They hold no text of their own, and the placeholder mark must
  // not make the reader hide the control's content, so the cases that use this still expect the
  // content.
  const std::string sdt_pr = "<w:sdtPr><w:alias w:val=\"Title\"/><w:showingPlcHdr/></w:sdtPr><w:sdtEndPr/>";
  // Skipping has to go by the enclosing element and not by the text element. Deleted runs usually
  // hold w:delText, but the moved-away "here" and the "Deleted paragraph" stand in ordinary w:t,
  // so they disappear only if w:moveFrom and w:del are skipped whole. Wrappers, on the other hand,
  // must be walked through at whatever level they occur, and nested ones too, or their text would
  // be lost without an error.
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
      // Right-to-left and bidi-override runs.
      {"<w:p><w:dir w:val=\"rtl\"><w:r><w:t>שלום</w:t></w:r><w:bdo w:val=\"ltr\"><w:r><w:t xml:space=\"preserve\"> "
       "abc</w:t></w:r></w:bdo></w:dir><w:r><w:t>.</w:t></w:r></w:p>",
       {"שלום abc."}},
      // Phonetic guides: the base text Word shows, not the guide above it.
      {"<w:p><w:r><w:ruby><w:rubyPr><w:rubyAlign w:val=\"distributeSpace\"/></w:rubyPr><w:rt><w:r><w:t>とうきょう"
       "</w:t></w:r></w:rt><w:rubyBase><w:r><w:t>東京</w:t></w:r></w:rubyBase></w:ruby></w:r><w:r><w:t>へ</w:t></w:r></w:p>",
       {"東京へ"}},
      // Alternate content in a run, around runs and around blocks: the choice, never the
      // fallback.
      {"<w:p><w:r><mc:AlternateContent><mc:Choice Requires=\"w14\"><w:t>new</w:t></mc:Choice><mc:Fallback><w:t>old"
       "</w:t></mc:Fallback></mc:AlternateContent></w:r><mc:AlternateContent><mc:Choice Requires=\"w14\"><w:r><w:t>"
       " run</w:t></w:r></mc:Choice><mc:Fallback><w:r><w:t>x</w:t></w:r></mc:Fallback></mc:AlternateContent></w:p>"
       "<mc:AlternateContent><mc:Choice Requires=\"w14\"><w:p><w:r><w:t>block</w:t></w:r></w:p></mc:Choice>"
       "<mc:Fallback><w:p><w:r><w:t>fallback</w:t></w:r></w:p></mc:Fallback></mc:AlternateContent>",
       {"new run", "block"}},
  };
  expect_lines(cases);
}

// A DrawingML text box (wps:txbx) and its VML copy (v:textbox), as Word writes them.
std::string text_box(const std::string& content, const std::string& fallback_content) {
  // The two contents are passed separately so that a case can tell which copy was read: different
  // words in the fallback would show up in the result if the reader took it, or took both.
  return "<mc:AlternateContent><mc:Choice Requires=\"wps\"><w:drawing><wp:anchor><a:graphic><a:graphicData>"
         "<wps:wsp><wps:txbx><w:txbxContent>" + content + "</w:txbxContent></wps:txbx></wps:wsp></a:graphicData>"
         "</a:graphic></wp:anchor></w:drawing></mc:Choice><mc:Fallback><w:pict><v:shape><v:textbox><w:txbxContent>" +
         fallback_content + "</w:txbxContent></v:textbox></v:shape></w:pict></mc:Fallback></mc:AlternateContent>";
}

// The text goes into the XML as it is, so a caller has to escape markup characters itself. There
// is no xml:space attribute, so texts with leading or trailing spaces need their own run.
std::string paragraph(const std::string& text) { return "<w:p><w:r><w:t>" + text + "</w:t></w:r></w:p>"; }

// Each text box is read once, after the paragraph that anchors it: the choice's DrawingML
// box, a VML box only in a run without a DrawingML one, boxes in cells and in boxes' own
// paragraphs where they are anchored; deleted boxes are not read.
TEST(DocxReader, TextBoxesFollowTheParagraphThatAnchorsThem) {
  // An old-style box with no DrawingML twin. Read alone it must give "legacy"; placed in one run
  // beside a DrawingML box it must give nothing.
  const std::string vml_only = "<w:pict><v:shape><v:textbox><w:txbxContent>" + paragraph("legacy") +
                               "</w:txbxContent></v:textbox></v:shape></w:pict>";
  // The paragraph's line is finished before its boxes are read, even if the anchor stands in the
  // middle: "Anchor" and " text" make one line and "chosen" comes after it. The anchoring
  // paragraph keeps its own entry even when it has no text, which is where the leading "" comes
  // from. Boxes within boxes follow the same rule, so "inner" precedes "innermost".
  const std::pair<std::string, Lines> cases[] = {
      {"<w:p><w:r><w:t>Anchor</w:t></w:r><w:r>" + text_box(paragraph("chosen"), paragraph("fallback")) +
           "</w:r><w:r><w:t xml:space=\"preserve\"> text</w:t></w:r></w:p>" + paragraph("Next"),
       {"Anchor text", "chosen", "Next"}},
      // Only boxes: a document of text boxes is read, not refused.
      {"<w:p><w:r>" + text_box(paragraph("one") + paragraph("two"), paragraph("x")) + "</w:r><w:r>" +
           text_box(paragraph("three"), paragraph("y")) + "</w:r></w:p>",
       {"", "one", "two", "three"}},
      // A VML box of its own; the same run holding both kinds gives the DrawingML one.
      {"<w:p><w:r>" + vml_only + "</w:r><w:r><w:drawing><wps:txbx><w:txbxContent>" + paragraph("modern") +
           "</w:txbxContent></wps:txbx></w:drawing>" + vml_only + "</w:r></w:p>",
       {"", "legacy", "modern"}},
      // A box in a cell, a table in a box, and a box anchored in a box's paragraph.
      {"<w:tbl><w:tr><w:tc><w:p><w:r><w:t>cell</w:t></w:r><w:r>" +
           text_box("<w:tbl><w:tr><w:tc>" + paragraph("boxed cell") + "</w:tc></w:tr></w:tbl><w:p><w:r><w:t>inner"
                    "</w:t></w:r><w:r>" + text_box(paragraph("innermost"), "") + "</w:r></w:p>",
                    "") +
           "</w:r></w:p></w:tc></w:tr></w:tbl>",
       {"cell", "boxed cell", "inner", "innermost"}},
      // A deleted or moved-away box is gone with its run.
      {"<w:p><w:r><w:t>kept</w:t></w:r><w:del><w:r>" + text_box(paragraph("deleted"), "") +
           "</w:r></w:del><w:moveFrom><w:r>" + text_box(paragraph("moved"), "") + "</w:r></w:moveFrom></w:p>",
       {"kept"}},
  };
  expect_lines(cases);
}

// The order of the output does not depend on the order of the relationships: endnotes are listed
// first, yet the footnote comes first. The endnote part uses another prefix, the footnote target
// is an absolute path in a folder of its own, and a second footnotes relationship to a part that
// is not in the package must not fail the read.
TEST(DocxReader, FootnotesThenEndnotesFollowTheBody) {
  test::TempDir dir;
  const std::string rel_type = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
  // Builds a notes part of the given kind and prefix with two notes: a separator whose text "rule"
  // must never be shown, and note 1, whose paragraph sits inside a content control so that notes
  // are known to be walked like the body.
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
  // The footnote has no mark of its own, so "[1] " is put before its text to match the reference
  // in the body. Nothing refers to the endnote, so it gets no number and stands as plain text.
  EXPECT_EQ(*r, (Lines{"Body[1]", "[1] footnote one", "endnote one"}));
}

// Takes tuples of id, last part of the relationship type, and target. The Transitional type prefix
// is added here, so a Strict package has to write its relationships by hand. Values are not
// escaped.
std::string relationships(const std::vector<std::tuple<std::string, std::string, std::string>>& rels) {
  std::string xml = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  for (const auto& [id, type, target] : rels)
    xml += "<Relationship Id=\"" + id + "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/" +
           type + "\" Target=\"" + target + "\"/>";
  return xml + "</Relationships>";
}

// However the footnotes part's target is written, it names word/footnotes.xml.
TEST(DocxReader, NotesTargetsResolveFromTheMainPartsFolder) {
  test::TempDir dir;
  // The body never refers to this note, so the expected line is "note" without a number; what is
  // tested is merely whether the part is found.
  const std::string notes = "<w:footnotes xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
                            "<w:footnote w:id=\"1\">" + paragraph("note") + "</w:footnote></w:footnotes>";
  // Relative targets start from word/, the folder of the main part. In
  // "../../word/./footnotes.xml" the first ".." reaches the package root, the second has nothing
  // left to climb and is ignored, and "." is skipped. Doubled slashes count as one.
  const std::string targets[] = {"footnotes.xml", "/word/footnotes.xml", "../word/footnotes.xml", "./footnotes.xml",
                                 "../../word/./footnotes.xml", "/word//footnotes.xml"};
  std::vector<std::pair<fs::path, test::ZipParts>> zips;
  // The file name is taken from the size before the push, so zips[i] was made from targets[i],
  // which the failure message below relies on.
  for (const std::string& target : targets)
    zips.push_back({dir / fmt::format("{}.docx", zips.size()),
                    {{"word/document.xml", test::word_document(paragraph("body"))},
                     {"word/_rels/document.xml.rels", relationships({{"r1", "footnotes", target}})},
                     {"word/footnotes.xml", notes}}});
  ASSERT_TRUE(test::write_zips(zips));
  for (std::size_t i = 0; i < zips.size(); ++i) {
    auto r = docx_text_lines(zips[i].first);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, (Lines{"body", "note"})) << targets[i];
  }
}

// Notes are numbered in the order the text refers to them, footnotes and endnotes in one
// sequence: "[n]" at the reference and at the note's own mark (before the text of a note
// that has none); a custom mark is written as it stands, and notes nothing refers to
// come last, in their parts' order.
TEST(DocxReader, NoteMarksNumberTheNotesInTheOrderTheyAreReferredTo) {
  test::TempDir dir;
  const std::string ns = " xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";
  // Deliberately left open: the string ends inside a w:t, after the space that follows the mark.
  // Whoever appends text must also close w:t and w:r.
  const std::string own_mark = "<w:r><w:footnoteRef/></w:r><w:r><w:t xml:space=\"preserve\"> ";
  // Ids are out of step with the order of reference, so a reader numbering by id would fail: note
  // 2 is referred to first and note 1 later. The two separator notes have to be skipped, the
  // custom-mark note takes no number, and note 4 is referred to only from a deleted run, which
  // does not count as a reference.
  const std::string footnotes =
      "<w:footnotes" + ns + "><w:footnote w:type=\"separator\" w:id=\"-1\"><w:p><w:r><w:separator/></w:r></w:p>"
      "</w:footnote><w:footnote w:type=\"continuationSeparator\" w:id=\"0\"><w:p><w:r><w:continuationSeparator/>"
      "</w:r></w:p></w:footnote><w:footnote w:id=\"1\"><w:p>" + own_mark + "In a cell</w:t></w:r></w:p></w:footnote>"
      "<w:footnote w:id=\"2\"><w:p>" + own_mark + "First note</w:t></w:r></w:p>" + paragraph("second paragraph") +
      "</w:footnote><w:footnote w:id=\"3\"><w:p><w:r><w:t>* Custom mark</w:t></w:r></w:p></w:footnote>"
      "<w:footnote w:id=\"4\">" + paragraph("Never referred to") + "</w:footnote></w:footnotes>";
  // This note has no mark element, so the reader has to put "[i] " before its text itself. Its id
  // is the same as a footnote's, so notes must be looked up by kind as well as id.
  const std::string endnotes = "<w:endnotes" + ns + "><w:endnote w:id=\"1\">" + paragraph("End note") +
                               "</w:endnote></w:endnotes>";
  // Trace of the body: the reference to footnote 2 gives [1], the endnote gives [i], the deleted
  // reference is passed over, the one in the table cell gives [2], and the custom one shows its
  // "*" and uses up no number. The notes then follow in that same order of first reference,
  // footnotes and endnotes mixed, with the note nothing refers to at the end.
  ASSERT_TRUE(test::write_zip(
      dir / "notes.docx",
      {{"word/document.xml",
        test::word_document(
            "<w:p><w:r><w:t>Body</w:t></w:r><w:r><w:footnoteReference w:id=\"2\"/></w:r><w:r><w:t xml:space=\"preserve\">"
            " then</w:t></w:r><w:r><w:endnoteReference w:id=\"1\"/></w:r><w:del><w:r><w:footnoteReference "
            "w:id=\"4\"/></w:r></w:del></w:p><w:tbl><w:tr><w:tc><w:p><w:r><w:t>cell</w:t></w:r><w:r>"
            "<w:footnoteReference w:id=\"1\"/></w:r></w:p></w:tc></w:tr></w:tbl><w:p><w:r><w:t>custom</w:t></w:r>"
            "<w:r><w:footnoteReference w:customMarkFollows=\"1\" w:id=\"3\"/><w:t>*</w:t></w:r></w:p>")},
       {"word/_rels/document.xml.rels",
        relationships({{"r1", "endnotes", "endnotes.xml"}, {"r2", "footnotes", "footnotes.xml"}})},
       {"word/footnotes.xml", footnotes},
       {"word/endnotes.xml", endnotes}}));
  auto r = docx_text_lines(dir / "notes.docx");
  ASSERT_TRUE(r) << r.error();
  // Endnotes are numbered apart from footnotes, in lower-case roman numerals.
  EXPECT_EQ(*r, (Lines{"Body[1] then[i]", "cell[2]", "custom*", "[1] First note", "second paragraph", "[i] End note",
                       "[2] In a cell", "* Custom mark", "Never referred to"}));
}

// Characters Word draws from markup: non-breaking hyphens, symbols of the Symbol and
// Wingdings fonts, equations; a soft hyphen shows nothing within a line.
TEST(DocxReader, RunCharactersAsThePageShowsThem) {
  // The code is passed as a string and not a number so that unreadable ones, "zz" and an empty
  // one, can be tried too.
  const auto sym = [](const std::string& font, const std::string& code) {
    return "<w:sym w:font=\"" + font + "\" w:char=\"" + code + "\"/>";
  };
  // Hyphens that may not break become U+2011 rather than a plain "-". A symbol code is looked up
  // by font: F073 in Symbol gives σ, and the plain code 62 in "SYMBOL" gives β. Webdings is not
  // translated, so F061 stays as U+F061. Two equations of one display share one entry, split by
  // "\n", while an equation at block level gets an entry of its own.
  const std::pair<std::string, Lines> cases[] = {
      {"<w:p><w:r><w:t>Figure 3</w:t><w:noBreakHyphen/><w:t>1, ITU</w:t><w:noBreakHyphen/><w:t>T, soft</w:t>"
       "<w:softHyphen/><w:t>ware</w:t></w:r></w:p>",
       {"Figure 3\u20111, ITU\u2011T, software"}},
      // Codes as Word writes them (moved to U+F0xx) or plain, font names in any case; another
      // font's character as it stands; a sym without a readable code shows nothing.
      {"<w:p><w:r><w:t xml:space=\"preserve\">x </w:t>" + sym("Symbol", "F0B9") +
           "<w:t xml:space=\"preserve\"> 0, </w:t>" + sym("Symbol", "F073") + sym("SYMBOL", "62") +
           sym("Wingdings", "F0FC") + sym("Wingdings", "F04A") + sym("Times New Roman", "2013") +
           sym("Webdings", "F061") + sym("Symbol", "zz") + sym("Symbol", "") + "</w:r></w:p>",
       {"x ≠ 0, σβ✔☺–\uF061"}},
      // An equation in a paragraph, a display of two (one a line), one at block level; deleted
      // math is not shown.
      {"<w:p><w:r><w:t xml:space=\"preserve\">where </w:t></w:r><m:oMath><m:r><m:t>x</m:t></m:r><m:r><m:t>≠0</m:t>"
       "</m:r></m:oMath><w:r><w:t>.</w:t></w:r></w:p><w:p><m:oMathPara><m:oMath><m:r><m:t>a=b</m:t></m:r></m:oMath>"
       "<m:oMath><m:r><m:rPr><m:sty m:val=\"p\"/></m:rPr><m:t>y&gt;1</m:t></m:r><w:del><m:r><m:t>gone</m:t></m:r>"
       "</w:del></m:oMath></m:oMathPara></w:p><m:oMathPara><m:oMath><m:r><m:t>E=mc²</m:t></m:r></m:oMath></m:oMathPara>",
       {"where x≠0.", "a=b\ny>1", "E=mc²"}},
  };
  expect_lines(cases);
}

// The labels of numbered and bulleted paragraphs, as a text export prints them: levels
// counted per list, restarted below a higher level, by a start override of an instance,
// taken from a paragraph's style or through a numbering style; a label's size bounded.
TEST(DocxReader, ListLabelsAreWrittenBeforeTheirParagraphs) {
  test::TempDir dir;
  const std::string ns = " xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";
  // A level that names no start counts from 0; these start at 1 unless told otherwise.
  const auto lvl = [](int i, const std::string& format, const std::string& text, const std::string& more = "",
                      bool start = true) {
    // The default start of 1 is added only if the extra markup does not name one, since two
    // w:start elements in a level would leave it unclear which counts. Passing false for start
    // leaves the element out altogether.
    return fmt::format("<w:lvl w:ilvl=\"{}\">{}<w:numFmt w:val=\"{}\"/><w:lvlText w:val=\"{}\"/>{}</w:lvl>", i,
                       start && more.find("w:start") == std::string::npos ? "<w:start w:val=\"1\"/>" : "", format,
                       text, more);
  };
  const auto font = [](const std::string& name) {
    return "<w:rPr><w:rFonts w:ascii=\"" + name + "\" w:hAnsi=\"" + name + "\"/></w:rPr>";
  };
  const auto abstract = [](int id, const std::string& content) {
    return fmt::format("<w:abstractNum w:abstractNumId=\"{}\">{}</w:abstractNum>", id, content);
  };
  // A list instance. Several instances may point at one abstract list, and the extra markup is
  // where an instance puts its level overrides.
  const auto num = [](int id, int abstract_id, const std::string& more = "") {
    return fmt::format("<w:num w:numId=\"{}\"><w:abstractNumId w:val=\"{}\"/>{}</w:num>", id, abstract_id, more);
  };
  // Level indexes count from 0 but the numbers in a level text from 1, so "%2" is the count of
  // level 1. Instances 1, 4 and 5 share abstract list 0, and 4 adds a start override. Instance 8
  // uses abstract list 4, which has no levels: its link names the style OutlineList, that style
  // names instance 7, and 7 uses abstract list 5, where the level "§%1" is finally found.
  const std::string numbering =
      "<w:numbering" + ns + ">" +
      abstract(0, lvl(0, "decimal", "Article %1.") + lvl(1, "lowerRoman", "(%2)")) +
      abstract(1, lvl(0, "bullet", "\uF0B7", font("Symbol")) + lvl(1, "bullet", "\uF0A7", font("Wingdings")) +
                      lvl(2, "bullet", "o", font("Courier New")) + lvl(3, "bullet", "\uF095", font("starbats")) +
                      lvl(4, "bullet", "(%5)")) +
      abstract(2, lvl(0, "decimal", "Статья %1.", "<w:suff w:val=\"space\"/>")) +
      abstract(3, lvl(0, "upperRoman", "%1.", "<w:start w:val=\"4\"/>") +
                      lvl(1, "upperLetter", "%2)", "<w:start w:val=\"27\"/><w:suff w:val=\"nothing\"/>") +
                      lvl(2, "decimal", "%1.%2.%3", "<w:isLgl/>") + lvl(3, "decimalZero", "%4", "<w:start w:val=\"7\"/>")) +
      abstract(4, "<w:numStyleLink w:val=\"OutlineList\"/>") +
      abstract(5, "<w:styleLink w:val=\"OutlineList\"/>" + lvl(0, "decimal", "§%1")) +
      abstract(6, lvl(0, "decimal", "Глава %1", "<w:pStyle w:val=\"Heading1\"/>") +
                      lvl(1, "decimal", "%1.%2", "<w:pStyle w:val=\"Heading2\"/>")) +
      num(1, 0) + num(2, 1) + num(3, 2) +
      num(4, 0, "<w:lvlOverride w:ilvl=\"0\"><w:startOverride w:val=\"5\"/></w:lvlOverride>") + num(5, 0) + num(6, 6) +
      abstract(7, lvl(0, "lowerLetter", "%1)", "<w:start w:val=\"2147483647\"/>")) +
      abstract(8, lvl(0, "upperLetter", "%1)", "<w:start w:val=\"1664\"/>")) +
      abstract(9, lvl(0, "decimal", "%1.", "", false) + lvl(1, "decimal", "%1.%2.")) +
      num(7, 5) + num(8, 4) + num(9, 3) + num(10, 7) + num(11, 8) + num(12, 9) + "</w:numbering>";
  // Heading1 brings its list through the style. Heading2 names no list, inherits instance 6 from
  // Heading1, and gets its level from the w:pStyle inside that list's second level. Styles A and B
  // are based on each other, so the search up the chain must notice the loop and end without a
  // list.
  const std::string styles =
      "<w:styles" + ns + "><w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"/>"
      "<w:style w:type=\"paragraph\" w:styleId=\"Heading1\"><w:basedOn w:val=\"Normal\"/><w:pPr><w:numPr>"
      "<w:numId w:val=\"6\"/></w:numPr></w:pPr></w:style><w:style w:type=\"paragraph\" w:styleId=\"Heading2\">"
      "<w:basedOn w:val=\"Heading1\"/></w:style><w:style w:type=\"numbering\" w:styleId=\"OutlineList\"><w:pPr>"
      "<w:numPr><w:numId w:val=\"7\"/></w:numPr></w:pPr></w:style><w:style w:type=\"paragraph\" w:styleId=\"A\">"
      "<w:basedOn w:val=\"B\"/></w:style><w:style w:type=\"paragraph\" w:styleId=\"B\"><w:basedOn w:val=\"A\"/>"
      "</w:style></w:styles>";
  // The parameters are instance first, level second, the reverse of their order in the XML, which
  // is why the format arguments are swapped.
  const auto p = [](int num_id, int level, const std::string& text) {
    return fmt::format("<w:p><w:pPr><w:numPr><w:ilvl w:val=\"{}\"/><w:numId w:val=\"{}\"/></w:numPr></w:pPr><w:r>"
                       "<w:t>{}</w:t></w:r></w:p>",
                       level, num_id, text);
  };
  // The extra markup goes into the paragraph's own properties, after the style, so a list setting
  // there takes precedence over the one the style brings.
  const auto styled = [](const std::string& style, const std::string& text, const std::string& more = "") {
    return "<w:p><w:pPr><w:pStyle w:val=\"" + style + "\"/>" + more + "</w:pPr><w:r><w:t>" + text + "</w:t></w:r></w:p>";
  };
  // The cases form one document, so their order matters: each label depends on the counters left
  // by those before it. Instances of one abstract list share a counter: 1 counts to 2, 5 goes on
  // with 3, 4 jumps to 5 and then 6, and 1 continues with 7. List number 0 takes a paragraph out
  // of its style's list without counting it, so "Annex" has no label and the next heading is 2. An
  // unknown list gives no label and no error.
  const std::pair<std::string, std::string> cases[] = {
      {p(1, 0, "First"), "Article 1. First"},
      {p(1, 1, "Sub a"), "(i) Sub a"},
      {p(1, 1, "Sub b"), "(ii) Sub b"},
      {p(1, 0, "Second"), "Article 2. Second"},
      {p(1, 1, "Sub c"), "(i) Sub c"},
      {p(5, 0, "Third"), "Article 3. Third"},  // another instance of the same list goes on
      {p(4, 0, "Restarted"), "Article 5. Restarted"},  // set where the instance is first met
      {p(4, 0, "Again"), "Article 6. Again"},
      {p(1, 0, "Fourth"), "Article 7. Fourth"},  // one counter for every instance
      {p(2, 0, "one"), "• one"},
      {p(2, 1, "two"), "▪ two"},
      {p(2, 2, "three"), "o three"},
      {p(2, 3, "four"), "• four"},  // the office converter's own bullet
      {p(2, 4, "five"), "◦ five"},  // a bullet whose text names a number: the level's bullet
      {p(3, 0, "Статья"), "Статья 1. Статья"},
      {p(9, 0, "x"), "IV. x"},
      {p(9, 1, "y"), "AA)y"},
      {p(9, 2, "z"), "4.27.1 z"},
      {p(9, 3, "w"), "07 w"},
      {styled("Heading1", "Intro"), "Глава 1 Intro"},
      {styled("Heading2", "Scope"), "1.1 Scope"},
      {styled("Heading1", "Annex", "<w:numPr><w:numId w:val=\"0\"/></w:numPr>"), "Annex"},
      {styled("Heading1", "Body"), "Глава 2 Body"},
      {p(8, 0, "linked"), "§1 linked"},
      {p(7, 0, "direct"), "§2 direct"},
      // Letters as long as they are bounded, then decimal; no count overflows.
      {p(11, 0, "longest"), std::string(64, 'Z') + ") longest"},
      {p(11, 0, "longer"), "1665) longer"},
      {p(10, 0, "big"), "2147483647) big"},
      {p(10, 0, "bigger"), "2147483648) bigger"},
      // No start: from 0; a list opening at level 2 has counted level 1 at its start.
      {p(12, 1, "deep first"), "0.1. deep first"},
      {p(12, 0, "top"), "1. top"},
      {p(42, 0, "unknown list"), "unknown list"},
      {styled("A", "styles based on each other"), "styles based on each other"},
      {paragraph("plain"), "plain"},
  };
  // Joins the cases into one body and collects their lines in step, so line i of the result
  // belongs to case i.
  std::string body;
  Lines expected;
  for (const auto& [xml, line] : cases) {
    body += xml;
    expected.push_back(line);
  }
  // Numbering and styles are in the package whichever relationships are passed; the two files
  // written below differ in nothing but that.
  const auto package = [&](const std::string& rels) {
    return test::ZipParts{{"word/document.xml", test::word_document(body)},
                          {"word/_rels/document.xml.rels", rels},
                          {"word/numbering.xml", numbering},
                          {"word/styles.xml", styles}};
  };
  ASSERT_TRUE(test::write_zips(
      {{dir / "lists.docx", package(relationships({{"r1", "styles", "styles.xml"}, {"r2", "numbering", "numbering.xml"}}))},
       // Without its relationship the numbering part is not the document's.
       {dir / "unrelated.docx", package(relationships({{"r1", "styles", "styles.xml"}}))}}));
  auto r = docx_text_lines(dir / "lists.docx");
  ASSERT_TRUE(r) << r.error();
  // Letters repeat once the alphabet is used up, so 1664, which is 26 times 64, is 64 letters Z.
  // The next number would need 65 letters and is written in decimal. Counting on from 2147483647
  // has to give 2147483648, which a signed 32-bit counter cannot hold.
  EXPECT_EQ(*r, expected);
  auto unrelated = docx_text_lines(dir / "unrelated.docx");
  ASSERT_TRUE(unrelated) << unrelated.error();
  Lines texts;
  for (const auto& [xml, line] : cases) {
    // The 5 is the length of "<w:t>". This relies on each case having a single w:t without
    // attributes; a case with more runs would have its text cut short here. The result is the bare
    // text that must remain when there are no labels.
    const std::size_t begin = xml.find("<w:t>") + 5;
    texts.push_back(xml.substr(begin, xml.find("</w:t>") - begin));
  }
  EXPECT_EQ(*unrelated, texts);
}

// A level text naming its number millions of times (a 9 KB package) is read up to its
// bound, so each label holds at most 512 copies of the number (it took 1.23 GB).
TEST(DocxReader, ALevelTextIsBoundedBeforeItsNumberIsRepeated) {
  test::TempDir dir;
  std::string text;
  // Four million copies of "%1" are 8 MB of XML that deflate to very little, so the package is
  // small while the label would be huge if each number were written out.
  for (int i = 0; i < 4'000'000; ++i) text += "%1";
  const std::string numbering =
      "<w:numbering xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:abstractNum "
      "w:abstractNumId=\"0\"><w:lvl w:ilvl=\"0\"><w:start w:val=\"2147483647\"/><w:numFmt w:val=\"cardinalText\"/>"
      "<w:lvlText w:val=\"" + text + "\"/></w:lvl></w:abstractNum><w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/>"
      "</w:num></w:numbering>";
  text = {};
  std::string body;
  for (int i = 0; i < 3; ++i)
    body += "<w:p><w:pPr><w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"1\"/></w:numPr></w:pPr><w:r><w:t>item</w:t>"
            "</w:r></w:p>";
  ASSERT_TRUE(test::write_zip(dir / "repeated.docx",
                              {{"word/document.xml", test::word_document(body)},
                               {"word/_rels/document.xml.rels", relationships({{"r1", "numbering", "numbering.xml"}})},
                               {"word/numbering.xml", numbering}}));
  // The read runs in a child so that its peak memory can be told apart from what the test itself
  // used to build the input. The child hands back a string, either the error text or the measured
  // figures, and the parent does the comparing.
  const test::ChildOutcome run = test::run_bounded_in_child([&] {
    auto r = docx_text_lines(dir / "repeated.docx");
    if (!r) return r.error().text();
    // The start value and the one after it, written out in words. They differ in their last word
    // but have the same length, so both labels come out equally long.
    std::string first = "Two billion one hundred forty-seven million four hundred eighty-three thousand six hundred "
                        "forty-seven", second = "Two billion one hundred forty-seven million four hundred eighty-three "
                        "thousand six hundred forty-eight";
    std::string out;
    // Looks at the first two of the three items. The second shows that the bound holds for later
    // labels too and that the count goes on past the signed 32-bit limit in words as well.
    for (const auto& [line, number] : {std::pair{r->at(0), first}, {r->at(1), second}}) {
      std::size_t copies = 0;
      // Steps over each match by its full length, so copies are counted without overlap. A label
      // cut off in the middle of a number would still change the line length, which is reported
      // beside the count.
      for (std::size_t at = 0; (at = line.find(number, at)) != std::string::npos; at += number.size()) ++copies;
      out += std::to_string(copies) + " " + std::to_string(line.size()) + ";";
    }
    return out;
  });
  ASSERT_TRUE(run.exited);
  // 512 numbers of 102 bytes, a space and "item".
  EXPECT_EQ(run.text, "512 52229;512 52229;");
  // The growth is counted in KB, so 200 << 10 is 200 MiB.
  EXPECT_LT(run.peak_growth_kb, 200 << 10);
}

// Words follow the first run's language, and a document naming more languages than the
// reader keeps rules for writes the ones past the bound in decimal; the next document
// starts afresh.
TEST(DocxReader, WordsOfManyLanguagesAreBounded) {
  test::TempDir dir;
  // One level in words, counting from 1. The list names no language, so it has to come from the
  // run properties of each item.
  const std::string numbering =
      "<w:numbering xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:abstractNum "
      "w:abstractNumId=\"0\"><w:lvl w:ilvl=\"0\"><w:start w:val=\"1\"/><w:numFmt w:val=\"cardinalText\"/>"
      "<w:lvlText w:val=\"%1.\"/></w:lvl></w:abstractNum><w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/>"
      "</w:num></w:numbering>";
  const auto item = [](const std::string& language) {
    return "<w:p><w:pPr><w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"1\"/></w:numPr></w:pPr><w:r><w:rPr><w:lang "
           "w:val=\"" + language + "\"/></w:rPr><w:t>x</w:t></w:r></w:p>";
  };
  std::string many;
  // Taken from the reader's own constant, so the test follows if the bound is changed. The check
  // at index 20 further down needs it to be at least 21.
  constexpr std::size_t kLanguages = DocxNumbering::kMaxNumberLanguages;
  // Every tag differs after "-x-", the private part of a language tag, so each one takes up a
  // place of its own although all of them mean German and give German words. Two more than the
  // bound are written, which puts the last item clearly past it.
  for (std::size_t i = 0; i < kLanguages + 2; ++i) many += item(fmt::format("de-DE-x-many{}", i));
  const auto package = [&](const std::string& body) {
    return test::ZipParts{{"word/document.xml", test::word_document(body)},
                          {"word/_rels/document.xml.rels", relationships({{"r1", "numbering", "numbering.xml"}})},
                          {"word/numbering.xml", numbering}};
  };
  ASSERT_TRUE(test::write_zips({{dir / "many.docx", package(many)}, {dir / "next.docx", package(item("de-DE-x-next"))}}));
  auto r = docx_text_lines(dir / "many.docx");
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->size(), kLanguages + 2);
  EXPECT_EQ(r->front(), "Eins. x");
  // Index 20 is the 21st item, so words are still used after twenty other languages, and the
  // compound form shows that German rules apply.
  EXPECT_EQ(r->at(20), "Einundzwanzig. x");
  EXPECT_EQ(r->back(), fmt::format("{}. x", kLanguages + 2));
  // Read in the same process after the bound was used up. If the count of languages were carried
  // over from the document before, this line would be "1. x".
  EXPECT_EQ(docx_text_lines(dir / "next.docx"), (Lines{"Eins. x"}));
}

// A Strict document: its namespaces, its relationship types, and text boxes in Word's
// extension namespace (wne:) or the drawing one.
TEST(DocxReader, StrictDocumentsReadAsTransitionalOnes) {
  test::TempDir dir;
  const std::string w = "xmlns:w=\"http://purl.oclc.org/ooxml/wordprocessingml/main\"";
  // Ends in a slash so that a type name can be appended directly; the namespace declaration for r:
  // further down cuts that slash off again.
  const std::string rels_ns = "http://purl.oclc.org/ooxml/officeDocument/relationships/";
  // The equation uses the prefix om: and not the usual m:, so it is found through its namespace.
  // The two boxes hold their content in wne: and wp: elements, neither of which is the w: one that
  // Transitional documents use.
  const std::string document =
      "<w:document " + w + " xmlns:r=\"" + rels_ns.substr(0, rels_ns.size() - 1) + "\" xmlns:om=\"http://purl.oclc.org/"
      "ooxml/officeDocument/math\" xmlns:wne=\"http://schemas.microsoft.com/office/word/2006/wordml\" xmlns:wp=\"http:"
      "//purl.oclc.org/ooxml/drawingml/wordprocessingDrawing\" w:conformance=\"strict\"><w:body>"
      "<w:p><w:pPr><w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"1\"/></w:numPr></w:pPr><w:r><w:t>Scope</w:t></w:r>"
      "<w:r><w:footnoteReference w:id=\"1\"/></w:r></w:p><w:p><w:r><w:t>Anchor</w:t></w:r><w:r><w:drawing><wp:anchor>"
      "<a:graphic><a:graphicData><wps:wsp><wps:txbx><wne:txbxContent>" + paragraph("Strict box") +
      "</wne:txbxContent></wps:txbx></wps:wsp></a:graphicData></a:graphic></wp:anchor></w:drawing></w:r><w:r>"
      "<w:drawing><wp:inline><a:graphic><a:graphicData><wp:wsp><wp:txbx><wp:txbxContent>" + paragraph("Drawing box") +
      "</wp:txbxContent></wp:txbx></wp:wsp></a:graphicData></a:graphic></wp:inline></w:drawing></w:r></w:p>"
      "<w:p><om:oMath><om:r><om:t>x≠0</om:t></om:r></om:oMath></w:p></w:body></w:document>";
  const std::string rels =
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"a\" "
      "Type=\"" + rels_ns + "footnotes\" Target=\"footnotes.xml\"/><Relationship Id=\"b\" Type=\"" + rels_ns +
      "numbering\" Target=\"numbering.xml\"/></Relationships>";
  // The root relationship, the notes and the numbering all carry Strict types. If one of them were
  // not recognised, the read could still succeed but lose a label or a note, so the expected lines
  // include something from each part.
  ASSERT_TRUE(test::write_zip(
      dir / "strict.docx",
      {{"_rels/.rels", "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                       "<Relationship Id=\"d\" Type=\"" + rels_ns + "officeDocument\" Target=\"word/document.xml\"/>"
                       "</Relationships>"},
       {"word/document.xml", document},
       {"word/_rels/document.xml.rels", rels},
       {"word/footnotes.xml", "<w:footnotes " + w + "><w:footnote w:id=\"1\"><w:p><w:r><w:footnoteRef/></w:r><w:r>"
                              "<w:t xml:space=\"preserve\"> Strict note</w:t></w:r></w:p></w:footnote></w:footnotes>"},
       {"word/numbering.xml", "<w:numbering " + w + "><w:abstractNum w:abstractNumId=\"0\"><w:lvl w:ilvl=\"0\">"
                              "<w:start w:val=\"1\"/><w:numFmt w:val=\"decimal\"/><w:lvlText w:val=\"%1.\"/></w:lvl>"
                              "</w:abstractNum><w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num>"
                              "</w:numbering>"}}));
  auto r = docx_text_lines(dir / "strict.docx");
  ASSERT_TRUE(r) << r.error();
  // The first line needs three parts at once: "1. " comes from the numbering, "Scope" from the
  // body and "[1]" from the note reference. The boxes follow their anchor in document order, and
  // the note comes last with its own mark.
  EXPECT_EQ(*r, (Lines{"1. Scope[1]", "Anchor", "Strict box", "Drawing box", "x≠0", "[1] Strict note"}));
}

// A body may import HTML, an MHT web archive, plain text or a DOCX in place (w:altChunk);
// a chunk of another kind, or DOCX chunks nested past the bound, are refused by name,
// never read as nothing.
TEST(DocxReader, ImportedChunksAreReadInPlace) {
  test::TempDir dir;
  // Paragraphs on both sides of the chunk show that its lines land in place and not at the end of
  // the text.
  const std::string body = paragraph("before") + "<w:altChunk r:id=\"c1\"/>" + paragraph("after");
  // The chunk is stored under word/, since its target is relative to the main part's folder. The
  // styles relationship leads to a part that is not in the package, which must not matter.
  const auto package = [&](const std::string& chunk_name, const std::string& chunk) {
    return test::ZipParts{
        {"word/document.xml", test::word_document(body)},
        {"word/_rels/document.xml.rels", relationships({{"c1", "aFChunk", chunk_name}, {"c2", "styles", "styles.xml"}})},
        {"word/" + chunk_name, chunk}};
  };
  // Holds the usual traps for a simple HTML reader: a ">" inside an attribute value, paragraphs
  // inside a comment and a script, list items that are never closed, and text in the head that is
  // not shown. Runs of white space become one space, but a non-breaking space is kept, and an
  // entity nobody knows stays as it was written.
  const std::string html =
      "<!DOCTYPE html><html><head><title>Not shown</title><style>p{color:red}</style></head><body>"
      "<h1>Chunk &amp; title</h1><p class=\"a>b\">First   line,\n wrapped&nbsp;here</p><!-- <p>comment</p> -->"
      "<table><tr><td>A1</td><td>B1</td></tr></table><ul><li>one<li>two</ul><script>var x = '<p>no</p>';</script>"
      "<p>&#1046;&#x436; &unknown; 3 &lt; 4</p></body></html>";
  const Lines html_lines = {"Chunk & title", "First line, wrapped\u00a0here", "A1", "B1", "one", "two", "Жж &unknown; 3 < 4"};
  // Word's MHT: quoted-printable HTML in Windows-1251, beside an image part.
  const std::string mht =
      "MIME-Version: 1.0\r\nContent-Type: multipart/related;\r\n\tboundary=\"----=_NextPart_01\"\r\n\r\n"
      "This document is a Single File Web Page.\r\n\r\n------=_NextPart_01\r\nContent-Location: file:///C:/x.htm\r\n"
      "Content-Transfer-Encoding: quoted-printable\r\nContent-Type: text/html; charset=\"windows-1251\"\r\n\r\n"
      "<html><body><p>=CF=F0=E8=E2=E5=F2, =\r\nworld</p><p>x=3D1</p></body></html>\r\n"
      "------=_NextPart_01\r\nContent-Type: image/png\r\nContent-Transfer-Encoding: base64\r\n\r\niVBORw0KGgo=\r\n"
      "------=_NextPart_01--\r\n";
  // Unclosed formatting, as old HTML writers leave it, deeper than the parser's limit.
  std::string deep_html = "<p>Deep start</p>";
  // Text has to survive this depth: the expected lines hold both the start and the "deep end" that
  // lies inside 600 unclosed elements, so the depth neither fails the read nor cuts off the text.
  for (int i = 0; i < 600; ++i) deep_html += "<font face=\"Arial\">";
  deep_html += "deep end";
  // Has no MIME-Version header, uses bare line feeds and is stored as chunk.bin, so it must be
  // recognised by its content and not by its name.
  const std::string mht64 = "Content-Type: text/html; charset=utf-8\nContent-Transfer-Encoding: base64\n\n"
                            "PHA+QmFzZSA2NDwvcD4=\n";  // <p>Base 64</p>
  // A DOCX as a chunk, with a list and a chunk of its own; and DOCX chunks nested in each
  // other deeper than the bound.
  const std::string nested_numbering =
      "<w:numbering xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:abstractNum "
      "w:abstractNumId=\"0\"><w:lvl w:ilvl=\"0\"><w:start w:val=\"1\"/><w:numFmt w:val=\"upperRoman\"/><w:lvlText "
      "w:val=\"%1.\"/></w:lvl></w:abstractNum><w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num></w:numbering>";
  // The inner document has numbering and an HTML chunk of its own. Its c1 is the same id as the
  // outer document's, so each document's ids must be resolved through its own relationships.
  ASSERT_TRUE(test::write_zip(
      dir / "inner.docx",
      {{"word/document.xml",
        test::word_document("<w:p><w:pPr><w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"1\"/></w:numPr></w:pPr><w:r>"
                            "<w:t>Inner item</w:t></w:r></w:p><w:altChunk r:id=\"c1\"/>")},
       {"word/_rels/document.xml.rels",
        relationships({{"c1", "aFChunk", "inner.htm"}, {"n1", "numbering", "numbering.xml"}})},
       {"word/numbering.xml", nested_numbering},
       {"word/inner.htm", "<p>Inner chunk</p>"}}));
  std::string nest = test::read_bytes(dir / "inner.docx");
  // Each round wraps the last package in a new one by writing the same file again and reading it
  // back. Because of the "<=", there is one wrapping more than the bound, so the nest.docx left on
  // disk is the shallowest one that must be refused.
  for (int i = 0; i <= kMaxDocxChunkNesting; ++i) {
    ASSERT_TRUE(test::write_zip(dir / "nest.docx", package("afchunk.docx", nest)));
    nest = test::read_bytes(dir / "nest.docx");
  }
  ASSERT_TRUE(test::write_zips({
      {dir / "nested.docx", package("afchunk.docx", test::read_bytes(dir / "inner.docx"))},
      {dir / "notpackage.docx", package("afchunk.docx", "PK\x03\x04 not a package")},
      {dir / "html.docx", package("afchunk.htm", html)},
      {dir / "mht.docx", package("afchunk.mht", mht)},
      {dir / "mht64.docx", package("chunk.bin", mht64)},
      {dir / "text.docx", package("afchunk.txt", "plain\r\ntext\n")},
      // A chunk that names its charset in a <meta> (Word writes windows-1251 this way).
      {dir / "meta.docx", package("afchunk.htm", "<html><head><meta http-equiv=Content-Type content=\"text/html;"
                                                 " charset=windows-1251\"></head><body><p>\xCF\xF0\xE8\xE2\xE5\xF2"
                                                 " caf&eacute;</p></body></html>")},
      {dir / "rtf.docx", package("afchunk.rtf", "{\\rtf1\\ansi hello}")},
      {dir / "deep.docx", package("afchunk.htm", deep_html)},
      {dir / "nohtml.docx", package("afchunk.mht", "MIME-Version: 1.0\nContent-Type: image/png\n\nxx")},
      {dir / "missing.docx", {{"word/document.xml", test::word_document(body)}}},
  }));
  // The lines expected from the chunk alone; "before" and "after" are added in the loop. In the
  // archive, "=" at a line end joins the two lines, the escapes are Windows-1251 bytes for
  // "Привет", and =3D is a plain "=". In the nested case the label "I." comes from the inner
  // document's own list.
  const std::pair<const char*, Lines> read[] = {
      {"html.docx", html_lines},
      {"mht.docx", {"Привет, world", "x=1"}},
      {"mht64.docx", {"Base 64"}},
      {"text.docx", {"plain", "text"}},
      {"meta.docx", {"Привет café"}},
      {"missing.docx", {}},  // a chunk without its part shows nothing
      {"deep.docx", {"Deep start", "deep end"}},
      {"nested.docx", {"I. Inner item", "Inner chunk"}},
  };
  for (const auto& [name, chunk] : read) {
    auto r = docx_text_lines(dir / name);
    ASSERT_TRUE(r) << r.error();
    Lines expected = {"before"};
    expected.insert(expected.end(), chunk.begin(), chunk.end());
    expected.push_back("after");
    EXPECT_EQ(*r, expected) << name;
  }
  // Each reason starts with the part at fault. For nested documents the part names are chained
  // from the outside in, one for each level entered, so the chain is one longer than the bound.
  const std::pair<const char*, std::string> refused[] = {
      {"rtf.docx", "word/afchunk.rtf: an imported chunk that is not HTML, plain text or a DOCX cannot be read"},
      {"nohtml.docx", "word/afchunk.mht: an imported web archive without an HTML part"},
      {"notpackage.docx", "word/afchunk.docx: an imported document that is not a package: Not a zip archive"},
      {"nest.docx", [] {
         std::string names;
         for (int i = 0; i <= kMaxDocxChunkNesting; ++i) names += "word/afchunk.docx: ";
         return names + fmt::format("imported documents nest deeper than {} levels", kMaxDocxChunkNesting);
       }()},
  };
  for (const auto& [name, reason] : refused) {
    auto r = docx_text_lines(dir / name);
    ASSERT_FALSE(r) << name;
    // The path on disk comes once, at the front, also for a fault several documents deep.
    EXPECT_EQ(r.error().text(), (dir / name).string() + ": " + reason);
  }
}

// For a converter that lays out no imported chunk: each chunk's lines become paragraphs
// in its place (in the body and in a table cell), the other parts stay as they were; a
// package without chunks, or no package at all, is left alone.
TEST(DocxReader, ChunksAreInlinedAsParagraphs) {
  test::TempDir dir;
  // The second chunk is the sole content of its table cell, so the paragraphs that replace it also
  // keep the cell from ending up empty, which Word would not accept.
  const std::string body = paragraph("before") + "<w:altChunk r:id=\"c1\"/><w:tbl><w:tr><w:tc><w:altChunk r:id=\"c2\"/>" +
                           "</w:tc></w:tr></w:tbl>" + paragraph("after");
  const auto package = [&](const std::string& second, const std::string& chunk) {
    return test::ZipParts{
        {"word/document.xml", test::word_document(body)},
        {"word/_rels/document.xml.rels", relationships({{"c1", "aFChunk", "a.htm"}, {"c2", "aFChunk", second}})},
        {"word/a.htm", "<html><body><p>Chunk &amp; one</p><p>two</p></body></html>"},
        {"word/" + second, chunk},
        {"word/styles.xml", "<w:styles xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"/>"}};
  };
  ASSERT_TRUE(test::write_zips({{dir / "chunks.docx", package("b.htm", "<html><body><p>in a cell</p></body></html>")},
                                {dir / "rtf.docx", package("c.rtf", "{\\rtf1 hello}")},
                                {dir / "plain.docx", test::docx_parts(paragraph("only"))}}));
  test::write_bytes(dir / "text.docx", "not a package");
  // Kept for the byte comparison at the end: a package without chunks must not even be zipped
  // again.
  const std::string plain = test::read_bytes(dir / "plain.docx");

  // Works on the file in place. The value says whether it was changed: true here, and false for
  // the files that hold nothing to inline.
  auto done = docx_inline_chunks(dir / "chunks.docx");
  ASSERT_TRUE(done) << done.error();
  EXPECT_TRUE(*done);
  // Inlining and reading agree: these are the lines the reader would give for the same chunks. The
  // "&" also shows that the text was escaped again when it was written into the XML.
  EXPECT_EQ(docx_text_lines(dir / "chunks.docx"), (Lines{"before", "Chunk & one", "two", "in a cell", "after"}));
  const auto seen = test::inspect_docx({dir / "chunks.docx"});
  ASSERT_TRUE(seen.is_array() && seen[0].is_object()) << seen;
  // This list holds the paragraphs of the body and not those in tables, so the cell's text is
  // missing here; the read above covers it.
  EXPECT_EQ(seen[0]["paragraphs"], nlohmann::json({"before", "Chunk & one", "two", "after"}));
  // The chunk parts stay in the package, in their old place, although the body no longer refers to
  // them.
  EXPECT_EQ(seen[0]["names"], nlohmann::json({"word/document.xml", "word/_rels/document.xml.rels", "word/a.htm",
                                              "word/b.htm", "word/styles.xml"}));
  // Looks at the raw XML, since reading the text alone would not show an altChunk element left
  // standing beside the paragraphs.
  const auto main = test::run_command({"python3", "-c", "import sys, zipfile\n"
                                       "print(zipfile.ZipFile(sys.argv[1]).read('word/document.xml').decode())",
                                       (dir / "chunks.docx").string()});
  EXPECT_EQ(main.out.find("altChunk"), std::string::npos) << main.out;

  // The first chunk is readable HTML and the second is not. The call fails as a whole and names
  // the part at fault.
  auto refused = docx_inline_chunks(dir / "rtf.docx");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            (dir / "rtf.docx").string() + ": word/c.rtf: an imported chunk that is not HTML, plain text or a DOCX cannot be read");
  // A file that is no zip archive at all gives false and not an error; saying what is wrong with
  // it is left to whoever opens it next.
  for (const char* name : {"plain.docx", "text.docx"}) {
    auto left = docx_inline_chunks(dir / name);
    ASSERT_TRUE(left) << left.error();
    EXPECT_FALSE(*left) << name;
  }
  EXPECT_EQ(test::read_bytes(dir / "plain.docx"), plain);
}

// Text the reader does not walk to (here in an element it does not know) does not make an
// empty text file; white space alone, or only deleted or moved-away text, is an empty text.
TEST(DocxReader, TextOfWhichNothingIsReadIsAFailure) {
  test::TempDir dir;
  ASSERT_TRUE(test::write_zips(
      {{dir / "unknown.docx", test::docx_parts("<w:p><w:future><w:r><w:t>Unknown</w:t></w:r></w:future></w:p><w:p/>")},
       {dir / "spaces.docx", test::docx_parts("<w:p><w:r><w:t xml:space=\"preserve\">  \t </w:t></w:r></w:p>")},
       {dir / "moved.docx", test::docx_parts("<w:p><w:moveFrom><w:r><w:t>away</w:t></w:r></w:moveFrom></w:p>"
                                             "<w:del><w:p><w:r><w:t>gone</w:t></w:r></w:p></w:del>")}}));
  // Without an office converter in the context. Turning DOCX into text needs none, so these
  // conversions run through the built-in reader.
  const ConvertContext ctx{std::nullopt, PdfEngine{}, nullptr};
  auto r = convert_file(ctx, dir / "unknown.docx", ConvertFormat::Txt, dir / "unknown.txt", JobContext::create(nullptr));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "conversion error: " + (dir / "unknown.docx").string() +
                                     ": word/document.xml: none of its text could be read");
  // The failure must not leave an empty text file behind, which would look like a successful
  // conversion of an empty document.
  EXPECT_FALSE(fs::exists(dir / "unknown.txt"));

  // White space comes out exactly as it was, with no newline added. Deleted and moved-away text
  // counts as understood, so a document of nothing else gives an empty file and no error, unlike
  // the unknown element above.
  for (const auto& [name, text] : {std::pair{"spaces", "  \t "}, std::pair{"moved", ""}}) {
    const fs::path out = dir / (std::string(name) + ".txt");
    auto empty = convert_file(ctx, dir / (std::string(name) + ".docx"), ConvertFormat::Txt, out,
                              JobContext::create(nullptr));
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_EQ(test::read_bytes(out), text) << name;
  }
}

// What stands in for the ciphertext of an encrypted package.
std::string scrambled(std::size_t n) {
  std::string bytes(n, '\0');
  // Keeps the low byte of i * 37. As 37 is odd, all 256 byte values occur before the pattern
  // repeats: 0, 37, 74 and so on, with index 7 giving 259 - 256 = 3. The bytes are the same on
  // each run.
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>(i * 37);
  return bytes;
}

// A DOCX saved with a password is no zip archive but a compound file holding the encrypted package
// as a stream. The reader tells it from an old Word document by the name of that stream, so the
// two get different messages.
TEST(DocxReader, DocumentSavedWithAPasswordIsNamedSo) {
  test::TempDir dir;
  // Compound-file names compare without case.
  for (const char16_t* name : {u"EncryptedPackage", u"ENCRYPTEDPACKAGE", u"encryptedpackage"}) {
    // The same file is written again for each spelling, and the stream in question stands between
    // two others, so it has to be searched for and not taken from a fixed place.
    test::write_bytes(dir / "secret.docx", test::compound_file({{u"EncryptionInfo", scrambled(200)},
                                                                 {name, scrambled(5000)},
                                                                 {u"\x06" "DataSpaces", scrambled(16)}}));
    const ConvertContext ctx{std::nullopt, PdfEngine{}, nullptr};
    auto secret = convert_file(ctx, dir / "secret.docx", ConvertFormat::Txt, dir / "s.txt", JobContext::create(nullptr));
    ASSERT_FALSE(secret);
    EXPECT_TRUE(secret.error().is(CoreError::Kind::Conversion));
    EXPECT_EQ(secret.error().text(), (dir / "secret.docx").string() + " is password protected");
    EXPECT_TRUE(document_password_protected(dir / "secret.docx"));
  }
  // Besides a real old document, two names one letter too long and one too short, which shows that
  // the whole name is compared and not a prefix. These files are reported as old Word documents
  // and not as protected.
  for (const std::vector<test::CompoundStream>& streams :
       {std::vector<test::CompoundStream>{{u"WordDocument", std::string(512, '\0')}, {u"1Table", scrambled(16)}},
        {{u"EncryptedPackages", scrambled(16)}},
        {{u"EncryptedPackag", scrambled(16)}}}) {
    test::write_bytes(dir / "old.docx", test::compound_file(streams));
    auto old = docx_text_lines(dir / "old.docx");
    ASSERT_FALSE(old);
    EXPECT_EQ(old.error().text(), (dir / "old.docx").string() +
                                      ": an OLE compound file (a Word 97-2003 document), not a DOCX package");
    EXPECT_FALSE(document_password_protected(dir / "old.docx"));
  }
  // Covers all three refused conversions above, which shared this output path.
  EXPECT_FALSE(fs::exists(dir / "s.txt"));
}

// A pipe named .docx is refused as the office route refuses it, and never read from.
TEST(DocxReader, APipeIsNotARegularFile) {
  test::TempDir dir;
  const fs::path fifo = dir / "pipe.docx";
  // Nobody writes to this pipe, so an ordinary open for reading would wait forever. A route that
  // opens the file before checking its type would show up as a hanging test and not as a failed
  // comparison.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const ConvertContext ctx{std::nullopt, PdfEngine{}, nullptr};
  auto r = convert_file(ctx, fifo, ConvertFormat::Txt, dir / "pipe.txt", JobContext::create(nullptr));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(CoreError::Kind::Io));
  EXPECT_EQ(r.error().message(), "io error at " + fifo.string() + ": not a regular file");
  // The password check is a way in of its own and must look at the file type before opening as
  // well. It answers false, as it has no way to report an error.
  EXPECT_FALSE(document_password_protected(fifo));
  EXPECT_FALSE(fs::exists(dir / "pipe.txt"));
}

// An OpenDocument file saved with a password lists encryption data in its manifest; the
// office route refuses it by name before the converter starts.
TEST(DocxReader, PasswordProtectedOpenDocumentIsRefusedBeforeTheConverter) {
  test::TempDir dir;
  // Ends inside the entry for content.xml, which stays open so that encryption data can be put in;
  // the lambda below closes both the entry and the manifest.
  const std::string manifest_head =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><manifest:manifest "
      "xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\" manifest:version=\"1.3\">"
      "<manifest:file-entry manifest:full-path=\"/\" manifest:media-type=\"application/vnd.oasis.opendocument.text\"/>"
      "<manifest:file-entry manifest:full-path=\"content.xml\" manifest:media-type=\"text/xml\" manifest:size=\"900\">";
  const std::string encrypted =
      "<manifest:encryption-data manifest:checksum-type=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0#sha256-1k\">"
      "<manifest:algorithm manifest:algorithm-name=\"http://www.w3.org/2001/04/xmlenc#aes256-cbc\"/>"
      "</manifest:encryption-data>";
  // The content is unreadable in both files, and they differ in the manifest entry alone. This
  // shows that the answer comes from the manifest and not from trying to parse the content.
  const auto odt = [&](const std::string& entry) {
    return test::ZipParts{{"mimetype", "application/vnd.oasis.opendocument.text"},
                          {"META-INF/manifest.xml", manifest_head + entry + "</manifest:file-entry></manifest:manifest>"},
                          {"content.xml", "\x8f\x11 not XML: ciphertext"}};
  };
  ASSERT_TRUE(test::write_zips({{dir / "secret.odt", odt(encrypted)}, {dir / "open.odt", odt("")}}));
  EXPECT_TRUE(document_password_protected(dir / "secret.odt"));
  EXPECT_FALSE(document_password_protected(dir / "open.odt"));
  // A file that is not there counts as not protected, so the check by itself does not tell a
  // caller whether the file exists.
  EXPECT_FALSE(document_password_protected(dir / "missing.odt"));

  test::OfficeStandIn standin;
  standin.mode("ok");
  const ConvertContext ctx{standin.exe(), PdfEngine{}, nullptr};
  auto r = convert_file(ctx, dir / "secret.odt", ConvertFormat::Pdf, dir / "secret.pdf", JobContext::create(nullptr));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(CoreError::Kind::Conversion));
  EXPECT_EQ(r.error().text(), (dir / "secret.odt").string() + " is password protected");
  EXPECT_FALSE(standin.ran());
  EXPECT_FALSE(fs::exists(dir / "secret.pdf"));
}

TEST(DocxReader, FollowsThePackageRelationshipToTheMainPart) {
  test::TempDir dir;
  const fs::path docx = dir / "in.docx";
  // The first relationship also has a type ending in "officeDocument" but is external, so it has
  // to be passed over. The second names /doc/Main.xml while the part is stored as doc/main.xml, so
  // part names compare without case. The document at the usual path is a decoy: its text "wrong"
  // appears if the relationships are ignored.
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
  // Page breaks come back as entries of their own. The last text is empty, so nothing follows the
  // second break, not even an empty line.
  EXPECT_EQ(*lines, (Lines{"line 1", "line 2", "\f", "Ўзбек\ttab", "\f"}));

  const ConvertContext ctx{std::nullopt, PdfEngine{}, nullptr};
  auto r = convert_file(ctx, dir / "a.docx", ConvertFormat::Txt, dir / "a.txt", JobContext::create(nullptr));
  ASSERT_TRUE(r) << r.error();
  // The entries are joined with newlines and none is added at the end. A form feed therefore
  // stands on a line of its own here, unlike in write_text_output, where it directly joins two
  // texts.
  EXPECT_EQ(test::read_bytes(dir / "a.txt"), "line 1\nline 2\n\f\nЎзбек\ttab\n\f");
}

// An imported chunk of millions of short lines fills the reader's budget line by line and
// is refused by name; the read holds little more than that budget (it took gigabytes).
TEST(DocxReader, AChunkOfMillionsOfLinesIsRefusedWithinTheBudget) {
  test::TempDir dir;
  // Inside <pre> line feeds count as line ends; in ordinary HTML they would turn into spaces and
  // the whole chunk would be a single line.
  std::string chunk = "<pre>";
  // Eight million lines of one letter are just 16 MB of text. The cost lies in keeping each line
  // as a string of its own, so the budget has to count lines and not merely bytes.
  for (int i = 0; i < 8'000'000; ++i) chunk += "a\n";
  ASSERT_TRUE(test::write_zips({{dir / "lines.docx",
                                 {{"word/document.xml", test::word_document("<w:altChunk r:id=\"c1\"/>")},
                                  {"word/_rels/document.xml.rels", relationships({{"c1", "aFChunk", "afchunk.htm"}})},
                                  {"word/afchunk.htm", chunk}}}}));
  chunk = {};
  // Run in a child so that the peak can be measured for this read. A read that succeeds reports
  // "read", which makes the comparison below fail with a clear text.
  const test::ChildOutcome run = test::run_bounded_in_child([&] {
    auto r = docx_text_lines(dir / "lines.docx");
    return r ? std::string("read") : r.error().text();
  });
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.text, (dir / "lines.docx").string() + ": word/afchunk.htm: the text needs too much memory");
  // About 200 MB here.
#if defined(VELMAR_ASAN)
  EXPECT_LT(run.peak_growth_kb, 480 << 10);  // the sanitizer keeps freed blocks a while
#else
  // In KB, so the limit is 320 MiB, leaving room above the figure given for the platform.
  EXPECT_LT(run.peak_growth_kb, 320 << 10);
#endif
}

TEST(DocxReader, DamagedOrHostilePackagesAreConversionErrors) {
  test::TempDir dir;
  // Checks that a file is refused with a conversion error that starts with its path and contains
  // the given reason. The ASSERT leaves this lambda and not the test, so the files after a failing
  // one are still checked.
  const auto conversion = [&](const fs::path& p, const std::string& reason_part) {
    auto r = docx_text_lines(p);
    ASSERT_FALSE(r) << p;
    EXPECT_TRUE(r.error().is(CoreError::Kind::Conversion)) << r.error();
    EXPECT_EQ(r.error().text().rfind(p.string() + ": ", 0), 0u) << r.error();
    EXPECT_NE(r.error().text().find(reason_part), std::string::npos) << r.error();
  };
  std::string deep;
  // 200,000 open elements in one paragraph. The reader has to count the depth and stop at its
  // limit, since going down one call per level could use up the stack.
  for (int i = 0; i < 200'000; ++i) deep += "<w:hyperlink>";
  for (int i = 0; i < 200'000; ++i) deep += "</w:hyperlink>";
  std::string many;
  // Ten million elements of 6 bytes are 60,000,000 bytes, just under the 64 MiB limit of a part
  // (67,108,864), so the memory budget is what refuses them and not the size. Half of the string,
  // used for lines.docx, ends exactly between two elements; another count here could cut one in
  // two and turn that case into invalid XML.
  for (int i = 0; i < 10'000'000; ++i) many += "<w:p/>";
  std::string nums;
  // At most 26 bytes each, about 39 MB in all, so this part too is within the size limit and is
  // refused for what the lists would keep in memory.
  for (int i = 0; i < 1'500'000; ++i) nums += fmt::format("<w:num w:numId=\"{}\"/>", i);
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
      // Millions of list instances parse within the budget; what the lists keep of them counts
      // against what is left.
      {dir / "lists.docx",
       {{"word/document.xml", test::word_document("<w:p/>")},
        {"word/_rels/document.xml.rels", relationships({{"n", "numbering", "numbering.xml"}})},
        {"word/numbering.xml", "<w:numbering>" + nums + "</w:numbering>"}}},
  }));
  test::write_bytes(dir / "text.docx", "just text");
  conversion(dir / "text.docx", "Not a zip archive");
  const std::string whole = test::read_bytes(dir / "t.docx");
  // Half of a package has lost the directory that a zip archive keeps at its end. The empty reason
  // below matches any text, as the check is about the kind of error and the path.
  test::write_bytes(dir / "t.docx", whole.substr(0, whole.size() / 2));
  conversion(dir / "t.docx", "");
  conversion(dir / "nodoc.docx", "no document part word/document.xml");
  conversion(dir / "bad.docx", "word/document.xml: invalid XML");
  conversion(dir / "html.docx", "not a WordprocessingML document");
  conversion(dir / "rels.docx", "_rels/.rels: invalid XML");
  conversion(dir / "deep.docx", "XML nested deeper than 256 levels");
  // Makes sure the archive really is small, so the refusal that follows must come from counting
  // inflated bytes and not from the size of the file.
  EXPECT_LT(fs::file_size(dir / "bomb.docx"), 1u << 20);
  conversion(dir / "bomb.docx", "word/document.xml is larger than 64 MiB");
  conversion(dir / "many.docx", "XML part needs too much memory");
  conversion(dir / "lines.docx", "word/document.xml: the text needs too much memory");
  conversion(dir / "lists.docx", "word/numbering.xml: the lists need too much memory");

  // A missing file, a folder and a pipe are Io errors, not Conversion ones: the kind tells a
  // caller whether the path or the document's content is at fault.
  for (const fs::path& p : {dir / "missing.docx", dir.path()}) {
    auto r = docx_text_lines(p);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(CoreError::Kind::Io)) << r.error();
  }
  // Read directly here, without convert_file in front, so docx_text_lines must itself refuse a
  // pipe and not wait for someone to write to it.
  ASSERT_EQ(::mkfifo((dir / "fifo.docx").c_str(), 0600), 0);
  auto fifo = docx_text_lines(dir / "fifo.docx");
  ASSERT_FALSE(fifo);
  EXPECT_TRUE(fifo.error().is(CoreError::Kind::Io));
}

}  // namespace
}  // namespace velmar
