/*
 * Checks the language catalogue built into the program: that its text equals the asset file, that
 * it reads into the expected languages in the expected order, and how the reader treats extra or
 * faulty input. The exact sizes, counts and positions are fixed on purpose, so a change to the
 * asset has to be matched here.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "core/translate/catalog.hpp"
#include "tests/support/files.hpp"

namespace velmar {
namespace {

TEST(LanguageCatalog, EmbeddedTextIsTheAssetFile) {
  std::string_view text = embedded_language_catalog();
  EXPECT_EQ(text, test::read_bytes(test::source_dir() / "assets/translate/languages.toml"));
  EXPECT_EQ(text.size(), 10849u);
  // Each of the 205 entries takes four lines, a header, a code, a name and a blank one. The last
  // has no blank line, so 205 * 4 - 1 = 819.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 819);
  EXPECT_TRUE(text.starts_with("[[languages]]\ncode = \"eng_Latn\"\nname = \"English\"\n\n[[languages]]\n"));
  EXPECT_TRUE(text.ends_with("name = \"Zulu\"\n"));
  // A carriage return would mean that the line endings were converted on the way into the program.
  EXPECT_EQ(text.find("\r"), std::string_view::npos);
}

TEST(LanguageCatalog, HoldsTheLanguagesInOrder) {
  auto catalog = read_language_catalog(embedded_language_catalog());
  ASSERT_TRUE(catalog) << catalog.error().message();
  const auto& langs = catalog->languages;
  ASSERT_EQ(langs.size(), 205u);
  const std::vector<Language> first = {{"eng_Latn", "English"}, {"rus_Cyrl", "Russian"}, {"uzn_Latn", "Uzbek"}, {"kaa", "Karakalpak"}};
  EXPECT_EQ(std::vector<Language>(langs.begin(), langs.begin() + 4), first);
  EXPECT_EQ(langs.back(), (Language{"zul_Latn", "Zulu"}));
  std::set<std::string> codes;
  for (const auto& l : langs) codes.insert(l.code);
  // A set drops repeated codes, so an equal count shows that every code is unique.
  EXPECT_EQ(codes.size(), 205u);

  auto name_of = [&](std::string_view code) {
    auto it = std::find_if(langs.begin(), langs.end(), [&](const Language& l) { return l.code == code; });
    // The placeholder makes a missing code show up as a readable mismatch instead of reading past
    // the end.
    return it == langs.end() ? std::string("(missing)") : it->name;
  };
  const std::pair<const char*, const char*> named[] = {
      {"ace_Arab", "Acehnese (Arabic script)"}, {"arb_Latn", "Modern Standard Arabic (Romanized)"},
      {"kas_Deva", "Kashmiri (Devanagari script)"}, {"mni_Beng", "Meitei (Bengali script)"},
      {"taq_Tfng", "Tamasheq (Tifinagh script)"}, {"zho_Hant", "Chinese (Traditional)"},
      {"acq_Arab", "Ta\u2019izzi-Adeni Arabic"}, {"kbp_Latn", "Kabiy\u00e8"}, {"nob_Latn", "Norwegian Bokm\u00e5l"},
  };
  for (auto [code, name] : named) EXPECT_EQ(name_of(code), name);
  // Not alphabetical after the first four.
  auto pos = [&](std::string_view code) {
    return std::find_if(langs.begin(), langs.end(), [&](const Language& l) { return l.code == code; }) - langs.begin();
  };
  // These pairs stand next to each other although their codes are not in alphabetical order, so
  // sorting the catalogue would break the test.
  EXPECT_EQ(pos("plt_Latn"), pos("mkd_Cyrl") + 1);
  EXPECT_EQ(pos("taq_Latn"), pos("tir_Ethi") + 1);
}

TEST(LanguageCatalog, ReaderRules) {
  // An unknown key, at the top level or inside a language, is skipped and does not fail the
  // reading.
  auto extra = read_language_catalog("title = \"x\"\n[[languages]]\ncode = \"a\"\nname = \"A\"\nnative = \"\u00c1\"\n");
  ASSERT_TRUE(extra);
  EXPECT_EQ(extra->languages, (std::vector<Language>{{"a", "A"}}));

  const std::pair<const char*, const char*> bad[] = {
      {"[[languages]]\ncode = \"a\"\n", "missing field `name`"},
      {"[[languages]]\ncode = 1\nname = \"A\"\n", "invalid type: integer, expected a string"},
      {"languages = 3\n", "invalid type: integer, expected a sequence"},
      {"other = 1\n", "missing field `languages`"},
      {"[[languages]\n", "TOML parse error"},
  };
  for (auto [text, expected] : bad) {
    auto r = read_language_catalog(text);
    ASSERT_FALSE(r) << text;
    EXPECT_TRUE(r.error().is(CoreError::Kind::Config));
    // Searches for a part of the text, so the rest of the wording can change without breaking the
    // test.
    EXPECT_NE(r.error().text().find(expected), std::string::npos) << r.error().text();
  }
}

}  // namespace
}  // namespace velmar
