/*
 * Checks how installed models are named, found, listed and matched to the catalogue, using folder
 * trees made for each test. A test puts files below the fixture's root first and then asks the
 * store, so the answers come from what is on disk. ModelRoot prepares one mixed tree for the
 * listing and lookup tests, where a wrong entry shows up as an extra or missing result. The other
 * tests cover download addresses, shared locks, language rows and the small file helpers used
 * around staging.
 */
#include "core/models/store.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "core/models/staging.hpp"
#include "tests/core/models/model_fixtures.hpp"

namespace velmar {
namespace {

namespace fs = std::filesystem;
using test::StoreFixture;

TEST(ModelNames, KeysPathsAndSegmentErrors) {
  EXPECT_EQ(model_key("eng", "best"), "best:eng");
  EXPECT_EQ(model_key("script/Latin", "fast"), "fast:script/Latin");

  StoreFixture f;
  // The folder comes first and the model name second, the reverse of model_key, which takes the
  // name first. Both are plain strings, so a swap would still compile.
  auto ok = f.store.model_path("best", "script/Latin");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(*ok, f.root() / "best" / "script" / "Latin.traineddata");
  EXPECT_EQ(*f.store.model_path("pack", "uzb_cyrl-2"), f.root() / "pack/uzb_cyrl-2.traineddata");

  const struct {
    const char* folder;
    const char* name;
    // The error quotes the offending segment and not the whole name. A model name is split at
    // slashes, but a folder must be one segment, so "a/b" as a folder is reported whole.
    const char* segment;
  } bad[] = {{"best", "eng.old", "eng.old"}, {"best", "a b", "a b"}, {"best", "", ""},     {"best", "a//b", ""},
             {"best", "eng/", ""},           {"best", "Ü", "Ü"},     {"a/b", "eng", "a/b"}, {"best", "..", ".."},
             {"best", "a\\b", "a\\b"},       {".", "eng", "."}};
  for (const auto& c : bad) {
    auto p = f.store.model_path(c.folder, c.name);
    ASSERT_FALSE(p) << c.folder << " " << c.name;
    EXPECT_EQ(p.error().kind(), CoreError::Kind::Config);
    EXPECT_EQ(p.error().text(), fmt::format("invalid model name segment '{}'", c.segment)) << c.name;
  }
  EXPECT_EQ(join_model_name("/base", "a/b/c")->native(), "/base/a/b/c.traineddata");
}

// A root with models in every kind of place; listing and lookups see exactly what they should.
class ModelRoot : public ::testing::Test {
 protected:
  // Each file's content is its own relative path, so no file is empty. The near misses are a file
  // directly in the root, one in "active", an upper-case extension, a ".part" file and a name with
  // nothing before the extension.
  void SetUp() override {
    for (const char* rel : {"pack/eng.traineddata", "fast/eng.traineddata", "mine/deu.traineddata", "active/fra.traineddata",
                            "ita.traineddata", "best/tessdata_best/eng.traineddata", "best/script/Latin.traineddata",
                            "best/eng.TRAINEDDATA", "best/eng.traineddata.part", "custom/ENG.traineddata", "best/.traineddata",
                            "best/notes.txt"})
      f.put(rel, rel);
    // The link has a model's name but leads to nothing, so neither the listing nor a lookup may
    // report it.
    fs::create_symlink(f.root() / "best/missing.traineddata", f.root() / "best/dangling.traineddata");
    // A link cycle below a source folder must not make the walk endless.
    fs::create_directory_symlink("..", f.root() / "best/script/up");
  }
  StoreFixture f;
};

TEST_F(ModelRoot, ListsEveryModelSortedBySourceThenCode) {
  auto models = f.store.list_installed();
  ASSERT_TRUE(models) << models.error();
  // The pairs are kept in the order returned, so the comparison below checks the sorting as well
  // as the content.
  std::vector<std::pair<std::string, std::string>> seen;
  for (const InstalledModel& m : *models) {
    seen.emplace_back(m.source, m.code);
    EXPECT_EQ(m.custom, m.source == "custom");
    EXPECT_EQ(m.size, fs::file_size(m.path));
  }
  // Twelve files go in and six models come out. Subfolders below a source become part of the code,
  // as in "script/Latin", while the source is just the top folder.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"best", "script/Latin"}, {"best", "tessdata_best/eng"}, {"custom", "ENG"},
      {"fast", "eng"},          {"mine", "deu"},               {"pack", "eng"}};
  EXPECT_EQ(seen, expected);
}

TEST_F(ModelRoot, FindsByPrecedence) {
  const struct {
    const char* code;
    const char* variant;
    // find_installed may fall back to another source, while installed_exact looks only in the
    // folder asked for. For "script/Latin" with "fast", the first finds it in "best" and the
    // second finds nothing.
    std::optional<std::string> found;  // source folder of the hit
    std::optional<std::string> exact;
  } cases[] = {
      {"eng", "best", "pack", std::nullopt},  // pack before fast for best
      {"eng", "fast", "fast", "fast"},
      {"deu", "best", "mine", std::nullopt},  // a hand-made folder counts as a source
      {"deu", "mine", "mine", "mine"},
      {"fra", "best", std::nullopt, std::nullopt},  // only in "active"
      {"fra", "active", std::nullopt, std::nullopt},
      {"ita", "best", std::nullopt, std::nullopt},  // directly in the root
      {"script/Latin", "fast", "best", std::nullopt},
      {"ENG", "best", "custom", std::nullopt},
      {"tessdata_best/eng", "best", "best", "best"},  // eng itself does not see best/tessdata_best (pack wins above)
      {"eng.old", "best", std::nullopt, std::nullopt},
      {"dangling", "best", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto hit = f.store.find_installed(c.code, c.variant);
    EXPECT_EQ(hit ? std::optional(hit->source) : std::nullopt, c.found) << c.code << " " << c.variant;
    if (hit) {
      EXPECT_EQ(hit->code, c.code);
      // The hit's path must equal what model_path builds from the source and code, so the two ways
      // of reaching a file cannot drift apart.
      EXPECT_EQ(hit->path, *f.store.model_path(hit->source, c.code));
      EXPECT_EQ(hit->custom, hit->source == "custom");
    }
    auto exact = f.store.installed_exact(c.code, c.variant);
    EXPECT_EQ(exact ? std::optional(exact->source) : std::nullopt, c.exact) << c.code << " " << c.variant;
  }
}

TEST_F(ModelRoot, SourceFoldersAreTheFoldersButActive) {
  // A link to a folder counts as a source of its own, under the link's name.
  fs::create_directory_symlink(f.root() / "mine", f.root() / "linked");
  auto dirs = list_source_dirs(f.root());
  ASSERT_TRUE(dirs);
  std::vector<std::string> names;
  for (const SourceDir& d : *dirs) names.push_back(d.name);
  // Sorted here so that the test does not depend on the order in which the folders are returned.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"best", "custom", "fast", "linked", "mine", "pack"}));
}

TEST(ModelStore, MissingRootListsNothingAndFindsNothing) {
  StoreFixture f;
  // Nothing was put below the root, and that must give an empty list and not an error.
  auto models = f.store.list_installed();
  ASSERT_TRUE(models);
  EXPECT_TRUE(models->empty());
  EXPECT_FALSE(f.store.find_installed("eng", "best"));
}

TEST(ModelStore, DownloadSources) {
  StoreFixture f;
  auto eng = f.store.download_source("eng", "best");
  ASSERT_TRUE(eng) << eng.error();
  EXPECT_EQ(eng->entry.name, "English");
  EXPECT_EQ(eng->url, "https://github.com/tesseract-ocr/tessdata_best/raw/main/eng.traineddata");
  EXPECT_EQ(f.store.download_source("script/Arabic", "fast")->url,
            "https://github.com/tesseract-ocr/tessdata_fast/raw/main/script/Arabic.traineddata");

  // These variants exist only on disk, so even a code the catalogue knows has no address for them,
  // which is a configuration error. An unknown code with a downloadable variant, as below, instead
  // fails as ModelNotInstalled and carries the code as its text.
  for (const char* local : {"custom", "pack", "active"}) {
    auto e = f.store.download_source("eng", local);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().message(), fmt::format("configuration error: no {} source for model eng", local));
  }
  auto zzz = f.store.download_source("zzz", "best");
  ASSERT_FALSE(zzz);
  EXPECT_EQ(zzz.error().kind(), CoreError::Kind::ModelNotInstalled);
  EXPECT_EQ(zzz.error().text(), "zzz");
}

TEST(ModelStore, ForAppSharesTheApplicationLocks) {
  StoreFixture f;
  JobEnv env{f.paths, f.settings, ModelLocks()};
  const ModelStore a = ModelStore::for_app(env);
  const ModelStore b = ModelStore::for_app(env);
  // Stores made from one environment must use one lock table, since locks held in separate tables
  // would not keep two jobs off the same model. The fixture's own store has another table and
  // serves as the counterexample.
  EXPECT_TRUE(a.locks.shares_table_with(b.locks));
  EXPECT_TRUE(a.locks.shares_table_with(env.model_locks));
  EXPECT_FALSE(a.locks.shares_table_with(f.store.locks));
  EXPECT_EQ(a.root, f.paths.data_dir / "tessdata");
  EXPECT_EQ(a.resources_pdfium_dir, f.paths.resources_dir / "pdfium");
  EXPECT_EQ(a.settings, f.settings.models);
}

TEST(OcrLanguageRows, InstalledAndAskedCodes) {
  using Rows = std::vector<OcrLanguageRow>;
  // Rows join the installed codes with the asked ones. An asked code that is neither in the
  // catalogue nor installed, like "zzz", is dropped; "osd" appears only when asked for; "rus" in
  // two folders gives one row. With a broken catalogue, installed codes stand in for their names
  // and the asked "rus" gets no row.
  const struct {
    std::vector<const char*> installed;
    std::vector<std::string> asked;
    bool broken_catalog;
    Rows rows;
  } cases[] = {
      {{}, {"uzb", "zzz"}, false, {{"uzb", "Uzbek", false}}},
      {{"best/osd", "best/eng"}, {}, false, {{"eng", "English", true}}},
      {{"best/eng"}, {"osd"}, false, {{"eng", "English", true}, {"osd", "Orientation and script detection", false}}},
      {{"best/rus", "pack/script/Latin", "fast/rus"}, {"eng", "rus"}, false,
       {{"eng", "English", false}, {"rus", "Russian", true}, {"script/Latin", "Latin script", true}}},
      {{"best/eng", "mine/xyz"}, {"rus"}, true, {{"eng", "eng", true}, {"xyz", "xyz", true}}},
  };
  for (const auto& c : cases) {
    StoreFixture f;
    for (const char* m : c.installed) f.put(std::string(m) + ".traineddata");
    if (c.broken_catalog) {
      f.settings.models.catalog_url = "";
      // The catalogue file in the root is not valid TOML. The call must still succeed, so a
      // damaged catalogue does not hide installed models.
      test::put_file(f.root() / "catalog.toml", "not toml [");
    }
    // The environment is built after the settings are changed, so that it carries the change.
    auto rows = ocr_language_rows(JobEnv{f.paths, f.settings, ModelLocks()}, c.asked);
    ASSERT_TRUE(rows) << rows.error();
    EXPECT_EQ(*rows, c.rows) << (c.installed.empty() ? "(none)" : c.installed.front());
  }
}

TEST(ModelStore, CatalogueModelsForTheUpdateCheck) {
  StoreFixture f;
  auto cat = f.store.catalog();
  ASSERT_TRUE(cat);
  const struct {
    const char* code;
    const char* source;
    bool expected;
  } cases[] = {{"eng", "best", true},   {"eng", "fast", true},      {"eng", "pack", false}, {"eng", "custom", false},
               {"eng", "active", false}, {"eng", "mine", false},    {"zzz", "best", false}, {"kaa_Latn", "fast", true},
               {"script/Latin", "best", true}};
  // Only the code and source are filled in, with no path and a size of 0, so the answer cannot
  // depend on a file. A known code counts when its source is "best" or "fast", but not in "pack",
  // "custom", "active" or a hand-made folder.
  for (const auto& c : cases)
    EXPECT_EQ(is_catalogue_model(*cat, InstalledModel{c.code, c.source, {}, 0, false}), c.expected) << c.code << " " << c.source;
}

TEST(StagingFiles, SidecarNameAndQuietRemoval) {
  // The suffix is added after the full file name and does not replace ".traineddata".
  EXPECT_EQ(sidecar_path("best/eng.traineddata").native(), "best/eng.traineddata.meta.json");

  test::TempDir tmp;
  test::write_bytes(tmp / "old", "old");
  // Removing a file that does not exist must pass without any error.
  remove_file_quiet(tmp / "gone");
  fs::create_directory(tmp / "folder");
  remove_file_quiet(tmp / "folder");  // only files are removed
  EXPECT_TRUE(fs::is_directory(tmp / "folder"));
  remove_file_quiet(tmp / "old");
  EXPECT_FALSE(fs::exists(tmp / "old"));
}

TEST(ModelStore, ParentFolders) {
  test::TempDir tmp;
  ASSERT_TRUE(ensure_parent_dir(tmp / "a/b/c.traineddata"));
  EXPECT_TRUE(fs::is_directory(tmp / "a/b"));
  // A bare file name has no parent folder to make, and this counts as success.
  EXPECT_TRUE(ensure_parent_dir("file-without-parent"));
  test::write_bytes(tmp / "plain", "x");
  auto blocked = ensure_parent_dir(tmp / "plain/sub/x");
  ASSERT_FALSE(blocked);
  // A plain file stands where a folder is needed. The error names the folder that could not be
  // made, "plain/sub", and not the file the caller wanted to place in it.
  EXPECT_EQ(blocked.error().path(), tmp / "plain/sub");
}

}  // namespace
}  // namespace velmar
