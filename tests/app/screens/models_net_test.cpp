// The models screen's rows against a local model host: downloads through the
// application's queue, updates and the retry of a failed one.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/app/screens/models_fixture.hpp"
#include "tests/support/model_host.hpp"

namespace velmar {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

// The models screen with its sources pointed at a local host. The host member is built before the
// constructor's body runs, so its addresses are ready to be copied into the settings. The search
// for "deu" narrows the list to the German row.
struct ModelsHostFixture : test::ModelsFixture {
  ModelsHostFixture() {
    app->settings.models.sources = host.sources();
    screen->search = "deu";
  }
  // Finds German in one variant folder, or gives null if it is not installed. The pointer leads
  // into the screen's own list, so it is used at once and not kept across frames that may reload
  // the list.
  const InstalledModel* installed(std::string_view source) const {
    for (const InstalledModel& m : screen->installed)
      if (m.code == "deu" && m.source == source) return &m;
    return nullptr;
  }
  test::ModelHost host;
};

TEST(ModelsScreenDownloads, DownloadShowsProgressThenTheInstalledSize) {
  ModelsHostFixture f;
  // The host holds its answers back, so the running state can be looked at for as long as needed.
  // Otherwise the download could end before the next frame.
  f.host.hold();
  f.settle();
  ASSERT_TRUE(f.click("models.download.deu"));
  ASSERT_TRUE(f.host.wait_for_gets_in_flight(1));
  f.frame();
  EXPECT_NE(f.gui.find("models.progress.deu"), nullptr);
  EXPECT_NE(f.gui.find("models.cancel.deu"), nullptr);
  EXPECT_EQ(f.gui.find("models.download.deu"), nullptr);
  f.host.release();
  // Waits for the screen's list of installed models, not just for the end of the transfer, because
  // the row's size comes from that list.
  ASSERT_TRUE(f.frames_until([&] { return f.installed("best") != nullptr; }));
  f.settle();
  EXPECT_EQ(f.installed("best")->size, test::ModelHost::kDefaultSize);
  EXPECT_NE(f.gui.find("models.size.deu"), nullptr);
  EXPECT_EQ(f.gui.find("models.progress.deu"), nullptr);
  EXPECT_EQ(f.host.requested(), std::vector<std::string>{"best/deu"});
  EXPECT_TRUE(f.toasts().empty());  // a plain download says nothing
}

TEST(ModelsScreenDownloads, CancelOfARunningDownloadLeavesTheRowDownloadable) {
  ModelsHostFixture f;
  f.host.hold();
  f.settle();
  ASSERT_TRUE(f.click("models.download.deu"));
  ASSERT_TRUE(f.host.wait_for_gets_in_flight(1));
  f.frame();
  ASSERT_TRUE(f.click("models.cancel.deu"));
  // The cancelled download must be gone before the host is released, or the late answer could
  // still complete the file that is checked to be absent.
  ASSERT_TRUE(f.frames_until([&] { return f.app->downloads.running.empty(); }));
  f.host.release();
  f.settle();
  EXPECT_NE(f.gui.find("models.download.deu"), nullptr);
  EXPECT_EQ(f.gui.find("common.retry"), nullptr);  // a cancel is no failure
  EXPECT_FALSE(fs::exists(f.root() / "best/deu.traineddata"));
}

// A failed update of a model in the "fast" folder, seen while the screen's variant is
// "fast": the row offers retry, and retry queues an update of that folder's copy.
TEST(ModelsScreenDownloads, FailedUpdateRetriesAsAnUpdateOfTheInstalledVariant) {
  ModelsHostFixture f;
  f.put("fast/deu.traineddata", "old");
  f.screen->variant = "fast";
  ModelUpdate offer;
  offer.code = "deu";
  offer.name = "German";
  offer.variant = "fast";
  offer.status = UpdateStatus::UpdateAvailable;
  // The offer is placed in the report directly, so the row can show an update without a check
  // having run.
  f.app->updates.report.models = {offer};
  f.reload();
  ASSERT_NE(f.gui.find("models.update_available.deu"), nullptr);
  f.host.set_missing("fast", "deu", true);
  ASSERT_TRUE(f.click("models.update.deu"));
  ASSERT_TRUE(f.frames_until([&] { return f.gui.find("models.failed.deu") != nullptr; }));
  ASSERT_NE(f.gui.find("common.retry"), nullptr);
  EXPECT_EQ(f.toasts().size(), 1u);  // the failed update's notice

  f.host.set_missing("fast", "deu", false);
  f.host.hold();
  ASSERT_TRUE(f.click("common.retry"));
  // The retried request may already be running or still be queued. The sum of 1 covers both and
  // shows that it was sent exactly once; the key is variant, colon, code.
  ASSERT_EQ(f.app->downloads.running.count("fast:deu") + f.app->downloads.queue.size(), 1u);
  const ModelDownloadRequest& sent = f.app->downloads.running.count("fast:deu")
                                         ? f.app->downloads.running.at("fast:deu").request
                                         : f.app->downloads.queue.front();
  EXPECT_EQ(sent.mode, DownloadMode::Update);
  EXPECT_EQ(sent.variant, "fast");
  f.frame();
  EXPECT_EQ(f.gui.find("models.failed.deu"), nullptr);  // retry clears the failed state at once
  f.host.release();
  ASSERT_TRUE(f.frames_until([&] { return f.app->downloads.running.empty(); }));
  f.settle();
  // The newest toast is read, since the notice of the first, failed attempt may still be in the
  // list.
  EXPECT_EQ(f.toasts().back(), "The language model was updated.");
  EXPECT_EQ(f.gui.find("models.update.deu"), nullptr);  // the offer is cleared
  EXPECT_EQ(f.installed("fast")->size, test::ModelHost::kDefaultSize);
  // One request failed and one was retried, both in the "fast" folder. A retry sent as a plain
  // download of another variant would show up here.
  EXPECT_THAT(f.host.requested(), ElementsAre("fast/deu", "fast/deu"));
}

TEST(ModelsScreenDownloads, DownloadAllTakesTheListedMissingModelsAsOneBatch) {
  ModelsHostFixture f;
  f.put("best/deu.traineddata");
  // A search that matches nothing leaves the button drawn but disabled. Its key depends on the
  // search: "download_all_shown" while one is set, "download_all" when it is blank.
  f.screen->search = "zzz";
  f.reload();
  EXPECT_FALSE(f.enabled("models.download_all_shown"));  // nothing listed
  f.screen->search = "   ";
  f.frame();
  EXPECT_TRUE(f.enabled("models.download_all"));  // blank counts as no search
  EXPECT_EQ(f.screen->download_candidates(f.app->context).size(), f.screen->catalogue.size() - 1);  // all but the installed deu

  f.screen->search = "Latvian";  // lav; the installed German is no candidate
  f.host.hold();
  f.frame();
  ASSERT_TRUE(f.click("models.download_all_shown"));
  // The click only gathers the requests and their sizes. Nothing is queued until the start button
  // is pressed, which also closes this step.
  ASSERT_TRUE(f.screen->sizing);
  ASSERT_EQ(f.screen->sizing->requests.size(), 1u);
  EXPECT_EQ(f.screen->sizing->requests[0].code, "lav");
  ASSERT_TRUE(f.frames_until([&] { return f.gui.find("models.batch_start") != nullptr; }));
  ASSERT_TRUE(f.click("models.batch_start"));
  EXPECT_FALSE(f.screen->sizing);
  EXPECT_TRUE(is_download_pending(f.app->downloads, model_key("lav", "best")));
  f.frame();
  EXPECT_NE(f.gui.find("models.cancel_all"), nullptr);  // the batch card
  f.host.release();
  // Both conditions are needed: the batch's progress must be gone and no download may be left
  // running before the rows are read.
  ASSERT_TRUE(f.frames_until([&] { return !batch_progress(f.app->downloads) && f.app->downloads.running.empty(); }));
  f.settle();
  EXPECT_EQ(f.gui.find("models.cancel_all"), nullptr);
  EXPECT_NE(f.gui.find("models.size.lav"), nullptr);
}

// Builds an offer for the "best" variant, the folder where the test puts its old files. The name
// is copied from u.code because the parameter has been moved from by then.
ModelUpdate offer(std::string code, UpdateStatus status) {
  ModelUpdate u;
  u.code = std::move(code);
  u.name = u.code;
  u.variant = "best";
  u.status = status;
  return u;
}

TEST(ModelsScreenDownloads, UpdateAllSendsOnlyOffersNotPendingAndCheckRunsOnDemand) {
  ModelsHostFixture f;
  for (const char* code : {"deu", "eng", "fra"}) f.put(fmt::format("best/{}.traineddata", code), "old");
  f.app->updates.report.models = {offer("deu", UpdateStatus::UpdateAvailable), offer("eng", UpdateStatus::UpdateAvailable),
                                 offer("fra", UpdateStatus::UpToDate)};
  f.host.hold();
  f.screen->search = "";
  f.reload();
  EXPECT_NE(f.gui.find("models.update.deu"), nullptr);
  EXPECT_NE(f.gui.find("models.size.fra"), nullptr);
  EXPECT_EQ(f.gui.find("models.update.fra"), nullptr);
  f.screen->search = "english";
  f.frame();
  ASSERT_TRUE(f.click("models.update.eng"));
  ASSERT_TRUE(f.host.wait_for_gets_in_flight(1));
  // The search still shows only English, yet German starts too: this button covers all offers and
  // not just the listed rows. With English already in flight, that makes two running downloads.
  ASSERT_TRUE(f.click("models.update_all"));
  ASSERT_EQ(f.app->downloads.running.size(), 2u);
  EXPECT_EQ(f.app->downloads.running.at("best:deu").request.mode, DownloadMode::Update);
  EXPECT_TRUE(f.app->downloads.queue.empty());  // eng was not queued twice
  f.frame();
  EXPECT_EQ(f.gui.find("models.update_all"), nullptr);  // every offer is pending now

  // The manifest address leads to the local host as well, so the check stays on this machine.
  f.app->settings.updates.manifest_url = f.host.url("best", "no-manifest");
  ASSERT_TRUE(f.click("models.check_updates"));
  ASSERT_TRUE(f.app->updates.job);
  f.frame();
  // The check runs on its own thread and may be over by now, so its busy look is tested only while
  // it is unfinished.
  if (!f.app->updates.job->finished) {
    EXPECT_FALSE(f.enabled("models.check_updates"));
    EXPECT_NE(f.gui.find("models.checking"), nullptr);
  }
  f.host.release();
  // The finished job stays in place and is marked as finished, so the button's state has to follow
  // that mark and not the mere presence of a job.
  ASSERT_TRUE(f.frames_until([&] { return f.app->updates.job->finished && f.app->downloads.running.empty(); }));
  f.frame();
  EXPECT_TRUE(f.enabled("models.check_updates"));
  EXPECT_EQ(f.gui.find("models.checking"), nullptr);
}

}  // namespace
}  // namespace velmar
