/*
 * Serves made-up model files by path and records what clients ask for and how many requests
 * overlap. Each request raises its in-flight counter and peak, waits (a HEAD for head_delay, a GET
 * while held), and is then answered from the entry for its path. The mutex guards the entries, the
 * request list and the flags; the in-flight counters and peaks are atomics.
 */
#include "tests/support/model_host.hpp"

#include <fmt/format.h>

#include "tests/support/wait.hpp"

namespace velmar::test {

std::string model_file_bytes(std::size_t size) {
  // The explicit length keeps the zero bytes, at which a plain C string would end. Sizes below 13
  // become 13: the 12-byte header and one filler byte.
  std::string bytes("\x01\x00\x00\x00\x0c\x00\x00\x00\x00\x00\x00\x00", 12);
  bytes.resize(std::max<std::size_t>(size, 13), 'm');
  return bytes;
}

ModelHost::ModelHost() {
  // A held GET occupies its worker thread, so the pool's size caps how many can be in flight
  // together. httplib takes ownership of the pool.
  server_.routes().new_task_queue = [] { return new httplib::ThreadPool(24); };
  // httplib also passes HEAD requests to Get handlers, so both methods arrive here.
  server_.routes().Get(R"(/[a-z]+/[A-Za-z0-9_]+\.traineddata)", [this](const httplib::Request& req, httplib::Response& res) {
    const bool head = req.method == "HEAD";
    std::atomic<int>& in_flight = head ? heads_in_flight : gets_in_flight;
    raise_peak(in_flight, head ? heads_peak : gets_peak);
    {
      std::unique_lock lock(mutex_);
      if (head) {
        ++heads;
        cv_.wait_for(lock, head_delay, [this] { return stopping_; });
      } else {
        // Cuts the leading slash and the extension: /best/eng.traineddata is recorded as best/eng.
        requested_.push_back(req.path.substr(1, req.path.size() - 1 - std::string_view(".traineddata").size()));
        cv_.notify_all();
        cv_.wait(lock, [this] { return !held_ || stopping_; });
      }
    }
    // The entry is copied after the wait, so a change made while the request was held still shapes
    // its answer.
    const Model m = model_for(req.path);
    --in_flight;
    cv_.notify_all();
    if (m.missing) {
      res.status = 404;
      return;
    }
    if (head && m.sizeless) {
      // Chunked: neither a length nor a size header.
      res.set_chunked_content_provider("application/octet-stream", [](std::size_t, httplib::DataSink& sink) {
        sink.done();
        return true;
      });
      return;
    }
    res.set_content(m.bytes, "application/octet-stream");
    if (head) res.set_header("X-Linked-Size", std::to_string(m.bytes.size()));
  });
  server_.start();
}

ModelHost::~ModelHost() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  // Held handlers sleep on this class's own condition variable, which the server's stop() does not
  // signal; they must be woken first or its join would not end.
  cv_.notify_all();
  server_.stop();
}

void ModelHost::raise_peak(std::atomic<int>& in_flight, std::atomic<int>& peak) {
  const int now = ++in_flight;
  // A failed exchange reloads p, so the loop ends once this count is stored or another thread has
  // stored one at least as high.
  for (int p = peak; now > p && !peak.compare_exchange_weak(p, now);) {
  }
}

// Call with mutex_ held. The first use of a path creates a model of the default size, so a path
// nobody set up is served, not answered with 404.
ModelHost::Model& ModelHost::entry(const std::string& path) {
  auto [it, added] = models_.try_emplace(path);
  if (added) it->second.bytes = model_file_bytes(kDefaultSize);
  return it->second;
}

ModelHost::Model ModelHost::model_for(const std::string& path) {
  std::lock_guard lock(mutex_);
  return entry(path);
}

std::vector<ModelSource> ModelHost::sources() const {
  return {{"test_best", "best", server_.url("/best/{code}.traineddata")},
          {"test_fast", "fast", server_.url("/fast/{code}.traineddata")}};
}

std::string ModelHost::model_path(std::string_view variant, std::string_view code) {
  return fmt::format("/{}/{}.traineddata", variant, code);
}

std::string ModelHost::url(std::string_view variant, std::string_view code) const {
  return server_.url(model_path(variant, code));
}

void ModelHost::set_model(std::string_view variant, std::string_view code, std::string bytes) {
  std::lock_guard lock(mutex_);
  entry(model_path(variant, code)).bytes = std::move(bytes);
}

void ModelHost::set_missing(std::string_view variant, std::string_view code, bool missing) {
  std::lock_guard lock(mutex_);
  entry(model_path(variant, code)).missing = missing;
}

void ModelHost::set_sizeless(std::string_view variant, std::string_view code) {
  std::lock_guard lock(mutex_);
  entry(model_path(variant, code)).sizeless = true;
}

void ModelHost::hold() {
  std::lock_guard lock(mutex_);
  held_ = true;
}

void ModelHost::release() {
  {
    std::lock_guard lock(mutex_);
    held_ = false;
  }
  cv_.notify_all();
}

bool ModelHost::wait_for_gets_in_flight(int n) {
  std::unique_lock lock(mutex_);
  // The handler raises the counter before it takes the mutex and notifies, so this wait cannot
  // miss a new GET. More than n also counts.
  return cv_.wait_for(lock, kWaitLimit, [&] { return gets_in_flight >= n; });
}

std::vector<std::string> ModelHost::requested() const {
  std::lock_guard lock(mutex_);
  return requested_;
}

}  // namespace velmar::test
