/*
 * Plays the owner of the language list and the language combo one headless frame at a time, with
 * the list's load swapped for a lambda that each test controls. In every fixture frame the list is
 * first asked to load and then polled, so a test sees loading, success or failure through the
 * returned pointer and the widgets drawn. The load runs off the test thread, which is why run
 * counters and release flags are atomics. The search and label helpers are checked on plain option
 * vectors without a window.
 */
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>

#include "app/widgets/language_combo.hpp"
#include "tests/support/gui/harness.hpp"
#include "tests/support/wait.hpp"

namespace velmar {
namespace {

using namespace std::chrono_literals;

struct ListFixture : test::AppFixture {
  ListFixture() { app->i18n = I18n("en"); }
  // One frame of an owner that checks every frame; waits a little for the job first.
  const std::vector<Language>* owner_frame() {
    const std::vector<Language>* result = nullptr;
    gui.frame([&] {
      ImGui::Begin("owner");
      // Loading is requested before polling, so a job started in this frame is polled in it too
      // and the very first frame can show the loading row.
      list.ensure_loading(app->job_runtime, app->context.job_env(), app->frame);
      result = list.poll(app->i18n, app->frame);
      ImGui::End();
    });
    return result;
  }
  // Frames until the work has run `loads` times and its last job is done, however fast
  // the job starts and finishes within one frame.
  const std::vector<Language>* until_settled(const std::atomic<int>& runs, int loads) {
    const std::vector<Language>* result = nullptr;
    EXPECT_TRUE(test::wait_until([&] {
      result = owner_frame();
      // Neither half is enough alone: the counter rises as soon as the work starts, before its
      // result is taken over, and the job is also empty between a failure and its retry.
      return runs >= loads && !list.job;
    }));
    return result;
  }
  LanguageList list;
};

TEST(LanguageListTest, LoadsOnceAndShowsTheLoadingRow) {
  ListFixture f;
  std::atomic<int> loads = 0;
  std::atomic<bool> release = false;
  f.list.work = [&](JobEnv, JobContext) -> Result<std::vector<Language>> {
    ++loads;
    // Blocks the job until the test sets the flag, so the frames drawn before that find the load
    // unfinished.
    test::wait_until([&] { return bool(release); }, test::kSlowWaitLimit);
    return std::vector<Language>{{"uzn_Latn", "Uzbek"}, {"kaa", "Karakalpak"}};
  };
  EXPECT_EQ(f.owner_frame(), nullptr);
  EXPECT_NE(f.gui.find("job.loading"), nullptr);
  EXPECT_EQ(f.owner_frame(), nullptr);
  release = true;
  const std::vector<Language>* loaded = f.until_settled(loads, 1);
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->size(), 2u);
  EXPECT_EQ(f.gui.find("job.loading"), nullptr);
  // Further frames keep asking for a load; the count staying at 1 shows that a loaded list is not
  // fetched again.
  for (int i = 0; i < 3; ++i) ASSERT_NE(f.owner_frame(), nullptr);
  EXPECT_EQ(loads, 1);
}

TEST(LanguageListTest, FailuresStayVisibleAndRetryEveryFiveSeconds) {
  ListFixture f;
  std::atomic<int> loads = 0;
  f.list.work = [&](JobEnv, JobContext) -> Result<std::vector<Language>> {
    ++loads;
    return std::unexpected(CoreError::network("could not connect"));
  };
  EXPECT_EQ(f.until_settled(loads, 1), nullptr);
  EXPECT_EQ(loads, 1);
  // The rounds draw at 0, 1, 2 and 3 added seconds and leave the clock at 4 without a frame there.
  // The advance after the loop makes it 5, where the next frame may retry.
  for (int second = 0; second < 4; ++second) {
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(f.owner_frame(), nullptr);
      ASSERT_NE(f.gui.find("languages.error"), nullptr) << second;  // drawn in every frame
    }
    f.gui.clock.advance(1s);
  }
  EXPECT_EQ(loads, 1);
  // The error row is drawn without a job, so the failure must outlive the job that produced it.
  EXPECT_FALSE(f.list.job.has_value());
  f.gui.clock.advance(1s);
  f.until_settled(loads, 2);
  EXPECT_EQ(loads, 2);
  EXPECT_NE(f.gui.find("languages.error"), nullptr);
}

TEST(LanguageOptions, SearchAndLabels) {
  const std::vector<Language> languages = {{"eng_Latn", "English"}, {"rus_Cyrl", "Русский"}, {"x1", "Same"}, {"x2", "Same"}};
  const auto options = language_options_with_auto(languages, "Detect language");
  // The automatic entry goes in front, so the four languages move to indexes 1 to 4, which the
  // cases below use.
  ASSERT_EQ(options.size(), 5u);
  EXPECT_EQ(options[0].code, "auto");
  struct Case {
    std::string_view query;
    std::size_t option;
    bool match;
  };
  // The query is trimmed and compared without case, in Cyrillic too, against both name and code:
  // "cyrl" finds rus_Cyrl. A blank query matches, even one made of a tab and a no-break space.
  for (const Case& c : std::vector<Case>{{"  ENG  ", 1, true},
                                         {"english", 1, true},
                                         {"ГЛИЙ", 1, false},
                                         {"РУС", 2, true},
                                         {"cyrl", 2, true},
                                         {"", 3, true},
                                         {" \t\u00A0", 4, true},
                                         {"zz", 3, false}})
    EXPECT_EQ(matches_search(options[c.option], c.query), c.match) << c.query;
  EXPECT_EQ(combo_label(options, "auto"), "Detect language");
  EXPECT_EQ(combo_label(options, "eng_Latn"), "English");
  // A code missing from the options is its own label.
  EXPECT_EQ(combo_label(options, "uzn_Latn"), "uzn_Latn");
}

TEST(LanguageComboTest, PicksByCodeAndFilters) {
  test::GuiHarness gui;
  const I18n en("en");
  // Two options share a name, so only the code can tell which one was picked.
  const std::vector<LanguageOption> options = {{"x1", "Same"}, {"x2", "Same"}, {"eng_Latn", "English"}};
  std::string selected = "x1";
  std::string filter;
  auto body = [&] {
    ImGui::Begin("w");
    language_combo(en, "translate-target", options, selected, filter);
    ImGui::End();
  };
  gui.frame(body);
  ASSERT_TRUE(gui.click("combo.translate-target", body));
  gui.frame(body);
  ASSERT_NE(gui.find("combo.translate-target.x2"), nullptr);
  EXPECT_TRUE(gui.find("combo.translate-target.x1")->selected);
  ASSERT_TRUE(gui.click("combo.translate-target.x2", body));
  EXPECT_EQ(selected, "x2");
  filter = "eng";
  gui.frame(body);
  gui.frame(body);
  ASSERT_TRUE(gui.click("combo.translate-target", body));
  gui.frame(body);
  // Neither the code nor the name of x1 contains "eng", so the filter drops it.
  EXPECT_EQ(gui.find("combo.translate-target.x1"), nullptr);
  EXPECT_NE(gui.find("combo.translate-target.eng_Latn"), nullptr);
  EXPECT_EQ(filter, "eng");  // the picker never clears it
}

}  // namespace
}  // namespace velmar
