// The model download queue: waiting requests first in, first out, at most three
// downloads at once, failure records and one tracked download-all batch. Main thread
// only; the downloads reach it through their jobs' channels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/jobs/catalogue.hpp"
#include "app/jobs/job.hpp"
#include "app/jobs/runtime.hpp"
#include "app/widgets/notices.hpp"
#include "core/job_env.hpp"
#include "core/models/store.hpp"

namespace velmar {

// Downloads running at once.
inline constexpr std::size_t kMaxRunningDownloads = 3;

struct ModelDownloadRequest {
  std::string code;
  std::string name;     // catalogue display name; kept for rows and failures, not sent to the job
  std::string variant;  // the folder to download into
  DownloadMode mode = DownloadMode::Download;
  bool operator==(const ModelDownloadRequest&) const = default;

  std::string key() const { return model_key(code, variant); }
};

struct RunningDownload {
  Job<InstalledModel> job;
  ModelDownloadRequest request;
};

struct DownloadFailure {
  ModelDownloadRequest request;
  JobError error;  // never Cancelled
};

struct FinishedDownload {
  ModelDownloadRequest request;
  JobOutcome<InstalledModel> result;
};

struct DownloadBatch {
  std::set<std::string> keys;                   // every request handed to the batch
  std::map<std::string, std::uint64_t> sizes;   // known download sizes by key
  std::set<std::string> finished;               // keys whose download ended, whatever the outcome
  std::uint64_t finished_bytes = 0;             // credited to finished downloads
};

struct BatchProgress {
  std::uint64_t total = 0;
  std::uint64_t done = 0;
  std::uint64_t failed = 0;      // batch keys with a failure record
  std::uint64_t bytes_done = 0;  // finished bytes plus the running downloads' received bytes
  std::uint64_t bytes_total = 0; // sum of the known sizes
  bool all_sizes_known = true;
  bool operator==(const BatchProgress&) const = default;
};

struct DownloadQueue {
  std::optional<DownloadBatch> batch;
  std::deque<ModelDownloadRequest> queue;                  // waiting
  std::map<std::string, RunningDownload> running;          // by model key
  std::map<std::string, DownloadFailure> failed;           // by model key
  std::uint64_t generation = 0;  // one more for every download that ends
};

// False (and the request dropped) when its key is running or already waiting; else an
// earlier failure record of the key is forgotten and the request waits at the back.
bool enqueue_download(DownloadQueue& q, ModelDownloadRequest request);
bool is_download_queued(const DownloadQueue& q, std::string_view code, std::string_view variant);
bool is_download_pending(const DownloadQueue& q, std::string_view key);
std::optional<JobError> download_failure(const DownloadQueue& q, std::string_view code, std::string_view variant);
// Drops the waiting requests without a record and cancels every running download.
void cancel_all_downloads(DownloadQueue& q);
// Queues every failure record again, in key order; the number queued.
std::size_t retry_failed_downloads(DownloadQueue& q);
// Queues the requests and tracks them as the batch, replacing any earlier one.
void begin_download_batch(DownloadQueue& q, std::vector<ModelDownloadRequest> requests,
                          std::map<std::string, std::uint64_t> sizes);
std::optional<BatchProgress> batch_progress(const DownloadQueue& q);
// Polls the running jobs; the ended ones leave running, are recorded, and come back in
// key order. Ends a batch none of whose keys runs or waits.
std::vector<FinishedDownload> collect_finished_downloads(DownloadQueue& q);
// Starts waiting requests, front first, while fewer than three run.
void pump_downloads(DownloadQueue& q, const JobEnv& env, const JobRuntime& runtime);

// Per frame: the finished downloads (notices for updates and ensures; the key of each
// finished update handed to `updated`), then the freed slots refilled.
void step_downloads(DownloadQueue& q, const JobEnv& env, const JobRuntime& runtime, Notices& notices,
                    const std::function<void(std::string_view)>& updated);

bool queue_contains_key(const DownloadQueue& q, std::string_view key);
// Removes the keys from running; their requests with their outcomes (no outcome counts
// as cancelled).
std::vector<FinishedDownload> take_finished_downloads(DownloadQueue& q, const std::vector<std::string>& keys);
// Failure record, batch credit and generation of one ended download.
void record_download_result(DownloadQueue& q, const FinishedDownload& finished);

}  // namespace velmar
