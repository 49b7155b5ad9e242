/*
 * Checks the record of the last update check and of the offers the user dismissed. The tests
 * follow it from its TOML text to the file on disk, where a .bak copy backs up the last readable
 * version and two running instances may save in turn. The rest covers its use: dismissing a
 * report, filtering later reports by what was dismissed, and deciding when the next check is due.
 */
#include <gtest/gtest.h>

#include "core/updates/ledger.hpp"
#include "tests/support/files.hpp"

namespace velmar {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// 64 lower-case hex digits, the length of a SHA-256 written in hex.
const std::string kShaA(64, 'a'), kShaB(64, 'b');

// Leaves the remaining fields at their defaults, so two entries built from the same arguments
// compare equal.
ModelUpdate model(std::string code, std::string variant, UpdateStatus status, std::optional<std::string> sha,
                  std::optional<std::string> etag) {
  ModelUpdate m;
  m.code = std::move(code);
  m.variant = std::move(variant);
  m.status = status;
  m.remote_sha256 = std::move(sha);
  m.remote_etag = std::move(etag);
  return m;
}

TEST(UpdateLedger, FileTextWithEveryField) {
  UpdateLedger l;
  l.last_check = 1765000000;
  l.dismissed_app = "v0.2.0 \"beta\"";
  // Given out of order on purpose: the text lists the keys in byte order, where "best:Eng"
  // precedes "best:eng" because E sorts before e. The keys need quotes, since TOML allows neither
  // ':' nor '/' in a bare key.
  l.dismissed_models = {{"fast:script/Latin", "tag"}, {"best:eng", kShaA}, {"best:Eng", "x"}};
  const std::string text = write_ledger_text(l);
  EXPECT_EQ(text,
            "last_check = 1765000000\n"
            "dismissed_app = \"v0.2.0 \\\"beta\\\"\"\n"
            "\n"
            "[dismissed_models]\n"
            "\"best:Eng\" = \"x\"\n"
            "\"best:eng\" = \"" + kShaA + "\"\n"
            "\"fast:script/Latin\" = \"tag\"\n");
  EXPECT_EQ(read_ledger_text(text), l);
  // Unset fields are left out, so an empty ledger is an empty text. The blank line before the
  // table appears only when something stands above it.
  EXPECT_EQ(write_ledger_text(UpdateLedger{}), "");
  UpdateLedger only_models;
  only_models.dismissed_models = {{"best:eng", "t"}};
  EXPECT_EQ(write_ledger_text(only_models), "[dismissed_models]\n\"best:eng\" = \"t\"\n");
}

TEST(UpdateLedger, ReadingRules) {
  UpdateLedger time_only;
  time_only.last_check = 5;
  UpdateLedger with_models;
  with_models.dismissed_models = {{"best:eng", "t"}};
  // A nullopt means that the whole text is refused, not just the bad entry: the row with
  // last_check = -1 also loses its sound "best:eng". Unknown keys and tables are skipped, and the
  // table may be written inline or with single-quoted keys. A wrong type, a repeated key or
  // invalid UTF-8 refuses the text.
  const std::pair<std::string, std::optional<UpdateLedger>> cases[] = {
      {"", UpdateLedger{}},
      {"last_check = 5\n", time_only},
      {"last_check = 5\nother = [1, 2]\n[other_table]\nx = 1\n", time_only},
      {"[dismissed_models]\n'best:eng' = \"t\"\n", with_models},
      {"dismissed_models = { \"best:eng\" = \"t\" }\n", with_models},
      {"last_check = -1\n[dismissed_models]\n\"best:eng\" = \"t\"\n", std::nullopt},
      {"last_check = 1.5\n", std::nullopt},
      {"last_check = \"5\"\n", std::nullopt},
      {"last_check = 5\nlast_check = 6\n", std::nullopt},
      {"dismissed_app = 2\n", std::nullopt},
      {"dismissed_models = \"x\"\n", std::nullopt},
      {"[dismissed_models]\n\"best:eng\" = 1\n", std::nullopt},
      {"[dismissed_models]\n\"best:eng\" = \"a\"\n\"best:eng\" = \"b\"\n", std::nullopt},
      {"last_check = \n", std::nullopt},
      {"dismissed_app = \"\xFF\"\n", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(read_ledger_text(text), want) << text;
}

TEST(UpdateLedger, LoadAndSave) {
  TempDir dir;
  const fs::path file = dir / "updates.toml";
  EXPECT_EQ(UpdateLedger::load(file), UpdateLedger{});  // missing

  // An empty file is a valid ledger with nothing set, not a damaged one.
  test::write_bytes(file, "");
  EXPECT_EQ(UpdateLedger::load(file), UpdateLedger{});
  ASSERT_TRUE(UpdateLedger{}.save(file));
  EXPECT_EQ(test::read_bytes(file), "");

  test::write_bytes(file, "last_check = -5\n[dismissed_models]\n\"best:eng\" = \"t\"\n");
  EXPECT_EQ(UpdateLedger::load(file), UpdateLedger{});  // unreadable, no copy: empty

  UpdateLedger first;
  first.last_check = 10;
  first.dismissed_models = {{"best:eng", kShaA}};
  ASSERT_TRUE(first.save(file));
  EXPECT_EQ(UpdateLedger::load(file), first);
  EXPECT_EQ(test::read_bytes(file), write_ledger_text(first));
  // The empty text comes from the earlier save, which replaced a readable empty file. The text
  // with last_check = -5 was replaced too but not copied, since a copy is made only of a file that
  // can be read.
  EXPECT_EQ(test::read_bytes(dir / "updates.toml.bak"), "");  // the last good file, not the unreadable one

  UpdateLedger second = first;
  second.last_check = 20;
  ASSERT_TRUE(second.save(file));
  EXPECT_EQ(test::read_bytes(dir / "updates.toml.bak"), write_ledger_text(first));

  // A damaged file falls back to the last good copy, dismissals included ...
  test::write_bytes(file, "last_check = 20\n[dismissed_mod");
  EXPECT_EQ(UpdateLedger::load(file), first);
  // ... and saving over it keeps that copy.
  UpdateLedger third = UpdateLedger::load(file);
  third.dismissed_app = "0.2.0";
  ASSERT_TRUE(third.save(file));
  EXPECT_EQ(UpdateLedger::load(file), third);
  // Had the save copied the damaged file first, the last good version would be lost here.
  EXPECT_EQ(test::read_bytes(dir / "updates.toml.bak"), write_ledger_text(first));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  // Nothing else may stay behind in the folder after the saves.
  EXPECT_EQ(names, (std::vector<std::string>{"updates.toml", "updates.toml.bak"}));

  // A save that cannot be written fails and leaves the ledger file as it was.
  auto in_missing_dir = third.save(dir / "none" / "updates.toml");
  ASSERT_FALSE(in_missing_dir);
  EXPECT_TRUE(in_missing_dir.error().is(CoreError::Kind::Io));
}

// Two instances dismiss offers and check from the same file, saving in turn.
TEST(UpdateLedger, SavingChangesKeepsAnotherInstancesDismissals) {
  TempDir dir;
  const fs::path file = dir / "updates.toml";
  const std::string kShaC(64, 'c');
  UpdateLedger loaded;
  loaded.last_check = 10;
  loaded.dismissed_models = {{"best:eng", kShaA}, {"fast:deu", kShaA}};
  ASSERT_TRUE(loaded.save(file));

  // Both start from the same loaded state, which save_changes later receives as the base. What
  // differs from the base counts as this instance's change and is laid over the file as it stands
  // at that moment.
  UpdateLedger first = loaded, second = loaded;
  first.dismissed_app = "0.2.0";
  first.dismissed_models["fast:rus"] = kShaB;
  first.dismissed_models["fast:deu"] = kShaB;  // both dismissed a newer file: the later save wins
  second.last_check = 20;
  second.dismissed_models["best:eng"] = kShaB;
  second.dismissed_models["best:uzb"] = kShaA;
  second.dismissed_models["fast:deu"] = kShaC;
  auto first_saved = first.save_changes(file, loaded);
  ASSERT_TRUE(first_saved) << first_saved.error();
  // The file still equals the base here, so the merge yields exactly the first instance's own
  // state.
  EXPECT_EQ(*first_saved, first);
  auto second_saved = second.save_changes(file, loaded);
  ASSERT_TRUE(second_saved) << second_saved.error();

  // The second instance left dismissed_app as it was in the base, so the first one's "0.2.0"
  // survives. "best:eng" and "best:uzb" come from the second, "fast:rus" from the first, and
  // "fast:deu" was changed by both and takes the later kShaC.
  UpdateLedger both;
  both.last_check = 20;
  both.dismissed_app = "0.2.0";
  both.dismissed_models = {{"best:eng", kShaB}, {"best:uzb", kShaA}, {"fast:deu", kShaC}, {"fast:rus", kShaB}};
  EXPECT_EQ(*second_saved, both);
  EXPECT_EQ(UpdateLedger::load(file), both);

  // The first instance checks again against its own last save: the second's entries stay.
  UpdateLedger again = *first_saved;
  again.last_check = 30;
  ASSERT_TRUE(again.save_changes(file, *first_saved));
  both.last_check = 30;
  EXPECT_EQ(UpdateLedger::load(file), both);
}

TEST(UpdateLedger, DismissAndFilter) {
  UpdateReport offered;
  offered.app = AppRelease{5, "0.2.0", "https://dl/x"};
  offered.models = {
      model("eng", "best", UpdateStatus::UpdateAvailable, kShaA, "etag-eng"),
      model("deu", "best", UpdateStatus::UpdateAvailable, std::nullopt, "etag-deu"),
      model("fra", "best", UpdateStatus::UpdateAvailable, std::nullopt, std::nullopt),
      model("rus", "fast", UpdateStatus::UpToDate, kShaA, std::nullopt),
      model("uzb", "best", UpdateStatus::Undetermined, std::nullopt, "etag-uzb"),
  };
  offered.reachable = true;
  UpdateLedger l;
  l.last_check = 77;
  l.dismissed_models = {{"best:old", "v"}};
  // For an UpdateAvailable model the SHA-256 is recorded if there is one, or else the ETag:
  // "best:eng" gets kShaA and "best:deu" gets "etag-deu". "best:fra" has neither and is not
  // recorded. Models with another status are skipped, and earlier entries stay.
  l.dismiss(offered);
  EXPECT_EQ(l.last_check, 77u);
  EXPECT_EQ(l.dismissed_app, "0.2.0");
  EXPECT_EQ(l.dismissed_models, (std::map<std::string, std::string>{{"best:deu", "etag-deu"}, {"best:eng", kShaA}, {"best:old", "v"}}));

  // A recorded dismissal also removes an entry that is not offered (UpToDate, Undetermined).
  l.dismissed_models["fast:rus"] = kShaA;
  l.dismissed_models["best:uzb"] = "etag-uzb";

  // The filter picks the value to compare in the same way, hash before ETag, and drops an entry
  // only on an exact match. "same sha" is dropped although its ETag differs. "sha now given" is
  // kept, because kShaA is compared with the recorded "etag-deu".
  struct Case {
    const char* name;
    ModelUpdate entry;
    bool kept;
  } cases[] = {
      {"same sha", model("eng", "best", UpdateStatus::UpdateAvailable, kShaA, "other"), false},
      {"other sha", model("eng", "best", UpdateStatus::UpdateAvailable, kShaB, "etag-eng"), true},
      {"sha in upper case", model("eng", "best", UpdateStatus::UpdateAvailable, std::string(64, 'A'), std::nullopt), true},
      {"etag when no sha", model("deu", "best", UpdateStatus::UpdateAvailable, std::nullopt, "etag-deu"), false},
      {"sha now given", model("deu", "best", UpdateStatus::UpdateAvailable, kShaA, "etag-deu"), true},
      {"other variant", model("eng", "fast", UpdateStatus::UpdateAvailable, kShaA, std::nullopt), true},
      {"no remote values", model("fra", "best", UpdateStatus::UpdateAvailable, std::nullopt, std::nullopt), true},
      {"up to date, recorded", model("rus", "fast", UpdateStatus::UpToDate, kShaA, std::nullopt), false},
      {"undetermined, recorded", model("uzb", "best", UpdateStatus::Undetermined, std::nullopt, "etag-uzb"), false},
      {"undetermined, not recorded", model("kaa", "best", UpdateStatus::Undetermined, std::nullopt, "e"), true},
  };
  for (const auto& c : cases) {
    UpdateReport r;
    r.models = {c.entry};
    EXPECT_EQ(l.filter_report(r).models.size(), c.kept ? 1u : 0u) << c.name;
  }

  // Versions are compared as plain strings, so "v0.2.0" does not match the dismissed "0.2.0".
  const std::pair<std::string, bool> apps[] = {{"0.2.0", false}, {"0.2.1", true}, {"v0.2.0", true}};
  for (const auto& [version, kept] : apps) {
    UpdateReport r;
    r.app = AppRelease{std::nullopt, version, "https://velmar.uz/download"};
    r.reachable = true;
    const UpdateReport f = l.filter_report(r);
    EXPECT_EQ(f.app.has_value(), kept) << version;
    EXPECT_TRUE(f.reachable);
  }
  // Order and untouched entries are kept.
  UpdateReport mixed;
  // Picks rows of the table above by position: other sha, same sha, no remote values. Moving rows
  // there changes what is tested here.
  mixed.models = {cases[1].entry, cases[0].entry, cases[6].entry};
  EXPECT_EQ(l.filter_report(mixed).models, (std::vector<ModelUpdate>{cases[1].entry, cases[6].entry}));
}

// A check is due when none was made, when the last one lies in the future (the clock was set
// back), or once the full interval has passed: 86399 seconds are too few, 86400 are enough. In the
// last row hours * 3600 exceeds 64 bits; wrapped, it would be 2^64 - 3600, less than the 2^64 -
// 1001 seconds elapsed, and the check would wrongly be due.
TEST(UpdateLedger, CheckDue) {
  const std::uint64_t day = 24 * 3600;
  struct Case {
    std::optional<std::uint64_t> last;
    std::uint64_t now, hours;
    bool due;
  } cases[] = {
      {std::nullopt, 100, 24, true},   {1000, 999, 24, true},          {1000, 1000, 24, false},
      {1000, 1000 + day - 1, 24, false}, {1000, 1000 + day, 24, true}, {1000, 1000, 0, true},
      {1000, UINT64_MAX, UINT64_MAX, false},
  };
  for (const auto& c : cases) {
    UpdateLedger l;
    l.last_check = c.last;
    EXPECT_EQ(l.check_due(c.now, c.hours), c.due) << c.now << " " << c.hours;
  }
}

TEST(UpdateReport, HasAnything) {
  UpdateReport r;
  EXPECT_FALSE(r.has_anything());
  r.models = {model("eng", "best", UpdateStatus::UpToDate, kShaA, std::nullopt),
              model("deu", "best", UpdateStatus::Undetermined, std::nullopt, std::nullopt)};
  EXPECT_FALSE(r.has_anything());
  r.models.push_back(model("fra", "best", UpdateStatus::UpdateAvailable, kShaA, std::nullopt));
  EXPECT_TRUE(r.has_anything());
  // Removes the one available update, so the release alone must account for the answer.
  r.models.pop_back();
  r.app = AppRelease{std::nullopt, "0.2.0", "https://velmar.uz/download"};
  EXPECT_TRUE(r.has_anything());
}

}  // namespace
}  // namespace velmar
