/*
 * Runs text_layer_usable over a table of short strings, pinning which characters count, which are
 * ignored and how many suspect ones make a text unusable.
 */
#include "core/pdf/text_layer.hpp"

#include <gtest/gtest.h>

namespace velmar {
namespace {

TEST(TextLayerUsable, Cases) {
  struct Case {
    const char* name;
    const char* text;
    bool usable;
  };
  // The limit lies at half: 2 suspect of 5 pass, 3 of 6 fail. "ab" before two invalid bytes fails
  // only if each byte counts, 2 of 4.
  const Case cases[] = {
      {"empty", "", false},
      {"digits, spaces and punctuation only", "12 34, 56.-!", false},
      {"ASCII word", "hello", true},
      {"Cyrillic Uzbek phrase", "Ўзбекистон Республикаси", true},
      {"Uzbek Latin with the okina", "O\u02BBzbekiston", true},
      {"typical mis-decoding", "\u00C3\u00A4\u00C3\u00B6", false},
      {"2 suspect of 5 counted", "abc\u00E9\u00E9", true},
      {"3 suspect of 6 counted", "abc\u00E9\u00E9\u00E9", false},
      {"replacement characters only", "\uFFFD\uFFFD\uFFFD", false},
      {"private use", "ab\uE000\uE001\uE002", false},
      {"no-break space and U+0085 are ignored", "ab\u00A0\u0085\u00A0", true},
      {"invalid UTF-8 counts as U+FFFD", "\xFF\xFE", false},
      {"invalid UTF-8 after ASCII letters counts as U+FFFD", "ab\xFF\xFE", false},
      {"Greek and CJK count as letters", "\u03B1\u4E2D", true},
      {"dashes and quotes are ignored", "\u2014\u201C\u201D", false},
  };
  // EXPECT rather than ASSERT lets later rows run after a failure; the name tells which row
  // failed.
  for (const Case& c : cases) EXPECT_EQ(text_layer_usable(c.text), c.usable) << c.name;
}

}  // namespace
}  // namespace velmar
