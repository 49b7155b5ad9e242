// Page text of shaped scripts whose writer maps each glyph alone, in the order the glyphs are
// drawn, and only the glyphs its font's cmap reaches (XeTeX), against the typed text; the
// same text from a writer that gives it in logical order (cairo, through pango-view) must
// read the same.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "core/pdf/document.hpp"
#include "tests/support/files.hpp"
#include "tests/support/pdf_fixtures.hpp"

namespace velmar {
namespace {

namespace fs = std::filesystem;

struct ScriptCase {
  const char* script;  // fontspec's name of it
  const char* family;  // a Noto family of fonts-noto-core
  const char* text;    // typed, NFC
  bool rtl = false;    // set right to left (TeX--XeT), the line justified
};

// Each line has a pre-base vowel sign; most a two-part vowel or a cluster joined by a virama.
// The Tamil, Devanagari and Kannada lines have glyphs XeTeX leaves unmapped (vowel signs
// of another width, conjuncts), read from the installed font's substitutions; the Kannada
// one is the whole page of 19 words.
const ScriptCase kCases[] = {
    {"Tamil", "Noto Sans Tamil", "மனிதப் பிறவியினர் சகலரும் சுதந்திரமாகவே"},
    {"Devanagari", "Noto Sans Devanagari", "अधिकारों बुद्धि प्राप्त"},
    // Below-base consonants drawn after the vowel signs, a reph after its cluster.
    {"Kannada", "Noto Sans Kannada",
     "ಎಲ್ಲಾ ಮಾನವರೂ ಸ್ವತಂತ್ರರಾಗಿಯೇ ಜನಿಸಿದ್ದಾರೆ. ಹಾಗೂ ಘನತೆ ಮತ್ತು ಹಕ್ಕುಗಳಲ್ಲಿ ಸಮಾನರಾಗಿದ್ದಾರೆ. ವಿವೇಕ ಮತ್ತು "
     "ಅಂತಃಕರಣಗಳನ್ನು ಪಡೆದವರಾದ್ದರಿಂದ ಅವರು ಪರಸ್ಪರ ಸಹೋದರ ಭಾವದಿಂದ ವರ್ತಿಸಬೇಕು."},
    {"Malayalam", "Noto Sans Malayalam", "മനുഷ്യരെല്ലാവരും തുല്യാവകാശങ്ങളോടും അന്തസ്സോടും ഭ്രാതൃഭാവത്തോടെ"},
    {"Bengali", "Noto Sans Bengali", "অধিকার বিবেক করে সকলেরই মনোভাব"},
    {"Gurmukhi", "Noto Sans Gurmukhi", "ਪਰਿਵਾਰ ਮਹਿਮਾ ਸਿੱਧ ਮਿਲੀ"},
    {"Tamil", "Noto Sans Tamil", "உரிமைகளிலும் சமமானவர்கள் கொண்டு"},
    {"Sinhala", "Noto Sans Sinhala", "සමාන වෙති කොට"},
    // Rephs drawn after their cluster (before a consonant too, in a line that shows it is
    // drawn so), below-base and post-base forms the font builds from consonant and virama,
    // a candrabindu drawn before its vowel sign, variant glyphs XeTeX maps back itself.
    {"Devanagari", "Noto Sans Devanagari", "परस्पर बर्ताव सर्व"},
    {"Bengali", "Noto Sans Bengali", "মর্যাদা জন্মগ্রহণ স্বাধীনভাবে তাঁদের ভ্রাতৃত্বসুলভ"},
    {"Gujarati", "Noto Sans Gujarati", "સર્વ વર્તવું"},
    {"Oriya", "Noto Sans Oriya", "ମର୍ଯ୍ୟାଦା ସମସ୍ତ ବୁଦ୍ଧି"},
    {"Telugu", "Noto Sans Telugu",
     "ప్రతిపత్తిస్వత్వముల స్వతంత్రులును సంపన్నులగుటచే పరస్పరము భ్రాతృభావముతో వర్తింపవలయును"},
    // XeTeX's map puts a joiner between a consonant and its al-lakuna; ේ drawn as its
    // kombuva and the consonant's al-lakuna form.
    {"Sinhala", "Noto Sans Sinhala", "නිදහස්ව යුත්තේ සහෝදරත්වය"},
    // Khmer's coeng ro and below-base forms, ោ drawn as េ and a glyph of consonant and ា;
    // Myanmar's medial ra drawn before its consonant.
    {"Khmer", "Noto Sans Khmer", "ហើយត្រូវប្រព្រឹត្ដចំពោះគ្នាទៅវិញទៅមក ស្មារតី"},
    {"Myanmar", "Noto Sans Myanmar", "ဂုဏ်သိက္ခာဖြင့် ဖြစ်သည်"},
    // Nastaliq draws a dotted letter as a skeleton letters share and its dots, glyphs of
    // their own: zain as reh and a dot, qaf's dots drawn before its skeleton, alef madda.
    {"Arabic", "Noto Nastaliq Urdu", "تمام انسان آزاد اور حقوق و عزت اعتبار سے برابر ہوئے۔", true},
};

std::string tex_of(const ScriptCase& c) {
  return fmt::format(
      "\\documentclass[12pt]{{article}}\n\\usepackage{{fontspec}}\n\\setmainfont{{{}}}[Script={}]\n{}"
      "\\pagestyle{{empty}}\n\\begin{{document}}\n{}{}{}\n\\end{{document}}\n",
      c.family, c.script, c.rtl ? "\\TeXXeTstate=1\n" : "", c.rtl ? "\\parfillskip=0pt\\beginR " : "", c.text, c.rtl ? "\\endR" : "");
}

class TextScriptsTest : public test::PdfTest {
 protected:
  std::string text_of(const fs::path& pdf) {
    auto info = open(pdf);
    auto text = pdf_page_text(engine, info, 0);
    EXPECT_TRUE(text) << text.error();
    return text.value_or("");
  }
};

// Words of a text, white space of any kind between them.
std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  std::string w;
  for (char ch : text + " ") {
    if (ch == ' ' || ch == '\n' || ch == '\r' || ch == '\t' || ch == '\f') {
      if (!w.empty()) out.push_back(w);
      w.clear();
    } else {
      w += ch;
    }
  }
  return out;
}

TEST_F(TextScriptsTest, GlyphByGlyphVisualOrderReadsAsTyped) {
  for (const ScriptCase& c : kCases) {
    SCOPED_TRACE(c.script);
    const std::string stem = std::string("xe-") + c.script;
    test::write_bytes(dir / (stem + ".tex"), tex_of(c));
    auto made = test::run_command({"xelatex", "-interaction=batchmode", "-halt-on-error",
                                   "-output-directory=" + dir.path().string(), (dir / (stem + ".tex")).string()});
    ASSERT_EQ(made.status, 0) << "xelatex failed: " << test::read_bytes(dir / (stem + ".log"));
    EXPECT_EQ(words(text_of(dir / (stem + ".pdf"))), words(c.text));
  }
}

// Where the skeleton and dots drawn are those of two letters alike (Arabic and Farsi yeh
// inside a word, Arabic kaf and keheh starting one), the letter reads U+FFFD, kept in
// its place; the letters around read as typed.
TEST_F(TextScriptsTest, SplitLetterOfTwoReadingsReadsReplacementCharacter) {
  const ScriptCase c{"Arabic", "Noto Nastaliq Urdu", "پیدا کے اور۔", true};
  test::write_bytes(dir / "xe-split.tex", tex_of(c));
  auto made = test::run_command({"xelatex", "-interaction=batchmode", "-halt-on-error",
                                 "-output-directory=" + dir.path().string(), (dir / "xe-split.tex").string()});
  ASSERT_EQ(made.status, 0) << "xelatex failed: " << test::read_bytes(dir / "xe-split.log");
  EXPECT_EQ(words(text_of(dir / "xe-split.pdf")), (std::vector<std::string>{"پ\uFFFDدا", "\uFFFDے", "اور۔"}));
}

// A reph drawn before a consonant reads the same as a dead ra typed there: it moves where
// its paragraph shows visual order, on another line too (a reph ending a word).
TEST_F(TextScriptsTest, RephBeforeAConsonantMovesWhereItsParagraphShowsVisualOrder) {
  const ScriptCase c{"Gujarati", "Noto Sans Gujarati", "\u0AB5\u0AB0\u0ACD\u0AA4\u0AB5\u0AC1\u0A82\\\\ \u0AB8\u0AB0\u0ACD\u0AB5"};
  test::write_bytes(dir / "xe-reph.tex", tex_of(c));
  auto made = test::run_command({"xelatex", "-interaction=batchmode", "-halt-on-error",
                                 "-output-directory=" + dir.path().string(), (dir / "xe-reph.tex").string()});
  ASSERT_EQ(made.status, 0) << "xelatex failed: " << test::read_bytes(dir / "xe-reph.log");
  EXPECT_EQ(words(text_of(dir / "xe-reph.pdf")), (std::vector<std::string>{"વર્તવું", "સર્વ"}));
}

// cairo maps a cluster drawn out of order through /ActualText: that text stays as it is.
TEST_F(TextScriptsTest, LogicalOrderOfActualTextStays) {
  for (const ScriptCase& c : kCases) {
    SCOPED_TRACE(c.script);
    const fs::path pdf = dir / (std::string("pango-") + c.script + ".pdf");
    auto made = test::run_command({"pango-view", "-q", "--font", std::string(c.family) + " 14",
                                   "--text", c.text, "--output", pdf.string()});
    ASSERT_EQ(made.status, 0);
    EXPECT_EQ(words(text_of(pdf)), words(c.text));
  }
}

// Qt embeds each font whole but renumbered (its own glyph order, no cmap, no glyph names,
// 2048 units an em) and maps only the glyphs a letter's cmap entry reaches: a vowel
// sign's other widths and every conjunct read by their outlines from the installed font.
TEST_F(TextScriptsTest, RenumberedSubsetGlyphsReadByTheirOutlines) {
  const std::pair<const char*, const char*> lines[] = {
      {"Devanagari", "अधिकारों बुद्धि प्राप्त चाहिए मनुष्यों"},
      {"Bengali", "মর্যাদা স্বাধীনভাবে তাঁদের ভ্রাতৃত্বসুলভ"},
      {"Tamil", "மனிதப் பிறவியினர் சகலரும்"},
      {"Telugu", "ప్రతిపత్తిస్వత్వముల స్వతంత్రులును భ్రాతృభావముతో"},
      {"Kannada", "ಸ್ವತಂತ್ರರಾಗಿಯೇ ಜನಿಸಿದ್ದಾರೆ"},
      {"Malayalam", "മനുഷ്യരെല്ലാവരും തുല്യാവകാശങ്ങളോടും"},
      {"Sinhala", "නිදහස්ව යුත්තේ සහෝදරත්වය"},
      {"Khmer", "ហើយត្រូវប្រព្រឹត្ដចំពោះគ្នាទៅវិញទៅមក"},  // coeng ro before its consonant, ោ in two pieces
      {"Myanmar", "ဂုဏ်သိက္ခာဖြင့် ဖြစ်သည်"},           // the medial ra drawn before its consonant
  };
  const std::string text = text_of(test::real_pdf("text-qt-renumbered-subsets-unmapped-glyphs.pdf"));
  std::vector<std::string> shown;
  std::size_t at = 0;
  while (at <= text.size()) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) shown.push_back(line);
    at = end + 1;
  }
  ASSERT_EQ(shown.size(), std::size(lines)) << text;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    SCOPED_TRACE(lines[i].first);
    EXPECT_EQ(words(shown[i]), words(lines[i].second));
  }
}

// Qt maps a glyph a CJK font shares between a Kangxi radical (or a CJK radical supplement)
// and its ideograph to the radical: in a font that draws ideographs on the page it reads
// as the ideograph; a font that draws radicals alone keeps them.
TEST_F(TextScriptsTest, RadicalsOfACjkFontReadAsIdeographs) {
  const auto font = [](const char* name, int descendant, int to_unicode) {
    return fmt::format(
        "<< /Type /Font /Subtype /Type0 /BaseFont /{0} /Encoding /Identity-H /DescendantFonts [{1} 0 R] "
        "/ToUnicode {2} 0 R >>",
        name, descendant, to_unicode);
  };
  const auto cid_font = [](const char* name) {
    return fmt::format(
        "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /{0} /CIDSystemInfo << /Registry (Adobe) /Ordering "
        "(Identity) /Supplement 0 >> /FontDescriptor << /Type /FontDescriptor /FontName /{0} /Flags 4 "
        "/FontBBox [0 -120 1000 880] /ItalicAngle 0 /Ascent 880 /Descent -120 /CapHeight 700 /StemV 80 >> /DW 1000 >>",
        name);
  };
  const std::string bytes = test::make_font_pdf(
      "BT /F1 20 Tf 72 700 Td <000100020003> Tj ET\nBT /F2 20 Tf 72 650 Td <00010002> Tj ET\n",
      {font("CjkFace", 7, 8), font("RadicalsFace", 9, 10)},
      {cid_font("CjkFace"), test::to_unicode_stream(2, {{1, u"\u2F00"}, {2, u"\u4E2A"}, {3, u"\u2EF3"}}),
       cid_font("RadicalsFace"), test::to_unicode_stream(2, {{1, u"\u2F00"}, {2, u"\u2F08"}})});
  test::write_bytes(dir / "radicals.pdf", bytes);
  EXPECT_EQ(words(text_of(dir / "radicals.pdf")),
            (std::vector<std::string>{"\u4E00\u4E2A\u9F9F", "\u2F00\u2F08"}));  // 一个龟, ⼀⼈
}

// A glyph named as a non-character (U+FFFF, U+1FFFE) reads U+FFFD, never the non-character.
TEST_F(TextScriptsTest, NotdefReadsReplacementCharacter) {
  const std::string font =
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /Differences [65 /uniFFFF /u1FFFE /A] >> >>";
  const std::string pdf_bytes = test::make_font_pdf("BT /F1 24 Tf 72 700 Td (ABC) Tj ET\n", {font}, {}, "");
  test::write_bytes(dir / "notdef.pdf", pdf_bytes);
  EXPECT_EQ(words(text_of(dir / "notdef.pdf")), std::vector<std::string>{"\xEF\xBF\xBD\xEF\xBF\xBD" "A"});
}

}  // namespace
}  // namespace velmar
