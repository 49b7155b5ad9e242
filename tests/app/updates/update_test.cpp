/*
 * Runs the update check and its dialog in an app drawn frame by frame, with a local HTTP server
 * answering for the release manifest and the model files. A check test sets the server's answers
 * and the installed models first, starts the check, and draws frames until the background job has
 * been taken in. It then compares the dialog, the toasts, the drawn widgets and the ledger file on
 * disk. Tests about the dialog alone skip the network and hand a ready report to apply_report. The
 * ledger links one app to the next: it is read when an App is created, and it holds the last check
 * time and the dismissed offers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "app/updates/updates.hpp"
#include "core/provenance/provenance.hpp"
#include "tests/app/kit/stand_in.hpp"
#include "tests/core/models/model_fixtures.hpp"
#include "tests/support/gui/harness.hpp"
#include "tests/support/local_server.hpp"

namespace velmar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Two different made-up hashes, as long as a SHA-256 in hex. A model counts as unchanged when the
// host names the hash in its sidecar, and as newer when the host names another.
const std::string kLocalSha(64, 'a');
const std::string kRemoteSha(64, 'c');

// The release and model host: the manifest at /dazezaz/latest.json (404 when unset),
// HEAD answers per model path (404 for the rest), counts of both.
struct Host {
  test::LocalServer srv;
  // Taken by the route handler and by model(), since requests are answered while the test goes on.
  // The tests set manifest directly, so do that before a check starts.
  std::mutex mutex;
  std::optional<std::string> manifest;
  std::map<std::string, std::function<void(httplib::Response&)>> heads;
  std::atomic<bool> hold{false};  // model requests (HEAD and GET) wait while set
  std::atomic<int> manifest_gets{0};

  Host() {
    // One route takes every path, and httplib sends HEAD requests through the GET handlers too, so
    // the handler has to look at the method itself.
    srv.routes().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      if (req.method != "HEAD" && req.path == "/dazezaz/latest.json") {
        std::lock_guard lock(mutex);
        ++manifest_gets;
        if (manifest) return res.set_content(*manifest, "application/json");
        res.status = 404;
        return;
      }
      // The wait comes before the lock. Waiting with the mutex held would block the manifest
      // answer and any call of model().
      while (hold && srv.pause(5ms)) {}
      std::lock_guard lock(mutex);
      auto it = heads.find(req.path);
      if (req.method == "HEAD" && it != heads.end()) return it->second(res);
      // A GET for a model ends here even when its HEAD is known, so no download from this host can
      // succeed.
      res.status = 404;
    });
    srv.start();
  }
  // A HEAD answer naming the remote file's hash and size.
  void model(std::string_view variant, std::string_view code, std::string sha, std::size_t size) {
    std::lock_guard lock(mutex);
    // Captures copies, because the answer is given long after this call has returned. A second
    // call for the same path replaces the first answer, which is how a test publishes a newer
    // file.
    heads[fmt::format("/{}/{}.traineddata", variant, code)] = [sha, size](httplib::Response& res) {
      res.set_header("X-Linked-Etag", "\"" + sha + "\"");
      // The body is there for its length: a HEAD answer carries the Content-Length but not the
      // bytes.
      res.set_content(std::string(size, 'm'), "application/octet-stream");
    };
  }
};

struct UpdateFixture : test::AppFixture {
  Host host;

  UpdateFixture() {
    // English is fixed because tests compare whole toast messages.
    app->i18n = I18n("en");
    Settings& s = app->settings;
    s.updates.manifest_url = host.srv.url("/dazezaz/latest.json");
    s.updates.download_page = "https://velmar.uz/download";
    // The two sources use the same path pattern as Host::model(), so "best" and "eng" meet at
    // /best/eng.traineddata on both sides.
    s.models.sources = {{"local_best", "best", host.srv.url("/best/{code}.traineddata")},
                        {"local_fast", "fast", host.srv.url("/fast/{code}.traineddata")}};
  }
  fs::path tessdata() const { return app->paths.data_dir / "tessdata"; }
  // An installed model whose sidecar says it came with `sha`.
  void install(std::string_view variant, std::string_view code, const std::string& sha) {
    const fs::path file = tessdata() / variant / fmt::format("{}.traineddata", code);
    // The file's real hash plays no part here: the sidecar below claims the given one, and tests
    // choose it to match or differ from the host's.
    test::put_file(file, test::fake_model(code));
    const std::string url = host.srv.url(fmt::format("/{}/{}.traineddata", variant, code));
    // The extra parentheses keep the preprocessor from splitting the braced list at its commas. A
    // failed ASSERT leaves only this function, not the test that called it.
    ASSERT_TRUE((Provenance{url, std::nullopt, sha, fs::file_size(file), 1}.write(file)));
  }
  // A new App over the same folders (the ledger and settings read again).
  void restart() {
    // Copied first, because the new App takes the settings over while the old one is still in
    // place.
    Settings s = app->settings;
    app = std::make_unique<App>(app->paths, std::move(s), JobRuntime{});
    app->i18n = I18n("en");
    // The new App needs the harness clock again, and the two flags below keep the PDF prompt and
    // the welcome from standing in the dialog's way.
    app->frame.clock = [this] { return gui.clock.now(); };
    app->pdf_bar.prompt_dismissed = true;
    app->ui_state.onboarded = true;
  }
  // Frames until the check has been taken in.
  void finish_check() {
    // The job is cleared while a frame is drawn, so every try must draw one; waiting alone would
    // never end it.
    ASSERT_TRUE(test::wait_until([&] {
      frame();
      return !app->updates.job;
    }));
    settle();
  }
  // A dialog that appeared takes three frames to reach its size.
  void settle() {
    for (int i = 0; i < 3; ++i) frame();
  }
  UpdateLedger ledger_file() const { return UpdateLedger::load(app->paths.updates_file()); }
  // A release 0.2.0 and best:eng with a newer file (status 1), fast:fra unchanged.
  void offer_release_and_one_model() {
    host.manifest = R"({"version":"0.2.0","assets":{"linux-x64":{"url":"https://dl.example/v.tgz","size":2048}}})";
    install("best", "eng", kLocalSha);
    host.model("best", "eng", kRemoteSha, 3000);
    install("fast", "fra", kLocalSha);
    host.model("fast", "fra", kLocalSha, 10);
  }
};

TEST(AppUpdateCheck, TheAutomaticCheckRunsOnlyWhenDue) {
  // Taken once before the cases, so any time saved by a check started later is at least this.
  const std::uint64_t now = unix_now();
  struct Case {
    std::optional<std::uint64_t> last_check;
    std::uint64_t interval_hours;
    bool due;
  };
  // An interval of 24 hours is 86400 seconds. The third row lies exactly on that edge and can only
  // get older before auto_check runs, while the second leaves 85400 seconds to go.
  const Case cases[] = {
      {std::nullopt, 24, true},   // never checked
      {now - 1000, 24, false},    // recently
      {now - 86400, 24, true},    // a whole interval ago
      {now + 3600, 24, true},     // the clock moved back
      {now - 1, 0, true},         // interval 0: every start
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "interval " << c.interval_hours);
    UpdateFixture f;
    UpdateLedger written;
    written.last_check = c.last_check;
    written.dismissed_app = "0.0.9";
    // Without a last check no file is written at all, so the first row is a first start and has no
    // dismissed release to keep.
    if (c.last_check) {
      ASSERT_TRUE(written.save(f.app->paths.updates_file()));
    }
    f.app->settings.updates.check_interval_hours = c.interval_hours;
    // The ledger is read only when an App is created, so the file written above needs a new one to
    // take effect.
    f.restart();
    EXPECT_EQ(f.app->updates.ledger.last_check, c.last_check);  // read at creation
    f.app->updates.auto_check(f.app->context);
    EXPECT_EQ(f.app->updates.job.has_value(), c.due);
    if (c.due) {
      const UpdateLedger saved = f.ledger_file();
      ASSERT_TRUE(saved.last_check);
      EXPECT_GE(*saved.last_check, now);
      // Saving the new check time must not lose the dismissal already in the file.
      EXPECT_EQ(saved.dismissed_app, c.last_check ? written.dismissed_app : std::nullopt);
      f.finish_check();
    } else {
      EXPECT_EQ(f.ledger_file(), written);
      EXPECT_FALSE(fs::exists(fs::path(f.app->paths.updates_file()) += ".bak"));  // not rewritten
    }
  }
}

TEST(AppUpdateCheck, AnAutomaticCheckLeavesDismissedOffersOutAndAManualOneShowsThem) {
  UpdateFixture f;
  f.offer_release_and_one_model();
  f.app->updates.ledger.dismissed_app = "0.2.0";
  // A model is dismissed together with the remote hash, so the entry covers this one file and not
  // later ones.
  f.app->updates.ledger.dismissed_models["best:eng"] = kRemoteSha;
  f.app->updates.auto_check(f.app->context);
  f.finish_check();
  EXPECT_FALSE(f.app->updates.dialog);
  EXPECT_TRUE(f.app->notices.toasts.empty());
  EXPECT_EQ(f.gui.find("updates.dismiss"), nullptr);
  // The report is kept whole.
  ASSERT_TRUE(f.app->updates.report.app);
  EXPECT_EQ(*f.app->updates.report.app, (AppRelease{2048, "0.2.0", "https://dl.example/v.tgz"}));
  // Dismissal decides what the dialog offers; the report still lists the newer model and the
  // unchanged one.
  EXPECT_EQ(f.app->updates.report.models.size(), 2u);

  f.app->updates.check(f.app->context, true);
  f.finish_check();
  ASSERT_TRUE(f.app->updates.dialog);
  EXPECT_TRUE(f.app->notices.toasts.empty());
  for (const char* key : {"updates.download", "updates.model.best:eng", "updates.model.fast:fra", "updates.update_all",
                          "common.later", "updates.dismiss"})
    EXPECT_NE(f.gui.find(key), nullptr) << key;

  // A newer remote file of a dismissed model is offered again, also automatically.
  f.app->updates.dialog.reset();
  // The new hash differs from the dismissed kRemoteSha, so best:eng counts as news again.
  f.host.model("best", "eng", std::string(64, 'd'), 3000);
  f.app->updates.check(f.app->context, false);
  f.finish_check();
  ASSERT_TRUE(f.app->updates.dialog);
  // Version 0.2.0 is still dismissed and stays out, while the unchanged fast:fra is listed beside
  // the newer model.
  EXPECT_FALSE(f.app->updates.dialog->app);
  EXPECT_EQ(f.app->updates.dialog->models.size(), 2u);
}

TEST(AppUpdateCheck, AManualCheckAlwaysAnswersAnAutomaticOneOnlyWithNews) {
  struct Case {
    bool manifest;
    bool model_answers;
    bool manual;
    std::optional<std::string> notice;
    ToastKind kind;
  };
  // One answer from either side makes the host reachable: only the rows where both the manifest
  // and the model give 404 count as offline, and only a manual check says so.
  const Case cases[] = {
      {false, false, true, "Could not check for updates. Check your internet connection.", ToastKind::info},
      {false, true, true, "Everything is up to date.", ToastKind::success},
      {true, false, true, "Everything is up to date.", ToastKind::success},
      {false, false, false, std::nullopt, ToastKind::info},
      {true, true, false, std::nullopt, ToastKind::info},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.manifest << c.model_answers << c.manual);
    UpdateFixture f;
    // This version must not be newer than the running program's, or the dialog would open and the
    // row would fail.
    if (c.manifest) f.host.manifest = R"({"version":"0.1.3"})";
    f.install("best", "eng", kLocalSha);
    if (c.model_answers) f.host.model("best", "eng", kLocalSha, 10);
    f.app->updates.check(f.app->context, c.manual);
    f.finish_check();
    EXPECT_FALSE(f.app->updates.dialog);
    EXPECT_EQ(f.app->updates.report.reachable, c.manifest || c.model_answers);
    if (!c.notice) {
      EXPECT_TRUE(f.app->notices.toasts.empty());
      continue;
    }
    ASSERT_EQ(f.app->notices.toasts.size(), 1u);
    EXPECT_EQ(f.app->notices.toasts[0].message, *c.notice);
    EXPECT_EQ(f.app->notices.toasts[0].kind, c.kind);
  }
}

TEST(AppUpdateCheck, AManualRequestWhileACheckRunsStartsNothing) {
  UpdateFixture f;
  f.host.manifest = R"({"version":"0.1.3"})";
  f.install("best", "eng", kLocalSha);
  f.host.model("best", "eng", kLocalSha, 10);
  // Keeps the model's HEAD request waiting, so the first check is certain to be running when the
  // second request comes.
  f.host.hold = true;
  f.app->updates.check(f.app->context, false);
  const std::optional<std::uint64_t> started = f.app->updates.ledger.last_check;
  // With the file gone, finding the start time in it further down proves that the second request
  // wrote the ledger.
  fs::remove(f.app->paths.updates_file());
  f.app->updates.check(f.app->context, true);
  // The running check keeps its kind; the manual request does not turn it into one that must
  // answer.
  EXPECT_FALSE(f.app->updates.manual);
  EXPECT_EQ(f.app->updates.ledger.last_check, started);
  EXPECT_EQ(f.ledger_file().last_check, started);  // saved again
  f.host.hold = false;
  f.finish_check();
  EXPECT_EQ(f.host.manifest_gets.load(), 1);
  EXPECT_TRUE(f.app->notices.toasts.empty());  // still the automatic check: nothing new, nothing said
}

TEST(UpdateDialog, DismissRecordsTheReleaseAndTheNewerModelsOnly) {
  UpdateFixture f;
  f.offer_release_and_one_model();
  f.app->updates.check(f.app->context, true);
  f.finish_check();
  ASSERT_TRUE(f.click("updates.dismiss"));
  EXPECT_FALSE(f.app->updates.dialog);
  f.frame();
  EXPECT_EQ(f.gui.find("updates.dismiss"), nullptr);
  const UpdateLedger saved = f.ledger_file();
  EXPECT_EQ(saved.dismissed_app, "0.2.0");
  // The unchanged fast:fra was in the dialog too, but there is nothing in it to dismiss.
  EXPECT_EQ(saved.dismissed_models, (std::map<std::string, std::string>{{"best:eng", kRemoteSha}}));
}

TEST(UpdateDialog, DismissKeepsWhatAnotherInstanceDismissedMeanwhile) {
  UpdateFixture f;
  f.offer_release_and_one_model();
  f.app->updates.check(f.app->context, true);
  f.finish_check();
  // Plays a second instance that read the same ledger. save_changes gets this base beside the
  // changed copy, and the two differ by fast:rus alone.
  const UpdateLedger other_base = f.ledger_file();
  UpdateLedger other = other_base;
  other.dismissed_models["fast:rus"] = kRemoteSha;
  ASSERT_TRUE(other.save_changes(f.app->paths.updates_file(), other_base));
  ASSERT_TRUE(f.click("updates.dismiss"));
  const UpdateLedger saved = f.ledger_file();
  EXPECT_EQ(saved.dismissed_app, "0.2.0");
  EXPECT_EQ(saved.dismissed_models, (std::map<std::string, std::string>{{"best:eng", kRemoteSha}, {"fast:rus", kRemoteSha}}));
  // The running app takes over the other instance's entry in memory as well, not just on disk.
  EXPECT_EQ(f.app->updates.ledger, saved);
}

TEST(UpdateDialog, LaterEscapeAndABackdropClickCloseItWithoutRecording) {
  const std::function<void(UpdateFixture&)> closers[] = {
      [](UpdateFixture& f) { ASSERT_TRUE(f.click("common.later")); },
      [](UpdateFixture& f) { f.gui.press_key(ImGuiKey_Escape, [&] { f.app->update(); }); },
      [](UpdateFixture& f) {
        f.gui.move_mouse(ImVec2(5, 5));  // on the dimmed backdrop, far from the dialog
        // Press and release need a frame each, since ImGui reads the button's state once per
        // frame.
        f.gui.set_mouse_down(true);
        f.frame();
        f.gui.set_mouse_down(false);
        f.frame();
      },
  };
  for (const auto& close : closers) {
    UpdateFixture f;
    f.offer_release_and_one_model();
    f.app->updates.check(f.app->context, true);
    f.finish_check();
    // Read after the check, which saves its own time, so a difference can come only from closing
    // the dialog.
    const UpdateLedger before = f.ledger_file();
    close(f);
    EXPECT_FALSE(f.app->updates.dialog);
    f.frame();
    EXPECT_EQ(f.gui.find("common.later"), nullptr);
    EXPECT_EQ(f.ledger_file(), before);
  }
}

TEST(UpdateDialog, TheReleaseLinkOpensOnlyAnHttpsAddress) {
  // Takes the place of xdg-open, so no browser starts and the address passed to it can be read
  // back.
  test::StandInProgram opener("xdg-open", false);
  UpdateFixture f;
  UpdateReport report;
  report.app = AppRelease{std::nullopt, "0.2.0", "https://velmar.uz/download"};
  report.reachable = true;
  f.app->updates.apply_report(report, true);
  f.settle();
  ASSERT_TRUE(f.gui.find("updates.download")->enabled);
  EXPECT_EQ(f.gui.find("updates.update_all"), nullptr);  // no model entries
  ASSERT_TRUE(f.click("updates.download"));
  EXPECT_EQ(opener.args(), (std::vector<std::string>{"https://velmar.uz/download"}));
  EXPECT_TRUE(f.app->updates.dialog);  // stays open

  // A download page that is no https address: the button is off, and the action too.
  for (const char* page : {"http://velmar.uz/download", "file:///etc/passwd", "/usr/bin/xterm"}) {
    test::StandInProgram other("xdg-open", false);
    report.app->url = page;
    f.app->updates.apply_report(report, true);
    f.settle();
    EXPECT_FALSE(f.gui.find("updates.download")->enabled) << page;
    // Calls the action directly, past the disabled button, to show that it checks the address for
    // itself.
    f.app->updates.apply_dialog_action(f.app->context, UpdateDialogAction::open_url, report);
    // An opener started in spite of that gives no sign but its record.
    EXPECT_TRUE(test::never_within([&] { return other.started(); }, 100ms)) << page;
    EXPECT_TRUE(f.app->notices.toasts.empty());
  }
}

TEST(UpdateDialog, UpdateAllIsOfferedOnlyForNewerModels) {
  UpdateFixture f;
  UpdateReport report;
  report.reachable = true;
  ModelUpdate same;
  same.code = "fra";
  same.name = "French";
  same.variant = "fast";
  same.local_size = 10;
  same.status = UpdateStatus::UpToDate;
  report.models = {same};
  report.app = AppRelease{std::nullopt, "0.2.0", "https://velmar.uz/download"};
  f.app->updates.apply_report(report, true);
  f.settle();
  EXPECT_NE(f.gui.find("updates.model.fast:fra"), nullptr);
  EXPECT_EQ(f.gui.find("updates.update_all"), nullptr);

  // A newer model whose download already waits is not offered either.
  ModelUpdate queued = same;
  queued.code = "deu";
  queued.name = "German";
  queued.variant = "best";
  queued.status = UpdateStatus::UpdateAvailable;
  report.models.push_back(queued);
  // Without this the download would soon end with a 404, and German would no longer count as
  // waiting.
  f.host.hold = true;  // downloads stay running
  enqueue_download(f.app->downloads, {"deu", "German", "best", DownloadMode::Download});
  f.app->updates.apply_report(report, true);
  f.settle();
  EXPECT_EQ(f.gui.find("updates.update_all"), nullptr);

  ModelUpdate newer = queued;
  newer.code = "eng";
  newer.name = "English";
  report.models.push_back(newer);
  f.app->updates.apply_report(report, true);
  f.settle();
  ASSERT_NE(f.gui.find("updates.update_all"), nullptr);
  ASSERT_TRUE(f.click("updates.update_all"));
  EXPECT_FALSE(f.app->updates.dialog);
  EXPECT_EQ(f.app->nav.current, ScreenId::models);
  // One update of best:eng joined the download that was already there.
  const DownloadQueue& q = f.app->downloads;
  // Whether a request is still queued or already running depends on timing, so both places are
  // gathered and sorted by code before comparing.
  std::vector<ModelDownloadRequest> requests(q.queue.begin(), q.queue.end());
  for (const auto& [key, running] : q.running) requests.push_back(running.request);
  std::sort(requests.begin(), requests.end(), [](const auto& a, const auto& b) { return a.code < b.code; });
  EXPECT_EQ(requests, (std::vector<ModelDownloadRequest>{{"deu", "German", "best", DownloadMode::Download},
                                                         {"eng", "English", "best", DownloadMode::Update}}));
  // Cancelled while the host still holds them, so no download goes on once the requests are let
  // go.
  cancel_all_downloads(f.app->downloads);
  f.host.hold = false;
}

TEST(UpdateDialog, WaitsForTheWelcomeAndAppearsInTheFrameItCloses) {
  UpdateFixture f;
  f.app->ui_state.onboarded = false;
  UpdateReport report;
  report.app = AppRelease{std::nullopt, "0.2.0", "https://velmar.uz/download"};
  // An automatic report with news: it is kept until the welcome is gone, not dropped.
  f.app->updates.apply_report(report, false);
  f.settle();
  EXPECT_EQ(f.gui.find("updates.dismiss"), nullptr);
  ASSERT_TRUE(f.click("welcome.start"));
  EXPECT_TRUE(f.app->ui_state.onboarded);
  // No frame is drawn between the click and this look, so a dialog that came one frame late would
  // fail here.
  EXPECT_NE(f.gui.find("updates.dismiss"), nullptr);
}

TEST(UpdateDialog, WaitsForAPendingDropChooser) {
  UpdateFixture f;
  // Setting the path is enough to bring up the chooser; the test creates no such file.
  f.app->nav.drop_chooser_file = f.dir / "scan.pdf";
  UpdateReport report;
  report.app = AppRelease{std::nullopt, "0.2.0", "https://velmar.uz/download"};
  f.app->updates.apply_report(report, false);
  f.settle();
  EXPECT_EQ(f.gui.find("updates.dismiss"), nullptr);
  ASSERT_TRUE(f.click("drop.cancel"));
  f.settle();
  EXPECT_NE(f.gui.find("updates.dismiss"), nullptr);
}

}  // namespace
}  // namespace velmar
