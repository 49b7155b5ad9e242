/*
 * Checks the UTF-8 helpers against literal strings, covering malformed bytes, byte offsets of
 * characters, Unicode trimming and encoding. The tests share no state.
 */
#include "core/util/utf8.hpp"

#include <gtest/gtest.h>

namespace velmar {
namespace {

TEST(Utf8, LossyDecodingReplacesEachMaximalInvalidSubpart) {
  // "a\xFF" is split from "b" because a hex escape would otherwise take the b as another digit.
  // The NUL case passes its length, since a plain literal would end at "a".
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"o\xCA\xBBzbek", "o\xCA\xBBzbek"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xE2\x82", "\xEF\xBF\xBD"},                       // truncated sequence: one replacement
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // encoded surrogate
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},           // overlong
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(utf8_lossy(in), want);
    EXPECT_TRUE(is_valid_utf8(utf8_lossy(in)));
  }
  EXPECT_FALSE(is_valid_utf8("\xE2\x82"));
}

TEST(Utf8, CountsAndCutsInScalarValues) {
  const std::string s = "aё🙂b";  // 1 + 2 + 4 + 1 bytes
  EXPECT_EQ(char_count(s), 4u);
  EXPECT_EQ(char_offset(s, 0), 0u);
  // Offsets are in bytes: two characters take 1 + 2 = 3. A count past the end gives the string's
  // size.
  EXPECT_EQ(char_offset(s, 2), 3u);
  EXPECT_EQ(char_offset(s, 3), 7u);
  EXPECT_EQ(char_offset(s, 10), s.size());
  EXPECT_EQ(take_chars(s, 3), "aё🙂");
  std::size_t pos = 3;
  EXPECT_EQ(next_char(s, pos), U'🙂');
  EXPECT_EQ(pos, 7u);
}

TEST(Utf8, TrimsUnicodeWhiteSpace) {
  EXPECT_EQ(trim(" \t\n\u00A0\u3000 text \u2029\u0085"), "text");
  EXPECT_EQ(trim("\u200Bkeep\u200B"), "\u200Bkeep\u200B");  // zero width space is not White_Space
  EXPECT_EQ(trim_start("  a "), "a ");
  EXPECT_EQ(trim_end("  a "), "  a");
  EXPECT_EQ(trim(" \u2003 "), "");
}

TEST(Utf8, AppendEncodesAndReplacesInvalidScalars) {
  std::string out;
  // 0xD800 is a surrogate and 0x110000 lies one past the last code point, so each becomes one
  // U+FFFD.
  for (char32_t c : {U'a', U'ʻ', U'‘', U'🙂', char32_t{0xD800}, char32_t{0x110000}}) append_utf8(out, c);
  EXPECT_EQ(out, "aʻ‘🙂\uFFFD\uFFFD");
}

}  // namespace
}  // namespace velmar
