// The download-all dialog and the batch card against a local model host, in the
// headless harness: sizing through at most six HEAD requests at once, the size line,
// start, dismissal and cancel-all.
#include <chrono>
#include <set>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "app/kit/files.hpp"
#include "app/screens/models/batch_download.hpp"
#include "tests/app/downloads/app_downloads.hpp"

namespace velmar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::req;

// Fourteen codes, more than twice the six probes allowed at once, so the limit is really reached.
const std::vector<std::string> kCodes = {"eng", "deu", "fra", "rus", "uzb", "kaz", "tur",
                                         "ita", "spa", "pol", "ukr", "tat", "aze", "kir"};

// Adds the models screen's two parts to the app fixture. The dialog works on the optional sizing
// held here: a test fills it to open the dialog, and the dialog empties it on start or dismissal.
struct DialogFixture : test::AppDownloads {
  DialogFixture() {
    body = [this] { screen_frame(); };
  }
  // The screen's part of a frame: the card when there is something to show, then the dialog.
  void screen_frame() {
    // Runs before the card is drawn, so the card shows the downloads as they stand after this
    // frame's update.
    app->update();
    ImGui::SetNextWindowPos(ImVec2(200, 200));  // clear of the rail
    ImGui::SetNextWindowSize(ImVec2(760, 200));
    ImGui::Begin("##card_host");
    const auto progress = batch_progress(app->downloads);
    // A failure keeps the card on screen even without a running batch; progress is then empty.
    if (progress || !app->downloads.failed.empty()) batch_card(app->context, progress, app->downloads.failed.size());
    ImGui::End();
    batch_download_dialog(app->context, sizing);
  }
  bool shown(std::string_view key) const { return gui.find(key) != nullptr; }

  std::vector<ModelDownloadRequest> candidates() const {
    std::vector<CatalogEntry> catalogue;
    catalogue = ModelStore::for_app(app->context.job_env()).catalog()->languages;
    const std::set<std::string> wanted(kCodes.begin(), kCodes.end());
    // The filter cuts the catalogue down to kCodes, so the expected counts do not depend on how
    // many languages it lists.
    return download_all_candidates(catalogue, "best", app->downloads,
                                   [&](const CatalogEntry& e) { return wanted.contains(e.code); });
  }

  std::optional<BatchSizing> sizing;
};

TEST(BatchDialog, SizesThroughSixHeadsAtOnceThenStartsTheBatch) {
  DialogFixture f;
  // Each answer is slow enough for the probes to overlap; with instant answers the peak might
  // never reach 6.
  f.host.head_delay = 60ms;
  auto candidates = f.candidates();
  ASSERT_EQ(candidates.size(), kCodes.size());
  f.sizing = start_batch_sizing(f.app->context, candidates, "best");
  f.frame();
  EXPECT_TRUE(f.shown("models.batch_sizing"));
  ASSERT_TRUE(f.frames_until([&] { return f.shown("models.batch_size"); }));
  EXPECT_FALSE(f.shown("models.batch_sizing"));
  // One HEAD for each code and no repeats, 14 in all, with at most 6 open at the same time.
  EXPECT_EQ(f.host.heads, static_cast<int>(kCodes.size()));
  EXPECT_EQ(f.host.heads_peak, 6);
  const auto sizes = dialog_sizes(*f.sizing);
  ASSERT_TRUE(sizes);
  EXPECT_EQ(batch_size_text(f.app->i18n, *sizes),
            "Total size: " + format_size(f.app->i18n, kCodes.size() * test::ModelHost::kDefaultSize));

  // Held downloads cannot finish, so the batch's totals and the running count can be checked at
  // rest.
  f.host.hold();
  ASSERT_TRUE(f.click("models.batch_start"));
  // The start button empties the sizing within the click itself, and the batch is already there
  // without a further frame.
  EXPECT_FALSE(f.sizing);
  const auto progress = batch_progress(f.app->downloads);
  ASSERT_TRUE(progress);
  EXPECT_EQ(progress->total, kCodes.size());
  // The probed sizes go over to the batch, so its total is known before any download has finished.
  EXPECT_EQ(progress->bytes_total, kCodes.size() * test::ModelHost::kDefaultSize);
  EXPECT_TRUE(progress->all_sizes_known);
  // Only as many as the limit allows run at once; the others wait in the queue.
  EXPECT_EQ(f.app->downloads.running.size(), kMaxRunningDownloads);
  f.frame();
  EXPECT_TRUE(f.shown("models.batch_progress"));
  EXPECT_FALSE(f.shown("models.batch_start"));  // the dialog is gone
  f.host.release();
  // Progress turns empty when the batch is over, so this waits for all 14 files.
  ASSERT_TRUE(f.frames_until([&] { return !batch_progress(f.app->downloads); }));
  for (const std::string& code : kCodes)
    EXPECT_TRUE(fs::exists(f.app->paths.data_dir / "tessdata" / "best" / (code + ".traineddata"))) << code;
  f.frame();
  EXPECT_FALSE(f.shown("models.batch_progress"));
}

TEST(BatchDialog, AnUnknownSizeGivesTheEstimateOverTheKnownOnes) {
  DialogFixture f;
  // This host answer carries no size, so deu counts as unknown just like the failed probe of fra.
  // Only eng adds to the sum, which makes the text name one default size.
  f.host.set_sizeless("best", "deu");
  f.host.set_missing("best", "fra", true);  // the probe fails
  f.sizing = start_batch_sizing(f.app->context, {req("eng"), req("deu"), req("fra")}, "best");
  ASSERT_TRUE(f.frames_until([&] { return f.shown("models.batch_size_estimate"); }));
  EXPECT_EQ(batch_size_text(f.app->i18n, *dialog_sizes(*f.sizing)),
            "Total size: about " + format_size(f.app->i18n, test::ModelHost::kDefaultSize) + " or more");
}

TEST(BatchDialog, ASizingJobWithoutAValueShowsTheEstimateAndStillStarts) {
  DialogFixture f;
  // The sizing is built by hand around a job that throws, so it finishes without any value to
  // show.
  f.sizing = BatchSizing{spawn_async_job(f.app->job_runtime, 0,
                                         [](int, JobContext) -> ModelSizes { throw std::runtime_error("probe crashed"); }),
                         {req("eng"), req("deu")}, "best"};
  ASSERT_TRUE(f.frames_until([&] { return f.sizing->job.finished; }));
  f.frame();
  EXPECT_FALSE(f.shown("models.batch_sizing"));
  EXPECT_TRUE(f.shown("models.batch_size_estimate"));
  // With no size known the sum is 0, yet the dialog still offers an estimate instead of waiting
  // on.
  EXPECT_EQ(batch_size_text(f.app->i18n, *dialog_sizes(*f.sizing)), "Total size: about 0 B or more");
  f.host.hold();
  ASSERT_TRUE(f.click("models.batch_start"));
  const auto progress = batch_progress(f.app->downloads);
  ASSERT_TRUE(progress);
  EXPECT_EQ(progress->total, 2u);
  // Unknown sizes do not block the start: both requests are queued with a byte total of 0 that is
  // marked as incomplete.
  EXPECT_FALSE(progress->all_sizes_known);
  EXPECT_EQ(progress->bytes_total, 0u);
  f.host.release();
}

TEST(BatchDialog, DismissalCancelsTheSizingAndQueuesNothing) {
  const std::vector<std::string_view> ways = {"button", "escape", "outside"};
  for (std::string_view way : ways) {
    SCOPED_TRACE(way);
    DialogFixture f;
    f.host.head_delay = 60s;  // still sizing when it is dismissed, however slow the machine
    f.sizing = start_batch_sizing(f.app->context, {req("eng"), req("deu")}, "best");
    for (int i = 0; i < 3; ++i) f.frame();
    ASSERT_TRUE(f.shown("models.batch_sizing"));
    // Copied before the dismissal, since the sizing and its job are gone afterwards; the copy
    // shares the cancel state and still shows it.
    const CancelToken token = f.sizing->job.cancel;
    if (way == "button") {
      ASSERT_TRUE(f.click("common.cancel"));
    } else if (way == "escape") {
      f.gui.press_key(ImGuiKey_Escape, f.body);
    } else {
      // The corner lies outside the dialog. Move, press and release each get a frame of their own,
      // so the press is seen at the new position.
      f.gui.move_mouse(ImVec2(5, 5));
      f.frame();
      f.gui.set_mouse_down(true);
      f.frame();
      f.gui.set_mouse_down(false);
      f.frame();
    }
    EXPECT_FALSE(f.sizing);
    EXPECT_TRUE(token.is_cancelled());
    EXPECT_TRUE(f.app->downloads.queue.empty());
    EXPECT_TRUE(f.app->downloads.running.empty());
    EXPECT_FALSE(batch_progress(f.app->downloads));
  }
}

TEST(BatchCard, CancelAllEmptiesTheQueueAndRetryQueuesTheFailures) {
  DialogFixture f;
  f.host.set_missing("best", "heb", true);
  // heb is not in kCodes, so its failure cannot be mistaken for one of the batch queued later.
  enqueue_download(f.app->downloads, req("heb"));
  ASSERT_TRUE(f.frames_until([&] { return !f.app->downloads.failed.empty(); }));
  EXPECT_TRUE(f.shown("models.failed_count"));  // a failure outside any batch

  // Keeps the batch from finishing, so cancel-all meets both running and queued downloads.
  f.host.hold();
  std::vector<ModelDownloadRequest> batch;
  for (const std::string& code : kCodes) batch.push_back(req(code));
  begin_download_batch(f.app->downloads, batch, {});
  f.frame();
  ASSERT_TRUE(f.shown("models.cancel_all"));
  ASSERT_TRUE(f.click("models.cancel_all"));
  // The queue empties at once, but running downloads end only when their jobs have stopped, hence
  // the wait that follows.
  EXPECT_TRUE(f.app->downloads.queue.empty());
  ASSERT_TRUE(f.frames_until([&] { return f.app->downloads.running.empty(); }));
  EXPECT_FALSE(batch_progress(f.app->downloads));
  EXPECT_EQ(f.app->downloads.failed.size(), 1u);  // the cancelled left no record
  f.frame();
  EXPECT_FALSE(f.shown("models.batch_progress"));
  EXPECT_TRUE(f.shown("models.retry_failed"));

  f.host.release();
  // The model is made available before the retry, so the second attempt can succeed.
  f.host.set_missing("best", "heb", false);
  ASSERT_TRUE(f.click("models.retry_failed"));
  // The failure record goes as soon as the retry is queued, not when the download succeeds.
  EXPECT_TRUE(f.app->downloads.failed.empty());
  ASSERT_TRUE(f.frames_until([&] { return f.app->downloads.running.empty() && f.app->downloads.queue.empty(); }));
  EXPECT_TRUE(fs::exists(f.app->paths.data_dir / "tessdata" / "best" / "heb.traineddata"));
  f.frame();
  EXPECT_FALSE(f.shown("models.failed_count"));
}

}  // namespace
}  // namespace velmar
