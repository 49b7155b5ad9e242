/*
 * Checks how the dark mode flag, the onboarded flag and the recent files list go to and from
 * ui_state.toml, each test in a temporary directory of its own. Loading returns no error: a
 * missing or invalid file gives the default state. Writing returns an error text on failure.
 * Saving changes is a three-way merge of the state an instance holds, the state it loaded and the
 * file as it is now, so two instances can save in turn without undoing each other.
 */
#include "app/ui_state/ui_state.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "tests/support/files.hpp"

namespace velmar {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

TEST(UiState, LoadingFiles) {
  struct Case {
    const char* text;  // nullptr: no file
    UiState expected;
  };
  // The expected values stand in the order recent, dark_mode, onboarded. One value of a wrong
  // type, a cut-off line or a byte that is not UTF-8 discards the whole file, valid keys included.
  // Unknown keys, such as zoom or the differently cased Dark_Mode, are ignored and the rest still
  // counts.
  const Case cases[] = {
      {nullptr, {}},
      {"dark_mode = true\n", {{}, true, false}},
      {"dark_mode = true\nonboarded = true\nzoom = 2\nrecent = ['/a/b.pdf', \"/c.txt\"]\n", {{"/a/b.pdf", "/c.txt"}, true, true}},
      {"dark_mode = \"yes\"\nonboarded = true\nrecent = [\"/a\"]\n", {}},
      {"recent = [\"/a\", 3]\n", {}},
      {"onboarded = true\nDark_Mode = true\n", {{}, false, true}},
      {"dark_mode = tru", {}},
      {"dark_mode = true\nrecent = \"\xff\"\n", {}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    if (c.text) test::write_bytes(dir / "ui_state.toml", c.text);
    EXPECT_EQ(load_ui_state(dir.path()), c.expected) << (c.text ? c.text : "(none)");
  }
}

TEST(UiState, LoadKeepsTwelveDistinctEntriesNewestFirst) {
  TempDir dir;
  std::string text = "recent = [";
  // Indices 1, 4, 7 and so on become /f0, so the list runs /f0, /f0, /f2, /f3, /f0, /f5. The
  // twelfth distinct entry is /f17, reached after 18 entries, six of them repeats.
  for (int i = 0; i < 1002; ++i) text += fmt::format("\"/f{}\", ", i % 3 == 1 ? 0 : i);  // every third a repeat of /f0
  test::write_bytes(dir / "ui_state.toml", text + "]\n");
  const std::vector<fs::path> want{"/f0", "/f2", "/f3", "/f5", "/f6", "/f8", "/f9", "/f11", "/f12", "/f14", "/f15", "/f17"};
  EXPECT_EQ(load_ui_state(dir.path()).recent, want);
  // A bad entry after the twelfth still makes the whole file invalid.
  test::write_bytes(dir / "ui_state.toml", text + "1]\n");
  EXPECT_EQ(load_ui_state(dir.path()), UiState{});
}

TEST(UiState, WriteListsKeysInOrderAndReadsBack) {
  TempDir dir;
  const UiState state{{"/docs/a \"quoted\".pdf", "/docs/Oʻzbek.txt"}, true, false};
  ASSERT_TRUE(write_ui_state(state, dir.path()));
  const std::string text = test::read_bytes(dir / "ui_state.toml");
  const auto dark = text.find("dark_mode");
  const auto onboarded = text.find("onboarded");
  const auto recent = text.find("recent");
  EXPECT_LT(dark, onboarded);
  EXPECT_LT(onboarded, recent);
  EXPECT_EQ(load_ui_state(dir.path()), state);
  ASSERT_TRUE(write_ui_state(UiState{}, dir.path()));
  EXPECT_EQ(load_ui_state(dir.path()), UiState{});
}

TEST(UiState, PathThatIsNotUnicodeLeavesTheFileAlone) {
  TempDir dir;
  ASSERT_TRUE(write_ui_state(UiState{{"/ok"}, true, true}, dir.path()));
  const std::string before = test::read_bytes(dir / "ui_state.toml");
  // The write has to fail before it touches the file, so the earlier state survives byte for byte.
  auto written = write_ui_state(UiState{{fs::path("/bad\xff.pdf")}, false, false}, dir.path());
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "path contains invalid UTF-8 characters");
  EXPECT_EQ(test::read_bytes(dir / "ui_state.toml"), before);
}

TEST(UiState, WriteFailureIsAText) {
  TempDir dir;
  // A regular file stands where the directory should be, so nothing can be created below it,
  // whatever the user's permissions.
  test::write_bytes(dir / "file", "x");
  auto written = write_ui_state(UiState{}, dir / "file");
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().find("file"), std::string::npos);
}

std::vector<fs::path> numbered(int n) {
  std::vector<fs::path> v;
  for (int i = 1; i <= n; ++i) v.push_back("/f" + std::to_string(i));
  return v;
}

TEST(UiState, PushRecent) {
  auto list = numbered(6);
  push_recent(list, "/f5");
  EXPECT_EQ(list.front(), "/f5");
  EXPECT_EQ(list.size(), 6u);
  EXPECT_EQ(std::count(list.begin(), list.end(), fs::path("/f5")), 1);

  list = numbered(12);
  push_recent(list, "/new");
  EXPECT_EQ(list.size(), 12u);
  EXPECT_EQ(list.front(), "/new");
  // The list holds at most twelve, so the new entry pushes out the oldest, /f12.
  EXPECT_EQ(list.back(), "/f11");

  list = numbered(11);
  push_recent(list, "/new");
  EXPECT_EQ(list.size(), 12u);

  // Paths are compared by their components: the doubled slash makes no difference and that entry
  // is replaced, while a difference in case makes another file.
  list = {"/docs//a.pdf", "/Docs/A.pdf"};
  push_recent(list, "/docs/a.pdf");
  EXPECT_EQ(list, (std::vector<fs::path>{"/docs/a.pdf", "/Docs/A.pdf"}));
}

// Two program instances start from one file; each saves its own changes.
TEST(UiState, SavingChangesKeepsAnotherInstancesChanges) {
  TempDir dir;
  const UiState loaded{{"/d/a.pdf", "/d/b.pdf"}, false, false};
  ASSERT_TRUE(write_ui_state(loaded, dir.path()));

  UiState first = loaded;
  first.dark_mode = true;
  push_recent(first.recent, "/d/new.pdf");
  UiState second = loaded;
  second.onboarded = true;
  std::erase(second.recent, fs::path("/d/a.pdf"));
  push_recent(second.recent, "/d/other.pdf");

  ASSERT_EQ(save_ui_state_changes(first, loaded, dir.path()).value(), first);
  // Comparing with `loaded` shows what this instance did: it set onboarded, dropped a.pdf and
  // opened other.pdf. Those changes go onto the file the first save left, so dark_mode and new.pdf
  // stay.
  auto merged = save_ui_state_changes(second, loaded, dir.path());
  ASSERT_TRUE(merged) << merged.error();
  const UiState both{{"/d/other.pdf", "/d/new.pdf", "/d/b.pdf"}, true, true};
  EXPECT_EQ(*merged, both);
  EXPECT_EQ(load_ui_state(dir.path()), both);
}

// Two instances with a full list each open or forget files from the same file: the
// files opened come first, newest (the later save) first; a forgotten file stays out.
TEST(UiState, FullRecentListsOfTwoInstancesMergeNewestFirst) {
  using List = std::vector<fs::path>;
  const auto b = [](int i) { return fs::path(fmt::format("/d/b{}.pdf", i)); };
  const auto list = [&](std::initializer_list<int> old, std::initializer_list<const char*> fresh = {}) {
    List out(fresh.begin(), fresh.end());
    for (int i : old) out.push_back(b(i));
    return out;
  };
  List full;
  for (int i = 0; i < 12; ++i) full.push_back(b(i));
  using Change = std::function<void(List&)>;
  // The path is captured by value because the returned function outlives the temporary passed in.
  const auto open = [](const fs::path& p) -> Change { return [p](List& l) { push_recent(l, p); }; };
  const auto forget = [](const fs::path& p) -> Change { return [p](List& l) { std::erase(l, p); }; };
  struct Case {
    Change first, second;
    List want;
  };
  // An entry pushed off a full list does not count as forgotten. In the second case opening /y.pdf
  // drops b11 from the second list, but the first instance had just opened b11, so it stays, right
  // after /y.pdf, and b10 falls off at the limit of twelve. In the third case forgetting b3 leaves
  // room, so b11 stays at the end.
  const Case cases[] = {
      {open("/x.pdf"), open("/y.pdf"), list({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {"/y.pdf", "/x.pdf"})},
      {open(b(11)), open("/y.pdf"), list({11, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {"/y.pdf"})},
      {forget(b(3)), open("/y.pdf"), list({0, 1, 2, 4, 5, 6, 7, 8, 9, 10, 11}, {"/y.pdf"})},
      {open(b(5)), forget(b(0)), list({5, 1, 2, 3, 4, 6, 7, 8, 9, 10, 11})},
      {open(b(2)), open(b(7)), list({7, 2, 0, 1, 3, 4, 5, 6, 8, 9, 10, 11})},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    TempDir dir;
    const UiState loaded{full, false, true};
    ASSERT_TRUE(write_ui_state(loaded, dir.path()));
    UiState first = loaded, second = loaded;
    cases[i].first(first.recent);
    cases[i].second(second.recent);
    ASSERT_TRUE(save_ui_state_changes(first, loaded, dir.path()));
    auto merged = save_ui_state_changes(second, loaded, dir.path());
    ASSERT_TRUE(merged) << merged.error();
    EXPECT_EQ(merged->recent, cases[i].want) << "case " << i;
    EXPECT_EQ(load_ui_state(dir.path()).recent, cases[i].want) << "case " << i;
  }
}

}  // namespace
}  // namespace velmar
