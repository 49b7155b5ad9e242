/*
 * Checks the model catalogue: the compiled-in list with its order and download URLs, the changes a
 * user's catalog.toml makes to it, and the filling of missing URLs from the configured sources.
 * Cases that use a StoreFixture put settings and files in place first, then call store.catalog()
 * and read the merged list by index. Those indices follow from the compiled list (125 sorted
 * languages, two Karakalpak entries, 37 scripts), so adding a model to it moves them. The URL
 * rules are also checked on entries built by hand.
 */
#include "core/models/catalog.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "tests/core/models/model_fixtures.hpp"

namespace velmar {
namespace {

namespace fs = std::filesystem;
using test::StoreFixture;

const std::string kKaa = "https://huggingface.co/velmar-uz/tessdata_kaa/resolve/main/";
const std::string kBest = "https://github.com/tesseract-ocr/tessdata_best/raw/main/";
const std::string kFast = "https://github.com/tesseract-ocr/tessdata_fast/raw/main/";

// The vectors are compared whole, so the order counts: best before fast. A script code keeps its
// slash, so script/Latin ends in script/Latin.traineddata.
std::vector<VariantUrl> source_urls(const std::string& code) {
  return {{"best", kBest + code + ".traineddata"}, {"fast", kFast + code + ".traineddata"}};
}

// The first match wins when a code occurs twice. The pointer leads into cat's own vector and lasts
// as long as that vector is unchanged. An unknown code gives null, and the callers dereference at
// once, so they must pass listed codes.
const CatalogEntry* entry(const CatalogFile& cat, std::string_view code) {
  for (const CatalogEntry& e : cat.languages)
    if (e.code == code) return &e;
  return nullptr;
}

TEST(ModelCatalog, EmbeddedTextIsTheAssetFile) {
  EXPECT_EQ(embedded_model_catalog(), test::read_bytes(test::source_dir() / "assets/models/catalog.toml"));
}

TEST(ModelCatalog, CompiledEntriesInOrder) {
  StoreFixture f;
  auto cat = f.store.catalog();
  ASSERT_TRUE(cat) << cat.error();
  const auto& l = cat->languages;
  // Stops the test here on a shorter list, because the fixed indices below would run past its end.
  ASSERT_EQ(l.size(), 164u);
  EXPECT_EQ(l.front().code, "afr");
  EXPECT_EQ(l.back().code, "script/Vietnamese");
  EXPECT_EQ(l[125].code, "kaa_cyrl");  // 126th
  EXPECT_EQ(l[126].code, "kaa_Latn");  // 127th
  EXPECT_EQ(l[120].code, "uzb");
  EXPECT_EQ(l[124].code, "yor");
  EXPECT_EQ(l[127].code, "script/Arabic");

  // Language models sorted, script models sorted, each code once.
  std::set<std::string> codes;
  for (const auto& e : l) codes.insert(e.code);
  // The set drops repeats, so 164 distinct codes out of 164 entries means that none occurs twice.
  EXPECT_EQ(codes.size(), 164u);
  // The end is exclusive: this covers 0 to 124. The two Karakalpak entries at 125 and 126 belong
  // to neither sorted range, since kaa_cyrl would otherwise have to stand before yor.
  EXPECT_TRUE(std::is_sorted(l.begin(), l.begin() + 125, [](auto& a, auto& b) { return a.code < b.code; }));
  EXPECT_TRUE(std::is_sorted(l.begin() + 127, l.end(), [](auto& a, auto& b) { return a.code < b.code; }));

  std::map<std::string, int> per_script;
  for (const auto& e : l) {
    ++per_script[e.script];
    ASSERT_EQ(e.urls.size(), 2u) << e.code;
    EXPECT_EQ(e.urls[0].variant, "best");
    EXPECT_EQ(e.urls[1].variant, "fast");
    EXPECT_FALSE(e.name.empty());
    // Comparing the two answers checks both directions: a script model's name must end in "
    // script", and a language's name must not.
    EXPECT_EQ(e.code.starts_with("script/"), e.name.ends_with(" script")) << e.code;
    if (!e.code.starts_with("kaa_")) {
      EXPECT_EQ(e.urls, source_urls(e.code)) << e.code;
    }
  }
  // Taken before the lookups below, because operator[] adds a missing script with count 0 and
  // would raise the size.
  EXPECT_EQ(per_script.size(), 34u);
  EXPECT_EQ(per_script["Latin"], 65);
  EXPECT_EQ(per_script["Cyrillic"], 15);
  EXPECT_EQ(per_script["Han"], 8);
  EXPECT_EQ(per_script["Arabic"], 7);
  EXPECT_EQ(per_script["Any"], 1);

  const std::pair<const char*, const char*> names[] = {
      {"afr", "Afrikaans"},          {"eng", "English"},
      {"rus", "Russian"},            {"uzb", "Uzbek"},
      {"uzb_cyrl", "Uzbek (Cyrillic)"}, {"equ", "Math / equations"},
      {"kaa_Latn", "Karakalpak (Latin)"}, {"script/Canadian_Aboriginal", "Canadian Aboriginal script"},
      {"script/HanT_vert", "Han (Traditional, vertical) script"}, {"script/Latin", "Latin script"}};
  for (auto [code, name] : names) EXPECT_EQ(entry(*cat, code)->name, name);

  EXPECT_EQ(entry(*cat, "kaa_cyrl")->urls, (std::vector<VariantUrl>{{"best", kKaa + "best/kaa_cyrl.traineddata"},
                                                                     {"fast", kKaa + "fast/kaa_cyrl.traineddata"}}));
  const auto& latn = entry(*cat, "kaa_Latn")->urls;
  EXPECT_EQ(latn[0].url, kKaa + "kaa_Latn.traineddata");
  // One file serves both variants, so its URL has no best/ or fast/ folder, unlike that of
  // kaa_cyrl.
  EXPECT_EQ(latn[0].url, latn[1].url);
}

TEST(ModelCatalog, UserCatalogueFile) {
  const struct {
    const char* label;
    std::optional<std::string> catalog_url;
    std::optional<std::string> file;  // catalog.toml; none: absent
    std::size_t size;                 // 0: the call fails
    std::function<void(const CatalogFile&)> check;
  } cases[] = {
      {"file ignored without catalog_url", std::nullopt, "broken [", 164, nullptr},
      {"replaces uzb in place", "", "[[languages]]\ncode = \"uzb\"\nname = \"Oʻzbek\"\nscript = \"Latin\"\n", 164,
       [](const CatalogFile& c) {
         // An override keeps the compiled position, so uzb is still at 120. The file lists no URLs
         // for it, so they come from the sources.
         EXPECT_EQ(c.languages[120].name, "Oʻzbek");
         EXPECT_EQ(c.languages[120].urls, source_urls("uzb"));
       }},
      {"kaa_cyrl without urls takes the sources", "x", "[[languages]]\ncode = \"kaa_cyrl\"\nname = \"K\"\nscript = \"Cyrillic\"\n",
       164, [](const CatalogFile& c) { EXPECT_EQ(c.languages[125].urls, source_urls("kaa_cyrl")); }},
      {"a new code twice is appended twice", "x",
       "[[languages]]\ncode = \"zzz\"\nname = \"One\"\nscript = \"Latin\"\ncomment = \"ignored\"\n"
       "[[languages]]\ncode = \"zzz\"\nname = \"Two\"\nscript = \"Latin\"\n"
       "[[languages.urls]]\nvariant = \"best\"\nurl = \"https://example.org/z\"\n",
       166,
       [](const CatalogFile& c) {
         // The compiled list ends at index 163, so the two new entries land at 164 and 165. They
         // are not merged with each other, whereas a repeated compiled code overwrites its one
         // slot.
         EXPECT_EQ(c.languages[164].name, "One");
         EXPECT_EQ(c.languages[164].urls, source_urls("zzz"));
         EXPECT_EQ(c.languages[165].name, "Two");
         EXPECT_EQ(c.languages[165].urls, (std::vector<VariantUrl>{{"best", "https://example.org/z"}}));
       }},
      {"two entries for one compiled code: the later stays", "x",
       "[[languages]]\ncode = \"eng\"\nname = \"A\"\nscript = \"Latin\"\n[[languages]]\ncode = \"eng\"\nname = \"B\"\nscript = \"Latin\"\n",
       164, [](const CatalogFile& c) { EXPECT_EQ(c.languages[28].name, "B"); }},
      {"inline urls", "x",
       "languages = [{code = \"eng\", name = \"E\", script = \"Latin\", urls = [{variant = \"v\", url = \"u\"}]}]", 164,
       [](const CatalogFile& c) { EXPECT_EQ(c.languages[28].urls, (std::vector<VariantUrl>{{"v", "u"}})); }},
      {"empty file", "x", "", 164, nullptr},
      {"no catalog.toml", "x", std::nullopt, 164, nullptr},
      {"missing script", "x", "[[languages]]\ncode = \"eng\"\nname = \"E\"\n", 0, nullptr},
      {"wrong type", "x", "[[languages]]\ncode = 5\nname = \"E\"\nscript = \"Latin\"\n", 0, nullptr},
      {"url without variant", "x", "[[languages]]\ncode = \"e\"\nname = \"E\"\nscript = \"L\"\n[[languages.urls]]\nurl = \"u\"\n", 0,
       nullptr},
      {"not TOML", "x", "[[languages", 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A new store for every case, so that no catalog.toml from the case before is left in the
    // folder.
    StoreFixture f;
    f.store.settings.catalog_url = c.catalog_url;
    if (c.file) test::put_file(f.root() / "catalog.toml", *c.file);
    auto cat = f.store.catalog();
    if (c.size == 0) {
      ASSERT_FALSE(cat);
      EXPECT_EQ(cat.error().kind(), CoreError::Kind::Config);
      EXPECT_TRUE(cat.error().text().starts_with("invalid model catalog: ")) << cat.error();
      continue;
    }
    ASSERT_TRUE(cat) << cat.error();
    EXPECT_EQ(cat->languages.size(), c.size);
    if (c.check) c.check(*cat);
  }
}

TEST(ModelCatalog, UnreadableOrOddUserFiles) {
  StoreFixture f;
  f.store.settings.catalog_url = "https://example.org/catalog";
  fs::create_directories(f.root() / "catalog.toml");  // a folder counts as absent
  EXPECT_EQ(f.store.catalog()->languages.size(), 164u);
  // The folder has to go before a file can be written at the same path.
  fs::remove(f.root() / "catalog.toml");

  // The byte 0xff cannot occur in UTF-8. Such a file is reported as Io with its path, while
  // malformed TOML gives Config.
  test::put_file(f.root() / "catalog.toml", "[[languages]]\ncode = \"\xff\"\nname = \"x\"\nscript = \"y\"\n");
  auto bad = f.store.catalog();
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), CoreError::Kind::Io);
  EXPECT_EQ(bad.error().path(), f.root() / "catalog.toml");
}

TEST(ModelCatalog, LocationsFromTheSources) {
  CatalogFile cat;
  cat.languages = {{"script/Latin", "Latin script", "Latin", {}}, {"own", "Own", "Latin", {{"best", "https://own"}}}};
  // Each {code} in a template is replaced, here twice, and a template without one is used as it
  // stands. An entry that already has URLs is skipped, even for variants it lacks.
  fill_source_urls(cat, {{"a", "best", "https://h/{code}/{code}.traineddata"}, {"b", "flat", "https://h/fixed"}});
  EXPECT_EQ(cat.languages[0].urls,
            (std::vector<VariantUrl>{{"best", "https://h/script/Latin/script/Latin.traineddata"}, {"flat", "https://h/fixed"}}));
  EXPECT_EQ(cat.languages[1].urls, (std::vector<VariantUrl>{{"best", "https://own"}}));  // no location for "flat"
  EXPECT_FALSE(cat.languages[1].url_for("flat"));

  StoreFixture f;
  // Without sources afr gets no URL at all, while kaa_cyrl at 125 keeps the two compiled into its
  // entry.
  f.store.settings.sources.clear();
  auto bare = f.store.catalog();
  EXPECT_TRUE(bare->languages[0].urls.empty());
  EXPECT_EQ(bare->languages[125].urls.size(), 2u);
}

TEST(ModelCatalog, UrlForAVariant) {
  // The lookup takes the first of two equal variants and respects case. It finds nothing for
  // "pack", although the entry lists a URL under that name.
  const CatalogEntry e{"eng", "English", "Latin", {{"best", "b1"}, {"best", "b2"}, {"pack", "p"}, {"empty", ""}}};
  EXPECT_EQ(e.url_for("best"), "b1");
  EXPECT_EQ(e.url_for("empty"), "");
  EXPECT_FALSE(e.url_for("pack"));
  EXPECT_FALSE(e.url_for("custom"));
  EXPECT_FALSE(e.url_for("BEST"));
}

}  // namespace
}  // namespace velmar
