// Page text of glyphs drawn more than once and of the gaps between glyphs: which copy is
// read, where spaces stand, and what search finds; against literal truths, pdftotext and
// mutool.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/pdf/document.hpp"
#include "tests/support/files.hpp"
#include "tests/support/pdf_fixtures.hpp"

namespace velmar {
namespace {

namespace fs = std::filesystem;

const char* const kHelvetica = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";

std::string peer_text(const std::vector<std::string>& command) {
  auto r = test::run_command(command);
  EXPECT_EQ(r.status, 0) << command.front();
  return r.out;
}
std::string pdftotext_text(const fs::path& pdf) {
  return peer_text({"pdftotext", "-q", "-enc", "UTF-8", pdf.string(), "-"});
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t b = 0; b <= text.size();) {
    std::size_t e = text.find('\n', b);
    if (e == std::string::npos) e = text.size();
    std::string line = text.substr(b, e - b);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\f')) line.pop_back();
    if (!line.empty()) lines.push_back(line);
    b = e + 1;
  }
  return lines;
}

class TextSpacesTest : public test::PdfTest {
 protected:
  // The lines of page 1's text of the page drawing `content` with Helvetica as /F1.
  std::vector<std::string> read(const std::string& content, const std::string& name,
                                const std::string& font = kHelvetica) {
    pdf = dir / name;
    test::write_bytes(pdf, test::make_font_pdf(content, {font}));
    info = open(pdf);
    auto text = pdf_page_text(engine, info, 0);
    EXPECT_TRUE(text) << text.error();
    return lines_of(text.value_or(""));
  }
  // The same with the font `font` whose ToUnicode map (object 6) is `map`.
  std::vector<std::string> read_mapped(const std::string& content, const std::string& font,
                                       const std::vector<std::pair<unsigned, std::u16string>>& map,
                                       const std::string& name) {
    pdf = dir / name;
    test::write_bytes(pdf, test::make_font_pdf(content, {font}, {test::to_unicode_stream(1, map)}));
    info = open(pdf);
    auto text = pdf_page_text(engine, info, 0);
    EXPECT_TRUE(text) << text.error();
    return lines_of(text.value_or(""));
  }
  std::size_t hits(const std::string& query) { return test::search_rects(engine, info, query); }
  fs::path pdf;
  PdfDocumentInfo info;
};

// A text object at (x, y) drawing `shown` in the text state `state`, kept to it.
std::string at(float x, float y, const std::string& shown, const std::string& state = "") {
  return fmt::format("q BT /F1 20 Tf {} {} {} Td {} ET Q\n", state, x, y, shown);
}

// A glyph is read once only where the same glyph is drawn again at its place as one of a
// run, visibly: a letter of another copy of the text that happens to lie near one of a
// line stays, a word at 0 Tz keeps its repeated letters, a span's text is no copy of the
// glyph its span starts at, and an invisible copy (render mode 3, a clip) gives way to the
// visible one whichever is drawn first, spaces too. Helvetica's widths: r 333, e 556,
// c 500, o 556, d 556; D 722, i 222, space 278, y 500, u 556, a 556, t 278.
TEST_F(TextSpacesTest, AGlyphIsDrawnAgainOnlyWhereTheSameRunCoversIt) {
  struct Case {
    const char* name;
    std::string content;
    std::vector<std::string> ours;      // the truth
    std::vector<std::string> pdftotext;  // where it reads the truth too, else empty
  };
  // The second "recorded" lies 2.501 em right of the first: its first "e" on the first's
  // second "e", nothing else on a letter of its own. A line drawn between them puts it in
  // a block of its own, as labels drawn box by box are.
  const std::string recorded =
      at(72, 700, "(recorded) Tj") + at(72, 400, "(between) Tj") + at(72 + 50.02f, 700, "(recorded) Tj");
  // Invisible spaces where the visible line's gaps are, drawn before it (as a text layer
  // under the words), and a whole invisible copy drawn after it.
  const std::string visible = "[(Did) -278 (you) -278 (eat)] TJ";
  const std::string spaces_first = at(102, 600, "( ) Tj", "3 Tr") + at(139.8f, 600, "( ) Tj", "3 Tr") + at(72, 600, visible);
  const std::string copy_after = at(72, 600, visible) + at(72, 600, "(Did you eat) Tj", "3 Tr");
  const std::string copy_before = at(72, 600, "(Did you eat) Tj", "3 Tr") + at(72, 600, visible);
  const std::string clipped = at(72, 600, "(Did you eat) Tj", "4 Tr");
  const std::vector<Case> cases = {
      {"a copy whose one letter meets one of the other", recorded, {"recorded", "between", "recorded"}, {}},
      {"a word at 0 Tz (a line a glyph, as mutool reads it; pdftotext \"helo\")", at(72, 700, "(hello) Tj", "0 Tz"),
       {"h", "e", "l", "l", "o"}, {}},
      {"a span starting where its first letter was drawn", at(72, 700, "(f) Tj") +
           "BT /F1 20 Tf 72 700 Td /Span << /ActualText (fi) >> BDC (f) Tj (i) Tj EMC ET\n",
       {"ffi"}, {}},
      {"invisible spaces before the visible words", spaces_first, {"Did you eat"}, {"Did you eat"}},
      {"an invisible copy after the visible line", copy_after, {"Did you eat"}, {"Did you eat"}},
      {"an invisible copy before the visible line", copy_before, {"Did you eat"}, {}},
      {"filled and clipped", clipped, {"Did you eat"}, {"Did you eat"}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read(c.content, fmt::format("copies{}.pdf", i)), c.ours);
    if (!c.pdftotext.empty()) {
      EXPECT_EQ(lines_of(pdftotext_text(pdf)), c.pdftotext);
    }
  }
  // The visible words are the ones found, once.
  read(spaces_first, "found.pdf");
  EXPECT_EQ(hits("Did you eat"), 1u);
  read(recorded, "recorded.pdf");
  EXPECT_EQ(hits("recorded"), 2u);
}

// A space glyph whose advance the writer takes back (XeTeX draws a non-joiner so) is no
// space: between Arabic letters it reads the non-joiner, between others nothing; a space
// the pen keeps stays. Peers on the Persian line: pdftotext "نمیتوان", mutool "ناوت یمن".
TEST_F(TextSpacesTest, ASpaceWhoseAdvanceIsTakenBackIsNoSpace) {
  std::vector<std::pair<unsigned, std::u16string>> map = {{' ', u" "}};
  for (auto [code, letter] : {std::pair{'N', u'\u0646'}, {'A', u'\u0627'}, {'W', u'\u0648'}, {'T', u'\u062A'},
                              {'Y', u'\u06CC'}, {'M', u'\u0645'}})
    map.push_back({static_cast<unsigned>(code), std::u16string(1, letter)});
  map.push_back({'a', u"a"});
  map.push_back({'b', u"b"});
  const std::string font = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode 6 0 R >>";
  struct Case {
    const char* shown;
    const char* text;
  };
  // The Persian word drawn as the page shows it, left to right: "نمی‌توان" reversed.
  const Case cases[] = {
      {"[(NAWT ) 278 (YMN)] TJ", "نمی\u200Cتوان"},
      {"[(NAWT ) (YMN)] TJ", "نمی توان"},
      {"[(ab ) 278 (ab)] TJ", "abab"},
      {"[(ab ) (ab)] TJ", "ab ab"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].shown);
    EXPECT_EQ(read_mapped(fmt::format("BT /F1 20 Tf 72 700 Td {} ET\n", cases[i].shown), font, map,
                          fmt::format("taken-back{}.pdf", i)),
              std::vector<std::string>{cases[i].text});
  }
}

// Glyphs spread evenly (letter spacing, 0.25 em here) read as the words they spell, as
// pdftotext reads them (mutool: "l e t t e r  s p a c e d"); a word gap beyond the spacing
// stays, and so do the spaces of evenly set one-letter words and of an ordinary line.
TEST_F(TextSpacesTest, EvenlySpreadGlyphsAreLetterSpacingNotSpaces) {
  const std::string content = at(72, 700, "(letter spaced heading) Tj", "5 Tc") +
                              at(72, 650, "[(letter) -300 (spaced)] TJ", "5 Tc") +
                              at(72, 600, "[(a) -200 (b) -200 (c)] TJ") +
                              at(72, 550, "(an ordinary line of words, a b c d e) Tj");
  const std::vector<std::string> expected = {"letter spaced heading", "letter spaced", "a b c",
                                             "an ordinary line of words, a b c d e"};
  EXPECT_EQ(read(content, "spread.pdf"), expected);
  std::vector<std::string> peer = expected;
  peer[2] = "abc";
  EXPECT_EQ(lines_of(pdftotext_text(pdf)), peer);
  EXPECT_EQ(hits("spaced heading"), 1u);
}

// Gaps that are word spaces however evenly set: one-letter words of a script written
// with spaces spread alike (a table's column letters "c c c c c", Helvetica's space is
// 0.278 em, the gaps 0.333; mutool reads them so, pdftotext "cccccc"), and a mark set
// apart after a gap (a math accent drawn before its letter; pdftotext reads it so) keep
// their spaces.
TEST_F(TextSpacesTest, EvenOneLetterWordsAndAMarkSetApartKeepTheirSpaces) {
  const std::string font = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode 6 0 R >>";
  const std::vector<std::pair<unsigned, std::u16string>> map = {{'a', u"a"}, {'b', u"b"}, {'c', u"c"},
                                                                {'V', u"\u20D7"}};
  struct Case {
    const char* shown;
    const char* text;
    bool mutool;  // the peer that reads it so
  };
  const Case cases[] = {
      {"[(c) -333 (c) -333 (c) -333 (c) -333 (c) -333 (c)] TJ", "c c c c c c", true},
      {"[(ab) -300 (Vc)] TJ", "ab \u20D7c", false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].shown);
    EXPECT_EQ(read_mapped(fmt::format("BT /F1 20 Tf 72 700 Td {} ET\n", cases[i].shown), font, map,
                          fmt::format("apart{}.pdf", i)),
              std::vector<std::string>{cases[i].text});
    const std::string peer = cases[i].mutool ? peer_text({"mutool", "draw", "-q", "-F", "txt", pdf.string()})
                                             : pdftotext_text(pdf);
    EXPECT_EQ(lines_of(peer), std::vector<std::string>{cases[i].text});
  }
}

// Word spaces the page shows, however the writer drew them: a space glyph among glyphs
// set closer than their advances (a negative character spacing, or widths narrower than
// the font's own, as a substitute for a missing font draws: its start lies inside the
// letter before, and the next letter starts within 0.15 em of that letter's end), a word
// space drawn as the first glyph of an /ActualText span whose text starts with a letter
// (TeX's small caps " ctan" under "CTAN"), and a word broken by a hyphen at the end of a
// table cell, whose next cell starts 1.2 em on, is no part of a line with that cell (the
// hyphenated word is found whole across its line end); a piece after a hyphenated word at
// a word space's distance stays on its line.
TEST_F(TextSpacesTest, WordSpacesStayWhereTheWriterDrewThem) {
  struct Case {
    const char* name;
    std::string content;
    std::vector<std::string> ours;
    std::vector<std::string> pdftotext;  // where it reads the truth too, else empty
    const char* found;                   // a query found
    std::size_t rects;                   // in so many rectangles, one a line
    std::string font = kHelvetica;
  };
  // Every glyph 0.278 em wide, Helvetica's space: "y" reaches past the space drawn after it.
  std::string narrow = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 32 /LastChar 126 /Widths [";
  for (int c = 32; c <= 126; ++c) narrow += " 278";
  narrow += "] >>";
  // Helvetica at 20: "public-key encryp-" is 162.26 wide, "pre-" 35.56, a space 5.56.
  const std::string cell =
      "BT /F1 20 Tf 72 700 Td (public-key encryp-) Tj 0 -24 Td (tion schemes) Tj 186.26 24 Td (PRIV) Tj ET\n";
  const std::vector<Case> cases = {
      {"a space glyph among glyphs set close", at(72, 700, "(and be in the range of) Tj", "-1.5 Tc"),
       {"and be in the range of"}, {"and be in the range of"}, "range of", 1},
      {"glyphs narrower than the font's", at(72, 700, "(Notify Party) Tj"), {"Notify Party"}, {"Notify Party"},
       "Notify Party", 1, narrow},
      {"a word space opening a span", at(72, 700, "(on) Tj") +
           "/Span << /ActualText (CTAN) >> BDC BT /F1 20 Tf 105 700 Td ( ctan) Tj ET EMC\n" + at(155, 700, "(as) Tj"),
       {"on CTAN as"}, {"on CTAN as"}, "on CTAN as", 1},
      {"a hyphenated word ending a table cell", cell, {"public-key encryp-", "tion schemes", "PRIV"}, {},
       "encryption schemes", 2},
      {"a piece a word space after a hyphenated word",
       at(72, 700, "(pre-) Tj") + at(72 + 35.56f + 5.56f, 700, "(and post) Tj"), {"pre- and post"}, {"pre- and post"},
       "pre- and post", 1},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read(c.content, fmt::format("drawn{}.pdf", i), c.font), c.ours);
    EXPECT_EQ(hits(c.found), c.rects) << c.found;
    if (!c.pdftotext.empty()) {
      EXPECT_EQ(lines_of(pdftotext_text(pdf)), c.pdftotext);
    }
  }
}

// A writer that maps its hyphen glyph to the soft hyphen (pdf.js's issue9084 draws a
// serial so) shows hyphens inside the line: they read as the hyphens drawn and the serial
// is found as typed; pdftotext and mutool keep U+00AD. A soft hyphen drawn with no advance
// inside a line still reads as nothing (SearchFindsWordsAsTyped).
TEST_F(TextSpacesTest, AHyphenGlyphMappedToTheSoftHyphenReadsAsDrawn) {
  const std::string font = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode 6 0 R >>";
  std::vector<std::pair<unsigned, std::u16string>> map = {{'-', u"\u00AD"}};
  for (char c : std::string("SM0123456789")) map.push_back({static_cast<unsigned>(c), std::u16string(1, c)});
  EXPECT_EQ(read_mapped("BT /F1 20 Tf 72 700 Td (SS-2541-03-M) Tj ET\n", font, map, "serial.pdf"),
            std::vector<std::string>{"SS-2541-03-M"});
  EXPECT_EQ(hits("SS-2541-03-M"), 1u);
  EXPECT_EQ(lines_of(pdftotext_text(pdf)), std::vector<std::string>{"SS\u00AD2541\u00AD03\u00ADM"});
}

// A GOST drawing's italic labels, each glyph a text object of its own and the labels of
// one edge on one baseline: the space glyph after a slanted "." keeps its place although
// the glyph's box leans over it ("Инв. № подл.", as pdftotext reads it).
TEST_F(TextSpacesTest, ASpaceUnderItsOwnSlantedGlyphStays) {
  pdf = test::real_pdf("text-russian-broken-tounicode-fffd.pdf");
  info = open(pdf);
  auto text = pdf_page_text(engine, info, 0);
  ASSERT_TRUE(text) << text.error();
  for (const char* label : {"Инв. № подл.", "Подп. и дата", "Взам. инв. №", "Изм. Лист", "№ докум."}) {
    EXPECT_NE(text->find(label), std::string::npos) << label;
    EXPECT_NE(pdftotext_text(pdf).find(label), std::string::npos) << label;
  }
}

// Marks drawn back over their base with no advance, as LibreOffice (and every producer)
// writes them: no space after them and none before them, so each line reads as typed and
// each word is found. The same file read by pdftotext and mutool 1.21 gives 1 line of 6 as
// typed each (pdftotext breaks the Tibetan one after its first cluster, mutool writes
// "འགྲོ ་བ་མི འི ་རི གས" as the build before did, which read 2).
TEST_F(TextSpacesTest, NoSpaceAfterOrBeforeAMarkDrawnBackOverItsBase) {
  const std::vector<std::pair<std::string, std::string>> lines = {
      {"Noto Serif Tibetan", "འགྲོ་བ་མིའི་རིགས་རྒྱུད་ཡོངས་ལ"},
      {"Noto Sans Khmer", "ស្មារតី កំណើត មនុស្សទាំងអស់"},
      {"Noto Sans Telugu", "స్వతంత్రులును సమానులును"},
      {"Noto Sans Myanmar", "မေတ္တာထား၍ လူတိုင်းသည်"},
      {"Noto Sans Thai", "มนุษย์ทั้งหลาย คำแปล"},
      {"Noto Sans Lao", "ມະນຸດທັງຫຼາຍ ເກີດມາ"},
  };
  std::string styles, body;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    styles += fmt::format(
        "<style:style style:name=\"P{0}\" style:family=\"paragraph\"><style:text-properties "
        "fo:font-family=\"'{1}'\" style:font-family-complex=\"'{1}'\" style:font-family-asian=\"'{1}'\"/>"
        "</style:style>\n",
        i, lines[i].first);
    body += fmt::format("<text:p text:style-name=\"P{}\">{}</text:p>\n", i, lines[i].second);
  }
  const fs::path fodt = dir / "marks.fodt";
  test::write_bytes(fodt, test::flat_odt(styles, body));
  auto converted = test::office_file_pdf(fodt);
  ASSERT_TRUE(converted) << converted.error();
  pdf = *converted;
  info = open(pdf);
  auto text = pdf_page_text(engine, info, 0);
  ASSERT_TRUE(text) << text.error();
  std::vector<std::string> typed;
  for (const auto& line : lines) typed.push_back(line.second);
  EXPECT_EQ(lines_of(*text), typed);
  for (const char* word : {"རིགས་རྒྱུད", "ស្មារតី", "స్వతంత్రులును", "မေတ္တာထား၍", "มนุษย์", "ມະນຸດ"})
    EXPECT_EQ(hits(word), 1u) << word;
}

// Search as a reader types: a soft hyphen folds away (inside a line it reads as nothing,
// ending one as the hyphen it shows), a word of a script without spaces is found across
// a line end, joiners and other default-ignorables take no part on either side, a
// Kangxi radical matches its ideograph both ways, and so does a precomposed letter its
// canonical pieces.
TEST_F(TextSpacesTest, SearchFindsWordsAsTyped) {
  const std::vector<test::DrawnLine> lines = {
      {u"Mitarbei\u00AD"},   {u"terinnen und Haus\u00ADt\u00FCr"}, {u"\u540C\u80DE\u306E\u7CBE"},
      {u"\u795E\u3092\u6301\u3064"}, {u"\u0E21\u0E19\u0E38\u0E29\u0E22\u0E4C\u0E17\u0E31\u0E49\u0E07"},
      {u"\u0E2B\u0E25\u0E32\u0E22"}, {u"\u0DB1\u0DD2\u0DAF\u0DC4\u0DC3\u0DCA\u200D\u0DC0"},
      {u"\u0646\u0645\u06CC\u062A\u0648\u0627\u0646", true}, {u"\u2F00\u4E2A \u4E00\u4E2A"},
      {u"Latin words end\u00AD"}, {u"ing here"}, {u"\u09AF\u09BE\u09DF \u09AF\u09BE\u09AF\u09BC"},
  };
  pdf = dir / "search.pdf";
  test::write_bytes(pdf, test::make_unicode_pdf({lines}));
  info = open(pdf);
  auto text = pdf_page_text(engine, info, 0);
  ASSERT_TRUE(text) << text.error();
  const std::vector<std::string> shown = lines_of(*text);
  ASSERT_GE(shown.size(), 2u);
  EXPECT_EQ(shown[0], "Mitarbei-");
  EXPECT_EQ(shown[1], "terinnen und Haust\u00FCr");
  struct Query {
    const char* typed;
    std::size_t rects;  // one a line the hit covers
  };
  const Query queries[] = {
      {"Mitarbeiterinnen", 2},
      {"Haust\u00FCr", 1},
      {"\u540C\u80DE\u306E\u7CBE\u795E", 2},                            // 同胞の精神 across the line end
      {"\u0E17\u0E31\u0E49\u0E07\u0E2B\u0E25\u0E32\u0E22", 2},           // ทั้งหลาย
      {"\u0DB1\u0DD2\u0DAF\u0DC4\u0DC3\u0DCA\u0DC0", 1},                // නිදහස්ව, the page's with a ZWJ
      {"\u0646\u0645\u06CC\u200C\u062A\u0648\u0627\u0646", 1},          // نمی‌توان typed with a ZWNJ
      {"\u4E00\u4E2A", 2},                                              // 一个 finds ⼀个 too
      {"\u2F00\u4E2A", 2},
      {"\u09AF\u09BE\u09AF\u09BC", 2},                              // যায় typed with a nukta finds য় too
      {"\u09AF\u09BE\u09DF", 2},                                      // and the other way round
      {"ending", 2},                                                   // as across a hyphen
      {"endinghere", 0},                                               // Latin words stay apart
  };
  for (const Query& q : queries) EXPECT_EQ(hits(q.typed), q.rects) << q.typed;
  EXPECT_EQ(hits("end-ing"), 2u);
}

}  // namespace
}  // namespace velmar
