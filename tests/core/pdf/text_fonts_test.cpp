// Page text and search of fonts whose letters the font's own maps alone lose: vertical CID
// fonts, CID fonts read through their character collection, fonts whose letters come
// from their encoding, glyphs standing for the /ActualText of their span; against literal
// truths and pdftotext.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/pdf/document.hpp"
#include "core/util/utf8.hpp"
#include "tests/support/files.hpp"
#include "tests/support/pdf_fixtures.hpp"

namespace velmar {
namespace {

namespace fs = std::filesystem;
using test::stream_object;

const fs::path kNotoCjk = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
const fs::path kNotoSans = "/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf";
const fs::path kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

std::string pdftotext_text(const fs::path& pdf) {
  auto r = test::run_command({"pdftotext", "-q", "-enc", "UTF-8", pdf.string(), "-"});
  EXPECT_EQ(r.status, 0);
  return r.out;
}

std::vector<std::string> nonempty_lines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t b = 0; b <= text.size();) {
    std::size_t e = text.find('\n', b);
    if (e == std::string::npos) e = text.size();
    std::string line = text.substr(b, e - b);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line != "\f") lines.push_back(line);
    b = e + 1;
  }
  return lines;
}

class TextFontsTest : public test::PdfTest {
 protected:
  // Page 1's text of the PDF written as dir/name.
  std::string page_text(const std::string& bytes, const std::string& name) {
    pdf = dir / name;
    test::write_bytes(pdf, bytes);
    info = open(pdf);
    auto text = pdf_page_text(engine, info, 0);
    EXPECT_TRUE(text) << text.error();
    return text.value_or("");
  }
  // Page 1's text of the document `fodt` as LibreOffice converts it; the conversion's
  // failure fails the test with what soffice said.
  std::string office_page_text(const fs::path& fodt) {
    auto converted = test::office_file_pdf(fodt);
    if (!converted) {
      ADD_FAILURE() << converted.error();
      return "";
    }
    pdf = *converted;
    info = open(pdf);
    auto text = pdf_page_text(engine, info, 0);
    EXPECT_TRUE(text) << text.error();
    return text.value_or("");
  }
  // The one hit of `query` in one rectangle; a zero rectangle when there is not exactly that.
  MatchRect hit(const std::string& query) {
    auto hits = pdf_search(engine, info, query);
    EXPECT_TRUE(hits) << hits.error();
    if (!hits || hits->size() != 1 || hits->at(0).rects.size() != 1) {
      ADD_FAILURE() << query << ": " << (hits ? hits->size() : 0) << " hits";
      return {};
    }
    return hits->at(0).rects[0];
  }
  fs::path pdf;
  PdfDocumentInfo info;
};

// Noto Sans CJK's CFF program (CID-keyed, no vertical metrics, as embedded CJK fonts
// are) drawn downwards (/F1) and across (/F2), with a ToUnicode map of the glyphs used.
std::string cjk_page(const test::SystemFont& font, const std::string& content, const std::string& chars,
                     const std::string& page_entries) {
  std::vector<std::pair<unsigned, std::u16string>> entries;
  for (std::size_t pos = 0; pos < chars.size();) {
    const char32_t c = next_char(chars, pos);
    entries.push_back({font.glyph(c), std::u16string(1, static_cast<char16_t>(c))});
  }
  const std::string type0 = "<< /Type /Font /Subtype /Type0 /BaseFont /NotoSansCJKjp-Regular /Encoding /{} "
                            "/DescendantFonts [7 0 R] /ToUnicode 8 0 R >>";
  return test::make_font_pdf(
      content, {fmt::format(fmt::runtime(type0), "Identity-V"), fmt::format(fmt::runtime(type0), "Identity-H")},
      {"<< /Type /Font /Subtype /CIDFontType0 /BaseFont /NotoSansCJKjp-Regular /CIDSystemInfo << /Registry (Adobe) "
       "/Ordering (Identity) /Supplement 0 >> /FontDescriptor 9 0 R /DW 1000 >>",
       test::to_unicode_stream(2, entries),
       "<< /Type /FontDescriptor /FontName /NotoSansCJKjp-Regular /Flags 4 /FontBBox [-1000 -1000 3000 1800] "
       "/ItalicAngle 0 /Ascent 880 /Descent -120 /CapHeight 733 /StemV 80 /FontFile3 10 0 R >>",
       stream_object("/Subtype /CIDFontType0C", font.table("CFF "))},
      page_entries);
}

TEST_F(TextFontsTest, VerticalTextReadsInColumnsFromRightToLeft) {
  auto font = test::SystemFont::open(kNotoCjk);
  ASSERT_TRUE(font) << kNotoCjk;
  const std::string heading = "横書きの見出し", right = "日本語の縦書き", left = "二列目の文です", foot = "脚注";
  auto run = [&](int f, float x, float y, const std::string& text) {
    return fmt::format("BT /F{} 20 Tf {} {} Td <{}> Tj ET\n", f, x, y, font->glyph_codes(text));
  };
  // The left column is drawn first.
  const std::string content =
      run(2, 72, 780, heading) + run(1, 370, 700, left) + run(1, 400, 700, right) + run(2, 72, 100, foot);
  const std::string chars = heading + right + left + foot;
  const std::string turned = page_text(cjk_page(*font, content, chars, "/Rotate 90"), "turned.pdf");
  const std::string text = page_text(cjk_page(*font, content, chars, ""), "vertical.pdf");
  EXPECT_EQ(nonempty_lines(text), (std::vector<std::string>{heading, right, left, foot}));
  EXPECT_EQ(test::strip_white_space(text), test::strip_white_space(pdftotext_text(pdf)));
  EXPECT_EQ(turned, text);

  auto hits = pdf_search(engine, info, "縦書き");
  ASSERT_TRUE(hits) << hits.error();
  ASSERT_EQ(hits->size(), 1u);
  ASSERT_EQ(hits->at(0).rects.size(), 1u);
  const MatchRect& r = hits->at(0).rects[0];
  EXPECT_NEAR(r.x, 390, 1);  // the column: 20 pt wide around x = 400
  EXPECT_NEAR(r.width, 20, 1);
  EXPECT_NEAR(r.height, 60, 2);  // three glyphs of one em downwards
  EXPECT_NEAR(r.y, 841.89 - 700 + 4 * 20, 3);  // below the four glyphs before it
}

// A CID font without an embedded program, drawing `codes` (hex).
struct CollectionCase {
  const char* name;
  const char* cmap;              // the predefined CMap of /Encoding
  const char* system_info;       // the CIDFont's /CIDSystemInfo entry, or ""
  bool descriptor;               // whether the CIDFont has a FontDescriptor
  const char* codes;             // in the CMap's encoding
  const char* text;
  bool pdftotext_reads;          // whether pdftotext (with Debian's poppler-data) reads it
  std::vector<std::pair<unsigned, std::u16string>> to_unicode = {};  // none: no ToUnicode map
};

constexpr const char* kJapan1 = "/CIDSystemInfo << /Registry (Adobe) /Ordering (Japan1) /Supplement 2 >>";

const CollectionCase kCollectionCases[] = {
    {"Japanese, no descriptor", "90ms-RKSJ-H", "/CIDSystemInfo << /Registry (Adobe) /Ordering (Japan1) /Supplement 2 >>",
     false, "93FA967B8CEA836583588367", "日本語テスト", true},
    {"Korean, no descriptor", "KSCms-UHC-H", "/CIDSystemInfo << /Registry (Adobe) /Ordering (Korea1) /Supplement 1 >>",
     false, "C7D1B1B9BEEE", "한국어", true},
    {"Traditional Chinese, no descriptor", "ETen-B5-H",
     "/CIDSystemInfo << /Registry (Adobe) /Ordering (CNS1) /Supplement 0 >>", false, "A4A4A4E5", "中文", true},
    {"Korean, collection named by the CMap alone", "KSCms-UHC-H",
     "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >>", true, "C7D1B1B9BEEE", "한국어", false},
    {"Chinese, no system info", "GBK-EUC-H", "", true, "D6D0CEC4", "中文", false},
    {"Japanese, no system info and no descriptor", "90ms-RKSJ-H", "", false, "93FA967B8CEA836583588367",
     "日本語テスト", false},
    {"Korean, ToUnicode over the CMap", "KSCms-UHC-H",
     "/CIDSystemInfo << /Registry (Adobe) /Ordering (Korea1) /Supplement 1 >>", true, "C7D1B1B9BEEE", "한국어", true,
     {{0xC7D1, u"한"}, {0xB1B9, u"국"}, {0xBEEE, u"어"}}},
    {"Japanese, ToUnicode without two codes", "90ms-RKSJ-H", kJapan1, true, "93FA967B8CEA836583588367",
     "日本語テスト", false, {{0x8CEA, u"語"}, {0x8365, u"テ"}, {0x8358, u"ス"}, {0x8367, u"ト"}}},
    {"Japanese, ToUnicode giving U+FFFD", "90ms-RKSJ-H", kJapan1, true, "93FA967B8CEA836583588367", "日本語テスト",
     false, {{0x93FA, u"\uFFFD"}, {0x967B, u"\uFFFD"}, {0x8CEA, u"語"}}},
    {"Japanese, sound ToUnicode entry kept", "90ms-RKSJ-H", kJapan1, true, "93FA967B8CEA836583588367",
     "XY語テスト", false, {{0x93FA, u"X"}, {0x967B, u"Y"}}},
};

TEST_F(TextFontsTest, CidFontsReadThroughTheirCharacterCollection) {
  for (const CollectionCase& c : kCollectionCases) {
    SCOPED_TRACE(c.name);
    const std::string descriptor = c.descriptor ? "/FontDescriptor 7 0 R" : "";
    const std::string to_unicode = c.to_unicode.empty() ? "" : "/ToUnicode 8 0 R";
    std::vector<std::string> objects = {
        fmt::format("<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Substituted {} {} /DW 1000 >>", c.system_info,
                    descriptor),
        "<< /Type /FontDescriptor /FontName /Substituted /Flags 4 /FontBBox [0 -120 1000 880] /ItalicAngle 0 "
        "/Ascent 880 /Descent -120 /CapHeight 700 /StemV 80 >>"};
    if (!c.to_unicode.empty()) objects.push_back(test::to_unicode_stream(2, c.to_unicode));
    const std::string bytes = test::make_font_pdf(
        fmt::format("BT /F1 20 Tf 72 700 Td <{}> Tj ET\n", c.codes),
        {fmt::format(
            "<< /Type /Font /Subtype /Type0 /BaseFont /Substituted /Encoding /{} /DescendantFonts [6 0 R] {} >>",
            c.cmap, to_unicode)},
        objects);
    const std::string text = page_text(bytes, "collection.pdf");
    EXPECT_EQ(test::strip_white_space(text), c.text);
    if (c.pdftotext_reads) {
      EXPECT_EQ(test::strip_white_space(pdftotext_text(pdf)), c.text);
    }
    auto hits = pdf_search(engine, info, c.text);
    ASSERT_TRUE(hits) << hits.error();
    EXPECT_EQ(hits->size(), 1u);
  }
}

// A CID-keyed CFF font (no collection to fall back on) whose ToUnicode ranges break the
// rules: a count short of the entries, destination arrays shorter than their range.
TEST_F(TextFontsTest, ToUnicodeRangesBreakingTheRulesStillRead) {
  auto font = test::SystemFont::open(kNotoCjk);
  ASSERT_TRUE(font) << kNotoCjk;
  const std::string text = "한국어";
  const unsigned han = font->glyph(U'한'), guk = font->glyph(U'국'), eo = font->glyph(U'어');
  struct Case {
    const char* name;
    std::string body;
  };
  const Case cases[] = {
      {"count short of the entries",
       fmt::format("1 beginbfrange\n<{:04X}> <{:04X}> <D55C>\n<{:04X}> <{:04X}> <AD6D>\n<{:04X}> <{:04X}> <C5B4>\n"
                   "endbfrange\n",
                   han, han, guk, guk, eo, eo)},
      {"destinations in arrays, one of them short",
       fmt::format("3 beginbfrange\n<{:04X}> <{:04X}> [<D55C>]\n<{:04X}> <{:04X}> [<AD6D>]\n<{:04X}> <{:04X}> [<C5B4>]\n"
                   "endbfrange\n",
                   han, han, guk, guk + 1, eo, eo)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = test::make_font_pdf(
        fmt::format("BT /F1 20 Tf 72 700 Td <{:04X}{:04X}{:04X}> Tj ET\n", han, guk, eo),
        {"<< /Type /Font /Subtype /Type0 /BaseFont /NotoSansCJKjp-Regular /Encoding /Identity-H "
         "/DescendantFonts [6 0 R] /ToUnicode 7 0 R >>"},
        {"<< /Type /Font /Subtype /CIDFontType0 /BaseFont /NotoSansCJKjp-Regular /CIDSystemInfo << /Registry (Adobe) "
         "/Ordering (Identity) /Supplement 0 >> /FontDescriptor 8 0 R /DW 1000 >>",
         test::to_unicode_cmap(2, c.body),
         "<< /Type /FontDescriptor /FontName /NotoSansCJKjp-Regular /Flags 4 /FontBBox [-1000 -1000 3000 1800] "
         "/ItalicAngle 0 /Ascent 880 /Descent -120 /CapHeight 733 /StemV 80 /FontFile3 9 0 R >>",
         stream_object("/Subtype /CIDFontType0C", font->table("CFF "))});
    EXPECT_EQ(page_text(bytes, "ranges.pdf"), text);
    EXPECT_EQ(test::strip_white_space(pdftotext_text(pdf)), text);
  }
}

// "Перв. примен. Инв. № подл." in windows-1251 codes, as a GOST font encodes it, with
// the letters named by /Differences (AGL and uniXXXX names).
constexpr const char* kGostText = "Перв. примен. Инв. № подл.";
constexpr const char* kGostCodes = "CFE5F0E22E20EFF0E8ECE5ED2E20C8EDE22E20B920EFEEE4EB2E";
constexpr const char* kGostDifferences =
    "[185 /uni2116 200 /afii10026 207 /afii10033 226 /afii10067 228 /afii10069 229 /afii10070 232 /afii10074 "
    "235 /afii10077 236 /afii10078 237 /uni043D 238 /afii10080 239 /afii10081 240 /afii10082]";

struct ToUnicodeCase {
  const char* name;
  std::vector<std::pair<unsigned, std::u16string>> entries;  // none: no ToUnicode map (or `body`)
  const char* text;
  bool pdftotext_reads;
  const char* body = nullptr;  // the map's blocks written as they are
};

std::vector<std::pair<unsigned, std::u16string>> every_letter(std::u16string units) {
  std::vector<std::pair<unsigned, std::u16string>> entries;
  for (unsigned code : {185u, 200u, 207u, 226u, 228u, 229u, 232u, 235u, 236u, 237u, 238u, 239u, 240u})
    entries.push_back({code, units});
  return entries;
}

TEST_F(TextFontsTest, EncodingLettersStandWhereTheToUnicodeMapHasNone) {
  auto sound_but_other = every_letter(u"\uFFFD");
  sound_but_other[2].second.assign(1, u'Q');  // code 207, "П": a sound entry keeps its letter
  const std::vector<ToUnicodeCase> cases = {
      {"no map", {}, kGostText, true},
      {"U+FFFD for every letter", every_letter(u"\uFFFD"), kGostText, false},
      {"U+0000 for every letter", every_letter(std::u16string(1, u'\0')), kGostText, false},
      {"lone surrogates", every_letter(std::u16string(1, char16_t{0xD800})), kGostText, false},
      {"sound entries kept", sound_but_other, "Qерв. примен. Инв. № подл.", false},
      {"control characters for every letter", every_letter(std::u16string(1, u'\x01')), kGostText, false},
      // MuPDF gave up on the whole font over these, and read every letter as U+FFFD.
      {"a name where a character stands", {}, kGostText, true,
       "2 beginbfchar\n<CF> /afii10033\n<E5> <0435>\nendbfchar\n"},
      {"an unclosed block", {}, kGostText, true, "1 beginbfchar\n<CF> <041F>\n"},
      // Entries MuPDF reads as nothing at all or as the wrong letters; the rest stand.
      {"one-byte characters and a range running backwards", {}, kGostText, false,
       "2 beginbfchar\n<CF> <1F>\n<E5> <0435>\nendbfchar\n1 beginbfrange\n<F0> <E2> <0432>\nendbfrange\n"},
  };
  for (const ToUnicodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const bool map = !c.entries.empty() || c.body;
    const std::string to_unicode = map ? "/ToUnicode 6 0 R" : "";
    std::vector<std::string> objects;
    if (c.body) objects.push_back(test::to_unicode_cmap(1, c.body));
    if (!c.entries.empty()) objects.push_back(test::to_unicode_stream(1, c.entries));
    const std::string bytes = test::make_font_pdf(
        fmt::format("BT /F1 20 Tf 72 700 Td <{}> Tj ET\n", kGostCodes),
        {fmt::format("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica {} /Encoding << /Type /Encoding "
                     "/BaseEncoding /WinAnsiEncoding /Differences {} >> >>",
                     to_unicode, kGostDifferences)},
        objects);
    EXPECT_EQ(page_text(bytes, "encoding.pdf"), c.text);
    if (c.pdftotext_reads) {
      EXPECT_EQ(nonempty_lines(pdftotext_text(pdf)), std::vector<std::string>{c.text});
    }
    auto hits = pdf_search(engine, info, "примен");
    ASSERT_TRUE(hits) << hits.error();
    EXPECT_EQ(hits->size(), 1u);
  }
}

// Glyph names of /Differences that stand for several characters or one beyond U+FFFF,
// each with a ToUnicode entry of its own where the case has one.
TEST_F(TextFontsTest, GlyphNamesReadWhole) {
  struct Case {
    const char* name;
    const char* text;
  };
  const Case cases[] = {
      {"uni00410042", "AB"}, {"u1F600", "\U0001F600"}, {"f_f_i", "ffi"}, {"uni0430_uni0431", "аб"},
      {"uni0041.sc", "A"},   {"afii10017", "А"},      {"T_h.liga", "Th"},
  };
  std::string differences = "[1", codes, expected;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    differences += fmt::format(" /{}", cases[i].name);
    codes += fmt::format("{}{:02X}", i ? "20" : "", i + 1);
    expected += std::string(cases[i].text) + (i + 1 < std::size(cases) ? " " : "");
  }
  const std::string bytes = test::make_font_pdf(
      fmt::format("BT /F1 20 Tf 72 700 Td <{}> Tj ET\n", codes),
      {fmt::format("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /Type /Encoding "
                   "/BaseEncoding /WinAnsiEncoding /Differences {}] >> >>",
                   differences)});
  EXPECT_EQ(page_text(bytes, "names.pdf"), expected);
  EXPECT_EQ(test::strip_white_space(pdftotext_text(pdf)), test::strip_white_space(expected));
}

// Codes that stand for more characters than MuPDF keeps per code (8): ToUnicode
// destinations (one, a range counting up, one beyond U+FFFF), as pdftotext reads them,
// and a glyph name read whole, and are found.
TEST_F(TextFontsTest, CodesOfMoreThanEightCharactersReadWhole) {
  auto units = [](const std::u16string& s) {
    std::string hex;
    for (char16_t u : s) hex += fmt::format("{:04X}", static_cast<unsigned>(u));
    return hex;
  };
  std::u16string faces;
  for (int i = 0; i < 9; ++i) faces += u"\U0001F600";
  const std::string body = fmt::format(
      "3 beginbfchar\n<01> <{}>\n<02> <{}>\n<05> <{}>\nendbfchar\n1 beginbfrange\n<03> <04> <{}>\nendbfrange\n",
      units(u"Mississippi"), units(u"Delaware"), units(faces), units(u"Paragraph1"));
  const std::string bytes = test::make_font_pdf(
      "BT /F1 20 Tf 72 700 Td <0120022003200420052006> Tj ET\n",
      {"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode 6 0 R /Encoding << /Type /Encoding "
       "/BaseEncoding /WinAnsiEncoding /Differences [6 /uni0041006C006C0069006700610074006F0072] >> >>"},
      {test::to_unicode_cmap(1, body)});
  std::string faces_utf8;
  for (int i = 0; i < 9; ++i) faces_utf8 += "\U0001F600";
  const std::string mapped = "Mississippi Delaware Paragraph1 Paragraph2 " + faces_utf8;
  EXPECT_EQ(page_text(bytes, "long.pdf"), mapped + " Alligator");
  // pdftotext reads the map's destinations whole (its glyph names stop at 8 characters).
  EXPECT_EQ(test::strip_white_space(pdftotext_text(pdf)).substr(0, test::strip_white_space(mapped).size()),
            test::strip_white_space(mapped));
  for (const char* word : {"Mississippi", "Paragraph2", "Alligator"}) {
    auto hits = pdf_search(engine, info, word);
    ASSERT_TRUE(hits) << hits.error();
    EXPECT_EQ(hits->size(), 1u) << word;
  }
}

// Fonts not embedded whose letters MuPDF reads by fallbacks of its own, which page text
// keeps, reading as mutool does (pdftotext reads other letters):
// - a TrueType font named SimSun in GBK bytes whose codes are GBK under WinAnsiEncoding
//   (as S22PDF writes Chinese), read as a font of the Chinese collection;
// - a CID TrueType font drawn through Identity-H whose /ToUnicode names Identity-H instead
//   of giving a stream, its codes read as the characters of their number;
// - Japanese CID fonts of Adobe-Japan1 under a Shift-JIS CMap without a ToUnicode map.
TEST_F(TextFontsTest, FontsMuPdfReadsByItsOwnFallbacksReadAsMutool) {
  struct Case {
    const char* name;
    std::string content;
    std::vector<std::string> fonts;
    std::vector<std::string> objects;
    const char* text;  // without white space
    const char* word;
  };
  const Case cases[] = {
      {"Chinese codes under WinAnsi",
       "BT /F1 20 Tf 72 700 Td <C4BFC2BC20B9D8D3DABAECBEFC> Tj ET\n",
       {"<< /Type /Font /Subtype /TrueType /BaseFont /#CB#CE#CC#E5 /Encoding /WinAnsiEncoding /FontDescriptor 6 0 R "
        ">>"},
       {"<< /Type /FontDescriptor /FontName <CBCECCE5> /Flags 4 /FontBBox [0 -200 1000 1000] /ItalicAngle 0 "
        "/Ascent 1000 /Descent -200 /CapHeight 1000 /StemV 100 >>"},
       "目录关于红军", "红军"},
      {"a CMap's name for a ToUnicode map",
       "BT /F1 20 Tf 72 700 Td <0041007200690061006C00200046006F006E0074> Tj ET\n",
       {"<< /Type /Font /Subtype /Type0 /BaseFont /ArialMT /Encoding /Identity-H /ToUnicode /Identity-H "
        "/DescendantFonts [6 0 R] >>"},
       {"<< /Type /Font /Subtype /CIDFontType2 /BaseFont /ArialMT /CIDSystemInfo << /Registry (Adobe) /Ordering "
        "(Identity) /Supplement 0 >> /FontDescriptor 7 0 R /DW 600 >>",
        "<< /Type /FontDescriptor /FontName /ArialMT /Flags 32 /FontBBox [-665 -325 2000 1040] /ItalicAngle 0 "
        "/Ascent 905 /Descent -212 /CapHeight 716 /StemV 80 >>"},
       "ArialFont", "Font"},
      // Fonts MuPDF gives the collection's map that the chain holds already.
      {"Japanese CID fonts without a ToUnicode map",
       "BT /F1 20 Tf 72 700 Td <283537298179977696f1817a> Tj /F2 20 Tf 0 -40 Td "
       "<283831298e7792e88d918145926e88e6814020204150> Tj ET\n",
       {"<< /Type /Font /Subtype /Type0 /BaseFont /Ryumin-Light-90ms-RKSJ-H /Encoding /90ms-RKSJ-H "
        "/DescendantFonts [7 0 R] >>",
        "<< /Type /Font /Subtype /Type0 /BaseFont /Ryumin-Light-90ms-RKSJ-H /Encoding /90ms-RKSJ-H "
        "/DescendantFonts [7 0 R] >>"},
       {"<< /Type /Font /Subtype /CIDFontType0 /BaseFont /Ryumin-Light /CIDSystemInfo << /Registry (Adobe) "
        "/Ordering (Japan1) /Supplement 2 >> /FontDescriptor 8 0 R /DW 1000 >>",
        "<< /Type /FontDescriptor /FontName /Ryumin-Light /Flags 6 /FontBBox [-170 -331 1024 903] /ItalicAngle 0 "
        "/Ascent 723 /Descent -241 /CapHeight 709 /StemV 69 >>"},
       "(57)【要約】(81)指定国・地域AP", "要約"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = page_text(test::make_font_pdf(c.content, c.fonts, c.objects), "fallback.pdf");
    EXPECT_EQ(test::strip_white_space(text), c.text);
    auto mutool = test::run_command({"mutool", "draw", "-q", "-F", "txt", "-o", "-", pdf.string()});
    ASSERT_EQ(mutool.status, 0);
    EXPECT_EQ(test::strip_white_space(mutool.out), test::strip_white_space(text));
    auto hits = pdf_search(engine, info, c.word);
    ASSERT_TRUE(hits) << hits.error();
    EXPECT_EQ(hits->size(), 1u);
  }
}

// Nimbus Sans (Type 1) with the given code -> glyph name encoding in its program in place of
// StandardEncoding, as TeX embeds its fonts; Length1 is the clear-text part.
std::string custom_encoded_type1(const std::vector<std::pair<int, std::string>>& names) {
  std::string program = test::read_bytes("/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1");
  const std::string standard = "/Encoding StandardEncoding def";
  const std::size_t at = program.find(standard);
  if (at == std::string::npos) return "";
  std::string custom = "/Encoding 256 array\n0 1 255 {1 index exch /.notdef put} for\n";
  for (const auto& [code, name] : names) custom += fmt::format("dup {} /{} put\n", code, name);
  program.replace(at, standard.size(), custom + "readonly def");
  const std::size_t clear = program.find("eexec") + 6;
  return stream_object(fmt::format("/Length1 {} /Length2 {} /Length3 0", clear, program.size() - clear), program);
}

// Fonts whose letters come from their names alone, as pdftotext reads them: a Type 1 font
// drawn through its program's built-in encoding with no /Encoding or ToUnicode map, and
// Type 3 fonts whose ToUnicode map gives no letter for the figures.
TEST_F(TextFontsTest, LettersFromTheProgramsEncodingAndTheNames) {
  const std::string text = "Peněžní prostředky";
  const std::vector<std::pair<int, std::string>> names = {
      {1, "P"}, {2, "e"}, {3, "n"}, {4, "ecaron"}, {5, "zcaron"}, {6, "iacute"}, {32, "space"}, {7, "p"},
      {8, "r"}, {9, "o"}, {10, "s"}, {11, "t"},   {12, "rcaron"}, {13, "d"},     {14, "k"},      {15, "y"}};
  const std::string codes = "01020304050306200708090A0B0C020D0E0F";
  const std::string type1 = custom_encoded_type1(names);
  ASSERT_FALSE(type1.empty());
  const std::string descriptor =
      "<< /Type /FontDescriptor /FontName /NimbusSans-Regular /Flags 4 /FontBBox [-200 -300 1200 1000] "
      "/ItalicAngle 0 /Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 /FontFile 7 0 R >>";
  EXPECT_EQ(page_text(test::make_font_pdf(fmt::format("BT /F1 20 Tf 72 700 Td <{}> Tj ET\n", codes),
                                          {"<< /Type /Font /Subtype /Type1 /BaseFont /NimbusSans-Regular "
                                           "/FontDescriptor 6 0 R >>"},
                                          {descriptor, type1}),
                      "builtin.pdf"),
            text);
  EXPECT_EQ(nonempty_lines(pdftotext_text(pdf)), std::vector<std::string>{text});
}

// A page drawing `codes` (hex) at 20 pt in a Type 3 font of `glyphs` squares named g1, g2 ...
// at codes 1, 2 ... (no letter by name) whose ToUnicode map, of codes of `code_bytes` bytes,
// has the blocks `map_body`.
std::string numbered_type3_page(int glyphs, const std::string& codes, int code_bytes, const std::string& map_body) {
  std::string differences, widths, procs;
  for (int i = 1; i <= glyphs; ++i) {
    differences += fmt::format(" /g{}", i);
    widths += " 600";
    procs += fmt::format("/g{} 7 0 R ", i);
  }
  return test::make_font_pdf(
      fmt::format("BT /F1 20 Tf 72 700 Td <{}> Tj ET\n", codes),
      {fmt::format("<< /Type /Font /Subtype /Type3 /FontBBox [0 0 600 700] /FontMatrix [0.001 0 0 0.001 0 0] "
                   "/CharProcs << {}>> /Encoding << /Type /Encoding /Differences [1{}] >> /FirstChar 1 "
                   "/LastChar {} /Widths [{}] /Resources << >> /ToUnicode 6 0 R >>",
                   procs, differences, glyphs, widths)},
      {test::to_unicode_cmap(code_bytes, map_body), stream_object("", "600 0 0 0 600 700 d1 0 0 600 700 re f")});
}

// Type 3 figures named g1 ... g11 (no letter by name) whose ToUnicode map is written in
// the ways writers get wrong; pdftotext reads each of them.
TEST_F(TextFontsTest, Type3FiguresReadThroughTheirToUnicodeMap) {
  struct Case {
    const char* name;
    int code_bytes;
    const char* body;
  };
  const Case cases[] = {
      {"sound", 1, "1 beginbfrange\n<01> <0A> <0030>\nendbfrange\n1 beginbfchar\n<0B> <002C>\nendbfchar\n"},
      {"one-byte characters", 1, "1 beginbfrange\n<01> <0A> <30>\nendbfrange\n1 beginbfchar\n<0B> <002C>\nendbfchar\n"},
      {"two-byte codes", 2, "1 beginbfrange\n<0001> <000A> <0030>\nendbfrange\n1 beginbfchar\n<000B> <002C>\nendbfchar\n"},
      {"characters in an array", 1,
       "1 beginbfrange\n<01> <0A> [<0030> <0031> <0032> <0033> <0034> <0035> <0036> <0037> <0038> <0039>]\n"
       "endbfrange\n1 beginbfchar\n<0B> <002C>\nendbfchar\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = numbered_type3_page(11, "020B0304050B060708", c.code_bytes, c.body);
    EXPECT_EQ(page_text(bytes, "type3.pdf"), "1,234,567");
    EXPECT_EQ(test::strip_white_space(pdftotext_text(pdf)), "1,234,567");
  }
}

// LuaTeX writes a ligature's ToUnicode destination as a number without its leading zeros
// (<540068> for "Th"): read after a zero byte, as the one-byte destination beside it.
// pdftotext and mutool read such a destination as U+5400 ("吀ere" for "There").
TEST_F(TextFontsTest, ToUnicodeDestinationsOfAnOddLengthRead) {
  const std::string bytes = numbered_type3_page(
      5, "010203020405", 1,
      "5 beginbfchar\n<01> <540068>\n<02> <65>\n<03> <660074>\n<04> <740074>\n<05> <65D835DC9C>\nendbfchar\n");
  EXPECT_EQ(page_text(bytes, "odd.pdf"), "Theftette\U0001D49C");
}

// Fonts without a ToUnicode map whose letters come from their glyph names, one kind a
// row: TeX's math names (not in the Adobe glyph list; pdftotext reads their codes), and a
// Type 3 bitmap font named by its codes, which MuPDF reads by code (its guess stays).
TEST_F(TextFontsTest, TexGlyphNamesAndType3CodeNamesRead) {
  struct Case {
    const char* name;
    const char* subtype;
    const char* differences;  // from code 0x41
    const char* text;
    bool pdftotext_reads;  // the same letters
  };
  const Case cases[] = {
      {"TeX math names", "Type1",
       "/mapsto /summationdisplay /parenleftbig /nequal /angbracketleftbig /summationtext.1 /vextendsingle",
       "↦∑(≠⟨∑⏐", false},
      {"Type 3 names spelling their codes", "Type3", "/a65 /x42 /C67 /g68", "ABCD", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string codes, procs, widths;
    std::istringstream names(c.differences);
    int n = 0;
    for (std::string name; names >> name; ++n) {
      codes += fmt::format("{:02X}", 0x41 + n);
      procs += fmt::format("{} 6 0 R ", name);
      widths += " 600";
    }
    const std::string font =
        std::string(c.subtype) == "Type3"
            ? fmt::format("<< /Type /Font /Subtype /Type3 /FontBBox [0 0 600 700] /FontMatrix [0.001 0 0 0.001 0 0] "
                          "/CharProcs << {}>> /Encoding << /Type /Encoding /Differences [65 {}] >> /FirstChar 65 "
                          "/LastChar {} /Widths [{}] /Resources << >> >>",
                          procs, c.differences, 0x41 + n - 1, widths)
            : fmt::format("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /Type /Encoding "
                          "/BaseEncoding /WinAnsiEncoding /Differences [65 {}] >> >>",
                          c.differences);
    const std::string bytes = test::make_font_pdf(fmt::format("BT /F1 20 Tf 72 700 Td <{}> Tj ET\n", codes), {font},
                                                  {stream_object("", "600 0 0 0 600 700 d1 0 0 600 700 re f")});
    EXPECT_EQ(page_text(bytes, "names.pdf"), c.text);
    if (c.pdftotext_reads) {
      EXPECT_EQ(test::strip_white_space(pdftotext_text(pdf)), c.text);
    }
  }
}

// An embedded TrueType font drawn through Identity-H with neither ToUnicode map nor
// collection: the letters come from the program's glyph names.
TEST_F(TextFontsTest, IdentityFontWithoutMapReadsItsGlyphNames) {
  auto font = test::SystemFont::open(kNotoSans);
  ASSERT_TRUE(font) << kNotoSans;
  std::string widths;
  for (std::size_t pos = 0; pos < std::string(kGostText).size();) {
    const unsigned g = font->glyph(next_char(kGostText, pos));
    widths += fmt::format("{} [{}] ", g, font->advance(g));
  }
  const std::string bytes = test::make_font_pdf(
      fmt::format("BT /F1 20 Tf 72 700 Td <{}> Tj ET\n", font->glyph_codes(kGostText)),
      {"<< /Type /Font /Subtype /Type0 /BaseFont /NotoSans /Encoding /Identity-H /DescendantFonts [6 0 R] >>"},
      {fmt::format("<< /Type /Font /Subtype /CIDFontType2 /BaseFont /NotoSans /CIDSystemInfo << /Registry (Adobe) "
                   "/Ordering (Identity) /Supplement 0 >> /FontDescriptor 7 0 R /CIDToGIDMap /Identity /W [{}] >>",
                   widths),
       "<< /Type /FontDescriptor /FontName /NotoSans /Flags 4 /FontBBox [-600 -300 2800 1100] /ItalicAngle 0 "
       "/Ascent 1069 /Descent -293 /CapHeight 714 /StemV 80 /FontFile2 8 0 R >>",
       stream_object(fmt::format("/Length1 {}", font->bytes().size()), font->bytes())});
  EXPECT_EQ(page_text(bytes, "identity.pdf"), kGostText);
}

// The /W entries of the glyphs `text` (UTF-8) draws, each glyph with its advance.
std::string cid_widths(const test::SystemFont& font, const std::string& text) {
  std::string widths;
  for (std::size_t pos = 0; pos < text.size();) {
    const unsigned g = font.glyph(next_char(text, pos));
    widths += fmt::format("{} [{}] ", g, font.advance(g));
  }
  return widths;
}

// Where the font's table `tag` starts; npos when it has none.
std::size_t table_at(const std::string& font, const char* tag) {
  const std::size_t tables = (static_cast<unsigned char>(font[4]) << 8) | static_cast<unsigned char>(font[5]);
  for (std::size_t i = 0; i < tables; ++i) {
    const std::size_t entry = 12 + 16 * i;
    if (font.compare(entry, 4, tag) != 0) continue;
    std::size_t at = 0;
    for (int b = 0; b < 4; ++b) at = (at << 8) | static_cast<unsigned char>(font[entry + 8 + b]);
    return at;
  }
  return std::string::npos;
}

// The program's hhea ascent and descent set to `ascent` and `descent` units.
std::string with_hhea_metrics(std::string font, int ascent, int descent) {
  std::size_t at = table_at(font, "hhea");
  if (at == std::string::npos) return font;
  for (int v : {ascent, descent}) {
    font[at + 4] = static_cast<char>((v >> 8) & 0xFF);
    font[at + 5] = static_cast<char>(v & 0xFF);
    at += 2;
  }
  return font;
}

// Qt embeds a program scaled to 2048 units an em with its hhea ascent and descent left in
// the descriptor's thousandths, and draws through a flipped matrix (cm and Tm both turned
// over). A hit box spans the font's ascent to descent however the text is drawn and
// whatever units the program's hhea was written in (it was half the glyphs' height).
TEST_F(TextFontsTest, HitBoxesSpanTheFontsHeightUnderQtsMatrixAndMetrics) {
  auto font = test::SystemFont::open(kDejaVuSans);
  ASSERT_TRUE(font) << kDejaVuSans;
  const std::string word = "Hello searchable world";
  const std::string widths = cid_widths(*font, word);
  // DejaVu Sans: 2048 units an em, ascent 1901 and descent -483 (0.928 and -0.236 em).
  const std::string qt_program = with_hhea_metrics(font->bytes(), 928, -236);
  const std::string upright = fmt::format("BT /F1 18 Tf 72 700 Td <{}> Tj ET\n", font->glyph_codes(word));
  const std::string flipped =
      fmt::format("q 0.75 0 0 -0.75 0 841.89 cm BT /F1 24 Tf 1 0 0 -1 96 189.1867 Tm <{}> Tj ET Q\n",
                  font->glyph_codes(word));
  struct Case {
    const char* name;
    const std::string& content;
    const std::string& program;
  };
  const Case cases[] = {
      {"upright", upright, font->bytes()},
      {"Qt's flipped matrix", flipped, font->bytes()},
      {"hhea in thousandths", upright, qt_program},
      {"Qt's matrix and hhea", flipped, qt_program},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = test::make_font_pdf(
        c.content,
        {"<< /Type /Font /Subtype /Type0 /BaseFont /DejaVuSans /Encoding /Identity-H /DescendantFonts [6 0 R] >>"},
        {fmt::format("<< /Type /Font /Subtype /CIDFontType2 /BaseFont /DejaVuSans /CIDSystemInfo << /Registry "
                     "(Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor 7 0 R /CIDToGIDMap /Identity "
                     "/W [{}] >>",
                     widths),
         "<< /Type /FontDescriptor /FontName /DejaVuSans /Flags 32 /FontBBox [-1021 -463 1793 1232] /ItalicAngle 0 "
         "/Ascent 928 /Descent -236 /CapHeight 729 /StemV 80 /FontFile2 8 0 R >>",
         stream_object(fmt::format("/Length1 {}", c.program.size()), c.program)});
    EXPECT_EQ(page_text(bytes, "qt.pdf"), word);
    const MatchRect r = hit("searchable");
    EXPECT_NEAR(r.height, 18 * (0.928 + 0.236), 0.5);
    EXPECT_NEAR(r.y, 841.89 - 700 - 18 * 0.928, 0.5);  // from the top, the baseline at 700
  }
}

// Noto Sans without glyph names (its post table made format 3, as subset TrueType fonts
// are embedded), so only its cmap knows the glyphs' letters.
std::string without_glyph_names(std::string font) {
  if (const std::size_t at = table_at(font, "post"); at != std::string::npos)
    font.replace(at, 4, std::string("\0\3\0\0", 4));
  return font;
}

// An embedded CID TrueType font drawn through Identity-H whose program has a cmap but no
// glyph names: each glyph reads the character its cmap gives it, ahead of the collection
// the font claims and where a ToUnicode entry is unsound, for that code alone.
TEST_F(TextFontsTest, CidTrueTypeFontsReadTheirOwnCmap) {
  auto font = test::SystemFont::open(kNotoSans);
  ASSERT_TRUE(font) << kNotoSans;
  const std::string text = "Peněžní prostředky na účtech";
  const std::string widths = cid_widths(*font, text);
  const std::string program = without_glyph_names(font->bytes());
  struct Case {
    const char* name;
    const char* system_info;
    std::vector<std::pair<unsigned, std::u16string>> to_unicode;  // none: no map
    const char* text;
  };
  const unsigned n = font->glyph(U'n'), e = font->glyph(U'ě');
  const Case cases[] = {
      {"no map", "/Registry (Adobe) /Ordering (Identity) /Supplement 0", {}, "Peněžní prostředky na účtech"},
      {"a collection claimed", "/Registry (Adobe) /Ordering (GB1) /Supplement 2", {}, "Peněžní prostředky na účtech"},
      {"a map with U+FFFD for two glyphs and a sound other letter",
       "/Registry (Adobe) /Ordering (Identity) /Supplement 0",
       {{n, u"\uFFFD"}, {e, u"\uFFFD"}, {font->glyph(U'P'), u"Q"}},
       "Qeněžní prostředky na účtech"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> objects = {
        fmt::format("<< /Type /Font /Subtype /CIDFontType2 /BaseFont /NotoSans /CIDSystemInfo << {} >> "
                    "/FontDescriptor 7 0 R /CIDToGIDMap /Identity /W [{}] >>",
                    c.system_info, widths),
        "<< /Type /FontDescriptor /FontName /NotoSans /Flags 4 /FontBBox [-600 -300 2800 1100] /ItalicAngle 0 "
        "/Ascent 1069 /Descent -293 /CapHeight 714 /StemV 80 /FontFile2 8 0 R >>",
        stream_object(fmt::format("/Length1 {}", program.size()), program)};
    if (!c.to_unicode.empty()) objects.push_back(test::to_unicode_stream(2, c.to_unicode));
    const std::string bytes = test::make_font_pdf(
        fmt::format("BT /F1 20 Tf 72 700 Td <{}> Tj ET\n", font->glyph_codes(text)),
        {fmt::format("<< /Type /Font /Subtype /Type0 /BaseFont /NotoSans /Encoding /Identity-H "
                     "/DescendantFonts [6 0 R] {} >>",
                     c.to_unicode.empty() ? "" : "/ToUnicode 9 0 R")},
        objects);
    EXPECT_EQ(page_text(bytes, "cmap.pdf"), c.text);
    auto hits = pdf_search(engine, info, "účtech");
    ASSERT_TRUE(hits) << hits.error();
    EXPECT_EQ(hits->size(), 1u);
  }
}

// Glyphs standing for several letters (a ligature's ToUnicode entry) on a page turned every
// way: the page's text, as pdftotext reads it, and its hits do not depend on /Rotate.
TEST_F(TextFontsTest, LigaturesReadWholeOnTurnedPages) {
  // Code 1 draws "fi", code 2 "fl" read as "ffl".
  std::vector<std::pair<unsigned, std::u16string>> entries = {{1, u"fi"}, {2, u"ffl"}};
  for (char c : std::string("specdbaoru ")) entries.push_back({static_cast<unsigned char>(c), std::u16string(1, c)});
  const std::string font =
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /Differences [1 /fi /fl] >> "
      "/ToUnicode 6 0 R >>";
  const std::string content = "BT /F1 20 Tf 72 700 Td (speci\\001ed ba\\002ed) Tj ET\n";
  double length = 0;  // of the hit along the line
  for (int rotate : {0, 90, 180, 270}) {
    SCOPED_TRACE(rotate);
    const std::string text = page_text(
        test::make_font_pdf(content, {font}, {test::to_unicode_stream(1, entries)}, fmt::format("/Rotate {}", rotate)),
        fmt::format("turned{}.pdf", rotate));
    EXPECT_EQ(text, "specified baffled");
    EXPECT_EQ(test::strip_white_space(pdftotext_text(pdf)), "specifiedbaffled");
    for (const char* word : {"specified", "baffled"}) {
      auto hits = pdf_search(engine, info, word);
      ASSERT_TRUE(hits) << hits.error();
      ASSERT_EQ(hits->size(), 1u) << word;
      ASSERT_EQ(hits->at(0).rects.size(), 1u) << word;
      const MatchRect& r = hits->at(0).rects[0];
      if (word[0] != 's') continue;
      if (rotate == 0) length = r.width;
      EXPECT_NEAR(rotate % 180 ? r.height : r.width, length, 0.01);
    }
  }
  EXPECT_GT(length, 60);
}

// One A4 page drawing `content` with Helvetica as /F1 (object 5); `resources` are added to
// the page's resources and `objects` follow as objects 6, 7, ...
std::string helvetica_page(const std::string& content, const std::string& resources = "",
                           const std::vector<std::string>& objects = {}) {
  std::vector<std::string> all = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595.276 841.89] /Resources << /Font << /F1 5 0 R >> "
                  "{} >> /Contents 4 0 R >>",
                  resources),
      stream_object("", content),
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
  };
  all.insert(all.end(), objects.begin(), objects.end());
  return test::assemble_pdf(all);
}

// "ab", the span's glyphs "XY", "cd" in Helvetica 20 pt from x = 72: X and Y are 13.34 pt
// wide each, so the span's glyphs lie from 94.24 to 120.92.
constexpr const char* kBefore = "BT /F1 20 Tf 72 700 Td (ab) Tj ET\n";
constexpr const char* kAfter = "BT /F1 20 Tf 120.92 700 Td (cd) Tj ET\n";
std::string at_x(float x, const char* text) { return fmt::format("BT /F1 20 Tf {} 700 Td ({}) Tj ET\n", x, text); }

struct SpanCase {
  const char* name;
  std::string content;
  const char* text;
  std::string resources = "";
  std::vector<std::string> objects = {};
};

TEST_F(TextFontsTest, ActualTextReplacesTheGlyphsOfItsSpanOnce) {
  const std::string form_dict = "/Type /XObject /Subtype /Form /BBox [0 0 595 842] /Resources << /Font << /F1 5 0 R >> >>";
  const std::vector<SpanCase> cases = {
      {"a span over two strings of one text object",
       std::string(kBefore) + "BT /F1 20 Tf 94.24 700 Td /Span << /ActualText (fi) >> BDC (X) Tj (Y) Tj EMC ET\n" +
           kAfter,
       "abficd"},
      {"a span over two text objects",
       std::string(kBefore) + "/Span << /ActualText (fi) >> BDC\n" + at_x(94.24f, "X") + at_x(107.58f, "Y") + "EMC\n" +
           kAfter,
       "abficd"},
      {"a nested span is part of the outer one",
       std::string(kBefore) + "/Span << /ActualText (fi) >> BDC\n" + at_x(94.24f, "X") +
           "/Span << /ActualText (zz) >> BDC /P BMC\n" + at_x(107.58f, "Y") + "EMC EMC EMC\n" + kAfter,
       "abficd"},
      {"properties named in the resources",
       std::string(kBefore) + "/Span /P1 BDC\n" + at_x(94.24f, "XY") + "EMC\n" + kAfter, "abficd",
       "/Properties << /P1 << /ActualText (fi) >> >>"},
      {"UTF-16 text", std::string(kBefore) + "/Span << /ActualText <FEFF0915093F> >> BDC\n" + at_x(94.24f, "XY") +
                          "EMC\n" + kAfter,
       "abकिcd"},
      {"empty text: the glyphs read as nothing",
       std::string(kBefore) + "/Span << /ActualText () >> BDC\n" + at_x(94.24f, "XY") + "EMC\n" + kAfter, "abcd"},
      {"a span whose one glyph is a space (LibreOffice's non-joiner in some fonts)",
       std::string(kBefore) + "/Span << /ActualText (z) >> BDC\n" + at_x(94.24f, " ") + "EMC\n" + at_x(99.8f, "cd"),
       "abzcd"},
      {"a span without glyphs adds nothing",
       std::string(kBefore) + "/Span << /ActualText (zz) >> BDC EMC\n" + at_x(94.24f, "XY") + kAfter, "abXYcd"},
      {"an EMC in a form XObject ends no span outside it",
       std::string(kBefore) + "/Span << /ActualText (fi) >> BDC /Fm Do\n" + at_x(107.58f, "Y") + "EMC\n" + kAfter,
       "abficd", "/XObject << /Fm 6 0 R >>", {stream_object(form_dict, "EMC " + at_x(94.24f, "X"))}},
      {"a span left open in a form XObject ends with it",
       std::string(kBefore) + "/Fm Do\n" + at_x(107.58f, "Y") + kAfter, "abfiYcd", "/XObject << /Fm 6 0 R >>",
       {stream_object(form_dict, "/Span << /ActualText (fi) >> BDC " + at_x(94.24f, "X"))}},
      {"a stray EMC, and a span left open at the end of the page",
       std::string("EMC ") + kBefore + "/Span << /ActualText (fi) >> BDC\n" + at_x(94.24f, "XY") + kAfter, "abfi"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const SpanCase& c = cases[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(page_text(helvetica_page(c.content, c.resources, c.objects), fmt::format("spans{}.pdf", i)), c.text);
    if (std::string(c.text).find("fi") == std::string::npos) continue;
    const MatchRect r = hit("fi");
    EXPECT_NEAR(r.x, 94.24, 0.5);  // the box of the glyphs the span stands for
    if (std::string(c.text) == "abficd") {
      EXPECT_NEAR(r.x + r.width, 120.92, 0.5);
    }
    EXPECT_GT(r.height, 10);
  }
}

// A line of each script as LibreOffice writes it, with /ActualText over the clusters whose
// glyphs are reordered or merged: every word reads as typed and is found where pdftotext
// finds it.
TEST_F(TextFontsTest, OfficeScriptsReadAsTyped) {
  const std::vector<std::pair<std::string, std::string>> lines = {
      {"Noto Sans Devanagari", "हिन्दी किताब क्षत्रिय विद्यालय"},
      {"Noto Sans Bengali", "বাংলা ভাষা কিতাব"},
      {"Noto Sans Tamil", "தமிழ் கொடு புத்தகம்"},
      {"Noto Sans Sinhala", "සිංහල භාෂාව පොත"},
      {"Noto Sans Myanmar", "မြန်မာ ခြေ စာအုပ်"},
      {"Noto Sans Khmer", "ភាសាខ្មែរ សៀវភៅ ក្មេង"},
  };
  std::string styles, body;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& font = lines[i].first;
    styles += fmt::format(
        "<style:style style:name=\"P{0}\" style:family=\"paragraph\"><style:text-properties "
        "fo:font-family=\"'{1}'\" style:font-family-complex=\"'{1}'\" style:font-family-asian=\"'{1}'\"/>"
        "</style:style>\n",
        i, font);
    body += fmt::format("<text:p text:style-name=\"P{}\">{}</text:p>\n", i, lines[i].second);
  }
  const fs::path fodt = dir / "scripts.fodt";
  test::write_bytes(fodt, test::flat_odt(styles, body));
  const std::string text = office_page_text(fodt);
  ASSERT_FALSE(HasFailure());
  std::vector<std::string> typed;
  for (const auto& line : lines) typed.push_back(line.second);
  EXPECT_EQ(nonempty_lines(text), typed);

  auto pdftotext = test::run_command({"pdftotext", "-q", "-bbox", "-enc", "UTF-8", pdf.string(), "-"});
  ASSERT_EQ(pdftotext.status, 0);
  const std::string word = "किताब";
  const std::size_t at = pdftotext.out.find(">" + word + "</word>");
  ASSERT_NE(at, std::string::npos) << pdftotext.out;
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  const std::size_t tag = pdftotext.out.rfind("<word", at);
  ASSERT_EQ(std::sscanf(pdftotext.out.c_str() + tag, "<word xMin=\"%f\" yMin=\"%f\" xMax=\"%f\" yMax=\"%f\"", &x0, &y0,
                        &x1, &y1),
            4);
  const MatchRect r = hit(word);  // its first cluster, "कि", is a span
  EXPECT_NEAR(r.x, x0, 1);
  EXPECT_NEAR(r.x + r.width, x1, 1);
  for (const char* other : {"কিতাব", "கொடு", "පොත", "ခြေ", "ខ្មែរ", "ក្មេង"}) hit(other);
}


// Ryumin-Light without a program, as a Japanese gazette uses it: Adobe-Japan1 CIDs of
// "第二条青色" (the right column) and "官報日本国", 20 pt, one em apart.
const std::vector<std::pair<float, std::vector<unsigned>>> kGazetteColumns = {
    {400, {2888, 3275, 2522, 2664, 2541}},
    {370, {1517, 3651, 3284, 3722, 2051}},
};

struct PlacedCase {
  const char* name;
  const char* cmap;
  float pitch;  // between the glyphs of a column
  bool rows;    // drawn row by row (the first glyph of each column, then the second ...)
  bool strings;  // each column one string
  std::vector<std::string> lines;
};

// Glyphs placed one by one, each in a text object of its own, read as the columns they
// stand in whatever the order they are drawn in; columns set as one string still read right,
// and upright glyphs one under another at a horizontal line's pitch stay lines.
TEST_F(TextFontsTest, GlyphsPlacedOneByOneReadAsTheirColumns) {
  const PlacedCase cases[] = {
      {"column by column", "Identity-V", 20, false, false, {"第二条青色", "官報日本国"}},
      {"row by row", "Identity-V", 20, true, false, {"第二条青色", "官報日本国"}},
      {"each column one string", "Identity-V", 20, false, true, {"第二条青色", "官報日本国"}},
      {"horizontal glyphs side by side, 1.5 em apart", "Identity-H", 30, true, false,
       {"第官", "二報", "条日", "青本", "色国"}},
  };
  for (const PlacedCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string content;
    for (std::size_t row = 0; row < 5; ++row)
      for (const auto& [x, cids] : kGazetteColumns) {
        const std::size_t k = c.rows ? row : 0;
        if (!c.rows && row > 0) break;
        if (c.strings) {
          std::string codes;
          for (unsigned cid : cids) codes += fmt::format("{:04X}", cid);
          content += fmt::format("BT /F1 20 Tf 1 0 0 1 {} 700 Tm <{}> Tj ET\n", x, codes);
          continue;
        }
        for (std::size_t g = k; g < (c.rows ? k + 1 : cids.size()); ++g)
          content += fmt::format("BT /F1 20 Tf 1 0 0 1 {} {} Tm <{:04X}> Tj ET\n", c.cmap[9] == 'H' ? 72 + (400 - x) * 2 / 3 : x,
                                 700 - c.pitch * static_cast<float>(g), cids[g]);
      }
    const std::string bytes = test::make_font_pdf(
        content,
        {fmt::format("<< /Type /Font /Subtype /Type0 /BaseFont /Ryumin-Light /Encoding /{} /DescendantFonts [6 0 R] >>",
                     c.cmap)},
        {"<< /Type /Font /Subtype /CIDFontType0 /BaseFont /Ryumin-Light " + std::string(kJapan1) +
             " /FontDescriptor 7 0 R /DW 1000 >>",
         "<< /Type /FontDescriptor /FontName /Ryumin-Light /Flags 4 /FontBBox [-170 -331 1024 903] /ItalicAngle 0 "
         "/Ascent 723 /Descent -241 /CapHeight 709 /StemV 69 >>"});
    const std::string text = page_text(bytes, fmt::format("placed-{}.pdf", &c - cases));
    EXPECT_EQ(nonempty_lines(text), c.lines);
    if (c.cmap[9] == 'H') continue;
    EXPECT_EQ(nonempty_lines(pdftotext_text(pdf)), c.lines);
    for (const char* word : {"第二条", "青色", "官報"}) {
      const MatchRect r = hit(word);
      EXPECT_NEAR(r.width, 20, 1) << word;  // down one column
      EXPECT_NEAR(r.height, 20 * (std::string(word).size() / 3), 2) << word;
    }
  }
}

// Japanese in LibreOffice's vertical layout, where each glyph is drawn as a horizontal line
// of its own under the one before: the columns read top to bottom, right to left, and are
// found.
TEST_F(TextFontsTest, OfficeVerticalLayoutReadsInColumns) {
  const fs::path fodt = dir / "vertical.fodt";
  const std::string page =
      "<style:page-layout style:name=\"V\"><style:page-layout-properties fo:page-width=\"21cm\" "
      "fo:page-height=\"29.7cm\" style:writing-mode=\"tb-rl\" fo:margin=\"2cm\"/></style:page-layout>\n"
      "<style:style style:name=\"P\" style:family=\"paragraph\"><style:text-properties "
      "style:font-family-asian=\"'Noto Sans CJK JP'\" fo:font-size=\"20pt\" style:font-size-asian=\"20pt\"/>"
      "</style:style>\n";
  std::string document = test::flat_odt(page, "<text:p text:style-name=\"P\">第二条青色の官報</text:p>\n"
                                              "<text:p text:style-name=\"P\">日本国憲法</text:p>\n");
  // The page layout applies through the master page.
  document.replace(document.find("<office:body>"), 0,
                   "<office:master-styles><style:master-page style:name=\"Standard\" "
                   "style:page-layout-name=\"V\"/></office:master-styles>\n");
  test::write_bytes(fodt, document);
  const std::string text = office_page_text(fodt);
  ASSERT_FALSE(HasFailure());
  EXPECT_EQ(nonempty_lines(text), (std::vector<std::string>{"第二条青色の官報", "日本国憲法"}));
  const MatchRect r = hit("第二条");
  EXPECT_NEAR(r.width, 20, 1);
  EXPECT_NEAR(r.height, 60, 2);
  hit("憲法");
}

// Fake bold: a line drawn again 0.4 pt off, a line drawn four times, a word whose every
// glyph is drawn twice 0.3 pt apart. Each reads once, as pdftotext reads it, and is found
// once; letters repeated along a line and a line repeated below stay.
TEST_F(TextFontsTest, TextDrawnAgainInPlaceReadsOnce) {
  auto line = [](float x, float y, const std::string& shown) {
    return fmt::format("BT /F1 20 Tf {} {} Td {} ET\n", x, y, shown);
  };
  std::string content = line(72, 700, "(Company Name) Tj") + line(72.4f, 700.2f, "(Company Name) Tj");
  for (auto [dx, dy] : {std::pair{0.0f, 0.0f}, {0.5f, 0.0f}, {0.0f, 0.5f}, {0.5f, 0.5f}})
    content += line(72 + dx, 660 + dy, "(Company Name) Tj");
  // Each glyph, then the pen moved back to 15 thousandths of an em past it, the glyph again.
  std::string twice;
  for (auto [glyph, width] : {std::pair{'B', 667}, {'o', 556}, {'l', 222}, {'d', 556}})
    twice += fmt::format("({0}) {1} ({0}) 15 ", glyph, width - 15);
  content += line(72, 620, "[" + twice + "] TJ") + line(72, 580, "(Mississippi .... llll) Tj") +
             line(72, 560, "(Mississippi) Tj");
  const std::string text = page_text(helvetica_page(content), "bold.pdf");
  const std::vector<std::string> expected = {"Company Name", "Company Name", "Bold", "Mississippi .... llll",
                                             "Mississippi"};
  EXPECT_EQ(nonempty_lines(text), expected);
  EXPECT_EQ(nonempty_lines(pdftotext_text(pdf)), expected);
  for (auto [query, hits] : {std::pair{"Company Name", 2u}, {"Bold", 1u}, {"Mississippi", 2u}, {"ll", 2u}})
    EXPECT_EQ(test::search_rects(engine, info, query), hits) << query;
  const MatchRect r = hit("Bold");
  EXPECT_NEAR(r.x, 72, 0.5);
  EXPECT_NEAR(r.width, 0.02 * (667 + 556 + 222 + 556), 1);
}

// ToUnicode maps made to cost: a range past the code space (its codes counted from
// FFFF0000), and the whole code space given a thousand times. Each map costs the codes it
// really gives, so page text reads at once what pdftotext reads; a code given again takes
// its last entry, as pdftotext reads it.
TEST_F(TextFontsTest, HostileToUnicodeMapsCostWhatTheyMap) {
  auto repeated = [](int times, const char* range, const char* last) {
    std::string body = fmt::format("{} beginbfrange\n", times);
    for (int i = 0; i + 1 < times; ++i) (body += range) += '\n';
    return body + last + "\nendbfrange\n";
  };
  const std::string simple = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode 6 0 R >>";
  const std::string cid =
      "<< /Type /Font /Subtype /Type0 /BaseFont /Fixture /Encoding /Identity-H /DescendantFonts [7 0 R] "
      "/ToUnicode 6 0 R >>";
  const std::string cid_font =
      "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Fixture /CIDSystemInfo << /Registry (Adobe) "
      "/Ordering (Identity) /Supplement 0 >> /DW 1000 >>";
  struct Case {
    const char* name;
    bool two_bytes;
    std::string body;
    const char* text;
  };
  const Case cases[] = {
      {"a range of four-byte codes in a one-byte font", false,
       "1 beginbfrange\n<FFFF0000> <FFFFFFFF> <0058>\nendbfrange\n", "AB"},
      {"a range running past the code space", false, "1 beginbfrange\n<0041> <FFFFFFFF> <0061>\nendbfrange\n", "ab"},
      {"the whole code space a thousand times", true, repeated(1000, "<0000> <FFFF> <0041>", "<0000> <FFFF> <0041>"),
       "AB"},
      {"the last of a thousand entries stands", true, repeated(1000, "<0000> <FFFF> <0041>", "<0000> <FFFF> <0061>"),
       "ab"},
      {"ranges over one another, a code given once more", true,
       "3 beginbfrange\n<0000> <0010> <0041>\n<0000> <FFFF> <0030>\n<0001> <0001> <005A>\nendbfrange\n", "0Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes =
        c.two_bytes ? test::make_font_pdf("BT /F1 20 Tf 72 700 Td <00000001> Tj ET\n", {cid},
                                          {test::to_unicode_cmap(2, c.body), cid_font})
                    : test::make_font_pdf("BT /F1 20 Tf 72 700 Td (AB) Tj ET\n", {simple},
                                          {test::to_unicode_cmap(1, c.body)});
    EXPECT_EQ(page_text(bytes, "hostile.pdf"), c.text);
    EXPECT_EQ(test::strip_white_space(pdftotext_text(pdf)), c.text);
    auto image = pdf_render_page(engine, info, 0, 0.5f);
    EXPECT_TRUE(image) << image.error();
  }
}

// A span's text read from its bytes: UTF-16 of an odd length or none, little-endian
// UTF-16, UTF-8 after its mark, PDFDocEncoding; a NUL left out, a tab read as a space.
TEST_F(TextFontsTest, ActualTextReadsFromItsBytes) {
  const std::pair<const char*, const char*> cases[] = {
      {"<FEFF0066006900>", "abficd"},   // an odd byte after the last unit
      {"<FEFF0066>", "abfcd"},          // one unit
      {"<FEFF>", "abcd"},               // no unit
      {"<FEFFD835>", "ab\uFFFDcd"},     // an unpaired surrogate
      {"<FFFE66006900>", "abficd"},     // little-endian
      {"<EFBBBF66C3A9>", "abfécd"},     // UTF-8
      {"<66E9>", "abfécd"},             // PDFDocEncoding
      {"(f\\000i)", "abficd"},          // a NUL
      {"<FEFF00660000006900>", "abficd"},
      {"(f\\ti)", "abf icd"},           // a tab
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    const std::string content = fmt::format("{}/Span << /ActualText {} >> BDC\n{}EMC\n{}", kBefore, text,
                                            at_x(94.24f, "XY"), kAfter);
    EXPECT_EQ(page_text(helvetica_page(content), "bytes.pdf"), expected);
  }
}

// Two thousand spans naming one text of 65,536 letters through /Properties: each span
// is charged the text it copies, so the page reads the first four spans' texts and the
// glyphs of the others, instead of running out of memory.
TEST_F(TextFontsTest, ActualTextCopiedPastTheBudgetReadsTheGlyphs) {
  std::string content = "BT /F1 4 Tf 10 800 Td 5 TL\n";
  for (int i = 0; i < 2000; ++i) content += i % 100 == 99 ? "/Span /P1 BDC (X) Tj EMC T*\n" : "/Span /P1 BDC (X) Tj EMC\n";
  content += "ET\n";
  const std::string text = page_text(
      helvetica_page(content, "/Properties << /P1 7 0 R >>",
                     {"<< >>", "<< /ActualText (" + std::string(65536, 'x') + ") >>"}),
      "copies.pdf");
  EXPECT_EQ(std::count(text.begin(), text.end(), 'x'), 4 * 65536);
  EXPECT_EQ(std::count(text.begin(), text.end(), 'X'), 1996);
}

// CID fonts drawn through Identity-H without their program (or with one MuPDF cannot
// read, which leaves it the same substitute font), whose ToUnicode map MuPDF
// takes the codes to its substitute font's glyphs by: the page is drawn as mutool draws it
// (the text side once hid the map, and every glyph was drawn from a Macintosh glyph order),
// and its text reads as pdftotext reads it.
TEST_F(TextFontsTest, FontsDrawnThroughTheirToUnicodeMapDrawAsMutool) {
  const std::string text = "SS-2541-03-M ĄŁąłężśćźńĘ";
  std::vector<std::pair<unsigned, std::u16string>> entries;
  std::string codes;
  for (std::size_t pos = 0, i = 100; pos < text.size(); ++i) {
    entries.push_back({static_cast<unsigned>(i), std::u16string(1, static_cast<char16_t>(next_char(text, pos)))});
    codes += fmt::format("{:04X}", i);
  }
  const std::pair<const char*, const char*> cases[] = {
      {"CIDFontType2", "/BaseFont /Arial /FontDescriptor 8 0 R"},
      {"CIDFontType0", "/BaseFont /Helvetica /FontDescriptor 8 0 R"},
      {"CIDFontType2", "/BaseFont /Arial /FontDescriptor 9 0 R"},  // a program FreeType cannot read
  };
  for (const auto& [subtype, entries_of_font] : cases) {
    SCOPED_TRACE(entries_of_font);
    const std::string bytes = test::make_font_pdf(
        fmt::format("BT /F1 24 Tf 62 700 Td <{0}> Tj 0 -30 Td <{0}> Tj ET\n", codes),
        {"<< /Type /Font /Subtype /Type0 /BaseFont /Arial /Encoding /Identity-H /DescendantFonts [6 0 R] "
         "/ToUnicode 7 0 R >>"},
        {fmt::format("<< /Type /Font /Subtype /{} {} /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) "
                     "/Supplement 0 >> /DW 600 >>",
                     subtype, entries_of_font),
         test::to_unicode_stream(2, entries),
         "<< /Type /FontDescriptor /FontName /Arial /Flags 32 /FontBBox [-665 -325 2000 1040] /ItalicAngle 0 "
         "/Ascent 905 /Descent -212 /CapHeight 716 /StemV 80 >>",
         "<< /Type /FontDescriptor /FontName /Arial /Flags 32 /FontBBox [-665 -325 2000 1040] /ItalicAngle 0 "
         "/Ascent 905 /Descent -212 /CapHeight 716 /StemV 80 /FontFile2 10 0 R >>",
         test::stream_object("", "no font program")},
        "/CropBox [50 640 450 730]");
    EXPECT_EQ(nonempty_lines(page_text(bytes, "drawn.pdf")), (std::vector<std::string>{text, text}));
    EXPECT_EQ(nonempty_lines(pdftotext_text(pdf)), (std::vector<std::string>{text, text}));
    auto image = pdf_render_page(engine, info, 0, 2.0f);
    ASSERT_TRUE(image) << image.error();
    EXPECT_LT(test::mean_difference_to_mutool(*image, pdf, 0, 144), 0.5);
  }
}

// A font program's table renamed, so readers no longer find it.
std::string without_table(std::string font, const char* tag) {
  const std::size_t tables = (static_cast<unsigned char>(font[4]) << 8) | static_cast<unsigned char>(font[5]);
  for (std::size_t i = 0; i < tables; ++i)
    if (font.compare(12 + 16 * i, 4, tag) == 0) font[12 + 16 * i] = 'x';
  return font;
}

struct SourceCase {
  const char* name;
  std::string content;
  std::vector<std::string> fonts;    // /F1, ... as objects 5, ...
  std::vector<std::string> objects;  // after the fonts
  const char* text;
  bool pdftotext_reads;  // the same letters; where not, pdftotext reads fewer
};

// Each source answers the codes it can, whichever others the font has: a map that is
// empty, lacks codes, breaks the rules in one line, or uses a collection's map; a program
// whose cmap alone knows the letters; CIDs numbered as the characters; a Dingbats font's
// glyph names; a predefined UTF-16 CMap; a .notdef glyph mapped to a non-character.
TEST_F(TextFontsTest, FontSourcesAnswerEachCode) {
  auto font = test::SystemFont::open(kNotoSans);
  ASSERT_TRUE(font) << kNotoSans;
  const std::string word = "Justin";
  std::string widths, codes, cid_to_gid(2 * 0x80, '\0');
  for (char c : word) {
    const unsigned g = font->glyph(static_cast<unsigned char>(c));
    widths += fmt::format("{} [{}] ", g, font->advance(g));
    codes += fmt::format("{:04X}", g);
    cid_to_gid[2 * static_cast<unsigned char>(c)] = static_cast<char>(g >> 8);
    cid_to_gid[2 * static_cast<unsigned char>(c) + 1] = static_cast<char>(g & 0xFF);
  }
  const std::string nameless = without_glyph_names(font->bytes());
  const std::string program = stream_object(fmt::format("/Length1 {}", nameless.size()), nameless);
  const std::string bare = without_table(nameless, "cmap");
  const std::string descriptor =
      "<< /Type /FontDescriptor /FontName /NotoSans /Flags 4 /FontBBox [-600 -300 2800 1100] /ItalicAngle 0 "
      "/Ascent 1069 /Descent -293 /CapHeight 714 /StemV 80 /FontFile2 {} 0 R >>";
  // /F1 a CID TrueType font over objects 6 (CIDFont), 7 (descriptor), 8 (program), 9.
  auto cid_true_type = [&](const std::string& cid_entries, const std::string& to_unicode, const std::string& prog,
                           const std::string& ninth) {
    return std::pair<std::vector<std::string>, std::vector<std::string>>{
        {"<< /Type /Font /Subtype /Type0 /BaseFont /NotoSans /Encoding /Identity-H /DescendantFonts [6 0 R] " +
         to_unicode + " >>"},
        {fmt::format("<< /Type /Font /Subtype /CIDFontType2 /BaseFont /NotoSans /CIDSystemInfo << /Registry (Adobe) "
                     "/Ordering (Identity) /Supplement 0 >> /FontDescriptor 7 0 R {} >>",
                     cid_entries),
         fmt::format(fmt::runtime(descriptor), 8), prog, ninth}};
  };
  const std::string glyphs = fmt::format("BT /F1 20 Tf 72 700 Td <{}> Tj ET\n", codes);
  std::vector<SourceCase> cases;
  auto add = [&](const char* name, const std::string& content,
                 std::pair<std::vector<std::string>, std::vector<std::string>> font_objects, const char* text,
                 bool pdftotext_reads) {
    cases.push_back({name, content, font_objects.first, font_objects.second, text, pdftotext_reads});
  };
  add("an empty ToUnicode stream", glyphs,
      cid_true_type("/CIDToGIDMap /Identity /W [" + widths + "]", "/ToUnicode 9 0 R", program, stream_object("", "")),
      "Justin", false);
  add("a map giving one letter", glyphs,
      cid_true_type("/CIDToGIDMap /Identity /W [" + widths + "]", "/ToUnicode 9 0 R", program,
                    test::to_unicode_stream(2, {{font->glyph(U'J'), u"J"}})),
      "Justin", false);
  {
    std::string cids, cid_widths;
    for (char c : word) {
      cids += fmt::format("{:04X}", static_cast<unsigned char>(c));
      cid_widths += fmt::format("{} [{}] ", static_cast<unsigned char>(c), font->advance(font->glyph(static_cast<unsigned char>(c))));
    }
    add("CIDs numbered as the characters, a program without cmap or names",
        fmt::format("BT /F1 20 Tf 72 700 Td <{}> Tj ET\n", cids),
        cid_true_type("/CIDToGIDMap 9 0 R /W [" + cid_widths + "]", "", stream_object(fmt::format("/Length1 {}", bare.size()), bare),
                      stream_object("", cid_to_gid)),
        "Justin", true);
  }
  const std::string simple_true_type =
      "<< /Type /Font /Subtype /TrueType /BaseFont /NotoSans /FirstChar 32 /LastChar 126 /MissingWidth 600 "
      "/FontDescriptor 6 0 R /ToUnicode 8 0 R >>";
  add("a simple TrueType font whose map gives U+0000, its cmap the letters", "BT /F1 20 Tf 72 700 Td (Justin) Tj ET\n",
      {{simple_true_type},
       {fmt::format(fmt::runtime(descriptor), 7), program,
        test::to_unicode_cmap(2, "3 beginbfchar\n<0000> <0000>\n<0001> <0000>\n<0002> <0000>\nendbfchar\n")}},
      "Justin", true);
  const std::string helvetica = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode 6 0 R >>";
  auto raw_map = [](const std::string& header, const std::string& body) {
    return stream_object("", "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n" + header +
                                 "1 begincodespacerange\n<00> <FF>\nendcodespacerange\n" + body +
                                 "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n");
  };
  add("a broken CMapName line", "BT /F1 20 Tf 72 700 Td (AB) Tj ET\n",
      {{helvetica}, {raw_map("/CMapName /Adobe-Identity-UC> def\n", "2 beginbfchar\n<41> <0078>\n<42> <0079>\nendbfchar\n")}},
      "xy", true);
  add("DSC comment lines", "BT /F1 20 Tf 72 700 Td (AB) Tj ET\n",
      {{helvetica},
       {raw_map("%%BeginResource: CMap (Fixture)\n%%Title: (Fixture Adobe UCS 0)\n%%EndComments\n",
                "2 beginbfchar\n<41> <0078>\n<42> <0079>\nendbfchar\n%%EndResource\n")}},
      "xy", true);
  add("one-byte codes in a map of two-byte codes", "BT /F1 20 Tf 72 700 Td (A A) Tj ET\n",
      {{helvetica}, {test::to_unicode_cmap(2, "2 beginbfchar\n<20> <0020>\n<41> <0078>\nendbfchar\n")}}, "x x", false);
  add("a Dingbats check mark", "BT /F1 20 Tf 72 700 Td (4 3) Tj ET\n",
      {{"<< /Type /Font /Subtype /Type1 /BaseFont /ZapfDingbats >>"}, {}}, "✔ ✓", true);
  add("Dingbats names in /Differences", "BT /F1 20 Tf 72 700 Td (ab) Tj ET\n",
      {{"<< /Type /Font /Subtype /Type1 /BaseFont /ZapfDingbats /Encoding << /Differences [97 /a20 /a71] >> >>"}, {}},
      "✔●", true);
  const std::string ryumin =
      "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /Ryumin-Light /CIDSystemInfo << /Registry (Maker) /Ordering "
      "(Japan1) /Supplement 2 >> /FontDescriptor 7 0 R /DW 1000 >>";
  const std::string ryumin_descriptor =
      "<< /Type /FontDescriptor /FontName /Ryumin-Light /Flags 4 /FontBBox [-170 -331 1024 903] /ItalicAngle 0 "
      "/Ascent 723 /Descent -241 /CapHeight 709 /StemV 69 >>";
  add("a map using a collection's map", "BT /F1 20 Tf 72 700 Td <0B480CCB09DA0A68> Tj ET\n",
      {{"<< /Type /Font /Subtype /Type0 /BaseFont /Ryumin-Light /Encoding /Identity-H /DescendantFonts [6 0 R] "
        "/ToUnicode 8 0 R >>"},
       {ryumin, ryumin_descriptor,
        stream_object("", "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n/Adobe-Japan1-UCS2 "
                          "usecmap\n1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n1 beginbfchar\n<0B48> "
                          "<0081>\nendbfchar\nendcmap\nend\nend\n")}},
      "第二条青", false);
  add("a predefined UTF-16 CMap", "BT /F1 20 Tf 72 700 Td <65E5672C> Tj ET\n",
      {{"<< /Type /Font /Subtype /Type0 /BaseFont /Ryumin-Light /Encoding /UniJIS-UTF16-H /DescendantFonts [6 0 R] >>"},
       {ryumin, ryumin_descriptor}},
      "日本", false);
  add("a one-byte space among two-byte codes, keyed by CID through the file's CMap",
      "BT /F1 20 Tf 72 700 Td <81412081422081" "43> Tj ET\n",
      {{"<< /Type /Font /Subtype /Type0 /BaseFont /Fixture /Encoding 7 0 R /DescendantFonts [6 0 R] "
        "/ToUnicode 8 0 R >>"},
       {"<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Fixture /CIDSystemInfo << /Registry (Adobe) /Ordering "
        "(Identity) /Supplement 0 >> /DW 500 >>",
        stream_object("/Type /CMap /CMapName /Fixture-H",
                      "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n2 begincodespacerange\n"
                      "<00> <80>\n<8140> <FFFF>\nendcodespacerange\n2 begincidrange\n<20> <20> 1\n<8140> <817E> 2\n"
                      "endcidrange\nendcmap\nend\nend\n"),
        stream_object("", "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n2 begincodespacerange\n"
                          "<00> <80>\n<8140> <FFFF>\nendcodespacerange\n1 beginbfchar\n<20> <0020>\nendbfchar\n"
                          "1 beginbfrange\n<8141> <8143> <0041>\nendbfrange\nendcmap\nend\nend\n")}},
      "A B C", true);
  add("a .notdef glyph mapped to U+FFFF, a non-character", "BT /F1 20 Tf 72 700 Td <00000001> Tj ET\n",
      {{"<< /Type /Font /Subtype /Type0 /BaseFont /Fixture /Encoding /Identity-H /DescendantFonts [6 0 R] "
        "/ToUnicode 7 0 R >>"},
       {"<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Fixture /CIDSystemInfo << /Registry (Adobe) /Ordering "
        "(Identity) /Supplement 0 >> /DW 1000 >>",
        test::to_unicode_stream(2, {{0, u"\uFFFF"}, {1, u"A"}})}},
      "\uFFFDA", false);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const SourceCase& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string text = page_text(test::make_font_pdf(c.content, c.fonts, c.objects), fmt::format("source{}.pdf", i));
    EXPECT_EQ(text, c.text);
    if (c.pdftotext_reads) {
      EXPECT_EQ(test::strip_white_space(pdftotext_text(pdf)), test::strip_white_space(c.text));
    }
  }
}

// Real files whose fonts' maps break the rules: a Korean CID font whose ToUnicode map
// uses a collection's map beside entries of control characters, a GOST drawing whose
// CMaps have a UTF-8-like code space, a tax form whose TrueType fonts' maps give U+0000
// and whose programs' cmaps give the letters. No U+FFFD, and pdftotext's letters.
TEST_F(TextFontsTest, RealFilesWithBrokenMapsReadAsPdftotext) {
  const std::pair<const char*, const char*> files[] = {
      {"text-korean-broken-bfrange-fffd.pdf", "인터뷰●홍인혜카피라이터"},
      {"text-russian-broken-tounicode-fffd.pdf", "Масса"},
      {"text-truetype-winansi-tounicode-fffd-taxform.pdf", "Partner's share of"},
  };
  for (const auto& [name, phrase] : files) {
    SCOPED_TRACE(name);
    pdf = test::real_pdf(name);
    info = open(pdf);
    auto text = pdf_page_text(engine, info, 0);
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(text->find("\uFFFD"), std::string::npos);
    EXPECT_NE(text->find(phrase), std::string::npos);
    // Letters, not words: where the spaces go is the lines' business.
    const std::string peer = test::strip_white_space(pdftotext_text(pdf)), mine = test::strip_white_space(*text);
    std::multiset<char32_t> ours;
    std::string missing;
    for (std::size_t pos = 0; pos < mine.size();) ours.insert(next_char(mine, pos));
    std::size_t letters = 0;
    for (std::size_t pos = 0; pos < peer.size(); ++letters)
      if (const char32_t c = next_char(peer, pos); ours.count(c)) ours.erase(ours.find(c));
      else append_utf8(missing, c);
    EXPECT_LE(char_count(missing), letters / 100) << missing;
  }
}

// Two fonts each bigger than MuPDF's resource cache (Noto Sans and Noto Serif CJK's CFF
// programs, 65,535 glyphs each, 15 and 21 MB) drawn in turn, 600 text objects: each is
// loaded once and kept, where each load evicted the other, so the page reads whole.
TEST_F(TextFontsTest, FontsBiggerThanTheCacheAreLoadedOnce) {
  const fs::path serif = "/usr/share/fonts/opentype/noto/NotoSerifCJK-Regular.ttc";
  auto sans = test::SystemFont::open(kNotoCjk);
  auto serif_font = test::SystemFont::open(serif);
  ASSERT_TRUE(sans && serif_font);
  const std::string row = "一二三四五六七八九十";
  std::string content;
  for (int line = 0; line < 60; ++line)
    for (std::size_t pos = 0, i = 0; pos < row.size(); ++i) {
      const std::size_t at = pos;
      next_char(row, pos);
      const int f = 1 + static_cast<int>(i % 2);
      content += fmt::format("BT /F{} 10 Tf {} {} Td <{}> Tj ET\n", f, 72 + 12 * i, 780 - 12 * line,
                             (f == 1 ? *sans : *serif_font).glyph_codes(row.substr(at, pos - at)));
    }
  std::vector<std::string> fonts, objects;
  for (int f = 0; f < 2; ++f) {
    const test::SystemFont& program = f == 0 ? *sans : *serif_font;
    std::vector<std::pair<unsigned, std::u16string>> entries;
    for (std::size_t pos = 0; pos < row.size();) {
      const char32_t c = next_char(row, pos);
      entries.push_back({program.glyph(c), std::u16string(1, static_cast<char16_t>(c))});
    }
    const int first = 7 + 4 * f;  // CIDFont, ToUnicode, descriptor, program
    fonts.push_back(fmt::format("<< /Type /Font /Subtype /Type0 /BaseFont /CJK{0} /Encoding /Identity-H "
                                "/DescendantFonts [{1} 0 R] /ToUnicode {2} 0 R >>",
                                f, first, first + 1));
    objects.push_back(fmt::format("<< /Type /Font /Subtype /CIDFontType0 /BaseFont /CJK{} /CIDSystemInfo << "
                                  "/Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor {} 0 R "
                                  "/DW 1000 >>",
                                  f, first + 2));
    objects.push_back(test::to_unicode_stream(2, entries));
    objects.push_back(fmt::format("<< /Type /FontDescriptor /FontName /CJK{} /Flags 4 /FontBBox [-1000 -1000 3000 "
                                  "1800] /ItalicAngle 0 /Ascent 880 /Descent -120 /CapHeight 733 /StemV 80 "
                                  "/FontFile3 {} 0 R >>",
                                  f, first + 3));
    objects.push_back(stream_object("/Subtype /CIDFontType0C", program.table("CFF ")));
  }
  const std::string text = page_text(test::make_font_pdf(content, fonts, objects), "big.pdf");
  const std::vector<std::string> lines = nonempty_lines(text);
  ASSERT_EQ(lines.size(), 60u);
  EXPECT_EQ(test::strip_white_space(lines.back()), row);
}

// Spans whose letters were lost: one whose glyphs reach past the page's edge, one of three
// spaces standing for a non-joiner, one of two spaces; pdftotext reads each span's text.
TEST_F(TextFontsTest, ActualTextKeepsEveryLetter) {
  const std::pair<std::string, const char*> cases[] = {
      {"BT /F1 20 Tf 520 700 Td (ab) Tj ET /Span << /ActualText (EDGE) >> BDC " + at_x(540, "WXYZ") + "EMC\n",
       "abEDGE"},
      {std::string(kBefore) + "/Span << /ActualText <FEFF200C> >> BDC " + at_x(94.24f, "   ") + "EMC\n" +
           at_x(110.92f, "cd"),
       "ab\u200Ccd"},
      {std::string(kBefore) + "/Span << /ActualText (z) >> BDC " + at_x(94.24f, "  ") + "EMC\n" + at_x(105.36f, "cd"),
       "abzcd"},
  };
  for (const auto& [content, expected] : cases) {
    SCOPED_TRACE(expected);
    EXPECT_EQ(page_text(helvetica_page(content), "kept.pdf"), expected);
    EXPECT_EQ(test::strip_white_space(pdftotext_text(pdf)), expected);
  }
}

}  // namespace
}  // namespace velmar
