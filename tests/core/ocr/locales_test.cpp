/*
 * Checks that locale codes turn into the right list of OCR models, and that the table behind this
 * is embedded unchanged and rejected whole when malformed.
 */
#include "core/ocr/locales.hpp"

#include <gtest/gtest.h>

#include "core/assets.hpp"
#include "tests/support/files.hpp"

namespace velmar {
namespace {

using Codes = std::vector<std::string>;

// Codes match exactly, so "UZ" and "uz-Latn" add nothing. In {"kaa", "uz", "kaa"} the repeat is
// dropped and the order of first appearance stays, after "eng".
TEST(Locales, RecommendationsFollowTheTable) {
  struct Case {
    Codes locales;
    Codes expected;
  };
  const Case cases[] = {
      {{}, {"eng"}},
      {{"uz"}, {"eng", "uzb", "uzb_cyrl"}},
      {{"uz", "ru"}, {"eng", "uzb", "uzb_cyrl", "rus"}},
      {{"tk", "tr"}, {"eng", "tur"}},
      {{"kaa", "uz", "kaa"}, {"eng", "kaa_Latn", "kaa_cyrl", "uzb", "uzb_cyrl"}},
      {{"en"}, {"eng"}},
      {{""}, {"eng"}},
      {{"UZ"}, {"eng"}},
      {{"uz-Latn"}, {"eng"}},
      {{"zh", "hi"}, {"eng", "chi_sim", "hin"}},
  };
  for (const auto& c : cases) EXPECT_EQ(recommend_ocr_languages(c.locales), c.expected) << testing::PrintToString(c.locales);
}

// The byte size and the locale count are fixed here, so an edit to the table file must update both
// numbers.
TEST(Locales, EmbeddedTableIsTheFileAndHasEveryLocale) {
  auto text = find_asset("ocr/locales.toml");
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, test::read_bytes(test::source_dir() / "assets/ocr/locales.toml"));
  EXPECT_EQ(text->size(), 361u);
  LocaleTable t = parse_locale_table(*text);
  EXPECT_EQ(t.always, Codes{"eng"});
  EXPECT_EQ(t.locales.size(), 23u);
  EXPECT_EQ(t.locales.at("kaa"), (Codes{"kaa_Latn", "kaa_cyrl"}));
}

// One bad entry voids the whole table: in the last text "always" is valid, yet it must come back
// empty too.
TEST(Locales, BrokenTablesAreEmpty) {
  for (std::string_view text : {"always = [\"eng\"", "[locales]\nuz = [\"uzb\"]\n", "always = [\"eng\"]\n",
                                "always = \"eng\"\n[locales]\n", "always = [1]\n[locales]\n",
                                "always = [\"eng\"]\n[locales]\nuz = \"uzb\"\n"}) {
    LocaleTable t = parse_locale_table(text);
    EXPECT_TRUE(t.always.empty() && t.locales.empty()) << text;
  }
}

}  // namespace
}  // namespace velmar
