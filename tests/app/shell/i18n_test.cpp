/*
 * Checks how interface texts are loaded, looked up and filled in, and how a language is chosen.
 * Some tests use the embedded documents, others pass small TOML documents in the order uz, kaa,
 * ru, en. Each document is flattened into a table of dotted keys; a lookup goes through the
 * current language's table, then the English one, and ends with the key itself. The remaining
 * tests cover language tags, the locale variables of the environment and tab labels.
 */
#include "app/i18n/i18n.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

#include "core/assets.hpp"
#include "tests/support/env.hpp"

namespace velmar {
namespace {

TEST(I18n, LanguageFromCode) {
  // Only the exact lower-case codes count. A region, other case, an empty string or an unknown
  // language gives uz, unlike `language_of_tag` below, which accepts regions and capitals.
  const std::pair<const char*, UiLanguage> cases[] = {
      {"uz", UiLanguage::uz}, {"kaa", UiLanguage::kaa}, {"ru", UiLanguage::ru}, {"en", UiLanguage::en},
      {"ru-RU", UiLanguage::uz}, {"KAA", UiLanguage::uz}, {"", UiLanguage::uz}, {"fr", UiLanguage::uz},
  };
  for (const auto& [code, lang] : cases) EXPECT_EQ(I18n(code).current, lang) << code;
}

TEST(I18n, EnglishDocumentAsShipped) {
  const I18n i18n("en");
  const auto& en = i18n.tables()[static_cast<std::size_t>(UiLanguage::en)];
  // The number of texts and the size in bytes are pinned, so an edit to `en.toml` usually means
  // updating these figures too.
  EXPECT_EQ(en.size(), 376u);
  EXPECT_EQ(required_asset("i18n/en.toml").size(), 14795u);
  EXPECT_EQ(i18n.tr("home.welcome"), "What would you like to do?");
  EXPECT_EQ(i18n.tr_args("models.update_all", {{"count", "3"}}), "Update all (3)");
  // The percentage is handed in by the caller like the other values; `tr_args` only inserts it.
  EXPECT_EQ(i18n.tr_args("job.progress", {{"done", "2"}, {"total", "5"}, {"percent", "40"}}), "2 of 5 (40%)");
  EXPECT_EQ(i18n.native_name(UiLanguage::en), "English");
}

// No embedded text names a key this platform's keyboards lack, and none starts with the
// ellipsis that ends a label leading to more.
TEST(I18n, EmbeddedTextsFitThePlatformAndEndTheirEllipsis) {
  const I18n i18n("en");
  for (std::size_t lang = 0; lang < kUiLanguages.size(); ++lang) {
    const std::string_view code = ui_language_code(kUiLanguages[lang]);
    for (const auto& [key, text] : i18n.tables()[lang]) {
      EXPECT_EQ(text.find("\u2318"), std::string::npos) << code << " " << key << ": " << text;
      // Only a leading ellipsis is refused; one at the end of a label passes.
      EXPECT_FALSE(text.starts_with("\u2026")) << code << " " << key << ": " << text;
    }
  }
}

TEST(I18n, LookupFallsBackToEnglishThenToTheKey) {
  const std::string_view en = "[home]\nwelcome = \"Hello\"\nempty = \"\"\n";
  const std::string_view uz = "[home]\nother = \"x\"\nempty = \"\"\n[meta]\nnative_name = \"O\u2018zbekcha\"\n";
  I18n i18n({uz, std::nullopt, "not = [valid", en}, "uz");
  EXPECT_EQ(i18n.tr("home.welcome"), "Hello");
  // An empty text counts as found, so the lookup does not go on to return the key.
  EXPECT_EQ(i18n.tr("home.empty"), "");
  EXPECT_EQ(i18n.tr("home.nothing"), "home.nothing");
  // `home` is a table and not a text, so it has no entry of its own after flattening.
  EXPECT_EQ(i18n.tr("home"), "home");
  EXPECT_EQ(i18n.native_name(UiLanguage::uz), "O\u2018zbekcha");
  EXPECT_EQ(i18n.native_name(UiLanguage::kaa), "kaa");  // missing document
  EXPECT_EQ(i18n.native_name(UiLanguage::ru), "ru");    // unparsable document
  EXPECT_TRUE(i18n.tables()[static_cast<std::size_t>(UiLanguage::ru)].empty());
  i18n.current = UiLanguage::en;
  // The key exists in the uz document only. With English current that table is not consulted, so
  // the key comes back.
  EXPECT_EQ(i18n.tr("home.other"), "home.other");
}

TEST(I18n, FlattenKeepsNestedTablesAndWritesOtherValuesAsToml) {
  const TextTable t = load_locale("top = \"a\"\n[x]\nn = 3\nb = true\ninline = { k = \"v\" }\n[x.y]\nz = \"deep\"\n");
  // An inline table is flattened like a nested one, so `k` inside `inline` ends up as
  // `x.inline.k`.
  const TextTable expected = {{"top", "a"}, {"x.n", "3"}, {"x.b", "true"}, {"x.inline.k", "v"}, {"x.y.z", "deep"}};
  EXPECT_EQ(t, expected);
}

TEST(I18n, PlaceholdersReplacedPairByPair) {
  I18n i18n({std::nullopt, std::nullopt, std::nullopt, "[t]\nn = \"{n} and {n}\"\nab = \"{a}\"\nc = \"{Name} {name}\"\n"}, "en");
  EXPECT_EQ(i18n.tr_args("t.n", {{"n", "1"}}), "1 and 1");
  EXPECT_EQ(i18n.tr_args("t.n", {}), "{n} and {n}");
  // Pairs are applied in the order given: `{a}` becomes `{b}`, which the second pair turns into
  // `x`. In the next check the pair for `b` runs first and finds nothing, so the `{b}` inserted
  // later stays.
  EXPECT_EQ(i18n.tr_args("t.ab", {{"a", "{b}"}, {"b", "x"}}), "x");
  EXPECT_EQ(i18n.tr_args("t.ab", {{"b", "x"}, {"a", "{b}"}}), "{b}");
  EXPECT_EQ(i18n.tr_args("t.c", {{"name", "v"}}), "{Name} v");
  // Text a pair has inserted is not searched again for that same pair; otherwise this replacement
  // would never end.
  EXPECT_EQ(i18n.tr_args("t.n", {{"n", "{n}"}}), "{n} and {n}");
}

TEST(I18n, SystemLanguageOfTags) {
  // The part before the first hyphen or underscore is taken in lower case. It need not be an
  // interface language, as `fil` shows.
  const std::pair<const char*, const char*> cases[] = {
      {"uz-Latn-UZ", "uz"}, {"en_US", "en"}, {"KAA", "kaa"}, {"fil", "fil"}, {"Ru_RU", "ru"}};
  for (const auto& [tag, code] : cases) EXPECT_EQ(language_of_tag(tag), code) << tag;
  EXPECT_EQ(language_of_tag(""), std::nullopt);
}

TEST(I18n, SystemLanguageFromEnvironment) {
  struct Case {
    const char* language;
    const char* lc_all;
    const char* lang;
    std::optional<std::string> expected;
  };
  // `LANGUAGE` wins, with the first entry of its list. An empty value is passed over, and `C` and
  // `POSIX` name no language, so the third case goes on to `LANG` and the fourth finds nothing.
  const Case cases[] = {
      {"ru_RU:en", nullptr, "en_US.UTF-8", "ru"},
      {nullptr, nullptr, "uz_UZ.UTF-8@cyrillic", "uz"},
      {"", "C", "kaa_UZ", "kaa"},
      {nullptr, "POSIX", nullptr, std::nullopt},
      {nullptr, nullptr, nullptr, std::nullopt},
  };
  for (const Case& c : cases) {
    test::EnvGuard env;
    // All four variables are set in each pass, so the locale of the machine running the test
    // cannot decide a case.
    env.set("LANGUAGE", c.language);
    env.set("LC_ALL", c.lc_all);
    env.set("LC_MESSAGES", nullptr);
    env.set("LANG", c.lang);
    EXPECT_EQ(system_ui_language(), c.expected) << (c.lang ? c.lang : "-");
  }
}

TEST(I18n, TabLabelsOfARow) {
  const I18n i18n("en");
  const ScreenId row[] = {ScreenId::tools, ScreenId::ocr};
  const auto labels = tab_labels(i18n, row);
  ASSERT_EQ(labels.size(), 2u);
  EXPECT_EQ(labels[0].glyph, "\uE466");
  EXPECT_EQ(labels[0].label, "PDF tools");
  EXPECT_EQ(labels[1].label, "OCR");
}

}  // namespace
}  // namespace velmar
