/*
 * Streams a model over HTTP into a temporary file while a second thread hashes it, then checks it
 * and moves it into place with a provenance record. fetch_to_file() feeds each chunk to StreamHash
 * and to the file, and returns the digest, etag and size. download_model() touches the installed
 * model only after the digest and the model check have passed. It takes no lock itself:
 * install_model(), update_model() and ensure_model() each take the model's lock first, hold it
 * until they return, and differ in what they look for before downloading.
 */
#include "core/models/download.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "core/models/import.hpp"
#include "core/models/store.hpp"
#include "core/provenance/provenance.hpp"
#include "core/util/fd.hpp"

namespace velmar {

namespace fs = std::filesystem;

namespace {

// SHA-256 of a stream, computed on a thread of its own so that hashing overlaps the
// transfer; at most kMaxQueued chunks wait (their buffers are reused). Where no thread
// can be made, chunks are hashed on the caller's thread.
class StreamHash {
 public:
  explicit StreamHash(Sha256 hash) : hash_(std::move(hash)) {
    try {
      // If this throws, `worker_` stays unjoinable, which update() and stop() take as the sign
      // that there is no thread.
      worker_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
    }
  }
  // Destroying a joinable std::thread ends the program, so a transfer that returns early without
  // finish() still has to join here.
  ~StreamHash() { stop(); }
  // The worker holds `this`, so the object must stay at one address.
  StreamHash(const StreamHash&) = delete;
  StreamHash& operator=(const StreamHash&) = delete;

  void update(std::string_view chunk) {
    if (!worker_.joinable()) return hash_.update(chunk);
    std::unique_lock lock(mutex_);
    // A transfer faster than the hashing is held back here, which bounds the memory in use.
    room_.wait(lock, [this] { return queued_.size() < kMaxQueued; });
    std::string buffer;
    // A new buffer is made only when none is spare. At most seven chunks are then queued and one
    // is being hashed, so with one caller no more than nine buffers exist.
    if (!spare_.empty()) {
      buffer = std::move(spare_.back());
      spare_.pop_back();
    }
    // The worker reads the bytes after update() has returned, so they are copied; assign() can
    // reuse the capacity of a spare buffer.
    buffer.assign(chunk);
    queued_.push_back(std::move(buffer));
    ready_.notify_one();
  }

  // The hex digest of everything passed to update().
  std::string finish() {
    // Once the worker is joined, the queue is drained and nothing else uses `hash_`, so it can be
    // read without the mutex.
    stop();
    return sha256_hex(hash_);
  }

 private:
  static constexpr std::size_t kMaxQueued = 8;

  void stop() {
    if (!worker_.joinable()) return;
    {
      std::lock_guard lock(mutex_);
      // Set under the mutex, so that the worker cannot miss it between testing its condition and
      // going to sleep.
      closing_ = true;
    }
    ready_.notify_one();
    worker_.join();
  }

  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ready_.wait(lock, [this] { return !queued_.empty() || closing_; });
      // `closing_` alone does not end the loop: with three chunks queued when stop() is called,
      // all three still enter the digest.
      if (queued_.empty()) return;
      std::string chunk = std::move(queued_.front());
      queued_.pop_front();
      // Hashing runs unlocked so that update() can queue more meanwhile. This single worker takes
      // chunks from the front, which keeps them in stream order.
      lock.unlock();
      hash_.update(chunk);
      lock.lock();
      spare_.push_back(std::move(chunk));
      room_.notify_one();
    }
  }

  Sha256 hash_;
  std::mutex mutex_;
  std::condition_variable ready_, room_;
  std::deque<std::string> queued_;
  std::vector<std::string> spare_;
  bool closing_ = false;
  std::thread worker_;
};

}  // namespace

Result<FetchedFile> fetch_to_file(const HttpClient& client, std::string_view url, const TempFile& into,
                                  std::string_view label, const JobContext& ctx, std::chrono::milliseconds stall_limit) {
  auto sha256 = Sha256::create(into.path());
  if (!sha256) return fail(sha256.error());
  StreamHash hash(std::move(*sha256));
  std::uint64_t total = 0;
  std::uint64_t done = 0;
  std::optional<std::string> etag;
  std::optional<CoreError> stopped;  // why the sink ended the transfer
  const std::string text(label);

  HttpRequest request;
  request.url = std::string(url);
  request.cancel = ctx.cancel;
  request.stall_timeout = stall_limit;
  request.min_bytes_per_second = kDownloadMinBytesPerSecond;
  request.max_body = kMaxDownloadBytes;
  request.sink = BodySink{
      [&](const HttpResponse& head) {
        if (auto status = error_for_status(head)) {
          stopped = network_error(*std::move(status));
          return false;
        }
        // Without a usable content-length this is 0, which Progress reads as no total.
        total = header_u64(head, "content-length").value_or(0);
        if (auto value = header_str(head, "etag")) etag = clean_etag(*value);
        ctx.report(0, total, text, kProgressDownload);
        return true;
      },
      [&](std::string_view chunk) {
        if (auto c = ctx.cancel.check(); !c) {
          stopped = c.error();
          return false;
        }
        hash.update(chunk);
        if (auto e = into.write(chunk)) {
          stopped = CoreError::io(into.path(), e);
          return false;
        }
        done += chunk.size();
        // The total never falls below what has arrived: 300 bytes received of an announced 200 are
        // reported as 300 of 300, and with no announced length the total equals `done`.
        ctx.report(done, std::max(total, done), text, kProgressDownload);
        return true;
      }};

  // A job cancelled beforehand sends no request.
  if (auto c = ctx.cancel.check(); !c) return fail(c.error());
  auto response = client.send(std::move(request));
  // The sink's own reason comes before whatever send() returned for the transfer it cut off;
  // otherwise a cancelled job or a failed write could be reported as a network error.
  if (stopped) return fail(*std::move(stopped));
  if (!response) return fail(network_error(std::move(response.error())));
  if (done == 0) return fail(CoreError::network(fmt::format("empty response from {}", url_for_display(url))));
  return FetchedFile{hash.finish(), std::move(etag), done};
}

Result<FetchedFile> fetch_to_file(std::string_view url, const TempFile& into, std::string_view label,
                                  const JobContext& ctx, std::chrono::milliseconds stall_limit) {
  auto client = http_client(std::nullopt);
  if (!client) return fail(client.error());
  return fetch_to_file(*client, url, into, label, ctx, stall_limit);
}

// ---- the model store's downloads ----

Result<InstalledModel> ModelStore::download_model(std::string_view code, std::string_view variant, const JobContext& ctx,
                                                  const std::optional<std::string>& expected_sha256) const {
  auto source = download_source(code, variant);
  if (!source) return fail(source.error());
  auto path = model_path(variant, code);
  if (!path) return fail(path.error());
  if (auto c = ctx.cancel.check(); !c) return fail(c.error());
  if (auto s = ensure_parent_dir(*path); !s) return fail(s.error());
  auto part = TempFile::create(*path);
  if (!part) return fail(part.error());
  auto fetched = fetch_to_file(source->url, *part, source->entry.name, ctx, download_stall_limit);
  if (!fetched) return fail(fetched.error());
  // A wrong digest ends the download before check_new_model() looks at the file and before the old
  // sidecar is removed.
  if (expected_sha256 && etag_sha256(*expected_sha256) != fetched->sha256)
    return fail(CoreError::config(fmt::format("downloaded file from {} has SHA-256 {}, expected {}",
                                              url_for_display(source->url), fetched->sha256, *expected_sha256)));
  // Errors name the download: the installed model is untouched.
  auto size = check_new_model(part->path(), part->path(), ctx.cancel);
  if (!size) return fail(size.error());
  // The old sidecar goes first: a model never stands beside a record of other bytes.
  Provenance::remove(*path);
  if (auto moved = part->place(*path); !moved) return fail(moved.error());
  Provenance record{source->url, fetched->etag, fetched->sha256, fetched->size, unix_now()};
  // The new model is already in place here, so an error from this step does not mean that the
  // previous one is still installed.
  if (auto w = record.write(*path); !w) return fail(w.error());
  return InstalledModel{std::string(code), std::string(variant), *path, *size, false};
}

Result<InstalledModel> ModelStore::install_model(std::string_view code, std::string_view variant, const JobContext& ctx,
                                                 const std::optional<std::string>& expected_sha256) const {
  auto lock = lock_model(model_key(code, variant), ctx.cancel);
  if (!lock) return fail(lock.error());
  // If this call had to wait for the lock, another job may have installed the same variant
  // meanwhile, and that one is returned. Without a wait the download runs even when the model is
  // already installed.
  if (lock->waited)
    if (auto found = installed_exact(code, variant)) return *found;
  return download_model(code, variant, ctx, expected_sha256);
}

Result<InstalledModel> ModelStore::update_model(std::string_view code, std::string_view variant, const JobContext& ctx,
                                                const std::optional<std::string>& expected_sha256) const {
  auto lock = lock_model(model_key(code, variant), ctx.cancel);
  if (!lock) return fail(lock.error());
  // No search comes first: an installed model is downloaded again and replaced.
  return download_model(code, variant, ctx, expected_sha256);
}

Result<InstalledModel> ModelStore::ensure_model(std::string_view code, std::string_view variant, const JobContext& ctx,
                                                const std::optional<std::string>& expected_sha256) const {
  auto lock = lock_model(model_key(code, variant), ctx.cancel);
  if (!lock) return fail(lock.error());
  // The search runs under the lock: of two jobs that need the same missing model, the second waits
  // and then finds what the first installed, instead of downloading it again.
  if (auto found = find_installed(code, variant)) return *found;
  return download_model(code, variant, ctx, expected_sha256);
}

}  // namespace velmar
