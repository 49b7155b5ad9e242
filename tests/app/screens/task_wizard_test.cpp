/*
 * Tests the behaviour shared by wizard screens: taking files, showing options, running a job and
 * offering its result. TestWizard stands in for a concrete screen and records what the base class
 * hands to its hooks. Its jobs block on a gate, so a test can look at the running state for as
 * long as it likes, then release the gate and call finish_job() to reach the result. The paths are
 * made up, since the fake job never opens them.
 */
#include "app/screens/task_wizard.hpp"

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>

#include "app/app/app.hpp"
#include "app/widgets/kit.hpp"
#include "tests/support/gate.hpp"
#include "tests/support/gui/harness.hpp"

namespace velmar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::Gate;

// A wizard screen whose hooks are test knobs; its one option is a checkbox.
struct TestWizard : WizardScreen {
  ScreenId screen_id() const override { return ScreenId::translate; }
  std::vector<FileKind> accepted_kinds() const override { return kinds_; }
  bool many_files() const override { return many; }
  // The returned value tells the wizard whether the job may start while the options are on show.
  // The checkbox is recorded under a key so that tests can find it and see whether it is enabled.
  bool options_content(AppContext&) override {
    ImGui::Checkbox("option", &option);
    record_last_item("test.option");
    return ready;
  }
  // Notes the files and spawns a job that waits for its own gate, so gates.back() belongs to the
  // latest start. The gate is shared with the job, which keeps it alive even if the screen goes
  // first.
  OutputJob start(AppContext& app, const std::vector<fs::path>& given) override {
    started.push_back(given);
    auto gate = std::make_shared<Gate>();
    gates.push_back(gate);
    // Copied and reset before the spawn, so the failure hits one job only and a retry succeeds.
    const bool failing = fail_next;
    fail_next = false;
    return spawn_job(app.job_runtime, gate, [failing](std::shared_ptr<Gate> g, const JobContext&) -> Result<std::vector<fs::path>> {
      g->wait();
      if (failing) return fail(CoreError::config("broken"));
      return std::vector<fs::path>{"/out/result.pdf"};
    });
  }
  // Copies the recent list as it stands during the call, which lets a test check that the list was
  // updated before the hook ran.
  void new_files(const std::vector<fs::path>& given, AppContext& app) override {
    hooked.push_back(given);
    recent_at_hook = app.ui_state.recent;
  }
  std::string_view start_label() const override { return label; }
  OptionsForm options_form() const override { return form; }
  bool ready_without_options(AppContext&) override { return quick_ready; }

  // A test may end, or drop a job, with its gate still closed. Opening them all here keeps a job
  // from waiting forever.
  ~TestWizard() override {
    for (auto& g : gates) g->release();
  }

  std::vector<FileKind> kinds_ = {FileKind::pdf, FileKind::text};
  bool many = false;
  bool ready = true;
  bool option = false;
  bool fail_next = false;
  bool quick_ready = false;
  std::string_view label = "translate.start";
  OptionsForm form = OptionsForm::numbered;
  std::vector<std::vector<fs::path>> started;
  std::vector<std::vector<fs::path>> hooked;
  std::vector<fs::path> recent_at_hook;
  std::vector<std::shared_ptr<Gate>> gates;
};

// Puts the test screen in the translate slot and makes it current. The app owns the screen; the
// raw pointer is valid as long as the app keeps it in that slot.
struct WizardFixture : test::AppFixture {
  WizardFixture() {
    auto owned = std::make_unique<TestWizard>();
    screen = owned.get();
    app->screens[ScreenId::translate] = std::move(owned);
    app->nav.current = ScreenId::translate;
  }
  // Frames until the held job has finished.
  void finish_job() {
    // Release the gate first, or the job cannot finish and the wait fails. A dropped job never
    // satisfies the condition either. The extra frame afterwards draws the finished state.
    ASSERT_TRUE(frames_until([this] { return screen->job && screen->job->finished; }));
    frame();
  }
  bool shown(std::string_view key) const { return gui.find(key) != nullptr; }
  bool enabled(std::string_view key) const { return gui.find(key) != nullptr && gui.find(key)->enabled; }

  TestWizard* screen = nullptr;
};

TEST(TaskWizard, AcceptFilesKeepsTheAcceptedKindsAbsoluteAndRegistersThem) {
  struct Case {
    bool many;
    std::vector<fs::path> offered;
    std::vector<fs::path> kept;
  };
  const fs::path cwd = fs::current_path();
  // A single-file screen keeps the first accepted file, a many-file screen keeps them in the order
  // offered. "notes.TXT" shows that the extension's case does not matter, and relative paths are
  // resolved against the current directory.
  const std::vector<Case> cases = {
      {false, {"/d/a.pdf", "/d/b.pdf", "/d/c.pdf"}, {"/d/a.pdf"}},
      {true, {"/d/a.pdf", "/d/b.pdf", "/d/c.pdf"}, {"/d/a.pdf", "/d/b.pdf", "/d/c.pdf"}},
      {false, {"/d/x.png", "/d/notes.TXT"}, {"/d/notes.TXT"}},
      {true, {"rel/a.pdf", "/d/x.png", "b.txt"}, {cwd / "rel/a.pdf", cwd / "b.txt"}},
  };
  for (const Case& c : cases) {
    WizardFixture f;
    f.screen->many = c.many;
    f.screen->accept_files(c.offered, f.app->context);
    EXPECT_EQ(f.screen->files, c.kept);
    EXPECT_TRUE(f.screen->files_registered);
    ASSERT_EQ(f.screen->hooked.size(), 1u);
    EXPECT_EQ(f.screen->hooked[0], c.kept);
    // The last file ends first on the recent list; the hook runs after the list is saved.
    const std::vector<fs::path> recent(c.kept.rbegin(), c.kept.rend());
    // Files are added one by one at the front, so a, b, c gives c, b, a. The same order must be in
    // memory at the hook and in the saved state.
    EXPECT_EQ(f.screen->recent_at_hook, recent);
    EXPECT_EQ(load_ui_state(f.app->paths.config_dir).recent, recent);
  }
}

// An offer without one usable file is ignored as a whole: the earlier choice stays, the hook is
// not called again and no toast appears.
TEST(TaskWizard, OfferedFilesOfNoAcceptedKindChangeNothing) {
  WizardFixture f;
  f.screen->accept_files({"/d/a.pdf"}, f.app->context);
  f.screen->accept_files({"/d/photo.png", "/d/archive.zip"}, f.app->context);
  EXPECT_EQ(f.screen->files, std::vector<fs::path>{"/d/a.pdf"});
  EXPECT_EQ(f.screen->hooked.size(), 1u);
  EXPECT_TRUE(f.app->notices.toasts.empty());
}

TEST(TaskWizard, RunningJobLocksOptionsRefusesFilesThenOffersStartOver) {
  WizardFixture f;
  f.screen->accept_files({"/d/a.pdf"}, f.app->context);
  f.frame();
  EXPECT_TRUE(f.enabled("translate.start"));
  EXPECT_TRUE(f.enabled("test.option"));
  EXPECT_FALSE(f.shown("job.cancel"));  // no result step before the first start
  ASSERT_TRUE(f.click("translate.start"));
  ASSERT_EQ(f.screen->started.size(), 1u);
  EXPECT_EQ(f.screen->started[0], std::vector<fs::path>{"/d/a.pdf"});
  f.frame();
  EXPECT_TRUE(f.screen->busy());
  EXPECT_FALSE(f.enabled("test.option"));
  EXPECT_FALSE(f.enabled("translate.start"));
  EXPECT_TRUE(f.shown("job.cancel"));
  EXPECT_FALSE(f.shown("wizard.start_over"));

  // Set directly because the checkbox is disabled while the job runs. The value is checked again
  // after the start over.
  f.screen->option = true;
  f.screen->accept_files({"/d/other.pdf"}, f.app->context);
  // While busy, even a file of an accepted kind is refused, with an info toast, and the running
  // job goes on.
  EXPECT_EQ(f.screen->files, std::vector<fs::path>{"/d/a.pdf"});
  ASSERT_EQ(f.app->notices.toasts.size(), 1u);
  EXPECT_EQ(f.app->notices.toasts[0].message, f.app->context.tr("job.busy"));
  EXPECT_EQ(f.app->notices.toasts[0].kind, ToastKind::info);
  EXPECT_TRUE(f.screen->busy());

  f.screen->gates.back()->release();
  f.finish_job();
  EXPECT_TRUE(f.shown("job.done"));
  // The output row's buttons end inside the panel's margin, inside the page's column.
  const DrawnWidget* column = f.gui.find("page.column");
  const DrawnWidget* reveal = f.gui.find("job.show_in_folder");
  ASSERT_TRUE(column && reveal);
  EXPECT_NEAR(reveal->max.x, column->max.x - 18.0f, 1.0f);
  EXPECT_NEAR(f.gui.find("files.remove.0")->max.x, column->max.x - 18.0f, 1.0f);
  EXPECT_TRUE(f.enabled("test.option"));
  EXPECT_TRUE(f.enabled("translate.start"));  // the label stays the start label
  ASSERT_TRUE(f.click("wizard.start_over"));
  EXPECT_FALSE(f.screen->job);
  EXPECT_TRUE(f.screen->files.empty());
  EXPECT_FALSE(f.screen->files_registered);
  EXPECT_TRUE(f.screen->option);  // options survive a start over
  f.frame();
  EXPECT_FALSE(f.shown("translate.start"));
  EXPECT_TRUE(f.shown("files.choose_one"));
}

TEST(TaskWizard, RetryOfAFailureStartsAgainWithTheSameFiles) {
  WizardFixture f;
  f.screen->accept_files({"/d/a.pdf"}, f.app->context);
  f.screen->fail_next = true;
  f.frame();
  ASSERT_TRUE(f.click("translate.start"));
  f.screen->gates.back()->release();
  f.finish_job();
  EXPECT_TRUE(f.shown("job.error"));
  ASSERT_TRUE(f.click("common.retry"));
  ASSERT_EQ(f.screen->started.size(), 2u);
  EXPECT_EQ(f.screen->started[1], std::vector<fs::path>{"/d/a.pdf"});
  EXPECT_TRUE(f.screen->busy());
  EXPECT_TRUE(f.screen->scroll_to_result);
  // The retry made a second gate; releasing the first one again would leave this job waiting.
  f.screen->gates.back()->release();
  f.finish_job();
  EXPECT_TRUE(f.shown("job.done"));
  EXPECT_FALSE(f.screen->scroll_to_result);  // following stops once the job finished
}

TEST(TaskWizard, FileListChangesDropTheJobOnlyWhenTheListDiffers) {
  WizardFixture f;
  f.screen->accept_files({"/d/a.pdf"}, f.app->context);
  f.screen->start_job(f.app->context);
  f.screen->gates.back()->release();
  f.finish_job();

  // The same file chosen again: nothing changed, the result stays.
  f.screen->settle_files({"/d/a.pdf"});
  EXPECT_TRUE(f.screen->job);
  EXPECT_TRUE(f.screen->files_registered);

  // A single-file screen cuts a longer list, which then differs from the one before.
  f.screen->files = {"/d/b.pdf", "/d/c.pdf"};
  // The current b, c is cut to b and then compared with the earlier a. They differ, so the result
  // is dropped and the files await registration by the next frame.
  f.screen->settle_files({"/d/a.pdf"});
  EXPECT_EQ(f.screen->files, std::vector<fs::path>{"/d/b.pdf"});
  EXPECT_FALSE(f.screen->job);
  EXPECT_FALSE(f.screen->files_registered);
  f.frame();  // registered anew by the page
  EXPECT_EQ(f.screen->hooked.back(), std::vector<fs::path>{"/d/b.pdf"});

  // Removing the only file while a job runs drops the job: steps 2 and 3 disappear.
  f.screen->start_job(f.app->context);
  f.frame();
  ASSERT_TRUE(f.shown("job.cancel"));
  // The gate is still closed here: the screen lets go of the job without waiting for it to end.
  ASSERT_TRUE(f.click("files.remove.0"));
  EXPECT_TRUE(f.screen->files.empty());
  EXPECT_FALSE(f.screen->job);
  f.frame();
  EXPECT_FALSE(f.shown("translate.start"));
  EXPECT_FALSE(f.shown("job.cancel"));
}

TEST(TaskWizard, KindsChosenLaterFilterTheListAndDropTheJob) {
  WizardFixture f;
  f.screen->many = true;
  f.screen->accept_files({"/d/a.pdf", "/d/b.txt"}, f.app->context);
  f.screen->start_job(f.app->context);
  // Changed behind the wizard's back; the next frame filters the list again. Losing a.pdf changes
  // the list, so the job made from both files is dropped.
  f.screen->kinds_ = {FileKind::text};
  f.frame();
  EXPECT_EQ(f.screen->files, std::vector<fs::path>{"/d/b.txt"});
  EXPECT_FALSE(f.screen->job);
}

TEST(TaskWizard, CollapsibleOptionsFollowTheQuickRuleAndStartByThemselves) {
  WizardFixture f;
  f.screen->form = OptionsForm::collapsible;
  // Kept false throughout, while quick_ready changes. The start button therefore shows which of
  // the two rules the wizard asked.
  f.screen->ready = false;  // what the options would say when shown
  f.screen->accept_files({"/d/a.pdf"}, f.app->context);
  f.frame();
  EXPECT_FALSE(f.shown("test.option"));  // collapsed at first
  EXPECT_FALSE(f.enabled("translate.start"));
  EXPECT_TRUE(f.screen->started.empty());

  // With the options collapsed, ready_without_options() decides, and a true answer starts the job
  // without a click.
  f.screen->quick_ready = true;
  f.frame();  // files and no job: started at once
  ASSERT_EQ(f.screen->started.size(), 1u);
  f.screen->gates.back()->release();
  f.finish_job();
  EXPECT_EQ(f.screen->started.size(), 1u);  // a finished job is not started again
  EXPECT_TRUE(f.enabled("translate.start"));

  ASSERT_TRUE(f.click("wizard.options_section"));
  f.frame();
  EXPECT_TRUE(f.shown("test.option"));
  // Opening the section hands the decision to options_content(), which still returns false, so the
  // button goes off although the quick rule says yes.
  EXPECT_FALSE(f.enabled("translate.start"));  // open: the options decide
}

}  // namespace
}  // namespace velmar
