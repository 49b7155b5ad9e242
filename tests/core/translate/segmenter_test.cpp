/*
 * Checks how a text is cut into Text and Separator segments under a character limit. A table gives
 * the exact cuts, written in bracket notation so that a failure reads as plain text. A second test
 * feeds random mixes of letters, punctuation and white space to the same function and checks rules
 * that must hold for each result, which covers combinations the table does not spell out.
 */
#include <gtest/gtest.h>

#include <random>

#include "core/translate/segmenter.hpp"
#include "core/util/utf8.hpp"

namespace velmar {
namespace {

// Segments written as T[…] and S[…].
std::string show(const std::vector<Segment>& segs) {
  std::string out;
  for (const Segment& s : segs) {
    if (!out.empty()) out += ' ';
    out += s.kind == Segment::Text ? "T[" : "S[";
    out.append(s.text);
    out += ']';
  }
  return out;
}

TEST(Segmenter, ExampleTable) {
  struct Case {
    std::string text;
    std::uint64_t chunk;
    std::string expected;
  };
  // In "aaaa bbbb cc\n\nd" with limit 10, the first paragraph has 12 characters and is cut at its
  // last space within the limit. "cc" and "d" then stay apart although "cc\n\nd" has 5 characters:
  // the paragraph break has already divided them.
  const Case cases[] = {
      {"", 7, ""},
      {" \n\n ", 5, "S[ \n\n ]"},
      {"  Hello  ", 1800, "S[  ] T[Hello] S[  ]"},
      {"Hello world.\n\nSecond paragraph.", 1800, "T[Hello world.\n\nSecond paragraph.]"},
      {"Hello world.\n\nSecond paragraph.", 20, "T[Hello world.] S[\n\n] T[Second paragraph.]"},
      {"One two. Three four five", 10, "T[One two.] S[ ] T[Three four] S[ ] T[five]"},
      {"abcdefghij", 4, "T[abcd] T[efgh] T[ij]"},
      {"abcdefgh", 8, "T[abcdefgh]"},
      {"ab c", 0, "T[a] T[b] S[ ] T[c]"},
      {"A\r\n\r\nB", 1800, "T[A\r\n\r\nB]"},
      {"A\r\rB", 1, "T[A] S[\r\r] T[B]"},
      {"A\n \nB", 1, "T[A] S[\n \n] T[B]"},
      {"x\ny", 1, "T[x] S[\n] T[y]"},
      {"Yes! No? Maybe\u2026 ok", 12, "T[Yes! No?] S[ ] T[Maybe\u2026 ok]"},
      {"A. bbbbbbbbbbbb ccc", 16, "T[A.] S[ ] T[bbbbbbbbbbbb ccc]"},
      {"aaaa bbbb cc\n\nd", 10, "T[aaaa bbbb] S[ ] T[cc] S[\n\n] T[d]"},
      {"Aa bb.\n\nCc dd", 5, "T[Aa] S[ ] T[bb.] S[\n\n] T[Cc dd]"},
      {"a\u00a0b", 1, "T[a] S[\u00a0] T[b]"},
      {"a\u3000b", 1, "T[a] S[\u3000] T[b]"},
      // Characters, not bytes: four Cyrillic letters fit a limit of 4.
      {"\u0430\u0431\u0432\u0433 \u0434", 4, "T[\u0430\u0431\u0432\u0433] S[ ] T[\u0434]"},
  };
  for (const Case& c : cases) EXPECT_EQ(show(split_into_segments(c.text, c.chunk)), c.expected) << c.text << " / " << c.chunk;
}

// Random texts over letters, punctuation and every kind of white space the rules tell apart.
TEST(Segmenter, PropertiesHoldForRandomTexts) {
  const std::vector<std::string> alphabet = {"a", "b", "Z", "\u0436", "\u4e2d", ".", "!", "?", ";", ":", "\u2026", ",", " ",
                                             " ", "\n", "\n", "\r", "\t", "\u00a0", "\u2028", "\u3000"};
  std::mt19937 rng(20261215);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    std::size_t len = std::uniform_int_distribution<std::size_t>(0, 120)(rng);
    for (std::size_t i = 0; i < len; ++i) text += alphabet[std::uniform_int_distribution<std::size_t>(0, alphabet.size() - 1)(rng)];
    std::uint64_t chunk = std::uniform_int_distribution<std::uint64_t>(0, 40)(rng);
    // A limit of 0 counts as 1, as in the table row that cuts "ab" into "a" and "b".
    const std::uint64_t max = std::max<std::uint64_t>(1, chunk);
    auto segs = split_into_segments(text, chunk);
    std::string joined;
    for (std::size_t i = 0; i < segs.size(); ++i) {
      const Segment& s = segs[i];
      SCOPED_TRACE(::testing::Message() << "text '" << text << "' chunk " << chunk << " segment " << i);
      joined.append(s.text);
      ASSERT_FALSE(s.text.empty());
      ASSERT_TRUE(s.text.data() >= text.data() && s.text.data() + s.text.size() <= text.data() + text.size());  // a view
      if (s.kind == Segment::Separator) {
        ASSERT_TRUE(trim(s.text).empty());
        // Two Text segments may touch after a hard cut, such as "abcd" and "efgh", but a run of
        // white space must come out as a single Separator.
        if (i > 0) {
          ASSERT_NE(segs[i - 1].kind, Segment::Separator);
        }
      } else {
        ASSERT_EQ(trim(s.text), s.text);
        ASSERT_LE(char_count(s.text), max);
      }
    }
    // Nothing is lost or added, so a caller can replace the Text segments and keep the white space
    // unchanged.
    ASSERT_EQ(joined, text) << "chunk " << chunk;
  }
}

}  // namespace
}  // namespace velmar
