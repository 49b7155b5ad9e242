/*
 * Model downloads move from a waiting deque into the running map and leave it as finished values,
 * with a failure record where one is due. A frame enters through step_downloads, which polls and
 * removes ended jobs, records their results, then starts waiting requests in the freed slots. The
 * key made from code and variant ties this together: enqueue_download keeps it unique among
 * waiting and running requests, and the batch counts its progress by it.
 */
#include "app/downloads/downloads.hpp"

#include <algorithm>
#include <utility>

namespace velmar {

bool queue_contains_key(const DownloadQueue& q, std::string_view key) {
  return std::any_of(q.queue.begin(), q.queue.end(), [&](const ModelDownloadRequest& r) { return r.key() == key; });
}

bool enqueue_download(DownloadQueue& q, ModelDownloadRequest request) {
  const std::string key = request.key();
  // Refusing a key that already waits or runs lets pump_downloads insert into running without
  // replacing a live job.
  if (q.running.contains(key) || queue_contains_key(q, key)) return false;
  q.failed.erase(key);
  q.queue.push_back(std::move(request));
  return true;
}

bool is_download_queued(const DownloadQueue& q, std::string_view code, std::string_view variant) {
  return queue_contains_key(q, model_key(code, variant));
}

bool is_download_pending(const DownloadQueue& q, std::string_view key) {
  return q.running.contains(std::string(key)) || queue_contains_key(q, key);
}

std::optional<JobError> download_failure(const DownloadQueue& q, std::string_view code, std::string_view variant) {
  auto it = q.failed.find(model_key(code, variant));
  if (it == q.failed.end()) return std::nullopt;
  return it->second.error;
}

void cancel_all_downloads(DownloadQueue& q) {
  q.queue.clear();
  // The entries stay in running and keep their slots until collect_finished_downloads sees their
  // jobs finished.
  for (auto& [key, download] : q.running) download.job.cancel.cancel();
}

std::size_t retry_failed_downloads(DownloadQueue& q) {
  // The records are moved out first because enqueue_download erases from q.failed, which would
  // disturb a loop over that same map.
  std::map<std::string, DownloadFailure> failures = std::exchange(q.failed, {});
  std::size_t queued = 0;
  for (auto& [key, failure] : failures)
    if (enqueue_download(q, std::move(failure.request))) ++queued;
  return queued;
}

void begin_download_batch(DownloadQueue& q, std::vector<ModelDownloadRequest> requests,
                          std::map<std::string, std::uint64_t> sizes) {
  DownloadBatch batch;
  // Keys are read before the next loop moves the requests away. A request refused as already
  // pending still belongs to the batch, so its existing download counts towards the progress.
  for (const ModelDownloadRequest& r : requests) batch.keys.insert(r.key());
  for (ModelDownloadRequest& r : requests) enqueue_download(q, std::move(r));
  batch.sizes = std::move(sizes);
  q.batch = std::move(batch);
}

// With known sizes 100 and 50, the first finished at 100 and the second running with 20 received,
// this gives done 1 of 2 and bytes 120 of 150. Done includes failed and cancelled downloads.
std::optional<BatchProgress> batch_progress(const DownloadQueue& q) {
  if (!q.batch) return std::nullopt;
  const DownloadBatch& b = *q.batch;
  BatchProgress p;
  p.total = b.keys.size();
  p.done = b.finished.size();
  p.bytes_done = b.finished_bytes;
  for (const std::string& key : b.keys) {
    if (q.failed.contains(key)) ++p.failed;
    if (auto it = q.running.find(key); it != q.running.end() && it->second.job.progress)
      p.bytes_done += it->second.job.progress->done;
    if (!b.sizes.contains(key)) p.all_sizes_known = false;
  }
  for (const auto& [key, size] : b.sizes) p.bytes_total += size;
  return p;
}

std::vector<FinishedDownload> take_finished_downloads(DownloadQueue& q, const std::vector<std::string>& keys) {
  std::vector<FinishedDownload> out;
  for (const std::string& key : keys) {
    // Extracting the node takes the entry out of the map while its request and outcome can still
    // be moved from it; a key that is not running is skipped.
    auto node = q.running.extract(key);
    if (node.empty()) continue;
    RunningDownload& download = node.mapped();
    JobOutcome<InstalledModel> result = download.job.outcome ? std::move(*download.job.outcome)
                                                             : JobOutcome<InstalledModel>(std::unexpected(JobError::cancelled()));
    out.push_back({std::move(download.request), std::move(result)});
  }
  return out;
}

void record_download_result(DownloadQueue& q, const FinishedDownload& finished) {
  const std::string key = finished.request.key();
  const bool cancelled = !finished.result && finished.result.error().is(JobError::Kind::Cancelled);
  // A cancelled download leaves no failure record, so retry_failed_downloads does not bring it
  // back.
  if (!finished.result && !cancelled) q.failed.insert_or_assign(key, DownloadFailure{finished.request, finished.result.error()});
  if (q.batch && q.batch->keys.contains(key)) {
    q.batch->finished.insert(key);
    if (finished.result) {
      q.batch->finished_bytes += finished.result->size;
    } else if (auto it = q.batch->sizes.find(key); it != q.batch->sizes.end()) {
      // A download that ended without a result is credited with its whole known size, so one of 80
      // bytes that failed after 30 adds 80 and the batch total can still be reached.
      q.batch->finished_bytes += it->second;
    }
  }
  ++q.generation;
}

std::vector<FinishedDownload> collect_finished_downloads(DownloadQueue& q) {
  // Keys are gathered first and extracted after the loop, since removing the current entry would
  // invalidate the iterator.
  std::vector<std::string> ended;
  for (auto& [key, download] : q.running) {
    download.job.poll();
    if (download.job.finished) ended.push_back(key);
  }
  std::vector<FinishedDownload> finished = take_finished_downloads(q, ended);
  for (const FinishedDownload& f : finished) record_download_result(q, f);
  // Checked after the ended jobs have left running; a batch without keys ends here too.
  if (q.batch && std::none_of(q.batch->keys.begin(), q.batch->keys.end(),
                              [&](const std::string& key) { return is_download_pending(q, key); }))
    q.batch.reset();
  return finished;
}

void pump_downloads(DownloadQueue& q, const JobEnv& env, const JobRuntime& runtime) {
  while (q.running.size() < kMaxRunningDownloads && !q.queue.empty()) {
    ModelDownloadRequest request = std::move(q.queue.front());
    q.queue.pop_front();
    auto job = start_kind<JobKind::model_download_job>(
        runtime, ModelDownloadJobRequest{env, request.code, request.variant, request.mode});
    // The key is taken in its own statement, before the request it is built from is moved into the
    // map.
    std::string key = request.key();
    q.running.insert_or_assign(std::move(key), RunningDownload{std::move(job), std::move(request)});
  }
}

void step_downloads(DownloadQueue& q, const JobEnv& env, const JobRuntime& runtime, Notices& notices,
                    const std::function<void(std::string_view)>& updated) {
  for (const FinishedDownload& f : collect_finished_downloads(q)) {
    const DownloadMode mode = f.request.mode;
    // Plain downloads raise no notice here; their failures remain readable through
    // download_failure.
    if (mode == DownloadMode::Download) continue;
    if (!f.result) {
      notices.job_error_toast(f.result.error());
    } else if (mode == DownloadMode::Update) {
      updated(f.request.key());
      notices.toast(ToastKind::success, "models.updated");
    }
  }
  pump_downloads(q, env, runtime);
}

}  // namespace velmar
