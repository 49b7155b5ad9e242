// Page text in reading order: right-to-left lines, presentation forms, bad units, control
// characters and the text annotations show, against literal truths, ICU and pdftotext.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unicode/normalizer2.h>
#include <unicode/ubidi.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/pdf/document.hpp"
#include "core/util/utf8.hpp"
#include "tests/support/files.hpp"
#include "tests/support/pdf_fixtures.hpp"

namespace velmar {
namespace {

namespace fs = std::filesystem;
using test::DrawnLine;

std::string utf8(const std::u16string& units) {
  std::string out;
  icu::UnicodeString(units.data(), static_cast<std::int32_t>(units.size())).toUTF8String(out);
  return out;
}

// A right-to-left word as a left-to-right page shows it.
std::u16string shown(std::u16string logical) {
  std::reverse(logical.begin(), logical.end());
  return logical;
}

// pdftotext's text of page 1 without its bidi embedding marks (U+202A-U+202E).
std::string pdftotext_text(const fs::path& pdf) {
  auto r = test::run_command({"pdftotext", "-q", "-enc", "UTF-8", "-f", "1", "-l", "1", pdf.string(), "-"});
  EXPECT_EQ(r.status, 0);
  std::string out;
  for (std::size_t pos = 0; pos < r.out.size();) {
    const std::size_t start = pos;
    const char32_t c = next_char(r.out, pos);
    if (c < 0x202A || c > 0x202E) out.append(r.out, start, pos - start);
  }
  return out;
}

std::string nfc(const std::string& text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
  std::string out;
  normalizer->normalize(icu::UnicodeString::fromUTF8(text), status).toUTF8String(out);
  EXPECT_TRUE(U_SUCCESS(status));
  return out;
}

bool is_mark(char16_t u) { return u_charType(u) == U_NON_SPACING_MARK; }
bool is_joiner(char16_t u) { return u == 0x200C || u == 0x200D; }

// Lines drawn as make_unicode_pdf draws them, in a font without a program whose
// ToUnicode map gives each code its own unit, but the codes of `several` the characters
// given there, as a ligature's glyph stands for its letters. A mark has no width and is
// drawn 0.3 pt before the pen, so over the glyph before it and just before the glyph
// after it, as LibreOffice places the marks of a right-to-left run; a joiner (ZWNJ, ZWJ)
// has none either and is drawn 0.1 pt after the pen, as LibreOffice places a non-joiner
// in justified text, so just after the glyph drawn next starts.
std::string unicode_font_pdf(const std::string& content, const std::set<char16_t>& codes,
                             const std::map<char16_t, std::u16string>& several);

std::string glyph_pdf(const std::vector<DrawnLine>& lines, const std::map<char16_t, std::u16string>& several) {
  constexpr float kAdvance = 0.6f * 12;
  std::set<char16_t> codes;
  std::string content;
  float y = 841.89f - 72;
  for (const DrawnLine& line : lines) {
    std::string glyphs;
    for (char16_t u : line.units) {
      if (u == u' ') {
        glyphs += line.leftwards ? " 600 " : " -600 ";
        continue;
      }
      codes.insert(u);
      const std::string code = fmt::format("<{:04X}>", static_cast<unsigned>(u));
      if (is_mark(u))
        glyphs += " 25 " + code + " -25 ";
      else if (is_joiner(u))
        glyphs += " -8 " + code + " 8 ";
      else
        glyphs += code + (line.leftwards ? " 1200 " : "");
    }
    const float x = line.leftwards ? 72 + kAdvance * static_cast<float>(line.units.size() - 1) : 72;
    content += fmt::format("BT /F1 12 Tf {:.2f} {:.2f} Td [{}] TJ ET\n", x, y, glyphs);
    y -= 14;
  }
  return unicode_font_pdf(content, codes, several);
}

// A page drawing `content` with /F1, a font without a program whose ToUnicode map gives
// each of `codes` its own unit, but the codes of `several` the characters given there.
std::string unicode_font_pdf(const std::string& content, const std::set<char16_t>& codes,
                             const std::map<char16_t, std::u16string>& several) {
  std::string widths;
  std::vector<std::pair<unsigned, std::u16string>> map;
  for (char16_t u : codes) {
    auto it = several.find(u);
    map.push_back({u, it == several.end() ? std::u16string(1, u) : it->second});
    // Every code's width: with /W MuPDF gives the codes it leaves out none.
    widths += fmt::format("{} [{}] ", static_cast<unsigned>(u), is_mark(u) || is_joiner(u) ? 0 : 600);
  }
  return test::make_font_pdf(
      content,
      {"<< /Type /Font /Subtype /Type0 /BaseFont /Plain /Encoding /Identity-H /DescendantFonts [6 0 R] "
       "/ToUnicode 7 0 R >>"},
      {fmt::format("<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Plain /CIDSystemInfo << /Registry (Adobe) "
                   "/Ordering (Identity) /Supplement 0 >> /FontDescriptor 8 0 R /DW 600 /W [{}] >>",
                   widths),
       test::to_unicode_stream(2, map),
       "<< /Type /FontDescriptor /FontName /Plain /Flags 4 /FontBBox [0 -200 600 800] /ItalicAngle 0 /Ascent 800 "
       "/Descent -200 /CapHeight 700 /StemV 80 >>"});
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t b = 0;;) {
    const std::size_t e = text.find('\n', b);
    lines.push_back(text.substr(b, e - b));
    if (e == std::string::npos) return lines;
    b = e + 1;
  }
}

// The lines of `text` that show anything, trimmed.
std::vector<std::string> shown_lines(const std::string& text) {
  std::vector<std::string> shown;
  for (const std::string& l : lines_of(text))
    if (!trim(l).empty()) shown.emplace_back(trim(l));
  return shown;
}

// A flat ODT of `body` with the automatic styles `styles` and "R", a right-to-left
// paragraph, converted by LibreOffice.
std::expected<fs::path, std::string> office_text_pdf(const fs::path& fodt, const std::string& styles,
                                                     const std::string& body) {
  test::write_bytes(fodt, test::flat_odt("<style:style style:name=\"R\" style:family=\"paragraph\">"
                                         "<style:paragraph-properties style:writing-mode=\"rl-tb\"/></style:style>\n" +
                                             styles + "\n",
                                         body));
  return test::office_file_pdf(fodt);
}

// Lines drawn left to right at 10 pt (every advance exact) in a Type 3 font that gives
// each unit of `lines` (a space too) a glyph of its own, mapped to that unit, but the units
// of `several` the characters given there. A mark has no advance and is drawn 0.25 pt
// before the pen, as in glyph_pdf; a unit of U+E600-U+E6FF has none either and is drawn at
// the pen, as LibreOffice draws an alef after a lam in Noto Naskh Arabic over the lam
// drawn next, right where the glyph before ends.
std::string type3_pdf(const std::vector<DrawnLine>& lines, const std::map<char16_t, std::u16string>& several) {
  std::map<char16_t, int> code_of;
  for (const DrawnLine& line : lines)
    for (char16_t u : line.units) code_of.emplace(u, 0);
  std::string names, widths;
  std::vector<std::pair<unsigned, std::u16string>> map;
  int next = 1;
  for (auto& [u, code] : code_of) {
    code = next++;
    const bool none = is_mark(u) || (u >= 0xE600 && u <= 0xE6FF);
    names += none ? " /none" : " /box";
    widths += none ? " 0" : " 600";
    auto it = several.find(u);
    map.push_back({static_cast<unsigned>(code), it == several.end() ? std::u16string(1, u) : it->second});
  }
  std::string content;
  float y = 841.89f - 72;
  for (const DrawnLine& line : lines) {
    std::string glyphs;
    for (char16_t u : line.units) {
      const std::string code = fmt::format("<{:02X}>", code_of[u]);
      glyphs += is_mark(u) ? " 25 " + code + " -25 " : code;
    }
    content += fmt::format("BT /F1 10 Tf 72 {:.2f} Td [{}] TJ ET\n", y, glyphs);
    y -= 14;
  }
  return test::make_font_pdf(
      content,
      {fmt::format("<< /Type /Font /Subtype /Type3 /FontBBox [0 -200 600 800] /FontMatrix [0.001 0 0 0.001 0 0] "
                   "/CharProcs 6 0 R /Encoding << /Type /Encoding /Differences [1{}] >> /FirstChar 1 /LastChar {} "
                   "/Widths [{}] /ToUnicode 7 0 R /Resources << >> >>",
                   names, next - 1, widths)},
      {"<< /box 8 0 R /none 9 0 R >>", test::to_unicode_stream(1, map),
       test::stream_object("", "600 0 0 0 500 700 d1 50 0 500 700 re f"), test::stream_object("", "0 0 d0")});
}

class TextOrderTest : public test::PdfTest {
 protected:
  // Page 1's lines, which should be `count`.
  std::vector<std::string> page_lines(const PdfDocumentInfo& info, std::size_t count) {
    auto text = pdf_page_text(engine, info, 0);
    EXPECT_TRUE(text) << text.error();
    std::vector<std::string> lines = lines_of(text.value_or(""));
    EXPECT_EQ(lines.size(), count) << text.value_or("");
    lines.resize(count);
    return lines;
  }
  // Page 1's text of a Unicode PDF.
  std::string page_text(const std::vector<DrawnLine>& lines, const std::string& name) {
    const fs::path pdf = dir / name;
    test::write_bytes(pdf, test::make_unicode_pdf({lines}));
    auto text = pdf_page_text(engine, open(pdf), 0);
    EXPECT_TRUE(text) << text.error();
    return text.value_or("");
  }
};

struct OrderCase {
  const char* name;
  DrawnLine drawn;
  std::u16string logical;
};

std::vector<DrawnLine> drawn_of(const std::vector<OrderCase>& cases) {
  std::vector<DrawnLine> drawn;
  for (const OrderCase& c : cases) drawn.push_back(c.drawn);
  return drawn;
}

const std::vector<OrderCase>& order_cases() {
  static const std::vector<OrderCase> cases = {
      {"Hebrew shown left to right", {shown(u"שלום עולם")}, u"שלום עולם"},
      {"question mark at the line's left end", {u"?" + shown(u"שלום כולם")}, u"שלום כולם?"},
      {"number in a Hebrew line", {u"123 " + shown(u"מספר")}, u"מספר 123"},
      // A cell laid out left to right shows the minus before its number.
      {"minus shown before a number", {u"-4.3 " + shown(u"ירידה")}, u"ירידה -4.3"},
      {"range", {u"2-5 " + shown(u"טווח")}, u"טווח 2-5"},
      {"Hebrew word in a Latin line", {u"Hello " + shown(u"שלום") + u" world"}, u"Hello שלום world"},
      {"written leftwards in logical order", {u"שלום עולם", true}, u"שלום עולם"},
      {"Arabic written leftwards", {u"\u0645\u0631\u062D\u0628\u0627 \u0628\u0643\u0645", true},
       u"\u0645\u0631\u062D\u0628\u0627 \u0628\u0643\u0645"},
      // Each bracket glyph maps to the character it stands for, whose mirror it shows.
      {"brackets", {u")" + shown(u"טוב") + u"( " + shown(u"שלום")}, u"שלום (טוב)"},
      // سلام as its initial, medial, final and isolated forms.
      {"Arabic presentation forms", {u"\uFEE1\uFE8E\uFEE0\uFEB3"}, u"\u0633\u0644\u0627\u0645"},
      // لا إله with the lam-alef ligature.
      {"lam-alef ligature", {u"\uFEEA\uFEDF\uFE87 \uFEFB"}, u"\u0644\u0627 \u0625\u0644\u0647"},
  };
  return cases;
}

TEST_F(TextOrderTest, RightToLeftLinesReadInLogicalOrder) {
  std::vector<DrawnLine> drawn;
  for (const OrderCase& c : order_cases()) drawn.push_back(c.drawn);
  const std::vector<std::string> lines = lines_of(page_text(drawn, "order.pdf"));
  ASSERT_EQ(lines.size(), order_cases().size());
  for (std::size_t i = 0; i < lines.size(); ++i)
    EXPECT_EQ(lines[i], utf8(order_cases()[i].logical)) << order_cases()[i].name;
}

TEST_F(TextOrderTest, SearchFindsWordsTypedInLogicalOrder) {
  std::vector<DrawnLine> drawn;
  for (const OrderCase& c : order_cases()) drawn.push_back(c.drawn);
  const fs::path pdf = dir / "search.pdf";
  test::write_bytes(pdf, test::make_unicode_pdf({drawn}));
  const PdfDocumentInfo info = open(pdf);
  struct Query {
    const char* text;
    std::size_t hits;
  };
  const Query queries[] = {
      {"שלום", 5}, {"שלום עולם", 2}, {"\u0633\u0644\u0627\u0645", 1}, {"\u0644\u0627 \u0625\u0644\u0647", 1},
      {"(טוב)", 1}, {"כולם?", 1},   {"םולש", 0},
  };
  for (const Query& q : queries) {
    auto hits = pdf_search(engine, info, q.text);
    ASSERT_TRUE(hits) << hits.error();
    std::size_t rects = hits->empty() ? 0 : hits->at(0).rects.size();
    EXPECT_EQ(rects, q.hits) << q.text;
  }
  // עולם is drawn first on line 1: its hit covers the line's first four glyphs.
  auto hits = pdf_search(engine, info, "עולם");
  ASSERT_TRUE(hits && hits->size() == 1 && !hits->at(0).rects.empty());
  const MatchRect& r = hits->at(0).rects[0];
  EXPECT_NEAR(r.x, 72, 0.5);
  EXPECT_NEAR(r.width, 4 * 7.2, 0.5);
  EXPECT_LT(r.y, 72);  // over the baseline, 72 pt from the top
  EXPECT_GT(r.y + r.height, 72);
}

// A right-to-left line as ICU's bidi algorithm lays it out from left to right, with the
// brackets mirrored (a writer that maps each glyph to the bracket it shows) or not (one
// that maps it to the character it stands for).
std::u16string icu_shown(const std::u16string& logical, bool mirrored) {
  UErrorCode status = U_ZERO_ERROR;
  UBiDi* bidi = ubidi_open();
  const auto length = static_cast<std::int32_t>(logical.size());
  ubidi_setPara(bidi, reinterpret_cast<const UChar*>(logical.data()), length, UBIDI_RTL, nullptr, &status);
  std::u16string out(logical.size(), u'\0');
  ubidi_writeReordered(bidi, reinterpret_cast<UChar*>(out.data()), length, mirrored ? UBIDI_DO_MIRRORING : 0,
                       &status);
  ubidi_close(bidi);
  EXPECT_TRUE(U_SUCCESS(status));
  return out;
}

// Korean words that XeTeX sets apart by a gap narrower than MuPDF's space (0.149 em, no
// space glyph) read spaced, as pdftotext reads them; syllables set solid, or all spread
// alike (letter spacing), stay one word. Glyphs 0.6 em wide.
TEST_F(TextOrderTest, KoreanWordsApartByANarrowGapReadSpaced) {
  struct Case {
    const char* name;
    const char* drawn;  // the TJ array's inside
    const char* text;
    bool pdftotext_same;
  };
  const Case cases[] = {
      {"words apart", "<BAA8><B4E0> -149 <C778><AC04><C740> -149 <D0DC><C5B4><B0A0>", "모든 인간은 태어날", true},
      {"syllables solid", "<BAA8><B4E0><C778><AC04><C740>", "모든인간은", true},
      {"syllables spread alike", "<BAA8> -120 <B4E0> -120 <C778> -120 <AC04> -120 <C740>", "모든인간은", false},
  };
  const std::set<char16_t> codes = {0xBAA8, 0xB4E0, 0xC778, 0xAC04, 0xC740, 0xD0DC, 0xC5B4, 0xB0A0};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const fs::path pdf = dir / fmt::format("korean{}.pdf", i);
    test::write_bytes(pdf, unicode_font_pdf(fmt::format("BT /F1 12 Tf 72 700 Td [{}] TJ ET\n", c.drawn), codes, {}));
    const PdfDocumentInfo info = open(pdf);
    EXPECT_EQ(page_lines(info, 1), std::vector<std::string>{c.text});
    EXPECT_EQ(test::search_rects(engine, info, c.text), 1u);
    if (c.pdftotext_same) {
      EXPECT_EQ(shown_lines(pdftotext_text(pdf)), std::vector<std::string>{c.text});
    }
  }
}

// A Hebrew statistics table as a writer draws it that places every line from left to
// right as ICU lays it out, the cells of a column one below the other, so a cell of a
// number is a line of its own: Ghostscript, which maps each bracket glyph to the bracket
// it shows (pdftotext then reads them reversed), and LibreOffice, which maps it to the
// character it stands for. Numbers, signs and brackets read in the page's direction, and
// a Latin run before a number keeps its place.
TEST_F(TextOrderTest, RightToLeftTableReadsInLogicalOrder) {
  struct TableCase {
    const char* name;
    std::u16string logical;
    bool mirrored;
  };
  const TableCase cases[] = {
      {"title", u"שינוי במחירי היהלומים", true},
      {"header of years", u"2009 2010 2011", true},
      {"negative number alone", u"-4.3", true},
      {"row with a label", u"שינוי -4.3 1.5", true},
      {"brackets mapped by their shape", u"(ללא יהלומים)", true},
      {"Latin run in brackets after a number", u"שלום עולם 2024 (PDF) סוף", false},
  };
  std::vector<DrawnLine> drawn;
  for (const TableCase& c : cases) drawn.push_back({icu_shown(c.logical, c.mirrored)});
  EXPECT_EQ(drawn[2].units, u"4.3-");
  EXPECT_EQ(drawn[5].units, u"ףוס )PDF( 2024 םלוע םולש");
  const fs::path pdf = dir / "table.pdf";
  test::write_bytes(pdf, test::make_unicode_pdf({drawn}));
  const PdfDocumentInfo info = open(pdf);
  auto text = pdf_page_text(engine, info, 0);
  ASSERT_TRUE(text) << text.error();
  const std::vector<std::string> lines = lines_of(*text);
  ASSERT_EQ(lines.size(), std::size(cases)) << *text;
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], utf8(cases[i].logical)) << cases[i].name;

  struct Query {
    const char* text;
    std::size_t rects;
  };
  const Query queries[] = {{"-4.3", 2}, {"2009 2010", 1}, {"(ללא יהלומים)", 1}, {"(PDF)", 1}, {"2024 (PDF)", 1}};
  for (const Query& q : queries) EXPECT_EQ(test::search_rects(engine, info, q.text), q.rects) << q.text;
}

// Latin words with numbers and signs inside right-to-left lines, drawn as ICU lays the
// lines out: each reads as typed, a name before its number too (the page cannot tell
// "GTK 2024" from "2024 GTK"; the name first is the common case), where read from the
// line's right end "UTF-8" came out "8-UTF". pdftotext's letters (it puts no spaces in
// gaps next to right-to-left glyphs) read as the table says.
TEST_F(TextOrderTest, LeftToRightRunsInRightToLeftLinesReadAsTyped) {
  struct RunCase {
    std::u16string logical;
    bool pdftotext_as_typed;
  };
  const RunCase cases[] = {
      {u"الترميز UTF-8 هنا", true},
      {u"صيغة JPEG-2000 للصور", true},
      {u"الترميز ISO-8859-1.", false},
      {u"اختر GTK 2024 كلمة السر", true},
      {u"גרסה Qt 5.15 זמינה", true},
      {u"שלום עולם 2024 (PDF) סוף", false},
      {u"العدد 1,234.5 في السطر", true},
  };
  std::vector<DrawnLine> drawn;
  for (const RunCase& c : cases) drawn.push_back({icu_shown(c.logical, false)});
  EXPECT_EQ(drawn[0].units, u"انه UTF-8 زيمرتلا");
  EXPECT_EQ(drawn[3].units, u"رسلا ةملك GTK 2024 رتخا");
  const std::string text = page_text(drawn, "runs.pdf");
  const std::vector<std::string> lines = lines_of(text), theirs = shown_lines(pdftotext_text(dir / "runs.pdf"));
  ASSERT_EQ(lines.size(), std::size(cases)) << text;
  ASSERT_EQ(theirs.size(), std::size(cases));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i], utf8(cases[i].logical));
    EXPECT_EQ(test::strip_white_space(theirs[i]) == test::strip_white_space(utf8(cases[i].logical)),
              cases[i].pdftotext_as_typed)
        << theirs[i];
  }
  const PdfDocumentInfo info = open(dir / "runs.pdf");
  for (const char* word : {"UTF-8", "JPEG-2000", "ISO-8859-1.", "GTK 2024", "Qt 5.15"})
    EXPECT_EQ(test::search_rects(engine, info, word), 1u) << word;
}

// Word draws a Latin run of an Arabic line with the space typed after it at its right
// end, the letter before it joined to it ("وPython من"): the space follows the run.
TEST_F(TextOrderTest, WordsLatinRunKeepsTheSpaceTypedAfterIt) {
  const fs::path pdf = test::real_pdf("text-rtl-latin-run-space-lost.pdf");
  const PdfDocumentInfo info = open(pdf);
  auto text = pdf_page_text(engine, info, 0);
  ASSERT_TRUE(text) << text.error();
  const std::vector<std::string> lines = shown_lines(*text);
  ASSERT_GE(lines.size(), 3u) << *text;
  EXPECT_NE(lines[0].find("بلغة R وPython"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("بلغة R وPython من الأدوات"), std::string::npos) << lines[1];
  EXPECT_EQ(test::search_rects(engine, info, "Python من"), 1u);
  EXPECT_EQ(test::search_rects(engine, info, "Python ميزات"), 1u);
  // pdftotext reads the run glued to the word after it.
  EXPECT_NE(pdftotext_text(pdf).find("Pythonمن"), std::string::npos);
}

// mutool's text of page 1: what MuPDF's own text reads, line by line.
std::string mutool_text(const fs::path& pdf) {
  auto r = test::run_command({"mutool", "draw", "-q", "-F", "txt", "-o", "-", pdf.string(), "1"});
  EXPECT_EQ(r.status, 0);
  return r.out;
}

// Lines of Courier 12 pt (7.2 pt a glyph) each drawn in pieces, as writers draw them:
// the spaces in a text object of their own before the words (LibreOffice), a superscript
// and a subscript with a text rise (a footnote's raised number set apart from the text it
// starts), a run in another font or the Symbol font drawn over
// the spaces left for it, a page number after a wide gap (a table of contents, in roman
// numerals too, but not a word of their letters), a list's
// label 2 em before its item. Each reads as one line, as pdftotext reads it (it sets the
// page number and the label apart); MuPDF's own text breaks every one but the rises. Two
// columns 2 em apart stay two lines.
TEST_F(TextOrderTest, PiecesOfOneBaselineReadAsOneLine) {
  constexpr float kGlyph = 7.2f;
  struct PieceCase {
    const char* name;
    std::string content;  // Y: the baseline
    std::string text;
    bool pdftotext_same;
  };
  std::string spaces;
  for (float x : {72 + 3 * kGlyph, 72 + 9 * kGlyph, 72 + 15 * kGlyph})
    spaces += fmt::format("BT /F1 12 Tf {:.1f} Y Td ( ) Tj ET ", x);
  const PieceCase cases[] = {
      {"spaces apart", spaces + "BT /F1 12 Tf 72 Y Td [(The) -600 (quick) -600 (brown) -600 (fox)] TJ ET",
       "The quick brown fox", true},
      {"superscript", "BT /F1 12 Tf 72 Y Td (E = mc) Tj 7 Ts /F1 7 Tf (2) Tj 0 Ts /F1 12 Tf ( is energy.) Tj ET",
       "E = mc2 is energy.", false},
      {"subscript", "BT /F1 12 Tf 72 Y Td (Water H) Tj -4 Ts /F1 7 Tf (2) Tj 0 Ts /F1 12 Tf (O here.) Tj ET",
       "Water H2O here.", true},
      {"footnote number before its text",
       "BT /F1 12 Tf 76.2 Y Td (Pub. L. No. 105) Tj ET BT /F1 7 Tf 5 Ts 72 Y Td (1) Tj ET", "1 Pub. L. No. 105", false},
      {"run in another font", fmt::format("BT /F1 12 Tf 72 Y Td (Price:    EUR today) Tj ET "
                                          "BT /F2 12 Tf {:.1f} Y Td (20) Tj ET", 72 + 7 * kGlyph),
       "Price: 20 EUR today", true},
      {"Symbol glyph", fmt::format("BT /F1 12 Tf 72 Y Td (The angle   is small) Tj ET "
                                   "BT /F3 12 Tf {:.1f} Y Td (a) Tj ET", 72 + 10 * kGlyph),
       "The angle α is small", true},
      {"page number", "BT /F1 12 Tf 72 Y Td (Introduction) Tj ET BT /F1 12 Tf 500 Y Td (15) Tj ET",
       "Introduction 15", false},
      {"page number in roman numerals", "BT /F1 12 Tf 72 Y Td (Preface) Tj ET BT /F1 12 Tf 500 Y Td (xiv) Tj ET",
       "Preface xiv", false},
      {"a word of roman letters is no page number",
       "BT /F1 12 Tf 72 Y Td (Lines) Tj ET BT /F1 12 Tf 500 Y Td (mix) Tj ET", "Lines\nmix", true},
      {"list label 2 em before its item",
       fmt::format("BT /F1 12 Tf 72 Y Td (1.1.) Tj ET BT /F1 12 Tf {:.1f} Y Td (How is it said?) Tj ET", 72 + 4 * kGlyph + 24),
       "1.1. How is it said?", false},
      {"two columns 2 em apart",
       fmt::format("BT /F1 12 Tf 72 Y Td (left column) Tj ET BT /F1 12 Tf {:.1f} Y Td (right one) Tj ET", 72 + 11 * kGlyph + 24),
       "left column\nright one", true},
  };
  std::string content;
  float y = 770;
  for (const PieceCase& c : cases) {
    std::string line = c.content;
    for (std::size_t at; (at = line.find(" Y ")) != std::string::npos;) line.replace(at, 3, fmt::format(" {} ", y));
    content += line + "\n";
    y -= 24;
  }
  const fs::path pdf = dir / "pieces.pdf";
  test::write_bytes(pdf, test::make_font_pdf(content, {"<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>",
                                                       "<< /Type /Font /Subtype /Type1 /BaseFont /Courier-Bold >>",
                                                       "<< /Type /Font /Subtype /Type1 /BaseFont /Symbol >>"}));
  const PdfDocumentInfo info = open(pdf);
  auto text = pdf_page_text(engine, info, 0);
  ASSERT_TRUE(text) << text.error();
  const std::vector<std::string> lines = lines_of(*text), theirs = shown_lines(pdftotext_text(pdf)),
                                 mupdf = shown_lines(mutool_text(pdf));
  std::vector<std::string> expected;
  for (const PieceCase& c : cases)
    for (const std::string& l : lines_of(c.text)) expected.push_back(l);
  EXPECT_EQ(lines, expected) << *text;
  for (const PieceCase& c : cases)
    for (const std::string& l : lines_of(c.text))
      EXPECT_EQ(std::count(theirs.begin(), theirs.end(), l), c.pdftotext_same ? 1 : 0) << c.name;
  EXPECT_GT(mupdf.size(), expected.size() + 3);  // MuPDF starts a line for most pieces
  for (const char* words : {"quick brown", "mc2 is", "H2O", "Price: 20 EUR", "angle α is"})
    EXPECT_EQ(test::search_rects(engine, info, words), 1u) << words;
}

// LibreOffice draws a line's spaces in the paragraph's Latin font, in a text object of
// their own, before the words in the script's font: each line reads whole with its
// spaces, as pdftotext reads it, and its words are found.
TEST_F(TextOrderTest, OfficeSpacesDrawnApartStayInTheirLines) {
  const fs::path pdf = test::real_pdf("text-libreoffice-shaped-scripts-words-glued.pdf");
  const std::vector<std::string> typed =
      shown_lines(test::read_bytes(test::real_pdf("text-libreoffice-shaped-scripts-words-glued.txt")));
  const PdfDocumentInfo info = open(pdf);
  auto text = pdf_page_text(engine, info, 0);
  ASSERT_TRUE(text) << text.error();
  const std::vector<std::string> ours = shown_lines(*text), theirs = shown_lines(pdftotext_text(pdf));
  EXPECT_EQ(ours, theirs);
  ASSERT_EQ(ours.size(), typed.size()) << *text;
  std::size_t as_typed = 0;
  for (std::size_t i = 0; i < typed.size(); ++i) as_typed += ours[i] == typed[i];
  EXPECT_GE(as_typed, typed.size() - 1);  // the Khmer line loses letters of its font's map
  for (const char* words : {"हिन्दी किताब", "क्षत्रिय विद्यालय", "মিষ্টি বাংলা", "தமிழ் கொடு", "ภาษาไทย เรียน"})
    EXPECT_EQ(test::search_rects(engine, info, words), 1u) << words;
}

// A Hebrew statistics table whose number cells are laid out left to right, the minus
// before the digits: every negative number reads with its minus first, as pdftotext
// reads them, and is found.
TEST_F(TextOrderTest, HebrewTableMinusSignsLeadTheirNumbers) {
  const fs::path pdf = test::real_pdf("text-rtl-hebrew-table-minus-after-number.pdf");
  const PdfDocumentInfo info = open(pdf);
  auto text = pdf_page_text(engine, info, 0);
  ASSERT_TRUE(text) << text.error();
  const auto negatives = [](const std::string& t, bool sign_first) {
    std::multiset<std::string> found;
    for (std::size_t i = 0; i + 1 < t.size(); ++i) {
      if (sign_first && t[i] == '-' && std::isdigit(static_cast<unsigned char>(t[i + 1])) &&
          (i == 0 || t[i - 1] == ' ' || t[i - 1] == '\n')) {
        std::size_t e = i + 1;
        while (e < t.size() && (std::isdigit(static_cast<unsigned char>(t[e])) || t[e] == '.')) ++e;
        found.insert(t.substr(i, e - i));
      }
      if (!sign_first && std::isdigit(static_cast<unsigned char>(t[i])) && t[i + 1] == '-') found.insert(t.substr(i, 2));
    }
    return found;
  };
  const std::multiset<std::string> ours = negatives(*text, true), theirs = negatives(pdftotext_text(pdf), true);
  EXPECT_GE(ours.size(), 30u);
  EXPECT_EQ(ours, theirs);
  EXPECT_TRUE(negatives(*text, false).empty()) << *text;
  EXPECT_NE(text->find("תעשייה (ללא יהלומים) -4.3 12.0"), std::string::npos) << *text;
  EXPECT_GE(test::search_rects(engine, info, "-4.3"), 1u);
}

// Right-to-left lines as cairo writes them: the line's runs (one for each font) from
// left to right, each right-to-left run from its right end, a Latin run from its left,
// each run placed where it stands. The runs read from the line's right end, each in its
// own order; before, a run drawn first read first wherever it stood (".כבר נעשה").
TEST_F(TextOrderTest, RunsOfALineInLogicalOrderReadFromTheRight) {
  struct Run {
    std::u16string units;  // logical order
    bool leftwards;
  };
  // Each line's runs from left to right, each in logical order, a space a glyph.
  const std::vector<std::vector<Run>> lines = {
      {{u".", true}, {u"כבר נעשה שימוש בססמה הזאת", true}},
      {{u" كلمة السر التي", true}, {u"GTK 2024", false}, {u" اختر ", true}, {u".", true},
       {u"تم إدخالها مستخدمة بالفعل", true}},
  };
  const std::vector<std::string> typed = {"כבר נעשה שימוש בססמה הזאת.",
                                          "تم إدخالها مستخدمة بالفعل. اختر GTK 2024 كلمة السر التي"};
  constexpr float kAdvance = 0.6f * 12;
  std::set<char16_t> codes;
  std::string content;
  float y = 770;
  for (const std::vector<Run>& line : lines) {
    float x = 72;
    for (const Run& run : line) {
      const auto n = static_cast<float>(run.units.size());
      std::string glyphs;
      for (char16_t u : run.units) {
        codes.insert(u);
        glyphs += fmt::format("<{:04X}>{}", static_cast<unsigned>(u), run.leftwards ? " 1200 " : "");
      }
      content += fmt::format("BT /F1 12 Tf {:.2f} {:.2f} Td [{}] TJ ET\n", run.leftwards ? x + kAdvance * (n - 1) : x,
                             y, glyphs);
      x += kAdvance * n;
    }
    y -= 20;
  }
  const fs::path pdf = dir / "cairo-runs.pdf";
  test::write_bytes(pdf, unicode_font_pdf(content, codes, {}));
  const PdfDocumentInfo info = open(pdf);
  auto text = pdf_page_text(engine, info, 0);
  ASSERT_TRUE(text) << text.error();
  const std::vector<std::string> ours = shown_lines(*text), theirs = shown_lines(pdftotext_text(pdf));
  ASSERT_EQ(ours.size(), typed.size()) << *text;
  for (std::size_t i = 0; i < typed.size(); ++i) EXPECT_EQ(ours[i], typed[i]);
  // pdftotext orders the runs so too (its spaces aside).
  ASSERT_EQ(theirs.size(), typed.size()) << pdftotext_text(pdf);
  for (std::size_t i = 0; i < typed.size(); ++i)
    EXPECT_EQ(test::strip_white_space(theirs[i]), test::strip_white_space(typed[i])) << theirs[i];
  for (const char* words : {"הזאת.", "اختر GTK", "GTK 2024 كلمة", "بالفعل. اختر"})
    EXPECT_EQ(test::search_rects(engine, info, words), 1u) << words;
}

// A page drawing `content` with Ryumin-Light without a program (Adobe-Japan1 CIDs) at
// 20 pt, /F1 written vertically (Identity-V), /F2 horizontally (Identity-H).
std::string ryumin_pdf(const std::string& content) {
  const std::string type0 = "<< /Type /Font /Subtype /Type0 /BaseFont /Ryumin-Light /Encoding /{} /DescendantFonts [7 0 R] >>";
  return test::make_font_pdf(
      content, {fmt::format(fmt::runtime(type0), "Identity-V"), fmt::format(fmt::runtime(type0), "Identity-H")},
      {"<< /Type /Font /Subtype /CIDFontType0 /BaseFont /Ryumin-Light /CIDSystemInfo << /Registry (Adobe) "
       "/Ordering (Japan1) /Supplement 2 >> /FontDescriptor 8 0 R /DW 1000 >>",
       "<< /Type /FontDescriptor /FontName /Ryumin-Light /Flags 4 /FontBBox [-170 -331 1024 903] /ItalicAngle 0 "
       "/Ascent 723 /Descent -241 /CapHeight 709 /StemV 69 >>"});
}

// Glyphs in `font` (/F1 or /F2) at (x, y), each in a text object of its own.
std::string glyph_at(const char* font, float x, float y, unsigned cid) {
  return fmt::format("BT /{} 20 Tf 1 0 0 1 {} {} Tm <{:04X}> Tj ET\n", font, x, y, cid);
}

// Adobe-Japan1 CIDs: 第 二 条 青 色, 官 報 日 本 国.
constexpr unsigned kDai = 2888, kNi = 3275, kJou = 2522, kAo = 2664, kIro = 2541;
constexpr unsigned kKan = 1517, kHou = 3651, kNichi = 3284, kHon = 3722, kKoku = 2051;

// A vertical page in two tiers (a browser's vertical-rl in two columns, a gazette's
// bands): the top tier's columns read before the bottom tier's, each tier right to left,
// where the columns of the tiers, standing at the same places, read in turns.
TEST_F(TextOrderTest, VerticalTiersReadOneAfterTheOther) {
  struct Column {
    float x, top;
    std::vector<unsigned> cids;
  };
  const Column columns[] = {
      {400, 700, {kDai, kNi, kJou, kAo, kIro}}, {370, 700, {kKan, kHou, kNichi, kHon, kKoku}},
      {400, 570, {kNichi, kHon, kKoku}},        {370, 570, {kAo, kIro}},
  };
  std::string content;
  for (const Column& c : columns) {
    std::string codes;
    for (unsigned cid : c.cids) codes += fmt::format("{:04X}", cid);
    content += fmt::format("BT /F1 20 Tf 1 0 0 1 {} {} Tm <{}> Tj ET\n", c.x, c.top, codes);
  }
  const fs::path pdf = dir / "tiers.pdf";
  test::write_bytes(pdf, ryumin_pdf(content));
  const PdfDocumentInfo info = open(pdf);
  auto text = pdf_page_text(engine, info, 0);
  ASSERT_TRUE(text) << text.error();
  const std::vector<std::string> lines = shown_lines(*text);
  EXPECT_EQ(lines, (std::vector<std::string>{"第二条青色", "官報日本国", "日本国", "青色"})) << *text;
  EXPECT_EQ(shown_lines(pdftotext_text(pdf)), lines);
  EXPECT_EQ(test::search_rects(engine, info, "官報日本国"), 1u);
}

// A gazette set glyph by glyph: ideographs drawn as horizontal glyphs stacked one em
// apart, glyphs of a vertical font between them (their origin on the box's edge, not on
// the column's middle), and a stacked glyph alone between two of those: one column, where
// each glyph of the vertical font and the one alone read as lines of their own.
TEST_F(TextOrderTest, GazetteGlyphsOfBothWritingModesStayInTheirColumn) {
  // A horizontal glyph's em box (400-420 across) stands 0.88 em above its baseline; a
  // vertical one is centred on its origin across and hangs from 0.12 em above it.
  const auto slot = [](int k) { return 700.0f - 20.0f * static_cast<float>(k); };
  const std::string content = glyph_at("F2", 400, slot(0), kDai) + glyph_at("F2", 400, slot(1), kNi) +
                              glyph_at("F1", 410, slot(2) + 15.2f, kJou) + glyph_at("F2", 400, slot(3), kAo) +
                              glyph_at("F1", 410, slot(4) + 15.2f, kIro);
  const fs::path pdf = dir / "gazette.pdf";
  test::write_bytes(pdf, ryumin_pdf(content));
  const PdfDocumentInfo info = open(pdf);
  auto text = pdf_page_text(engine, info, 0);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(shown_lines(*text), (std::vector<std::string>{"第二条青色"})) << *text;
  EXPECT_EQ(test::search_rects(engine, info, "二条青"), 1u);
}

// A vertical font (Identity-V) whose glyphs are placed one by one along horizontal lines,
// 0.6 em apart, the lines 1.2 em apart: lines where the glyphs stand, read left to right
// with a space where a word ends, as mutool reads them; read as columns, right to left,
// the letters of the two lines interleaved ("S/T/S/E/T/E/GN/NO").
TEST_F(TextOrderTest, VerticalFontPlacedAlongLinesReadsAsLines) {
  const std::pair<const char*, float> rows[] = {{"HEARING TESTS", 700}, {"ARE DONE", 676}};
  std::string content;
  for (const auto& [row, y] : rows) {
    float x = 72;
    for (const char* c = row; *c; ++c, x += 12)
      if (*c != ' ') content += glyph_at("F1", x, y, static_cast<unsigned>(*c) - 31);  // Japan1's ASCII CIDs
  }
  const fs::path pdf = dir / "rows.pdf";
  test::write_bytes(pdf, ryumin_pdf(content));
  const PdfDocumentInfo info = open(pdf);
  auto text = pdf_page_text(engine, info, 0);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(shown_lines(*text), (std::vector<std::string>{"HEARING TESTS", "ARE DONE"})) << *text;
  // mutool reads each glyph as a line of its own, in the order drawn.
  const std::vector<std::string> mupdf = shown_lines(mutool_text(pdf));
  std::string joined;
  for (const std::string& l : mupdf) joined += l;
  EXPECT_EQ(joined, "HEARINGTESTSAREDONE");
  EXPECT_EQ(test::search_rects(engine, info, "HEARING TESTS"), 1u);
}

// The real gazette set so: its punctuation (a vertical font's), its glyphs alone and its
// list numbers set an em before their items stay in their columns; 276 of its 416 lines
// read one character before, now fewer than one in ten of far fewer lines. The empty em
// after a list's number or an article's reads as a space (neither peer reads the columns).
TEST_F(TextOrderTest, RealGazetteReadsWholeColumns) {
  const fs::path pdf = test::real_pdf("text-vertical-glyph-by-glyph-one-char-per-line.pdf");
  const PdfDocumentInfo info = open(pdf);
  auto text = pdf_page_text(engine, info, 0);
  ASSERT_TRUE(text) << text.error();
  const std::vector<std::string> lines = shown_lines(*text);
  const auto single = std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
    std::size_t pos = 0;
    next_char(l, pos);
    return pos == l.size();
  });
  EXPECT_LE(lines.size(), 120u);
  EXPECT_LE(static_cast<std::size_t>(single) * 10, lines.size()) << *text;
  EXPECT_EQ(lines.front(), "第二条第一項の表の青色の灯火の項第三号中「含む。）」を「含む。青色の灯火の矢印の項を除き、");
  for (const char* line : {"一 歩行者は、進行することができること。", "二 七十歳以上の者",
                           "第十七条の二 法第五十一条の三第一項の政令で定めるものは、次に掲げるとおりとする。"})
    EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1) << line;
  for (const char* words : {"項第三号中「含む。）」を", "一 歩行者は、進行することができること。"})
    EXPECT_GE(test::search_rects(engine, info, words), 1u) << words;
}

// Every code point of the two blocks, one to a line, reads as ICU's NFKC of it.
TEST_F(TextOrderTest, PresentationFormsReadAsTheirNfkc) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
  ASSERT_TRUE(U_SUCCESS(status));
  std::vector<std::u16string> forms;
  for (char16_t c = 0xFB50; c <= 0xFDFF; ++c) forms.push_back({c});
  for (char16_t c = 0xFE70; c <= 0xFEFE; ++c) forms.push_back({c});
  std::vector<std::vector<DrawnLine>> pages;
  for (std::size_t i = 0; i < forms.size(); ++i) {
    if (i % 50 == 0) pages.emplace_back();
    pages.back().push_back({forms[i]});
  }
  const fs::path pdf = dir / "forms.pdf";
  test::write_bytes(pdf, test::make_unicode_pdf(pages));
  const PdfDocumentInfo info = open(pdf);
  std::size_t folded = 0;
  for (std::size_t p = 0; p < pages.size(); ++p) {
    auto text = pdf_page_text(engine, info, p);
    ASSERT_TRUE(text) << text.error();
    const std::vector<std::string> lines = lines_of(*text);
    ASSERT_EQ(lines.size(), pages[p].size()) << "page " << p;
    for (std::size_t l = 0; l < lines.size(); ++l) {
      const std::u16string& form = pages[p][l].units;
      icu::UnicodeString expected = nfkc->normalize(icu::UnicodeString(form.data(), 1), status);
      std::string want;
      expected.toUTF8String(want);
      // The text layer turns white space into plain spaces and drops it at a line's ends.
      EXPECT_EQ(test::strip_white_space(lines[l]), test::strip_white_space(want))
          << std::hex << static_cast<unsigned>(form[0]);
      folded += want != utf8(form);
    }
  }
  EXPECT_GT(folded, 700u);  // nearly every form has letters of its own
}

TEST_F(TextOrderTest, BadUnitsAndControlCharactersBecomeReplacementCharacters) {
  struct Case {
    const char* name;
    std::u16string drawn;
    std::string text;
  };
  const Case cases[] = {
      {"lone high surrogate", {u'A', 0xD800, u'B'}, "A\uFFFDB"},
      {"lone low surrogate", {u'A', 0xDC00, u'B'}, "A\uFFFDB"},
      {"surrogate pair", {u'A', 0xD83D, 0xDE00, u'B'}, "A\U0001F600B"},
      {"form feed", {u'f', 0x000C, u'n', u'd'}, "f\uFFFDnd"},
      {"start of heading and unit separator", {0x0001, u'x', 0x001F}, "\uFFFDx\uFFFD"},
      {"carriage return", {u'a', 0x000D, u'b'}, "a\uFFFDb"},
      {"delete", {u'x', 0x007F, u'y'}, "x\uFFFDy"},
      {"first and last C1 control", {0x0080, u'x', 0x009F}, "\uFFFDx\uFFFD"},
      {"next line", {u'x', 0x0085, u'y'}, "x\uFFFDy"},
      // A line feed breaks no line of the page.
      {"line feed", {u'n', 0x000A, u'l'}, "n l"},
  };
  std::vector<DrawnLine> drawn;
  for (const Case& c : cases) drawn.push_back({c.drawn});
  drawn.push_back({u"Last line"});
  const std::string text = page_text(drawn, "units.pdf");
  const std::vector<std::string> lines = lines_of(text);
  ASSERT_EQ(lines.size(), std::size(cases) + 1) << text;
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(lines[i], cases[i].text) << cases[i].name;
  EXPECT_EQ(lines.back(), "Last line");
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = next_char(text, pos);
    EXPECT_TRUE((c >= 0x20 && c < 0x7F) || c > 0x9F || c == '\n') << static_cast<unsigned>(c);
  }
  // Search reads the same characters.
  auto hits = pdf_search(engine, open(dir / "units.pdf"), "n l");
  ASSERT_TRUE(hits) << hits.error();
  ASSERT_EQ(hits->size(), 1u);
  EXPECT_EQ(hits->at(0).rects.size(), 1u);
}

// Glyphs standing for several letters (the lam-alef ligature, Hebrew glyphs of two letters
// or of a letter and its point) read as the font's map gives them, in page order and
// written leftwards alike.
TEST_F(TextOrderTest, GlyphsOfSeveralLettersKeepTheirLettersInTheMapsOrder) {
  const std::map<char16_t, std::u16string> several = {
      {0xFEFB, u"\u0644\u0627"}, {0xFEFC, u"\u0644\u0627"},  // lam-alef, isolated and final
      {0xFB4F, u"\u05D0\u05DC"},                               // alef-lamed
      {0xFB2A, u"\u05E9\u05C1"},                               // shin with its shin dot
  };
  const std::vector<OrderCase> cases = {
      {"lam-alef in a word", {u"\u0645\uFEFC\u0633"}, u"\u0633\u0644\u0627\u0645"},
      {"lam-alef alone", {u"\uFEFB"}, u"\u0644\u0627"},
      {"lam-alef after alef with hamza", {u"\uFEFC\u0625"}, u"\u0625\u0644\u0627"},
      {"two words", {u"\u0647\u0644\u0625 \uFEFB"}, u"\u0644\u0627 \u0625\u0644\u0647"},
      {"written leftwards", {u"\u0633\uFEFC\u0645", true}, u"\u0633\u0644\u0627\u0645"},
      {"Hebrew glyph of two letters", {u"\u05D4\uFB4F"}, u"\u05D0\u05DC\u05D4"},
      {"Hebrew letter and point in one glyph", {u"\u05DD\uFB2A"}, u"\u05E9\u05C1\u05DD"},
  };
  const fs::path pdf = dir / "ligatures.pdf";
  test::write_bytes(pdf, glyph_pdf(drawn_of(cases), several));
  const PdfDocumentInfo info = open(pdf);
  const std::vector<std::string> lines = page_lines(info, cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(lines[i], utf8(cases[i].logical)) << cases[i].name;
  for (auto [word, count] : {std::pair{"\u0633\u0644\u0627\u0645", 2u}, std::pair{"\u0625\u0644\u0627", 1u},
                             std::pair{"\u0644\u0627 \u0625\u0644\u0647", 1u}, std::pair{"\u05D0\u05DC\u05D4", 1u}}) {
    auto hits = pdf_search(engine, info, word);
    ASSERT_TRUE(hits) << hits.error();
    EXPECT_EQ(hits->empty() ? 0 : hits->at(0).rects.size(), count) << word;
  }
}

// Marks drawn before the letter they sit on, as a right-to-left run laid out in page
// order has them, follow that letter, as pdftotext reads them; a Latin accent stays on
// its letter.
TEST_F(TextOrderTest, MarksFollowTheLetterTheySitOn) {
  const std::vector<OrderCase> cases = {
      {"shadda on two letters", {u"\u0629\u062F\u0651\u064A\u0651\u0633\u0644\u0627"},
       u"\u0627\u0644\u0633\u0651\u064A\u0651\u062F\u0629"},
      {"tanween before a full stop", {u".\u064B\u0627\u0631\u0630\u0639"}, u"\u0639\u0630\u0631\u0627\u064B."},
      {"Hebrew points", {u"\u05DD\u05B9\u05D5\u05DC\u05B8\u05C1\u05E9"},
       u"\u05E9\u05B8\u05C1\u05DC\u05D5\u05B9\u05DD"},
      {"Latin accent in a Hebrew line", {u"cafe\u0301 " + shown(u"שלום")}, u"cafe\u0301 שלום"},
  };
  std::vector<DrawnLine> drawn;
  for (const OrderCase& c : cases) drawn.push_back(c.drawn);
  const fs::path pdf = dir / "marks.pdf";
  test::write_bytes(pdf, glyph_pdf(drawn, {}));
  const PdfDocumentInfo info = open(pdf);
  auto text = pdf_page_text(engine, info, 0);
  ASSERT_TRUE(text) << text.error();
  const std::vector<std::string> lines = lines_of(*text);
  const std::vector<std::string> theirs = shown_lines(pdftotext_text(pdf));
  ASSERT_EQ(lines.size(), cases.size()) << *text;
  ASSERT_EQ(theirs.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(lines[i], utf8(cases[i].logical)) << cases[i].name;
    // pdftotext reads the right-to-left lines so; it takes the Latin accent apart.
    if (i + 1 < cases.size()) {
      EXPECT_EQ(nfc(lines[i]), nfc(theirs[i])) << cases[i].name;
    }
  }
  auto hits = pdf_search(engine, info, utf8(cases[0].logical));
  ASSERT_TRUE(hits) << hits.error();
  EXPECT_EQ(hits->size(), 1u);
}

// A letter drawn with no advance right where the glyph before ends, as LibreOffice draws
// an alef after a lam in Noto Naskh Arabic, stands where a further character of that
// glyph would: it is a glyph of its own, and follows the letter it is drawn over with that
// letter's marks. Read as a further character, "الإخاء" read "الخإاء" and "عقلًا وضميرًا"
// "عقلً اوضميرًا" (the alef after the space glyph).
TEST_F(TextOrderTest, LettersOfNoAdvanceFollowTheLetterTheyAreDrawnOver) {
  const std::map<char16_t, std::u16string> several = {
      {0xE625, u"\u0625"}, {0xE627, u"\u0627"}, {0xE000, u"\u0644\u0627"}};  // and a lam-alef glyph
  const std::vector<OrderCase> cases = {
      {"alef with hamza below after a letter", {u"\u0621\u0627\u062E\uE625\u0644\u0627"},
       u"\u0627\u0644\u0625\u062E\u0627\u0621"},
      {"alef after the space glyph, a tanween on its lam",
       {u"\u0627\u064B\u0631\u064A\u0645\u0636\u0648 \uE627\u064B\u0644\u0642\u0639"},
       u"\u0639\u0642\u0644\u064B\u0627 \u0648\u0636\u0645\u064A\u0631\u064B\u0627"},
      {"with a glyph of two letters in the text", {u"\u0621\u0627\u062E\uE625\u0644\u0627 \uE000"},
       u"\u0644\u0627 \u0627\u0644\u0625\u062E\u0627\u0621"},
  };
  const fs::path pdf = dir / "no-advance.pdf";
  test::write_bytes(pdf, type3_pdf(drawn_of(cases), several));
  const PdfDocumentInfo info = open(pdf);
  const std::vector<std::string> lines = page_lines(info, cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(lines[i], utf8(cases[i].logical)) << cases[i].name;
  // pdftotext reads the first line so; the second it breaks apart ("عق ا" under "لً وضميرًا").
  const std::vector<std::string> theirs = shown_lines(pdftotext_text(pdf));
  ASSERT_FALSE(theirs.empty());
  EXPECT_EQ(theirs.front(), lines.front());
  for (auto [word, hits] : {std::pair{"الإخاء", 2u}, std::pair{"عقلًا وضميرًا", 1u}, std::pair{"لا الإخاء", 1u}})
    EXPECT_EQ(test::search_rects(engine, info, word), hits) << word;
}

// Arabic in Noto Naskh Arabic, whose alef after a lam LibreOffice draws with no advance
// over the lam, right where the glyph before ends (a letter, the space glyph): the words
// read as typed, where the alef read as a further character of that glyph ("الخإاء",
// "عقلً اوضميرًا", "ول اإله"); pdftotext reads the tanweens on lines of their own.
TEST_F(TextOrderTest, OfficeNaskhAlefsAfterLamReadAsTyped) {
  const std::string typed = "وهبوا عقلًا وضميرًا بروح الإخاء ولا إله";
  auto pdf = office_text_pdf(dir / "naskh.fodt",
                             R"(<style:style style:name="N" style:family="paragraph"><style:paragraph-properties )"
                             R"(style:writing-mode="rl-tb"/><style:text-properties fo:font-family="'Noto Naskh Arabic'" )"
                             R"(style:font-family-complex="'Noto Naskh Arabic'" fo:font-size="14pt" )"
                             R"(style:font-size-complex="14pt"/></style:style>)",
                             "<text:p text:style-name=\"N\">" + typed + "</text:p>\n");
  ASSERT_TRUE(pdf) << pdf.error();
  const PdfDocumentInfo info = open(*pdf);
  auto page = pdf_page_text(engine, info, 0);
  ASSERT_TRUE(page) << page.error();
  const std::vector<std::string> ours = shown_lines(*page);
  ASSERT_EQ(ours.size(), 1u) << *page;
  EXPECT_EQ(nfc(ours[0]), nfc(typed));
  for (const char* words : {"عقلًا وضميرًا", "الإخاء", "ولا إله"})
    EXPECT_EQ(test::search_rects(engine, info, words), 1u) << words;
}

// Persian words whose parts a non-joiner keeps apart, drawn right to left as the page
// shows them: the non-joiner stays after the letter it follows, with no space added.
TEST_F(TextOrderTest, NonJoinersStayWhereTheyWereTyped) {
  const std::vector<std::u16string> typed = {u"می‌سازند",
                                             u"کتاب‌ها را"};
  std::vector<DrawnLine> drawn;
  for (const std::u16string& t : typed) drawn.push_back({shown(t)});
  const fs::path pdf = dir / "non-joiners.pdf";
  test::write_bytes(pdf, glyph_pdf(drawn, {}));
  const PdfDocumentInfo info = open(pdf);
  auto text = pdf_page_text(engine, info, 0);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(lines_of(*text), (std::vector<std::string>{utf8(typed[0]), utf8(typed[1])}));
  for (const std::u16string& word : {typed[0], typed[1].substr(0, 7)})
    EXPECT_EQ(test::search_rects(engine, info, utf8(word)), 1u) << utf8(word);
}

// A page whose contents hold a top and a bottom line, with annotations between them: a
// free-text note and a filled field that show, a hidden note and one not to be viewed.
TEST_F(TextOrderTest, ShownAnnotationsAreReadWhereTheyStand) {
  std::vector<DrawnLine> lines(48);
  lines.front() = {u"Top line"};
  lines.back() = {u"Bottom line"};  // at y 111.89
  auto appearance = [](const char* text) {
    return test::stream_object(
        "/Type /XObject /Subtype /Form /BBox [0 0 228 20] /Resources << /Font << /Helv 11 0 R >> >>",
        fmt::format("BT /Helv 12 Tf 2 5 Td ({}) Tj ET\n", text));
  };
  auto note = [](int y, int flags, int ap) {
    return fmt::format("<< /Type /Annot /Subtype /FreeText /Rect [72 {} 300 {}] /F {} /DA (/Helv 12 Tf 0 g) "
                       "/AP << /N {} 0 R >> >>",
                       y, y + 20, flags, ap);
  };
  const std::vector<std::string> objects = {
      note(400, 4, 10),  // 9
      appearance("Middle note"),
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
      note(300, 2, 13),  // hidden
      appearance("Hidden note"),
      "<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /V (Filled value) /Rect [72 200 300 220] /F 4 "
      "/AP << /N 15 0 R >> >>",
      appearance("Filled value"),
      note(250, 32, 17),  // not to be viewed
      appearance("Unseen note"),
  };
  const fs::path pdf = dir / "annotations.pdf";
  test::write_bytes(pdf, test::make_unicode_pdf({lines}, "/Annots [9 0 R 12 0 R 14 0 R 16 0 R]", objects));
  const PdfDocumentInfo info = open(pdf);
  auto text = pdf_page_text(engine, info, 0);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, "Top line\nMiddle note\nFilled value\nBottom line");
  const std::string poppler = pdftotext_text(pdf);
  EXPECT_NE(poppler.find("Middle note"), std::string::npos) << poppler;
  EXPECT_EQ(poppler.find("Hidden note"), std::string::npos) << poppler;

  auto hits = pdf_search(engine, info, "note");
  ASSERT_TRUE(hits) << hits.error();
  ASSERT_EQ(hits->size(), 1u);
  ASSERT_EQ(hits->at(0).rects.size(), 1u);
  EXPECT_NEAR(hits->at(0).rects[0].y, 841.89 - 420, 10);  // on the shown note
}

// Hebrew and Arabic paragraphs with Latin runs (file names, "%d", "(PDF)", one after a
// number) set in a second font, vowel marks and the Persian forms of heh and yeh, as LibreOffice lays them out:
// one line a paragraph, each run in its place; words typed in base letters are found.
TEST_F(TextOrderTest, OfficeRightToLeftLinesStayWhole) {
  const std::vector<std::string> paragraphs = {
      "הקובץ <m>report.pdf</m> נשמר בתיקייה הראשית",
      "הפונקציה מדפיסה <m>%d</m> עבור כל מספר שלם",
      "שמור את כל המסמכים (PDF) בתיקייה documents ואז סגור",
      "שלום עולם 2024 (PDF) סוף",
      "يمكنك حفظ المستندات (PDF) في المجلد",
      "افتح الملف <m>notes.txt</m> ثم اكتب <m>%d</m> هنا",
      "وصلت السَّيِّدَة إلى المكتب",
      "\u06BEذا الكتاب ف\u06CC المكتبة",
  };
  // A paragraph with its runs <m>…</m> opened and closed by the given tags.
  auto with_runs = [](std::string p, const std::string& open, const std::string& close) {
    for (auto [tag, with] : {std::pair{"<m>", &open}, {"</m>", &close}})
      for (std::size_t at; (at = p.find(tag)) != std::string::npos;) p.replace(at, std::strlen(tag), *with);
    return p;
  };
  std::string body;
  for (const std::string& p : paragraphs)
    body += "<text:p text:style-name=\"R\">" + with_runs(p, "<text:span text:style-name=\"M\">", "</text:span>") +
            "</text:p>\n";
  const fs::path fodt = dir / "runs.fodt";
  auto pdf = office_text_pdf(fodt,
                             R"(<style:style style:name="M" style:family="text"><style:text-properties )"
                             R"(fo:font-family="'Liberation Mono'"/></style:style>)",
                             body);
  ASSERT_TRUE(pdf) << pdf.error();
  const PdfDocumentInfo info = open(*pdf);
  auto page = pdf_page_text(engine, info, 0);
  ASSERT_TRUE(page) << page.error();
  const std::vector<std::string> lines = shown_lines(*page);
  ASSERT_EQ(lines.size(), paragraphs.size()) << *page;
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(lines[i], with_runs(paragraphs[i], "", ""));
  // The marks stay in the text; without them the line reads as typed in base letters.
  std::string bare;
  std::size_t marks = 0;
  for (std::size_t pos = 0; pos < lines[6].size();) {
    const std::size_t start = pos;
    const char32_t c = next_char(lines[6], pos);
    if (c >= 0x064B && c <= 0x0652)
      ++marks;
    else
      bare.append(lines[6], start, pos - start);
  }
  EXPECT_EQ(marks, 5u);
  EXPECT_EQ(bare, "وصلت السيدة إلى المكتب");
  EXPECT_EQ(lines[7], paragraphs[7]);

  struct Query {
    const char* text;
    std::size_t rects;
  };
  const Query queries[] = {
      {"report.pdf", 1}, {"notes.txt", 1}, {"documents", 1}, {"(PDF)", 3},     {"2024 (PDF)", 1}, {"%d", 2},
      {"السيدة", 1},     {"سيد", 1},       {"هذا", 1},       {"الكتاب في", 1}, {"في", 2},
  };
  for (const Query& q : queries) EXPECT_EQ(test::search_rects(engine, info, q.text), q.rects) << q.text;
  // The file name's hit lies between the words it stands between, the first at the right.
  auto hit = [&](const char* word) {
    auto hits = pdf_search(engine, info, word);
    return hits && hits->size() == 1 && hits->at(0).rects.size() == 1 ? hits->at(0).rects[0] : MatchRect{};
  };
  const MatchRect before = hit("הקובץ"), run = hit("report.pdf"), after = hit("נשמר");
  ASSERT_GT(run.width, 0);
  EXPECT_LE(after.x + after.width, run.x + 0.5);
  EXPECT_LE(run.x + run.width, before.x + 0.5);
}

// Arabic with its marks and Hebrew set by LibreOffice at 70 % line height: the lines'
// boxes overlap and MuPDF, led along by marks placed between them, reads two lines as
// one. Lines are told apart by their baselines: each paragraph reads as typed; pdftotext
// reads the Hebrew's letters so (a space before a comma aside), not the Arabic's.
TEST_F(TextOrderTest, OfficeTightLinesReadApartByTheirBaselines) {
  const std::vector<std::string> paragraphs = {
      "السَّلامُ عَلَيْكُمْ وَرَحْمَةُ اللهِ وَبَرَكاتُهُ، أَهْلاً وَسَهْلاً بِكُمْ جَميعاً فِي هذا المَكانِ الجَميلِ، "
      "نَتَمَنّى لَكُمْ وَقْتاً مُمْتِعاً وَمُفيداً مَعَنا دائِماً وَأَبَداً إِنْ شاءَ اللهُ تَعالى.",
      "שלום לכולם וברוכים הבאים למקום היפה הזה, אנו מאחלים לכם זמן נעים ומועיל איתנו תמיד ולעולם, שיהיה לכם "
      "יום טוב ומבורך מאוד מאוד.",
  };
  std::string body;
  for (const std::string& p : paragraphs) body += "<text:p text:style-name=\"T\">" + p + "</text:p>\n";
  auto pdf = office_text_pdf(dir / "tight.fodt",
                             R"(<style:style style:name="T" style:family="paragraph"><style:paragraph-properties )"
                             R"(style:writing-mode="rl-tb" fo:line-height="70%"/><style:text-properties )"
                             R"(style:font-size-complex="14pt"/></style:style>)",
                             body);
  ASSERT_TRUE(pdf) << pdf.error();
  const PdfDocumentInfo info = open(*pdf);
  auto page = pdf_page_text(engine, info, 0);
  ASSERT_TRUE(page) << page.error();
  const std::vector<std::string> ours = shown_lines(*page), theirs = shown_lines(pdftotext_text(*pdf));
  ASSERT_EQ(ours.size(), 4u) << *page;
  EXPECT_EQ(nfc(ours[0] + " " + ours[1]), nfc(paragraphs[0]));
  EXPECT_EQ(ours[2] + " " + ours[3], paragraphs[1]);
  const auto pdftotext_has = [&](const std::string& line) {
    return std::any_of(theirs.begin(), theirs.end(), [&](const std::string& l) {
      return test::strip_white_space(l) == test::strip_white_space(line);
    });
  };
  EXPECT_TRUE(pdftotext_has(ours[2]) && pdftotext_has(ours[3]));
  EXPECT_FALSE(pdftotext_has(ours[0]) || pdftotext_has(ours[1]));
  for (const char* words : {"بِكُمْ جَميعاً", "وَأَبَداً", "איתנו תמיד", "מאחלים לכם"})
    EXPECT_EQ(test::search_rects(engine, info, words), 1u) << words;
}

// Lines of a shaped script with a Latin run, as LibreOffice draws them (the spaces and the
// Latin run in the Latin font, each piece apart): each line reads whole and in order, as
// pdftotext reads it, where "— " and "PDF 2024" stood on lines of their own, the number
// before the word.
TEST_F(TextOrderTest, OfficeScriptLinesWithALatinRunStayWhole) {
  const std::vector<std::string> typed = {"हिन्दी — PDF 2024", "தமிழ் — PDF 2024", "አማርኛ — PDF 2024",
                                          "ภาษาไทย — PDF 2024", "မြန်မာ — PDF 2024", "中文 — PDF 2024"};
  std::string body;
  for (const std::string& t : typed) body += "<text:p>" + t + "</text:p>\n";
  auto pdf = office_text_pdf(dir / "script-lines.fodt", "", body);
  ASSERT_TRUE(pdf) << pdf.error();
  const PdfDocumentInfo info = open(*pdf);
  auto page = pdf_page_text(engine, info, 0);
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(shown_lines(*page), typed);
  EXPECT_EQ(shown_lines(pdftotext_text(*pdf)), typed);
  EXPECT_EQ(test::search_rects(engine, info, "— PDF 2024"), typed.size());
}

// Lists as LibreOffice lays them out, the label drawn apart from its item (a bullet in a
// Chinese list, numbers before Hindi and Thai items): each label reads on its item's line,
// as pdftotext reads it, where the bullets stood on lines of their own.
TEST_F(TextOrderTest, OfficeListLabelsStayOnTheirItemsLines) {
  const char* const level = R"(<style:list-level-properties text:list-level-position-and-space-mode="label-alignment">)"
                            R"(<style:list-level-label-alignment text:label-followed-by="listtab" )"
                            R"(text:list-tab-stop-position="1.27cm" fo:text-indent="-0.635cm" fo:margin-left="1.27cm"/>)"
                            R"(</style:list-level-properties>)";
  const std::string styles =
      fmt::format(R"(<text:list-style style:name="B"><text:list-level-style-bullet text:level="1" text:bullet-char="•">)"
                  R"({0}</text:list-level-style-bullet></text:list-style>)"
                  R"(<text:list-style style:name="N"><text:list-level-style-number text:level="1" style:num-format="1" )"
                  R"(style:num-suffix=".">{0}</text:list-level-style-number></text:list-style>)",
                  level);
  const std::vector<std::string> bullets = {"第一条：人人生而自由，在尊严和权利上一律平等。",
                                            "第二条：人人有资格享有本宣言所载的一切权利和自由。"};
  const std::vector<std::string> numbered = {"पहला बिंदु सूची में", "ภาษาไทย เรียน หนังสือ"};
  std::string body = "<text:list text:style-name=\"B\">";
  for (const std::string& b : bullets) body += "<text:list-item><text:p>" + b + "</text:p></text:list-item>";
  body += "</text:list>\n<text:list text:style-name=\"N\">";
  for (const std::string& n : numbered) body += "<text:list-item><text:p>" + n + "</text:p></text:list-item>";
  body += "</text:list>\n";
  auto pdf = office_text_pdf(dir / "lists.fodt", styles, body);
  ASSERT_TRUE(pdf) << pdf.error();
  const PdfDocumentInfo info = open(*pdf);
  auto page = pdf_page_text(engine, info, 0);
  ASSERT_TRUE(page) << page.error();
  const std::vector<std::string> expected = {"• " + bullets[0], "• " + bullets[1], "1. " + numbered[0],
                                             "2. " + numbered[1]};
  EXPECT_EQ(shown_lines(*page), expected);
  EXPECT_EQ(shown_lines(pdftotext_text(*pdf)), expected);
  for (const char* words : {"• 第一条", "2. ภาษาไทย เรียน"}) EXPECT_EQ(test::search_rects(engine, info, words), 1u) << words;
}

// A Persian paragraph long enough to wrap, whose words join their parts with zero-width
// non-joiners.
const std::string kPersianParagraph =
    "کارگران این کارخانه هر روز خانه‌های تازه می‌سازند و کتاب‌ها را در قفسه‌ها می‌گذارند تا همه "
    "بتوانند آن‌ها را بخوانند و دانش خود را بیشتر کنند و این کار را هر روز تکرار می‌کنند.";

// The page's lines but the last `after` joined by spaces: a wrapped paragraph.
std::string paragraph_of(const std::vector<std::string>& lines, std::size_t after = 0) {
  std::string paragraph;
  for (std::size_t i = 0; i + after < lines.size(); ++i) paragraph += (i ? " " : "") + lines[i];
  return paragraph;
}

// Persian as LibreOffice lays it out: a justified paragraph whose words join their parts
// with a zero-width non-joiner, and lines and a table row with a range and a percentage,
// whose signs the bidi algorithm keeps with their digits. Each reads as typed, the row's
// cells from the right, and is found.
TEST_F(TextOrderTest, OfficePersianReadsAsTyped) {
  const std::string& justified = kPersianParagraph;
  const std::vector<std::string> cells = {"استاندارد", "2-5 -استاندارد", "5% آخرين"};
  std::vector<std::string> lines = {"2-5 -استاندارد", "5% آخرين", "بازه 2-5 و 5% آخرين"};
  std::string body = "<text:p text:style-name=\"J\">" + justified + "</text:p>\n";
  for (const std::string& l : lines) body += "<text:p text:style-name=\"R\">" + l + "</text:p>\n";
  body += "<table:table table:style-name=\"T\"><table:table-column table:number-columns-repeated=\"3\"/><table:table-row>";
  for (const std::string& c : cells) body += "<table:table-cell><text:p text:style-name=\"R\">" + c + "</text:p></table:table-cell>";
  body += "</table:table-row></table:table>\n";
  lines.push_back(cells[0] + " " + cells[1] + " " + cells[2]);
  const fs::path fodt = dir / "persian.fodt";
  auto pdf = office_text_pdf(fodt,
                             R"(<style:style style:name="T" style:family="table"><style:table-properties )"
                             R"(style:width="15cm" table:align="right" style:writing-mode="rl-tb"/></style:style>)"
                             R"(<style:style style:name="J" style:family="paragraph"><style:paragraph-properties )"
                             R"(fo:text-align="justify" style:writing-mode="rl-tb"/></style:style>)",
                             body);
  ASSERT_TRUE(pdf) << pdf.error();
  const PdfDocumentInfo info = open(*pdf);
  auto page = pdf_page_text(engine, info, 0);
  ASSERT_TRUE(page) << page.error();
  const std::vector<std::string> ours = shown_lines(*page);
  ASSERT_GE(ours.size(), 2 + lines.size()) << *page;
  // The paragraph's lines hold its words as typed, the non-joiners where they were.
  const std::size_t wrapped = ours.size() - lines.size();
  EXPECT_EQ(paragraph_of(ours, lines.size()), justified);
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(ours[wrapped + i], lines[i]);
  const std::pair<const char*, std::size_t> queries[] = {
      {"می‌سازند", 1}, {"کتاب‌ها", 1}, {"آن‌ها", 1}, {"2-5", 3}, {"5%", 3}, {"5% آخرين", 3}, {"2-5 -استاندارد", 2},
  };
  for (const auto& [query, hits] : queries) EXPECT_EQ(test::search_rects(engine, info, query), hits) << query;
}

// The justified paragraph in fonts LibreOffice stretches its words in with kashidas: the
// font's tatweel glyph, drawn with no character mapped to it (pdftotext reads a gap
// there); their non-joiners are the space glyph under /ActualText. The paragraph reads as
// typed, and the stretched words are found.
TEST_F(TextOrderTest, OfficeKashidasReadAsTheTypedWords) {
  const char* const fonts[] = {"DejaVu Sans", "Noto Kufi Arabic"};
  for (std::size_t f = 0; f < std::size(fonts); ++f) {
    SCOPED_TRACE(fonts[f]);
    auto pdf = office_text_pdf(dir / fmt::format("kashida-{}.fodt", f),
                               fmt::format(R"(<style:style style:name="J" style:family="paragraph">)"
                                           R"(<style:paragraph-properties fo:text-align="justify" )"
                                           R"(style:writing-mode="rl-tb"/><style:text-properties )"
                                           R"(fo:font-family="{0}" style:font-family-complex="{0}"/>)"
                                           R"(</style:style>)",
                                           fonts[f]),
                               "<text:p text:style-name=\"J\">" + kPersianParagraph + "</text:p>\n");
    ASSERT_TRUE(pdf) << pdf.error();
    EXPECT_NE(paragraph_of(shown_lines(pdftotext_text(*pdf))), kPersianParagraph) << "no kashida drawn";
    const PdfDocumentInfo info = open(*pdf);
    auto page = pdf_page_text(engine, info, 0);
    ASSERT_TRUE(page) << page.error();
    EXPECT_EQ(paragraph_of(shown_lines(*page)), kPersianParagraph);
    for (const char* words : {"تازه", "تا همه", "خانه‌های", "می‌گذارند", "آن‌ها"})
      EXPECT_EQ(test::search_rects(engine, info, words), 1u) << words;
  }
}

// 120,000 lines of dots under one Hebrew letter: each stays a line of its own. Lines are
// matched to a baseline through an index: about a second on a loaded machine, where
// matching every line against every other took 45 s for 80,000 lines, 5.6 times as long
// for twice the lines.
TEST_F(TextOrderTest, ManyLinesUnderAHebrewLetterStayApart) {
  std::vector<DrawnLine> drawn(120'001, {u"...."});
  drawn.front() = {u"א"};
  const fs::path pdf = dir / "dots.pdf";
  test::write_bytes(pdf, test::make_unicode_pdf({drawn}));
  const PdfDocumentInfo info = open(pdf);
  const auto start = std::chrono::steady_clock::now();
  auto text = pdf_page_text(engine, info, 0);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(text) << text.error();
  const std::vector<std::string> lines = lines_of(*text);
  ASSERT_GE(lines.size(), 50u);  // the lines on the visible page
  EXPECT_EQ(lines.front(), "א");
  for (std::size_t i = 1; i < lines.size(); ++i) EXPECT_EQ(lines[i], "....") << i;
  EXPECT_LT(took.count(), 20);
}

// Hebrew and Arabic as LibreOffice lays them out: the lines pdftotext reads, in logical
// order with spaces between the words; words typed in logical order are found.
TEST_F(TextOrderTest, OfficeHebrewAndArabicReadAsPdftotextReadsThem) {
  const std::string text =
      "שלום (טוב) עולם\n"
      "שלום עולם מה שלום כולם?\n"
      "מספר 123 בתוך השורה.\n"
      "مرحبا بالعالم، كيف حالكم؟\n"
      "العدد 123 في السطر.\n";
  auto pdf = test::office_pdf(dir.path(), "scripts", text);
  ASSERT_TRUE(pdf) << pdf.error();
  const PdfDocumentInfo info = open(*pdf);
  auto page = pdf_page_text(engine, info, 0);
  ASSERT_TRUE(page) << page.error();
  const std::vector<std::string> ours = shown_lines(*page), theirs = shown_lines(pdftotext_text(*pdf));
  ASSERT_EQ(ours.size(), 5u) << *page;
  ASSERT_EQ(theirs.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(test::strip_white_space(ours[i]), test::strip_white_space(theirs[i]));
  // Words keep their spaces and brackets though LibreOffice draws them apart from the letters.
  EXPECT_EQ(ours[0], "שלום (טוב) עולם");
  EXPECT_NE(ours[1].find("שלום עולם מה שלום כולם"), std::string::npos) << ours[1];
  EXPECT_EQ(ours[3], "مرحبا بالعالم، كيف حالكم؟");
  for (const char* word : {"כולם", "בתוך השורה", "بالعالم", "في السطر"}) {
    auto hits = pdf_search(engine, info, word);
    ASSERT_TRUE(hits) << hits.error();
    EXPECT_EQ(hits->size(), 1u) << word;
  }
}

// Arabic and Hebrew as LibreOffice lays them out, with lam-alef ligatures and marks: the
// words read as they were typed and are found.
TEST_F(TextOrderTest, OfficeLigaturesAndMarksReadAsTyped) {
  const std::vector<std::string> typed = {
      "سلام لا إلا",
      "السّيّدة عذراً. شكرا",
      "שָׁלוֹם וּבְרָכָה",
  };
  std::string text;
  for (const std::string& line : typed) text += line + "\n";
  auto pdf = test::office_pdf(dir.path(), "marks", text);
  ASSERT_TRUE(pdf) << pdf.error();
  const PdfDocumentInfo info = open(*pdf);
  auto page = pdf_page_text(engine, info, 0);
  ASSERT_TRUE(page) << page.error();
  const std::vector<std::string> ours = shown_lines(*page);
  ASSERT_EQ(ours.size(), typed.size()) << *page;
  for (std::size_t i = 0; i < typed.size(); ++i) EXPECT_EQ(nfc(ours[i]), nfc(typed[i]));
  for (const char* word : {"سلام", "إلا", "السّيّدة", "عذراً", "וּבְרָכָה"}) {
    auto hits = pdf_search(engine, info, word);
    ASSERT_TRUE(hits) << hits.error();
    EXPECT_EQ(hits->size(), 1u) << word;
  }
}

}  // namespace
}  // namespace velmar
