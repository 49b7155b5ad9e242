#include "core/ocr/tsv.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace velmar {
namespace {

std::string row(std::initializer_list<std::string_view> cols) {
  std::string s;
  for (auto c : cols) {
    if (!s.empty()) s += '\t';
    s += c;
  }
  return s + '\n';
}

TEST(Tsv, WordRowGivesWordBoxConfidenceAndKey) {
  auto r = parse_tesseract_tsv(row({"5", "1", "1", "1", "1", "1", "10", "20", "30", "40", "96.5", "Word"}));
  ASSERT_EQ(r.words.size(), 1u);
  EXPECT_EQ(r.words[0], (OcrWord{"Word", 10, 20, 30, 40, 96.5f}));
  EXPECT_EQ(r.lines[0], (OcrLineKey{1, 1, 1}));
}

struct RowCase {
  std::string name;
  std::string tsv;
  std::vector<std::string> texts;  // words expected, in order
};

std::vector<RowCase> row_cases() {
  auto w = [](std::string_view level, std::string_view conf, std::string_view text) {
    return row({level, "1", "1", "1", "1", "1", "10", "20", "30", "40", conf, text});
  };
  return {
      {"conf_minus_one", w("5", "-1", "x"), {}},
      {"conf_zero", w("5", "0", "x"), {"x"}},
      {"empty_text", w("5", "90", ""), {}},
      {"blank_text", w("5", "90", " \u00A0 "), {}},
      {"text_trimmed", w("5", "90", "  ab\u2003"), {"ab"}},
      {"extra_columns_kept", row({"5", "1", "1", "1", "1", "1", "1", "2", "3", "4", "90", "a", "b", ""}), {"a\tb"}},
      {"eleven_columns", row({"5", "1", "1", "1", "1", "1", "1", "2", "3", "4", "90"}), {}},
      {"levels_1_to_4", w("1", "90", "a") + w("2", "90", "b") + w("3", "90", "c") + w("4", "90", "d"), {}},
      {"level_padded", w("5 ", "90", "a") + w(" 5", "90", "b") + w("05", "90", "c"), {}},
      {"conf_unreadable", w("5", "9O", "a") + w("5", "", "b") + w("5", "0x10", "c") + w("5", "1,5", "d"), {}},
      {"conf_spelled", w("5", " inf ", "a") + w("5", "NaN", "b") + w("5", "+7e1", "c") + w("5", "+-1", "d"), {"a", "b", "c"}},
      {"crlf", "5\t1\t1\t1\t1\t1\t1\t2\t3\t4\t90\tx\r\n", {"x"}},
      {"no_final_newline", "level\tpage\n5\t1\t1\t1\t1\t1\t1\t2\t3\t4\t90\tlast", {"last"}},
      {"box_unreadable", row({"5", "1", "1", "1", "1", "1", "a", "2", "3", "4", "90", "x"}), {}},
      {"empty", "", {}},
  };
}

class TsvRows : public testing::TestWithParam<RowCase> {};
void PrintTo(const RowCase& c, std::ostream* os) { *os << c.name; }

TEST_P(TsvRows, KeepsOnlyValidWordRows) {
  auto r = parse_tesseract_tsv(GetParam().tsv);
  std::vector<std::string> texts;
  for (const auto& w : r.words) texts.push_back(w.text);
  EXPECT_EQ(texts, GetParam().texts);
  EXPECT_EQ(r.lines.size(), r.words.size());
}

INSTANTIATE_TEST_SUITE_P(Cases, TsvRows, testing::ValuesIn(row_cases()),
                         [](const auto& info) { return info.param.name; });

TEST(Tsv, LineKeysTruncateAndSaturate) {
  auto r = parse_tesseract_tsv(row({"5", "1", "2.9", "-4", "nan", "1", "-1.5", "2.25", "3", "4", "50", "a"}) +
                               row({"5", "1", "4294967040", "1e10", "7", "1", "1", "2", "3", "4", "50", "b"}));
  ASSERT_EQ(r.words.size(), 2u);
  EXPECT_EQ(r.lines[0], (OcrLineKey{2, 0, 0}));
  EXPECT_EQ(r.words[0].left, -1.5f);
  EXPECT_EQ(r.words[0].top, 2.25f);
  EXPECT_EQ(r.lines[1], (OcrLineKey{4294967040u, 4294967295u, 7}));
}

TEST(Tsv, NumbersBeyondTheFloatRangeFollowTheFloatRules) {
  const std::string zeros(60, '0');
  const std::pair<std::string, float> cases[] = {
      {"0." + zeros + "1", 0.0f},                       // underflow without an exponent
      {"-0." + zeros + "1", -0.0f},
      {"1" + zeros + "e-20", INFINITY},                 // 1e40 is still beyond the range
      {"1" + zeros + "e-70", 1e-10f},
      {"0." + zeros + "1e100", INFINITY},               // 1e39
      {"0.00000000000000000000000000000000000000000000000001", 0.0f},
      {"1e-40", 1e-40f},                                // subnormal, not zero
      {"3.4028235e38", 3.4028235e38f},
      {"3.40282356e38", 3.4028235e38f},                 // rounds down to the largest float
      {"3.4028236e38", INFINITY},                       // beyond it by more than half a step
      {"3.5e38", INFINITY},
      {"1e400", INFINITY},
      {"1e-400", 0.0f},
      {"-1e400", -INFINITY},
      // Correctly rounded: just above the midpoint between 1 and the next float.
      {"1.0000000596046447753906250001", 1.00000011920928955078125f},
  };
  for (const auto& [text, want] : cases) {
    auto r = parse_tesseract_tsv(row({"5", "1", "1", "1", "1", "1", text, "2", "3", "4", "50", "w"}));
    ASSERT_EQ(r.words.size(), 1u) << text;
    EXPECT_EQ(r.words[0].left, want) << text;
    EXPECT_EQ(std::signbit(r.words[0].left), std::signbit(want)) << text;
  }
}

TEST(Tsv, RealTesseractLayout) {
  const std::string tsv =
      "1\t1\t0\t0\t0\t0\t0\t0\t640\t480\t-1\t\n"
      "2\t1\t1\t0\t0\t0\t36\t92\t582\t269\t-1\t\n"
      "3\t1\t1\t1\t0\t0\t36\t92\t582\t92\t-1\t\n"
      "4\t1\t1\t1\t1\t0\t36\t92\t582\t36\t-1\t\n"
      "5\t1\t1\t1\t1\t1\t36\t92\t100\t36\t95.123456\tHello\n"
      "5\t1\t1\t1\t1\t2\t150\t92\t120\t36\t91.5\tworld\n"
      "5\t1\t1\t1\t2\t1\t36\t140\t90\t36\t88\tagain\n";
  auto r = parse_tesseract_tsv(tsv);
  ASSERT_EQ(r.words.size(), 3u);
  EXPECT_EQ(r.words[1].text, "world");
  EXPECT_EQ(r.lines[0], r.lines[1]);
  EXPECT_NE(r.lines[1], r.lines[2]);
  EXPECT_FLOAT_EQ(r.words[0].confidence, 95.123456f);
}

}  // namespace
}  // namespace velmar
