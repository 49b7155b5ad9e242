// Real downloads from a local model host through the queue and through the
// application's frame.
#include <chrono>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "app/downloads/downloads.hpp"
#include "core/models/staging.hpp"
#include "tests/app/downloads/app_downloads.hpp"
#include "tests/support/files.hpp"
#include "tests/support/model_check.hpp"
#include "tests/support/model_host.hpp"

namespace velmar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::req;

struct HostFixture {
  HostFixture() {
    settings.models.sources = host.sources();
    (void)paths.ensure_dirs();
  }
  // The host serves stand-in models, not loadable ones.
  JobEnv env() const {
    JobEnv e{paths, settings, locks};
    e.model_check = test::accept_any_model;
    return e;
  }
  fs::path model(std::string_view variant, std::string_view code) const {
    return paths.data_dir / "tessdata" / variant / (std::string(code) + ".traineddata");
  }
  // Polls and refills like the frame does until `done` holds; the running count never
  // passes three.
  template <class F>
  bool frames_until(F&& done, std::vector<FinishedDownload>* seen = nullptr) {
    return test::wait_until([&] {
      auto finished = collect_finished_downloads(q);
      pump_downloads(q, env(), runtime);
      EXPECT_LE(q.running.size(), kMaxRunningDownloads);
      EXPECT_TRUE(q.queue.empty() || q.running.size() == kMaxRunningDownloads);  // freed slots refilled at once
      if (seen)
        for (auto& f : finished) seen->push_back(std::move(f));
      return done();
    });
  }
  std::vector<fs::path> part_files() const {
    std::vector<fs::path> parts;
    for (const auto& e : fs::recursive_directory_iterator(paths.data_dir / "tessdata"))
      if (e.path().extension() == ".part") parts.push_back(e.path());
    return parts;
  }

  test::ModelHost host;
  test::TempDir dir;
  AppPaths paths = AppPaths::from_dirs(dir / "data", dir / "config", dir / "cache");
  Settings settings = Settings::embedded_defaults();
  ModelLocks locks;
  JobRuntime runtime;
  DownloadQueue q;
};

TEST(DownloadQueue, AtMostThreeAtOnceAndTheFourthStartsWhenOneEnds) {
  HostFixture f;
  f.host.hold();
  const std::vector<std::string> codes = {"eng", "deu", "fra", "rus", "uzb"};
  for (const std::string& c : codes) ASSERT_TRUE(enqueue_download(f.q, req(c)));
  pump_downloads(f.q, f.env(), f.runtime);
  ASSERT_EQ(f.q.running.size(), 3u);
  EXPECT_EQ(f.q.queue.size(), 2u);
  EXPECT_EQ(f.q.queue.front().code, "rus");  // the fourth waits at the front
  ASSERT_TRUE(f.host.wait_for_gets_in_flight(3));
  EXPECT_EQ(f.host.gets_peak, 3);  // and again over the whole run below

  f.host.release();
  std::vector<FinishedDownload> seen;
  ASSERT_TRUE(f.frames_until([&] { return f.q.running.empty() && f.q.queue.empty(); }, &seen));
  EXPECT_EQ(f.host.gets_peak, 3);
  const std::vector<std::string> asked = f.host.requested();
  ASSERT_EQ(asked.size(), 5u);
  EXPECT_EQ(std::set<std::string>(asked.begin(), asked.begin() + 3), (std::set<std::string>{"best/eng", "best/deu", "best/fra"}));
  EXPECT_EQ(std::set<std::string>(asked.begin() + 3, asked.end()), (std::set<std::string>{"best/rus", "best/uzb"}));
  ASSERT_EQ(seen.size(), 5u);
  for (const FinishedDownload& d : seen) {
    ASSERT_TRUE(d.result) << d.request.code << ": " << d.result.error().text();
    EXPECT_EQ(d.result->path, f.model("best", d.request.code));
    EXPECT_EQ(d.result->size, test::ModelHost::kDefaultSize);
    EXPECT_TRUE(fs::exists(d.result->path));
  }
  EXPECT_EQ(f.q.generation, 5u);
}

TEST(DownloadQueue, MissingModelLeavesAFailureAndRetryFetchesIt) {
  HostFixture f;
  f.host.set_missing("best", "deu", true);
  enqueue_download(f.q, req("deu"));
  ASSERT_TRUE(f.frames_until([&] { return f.q.running.empty() && f.q.queue.empty(); }));
  const auto failure = download_failure(f.q, "deu", "best");
  ASSERT_TRUE(failure);
  EXPECT_TRUE(failure->is(JobError::Kind::Offline)) << failure->text();
  EXPECT_EQ(f.q.failed.at(model_key("deu", "best")).request, req("deu"));
  EXPECT_FALSE(fs::exists(f.model("best", "deu")));
  EXPECT_TRUE(f.part_files().empty());

  f.host.set_missing("best", "deu", false);
  EXPECT_EQ(retry_failed_downloads(f.q), 1u);
  ASSERT_TRUE(f.frames_until([&] { return f.q.running.empty() && f.q.queue.empty(); }));
  EXPECT_FALSE(download_failure(f.q, "deu", "best"));
  EXPECT_TRUE(fs::exists(f.model("best", "deu")));
  EXPECT_EQ(f.q.generation, 2u);
}

TEST(DownloadQueue, CancelAllEmptiesTheQueueAndStopsTheRunningWithoutRecords) {
  HostFixture f;
  f.host.hold();
  std::vector<ModelDownloadRequest> requests;
  for (const char* c : {"eng", "deu", "fra", "rus", "uzb", "kaz", "tur"}) requests.push_back(req(c));
  begin_download_batch(f.q, requests, {});
  pump_downloads(f.q, f.env(), f.runtime);
  ASSERT_TRUE(f.host.wait_for_gets_in_flight(3));
  ASSERT_EQ(f.q.queue.size(), 4u);

  cancel_all_downloads(f.q);
  EXPECT_TRUE(f.q.queue.empty());
  std::vector<FinishedDownload> seen;
  // The host holds every answer, so only the cancel ends the running ones.
  ASSERT_TRUE(f.frames_until([&] { return f.q.running.empty(); }, &seen));
  ASSERT_EQ(seen.size(), 3u);
  for (const FinishedDownload& d : seen) EXPECT_EQ(d.result, JobOutcome<InstalledModel>(std::unexpected(JobError::cancelled())));
  EXPECT_TRUE(f.q.failed.empty());
  EXPECT_FALSE(batch_progress(f.q));
  EXPECT_EQ(f.q.generation, 3u);
  EXPECT_TRUE(f.part_files().empty());
  f.host.release();
}

TEST(DownloadQueue, BatchOfTenFollowsTheBytesToTheEnd) {
  HostFixture f;
  const std::vector<std::string> codes = {"eng", "deu", "fra", "rus", "uzb", "kaz", "tur", "ita", "spa", "pol"};
  std::vector<ModelDownloadRequest> requests;
  std::map<std::string, std::uint64_t> sizes;
  for (std::size_t i = 0; i < codes.size(); ++i) {
    f.host.set_model("best", codes[i], test::model_file_bytes(1000 * (i + 1)));
    requests.push_back(req(codes[i]));
    sizes[model_key(codes[i], "best")] = 1000 * (i + 1);
  }
  f.host.set_missing("best", "kaz", true);  // fails: its size is credited all the same
  begin_download_batch(f.q, requests, sizes);
  std::vector<BatchProgress> snapshots;
  ASSERT_TRUE(f.frames_until([&] {
    if (auto p = batch_progress(f.q)) snapshots.push_back(*p);
    return !f.q.batch;
  }));
  ASSERT_FALSE(snapshots.empty());
  for (std::size_t i = 1; i < snapshots.size(); ++i) {
    EXPECT_GE(snapshots[i].done, snapshots[i - 1].done);
    EXPECT_GE(snapshots[i].bytes_done, snapshots[i - 1].bytes_done);
  }
  for (const BatchProgress& p : snapshots) {
    EXPECT_EQ(p.total, 10u);
    EXPECT_EQ(p.bytes_total, 55'000u);
    EXPECT_TRUE(p.all_sizes_known);
    EXPECT_LE(p.bytes_done, 55'000u);
  }
  EXPECT_EQ(f.q.failed.size(), 1u);
  EXPECT_TRUE(f.q.failed.contains(model_key("kaz", "best")));
  EXPECT_EQ(f.q.generation, 10u);
}

// ---- through the application's frame ----

TEST(AppDownloadsFrame, UpdateReplacesTheFileClearsTheOfferAndSaysSo) {
  test::AppDownloads f;
  test::write_bytes((fs::create_directories(f.model("best", "eng").parent_path()), f.model("best", "eng")),
                    test::model_file_bytes(50));
  ModelUpdate offer;
  offer.code = "eng";
  offer.name = "English";
  offer.variant = "best";
  offer.status = UpdateStatus::UpdateAvailable;
  ModelUpdate other = offer;
  other.code = "deu";
  f.app->updates.report.models = {offer, other};
  f.app->updates.update_models(f.app->context, {offer});
  EXPECT_EQ(f.app->downloads.running.size(), 1u);  // started at once
  ASSERT_TRUE(f.frames_until([&] { return f.idle(); }));
  EXPECT_EQ(fs::file_size(f.model("best", "eng")), test::ModelHost::kDefaultSize);
  EXPECT_EQ(f.app->updates.report.models[0].status, UpdateStatus::UpToDate);
  EXPECT_EQ(f.app->updates.report.models[1].status, UpdateStatus::UpdateAvailable);
  ASSERT_EQ(f.app->notices.toasts.size(), 1u);
  EXPECT_EQ(f.app->notices.toasts[0].kind, ToastKind::success);
  EXPECT_EQ(f.app->notices.toasts[0].message, "The language model was updated.");
}

TEST(AppDownloadsFrame, NoticesByModeAndOutcome) {
  struct Case {
    DownloadMode mode;
    bool missing;
    bool cancel;
    std::optional<ToastKind> notice;
  };
  const Case cases[] = {
      {DownloadMode::Download, true, false, std::nullopt},  // the row shows the failure
      {DownloadMode::Download, false, true, std::nullopt},
      {DownloadMode::Ensure, false, false, std::nullopt},
      {DownloadMode::Ensure, true, false, ToastKind::error},
      {DownloadMode::Ensure, false, true, ToastKind::info},
      {DownloadMode::Update, true, false, ToastKind::error},
      {DownloadMode::Update, false, true, ToastKind::info},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << int(c.mode) << " missing " << c.missing << " cancel " << c.cancel);
    test::AppDownloads f;
    f.host.set_missing("fast", "fra", c.missing);
    if (c.cancel) f.host.hold();
    enqueue_download(f.app->downloads, req("fra", "fast", c.mode));
    f.frame();
    if (c.cancel) {
      ASSERT_TRUE(f.host.wait_for_gets_in_flight(1));
      cancel_all_downloads(f.app->downloads);
    }
    ASSERT_TRUE(f.frames_until([&] { return f.idle(); }));
    EXPECT_EQ(f.app->downloads.generation, 1u);
    EXPECT_EQ(f.app->notices.toasts.size(), c.notice ? 1u : 0u);
    if (c.notice && !f.app->notices.toasts.empty()) {
      EXPECT_EQ(f.app->notices.toasts[0].kind, *c.notice);
      EXPECT_EQ(f.app->notices.toasts[0].message, c.cancel ? "The task was cancelled."
                                                   : "No internet connection. Check your connection and try again.");
    }
    EXPECT_EQ(download_failure(f.app->downloads, "fra", "fast").has_value(), c.missing);
    EXPECT_EQ(fs::exists(f.model("fast", "fra")), !c.missing && !c.cancel);
    f.host.release();
  }
}

TEST(AppDownloadsFrame, EnsureTakesACopyFromAnyFolderWithoutFetching) {
  test::AppDownloads f;
  const fs::path pack = f.app->paths.data_dir / "tessdata" / "pack" / "uzb.traineddata";
  fs::create_directories(pack.parent_path());
  test::write_bytes(pack, test::model_file_bytes(64));
  enqueue_download(f.app->downloads, req("uzb", "best", DownloadMode::Ensure));
  enqueue_download(f.app->downloads, req("uzb", "fast", DownloadMode::Download));
  ASSERT_TRUE(f.frames_until([&] { return f.idle(); }));
  EXPECT_EQ(f.host.requested(), std::vector<std::string>{"fast/uzb"});
  EXPECT_TRUE(f.app->notices.toasts.empty());
  EXPECT_EQ(f.app->downloads.generation, 2u);
}

}  // namespace
}  // namespace velmar
