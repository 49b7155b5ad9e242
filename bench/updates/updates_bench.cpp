// The update check of 40 installed models (each with its sidecar) against a local host
// that answers every HEAD after 100 ms, against the ideal of ceil(40 / 6) rounds of
// 100 ms. Also counts the process's threads while the requests are served.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "core/provenance/provenance.hpp"
#include "core/updates/update_check.hpp"
#include "tests/core/models/model_fixtures.hpp"
#include "tests/support/local_server.hpp"

using namespace velmar;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

constexpr int kModels = 40;
constexpr auto kDelay = std::chrono::milliseconds(100);

int thread_count() {
  int n = 0;
  // Linux lists one directory per live thread here, so the number of entries is the number of
  // threads at this moment.
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

}  // namespace

int main() {
  test::LocalServer srv;
  // With 16 server threads, the 6 requests of a round can all sit in their delay at once, and the
  // server does not become the limit being measured.
  srv.routes().new_task_queue = [] { return new httplib::ThreadPool(16); };
  std::atomic<int> heads{0}, most_threads{0};
  const std::string sha(64, 'a');
  srv.routes().Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    // httplib also sends HEAD requests to Get handlers, so the method tells them apart. Any other
    // request gets the version document and is neither delayed nor counted.
    if (req.method != "HEAD") return res.set_content(R"({"version":"0.1.3"})", "application/json");
    ++heads;
    const int t = thread_count();
    // Raises the maximum without a lock. A failed exchange reloads m: with t = 20 and m = 18, if
    // another thread stores 22 first, m becomes 22 and the loop ends.
    for (int m = most_threads; t > m && !most_threads.compare_exchange_weak(m, t);) {}
    srv.pause(kDelay);
    res.set_header("X-Linked-Etag", sha);
  });
  srv.start();

  test::StoreFixture f;
  f.store.settings.sources = {{"local", "best", srv.url("/best/{code}.traineddata")}};
  const auto catalog = f.store.catalog().value();
  for (int i = 0; i < kModels; ++i) {
    const fs::path file = f.put("best/" + catalog.languages[static_cast<std::size_t>(i)].code + ".traineddata");
    // The sidecar records the same hash that the server returns in X-Linked-Etag, which is what
    // makes each model count as up to date.
    Provenance{"", std::nullopt, sha, fs::file_size(file), 1}.write(file).value();
  }
  const UpdateSettings settings{srv.url("/dazezaz/latest.json"), "https://velmar.uz/download", 24};
  // Read after the server has started, so its threads are already part of this number.
  const int threads_before = thread_count();

  // Integer division rounds up to whole rounds: (40 + 5) / 6 = 7, so the ideal is 0.7 s.
  const double ideal = (kModels + 5) / 6 * 0.1;
  std::vector<double> runs;
  for (int run = 0; run < 5; ++run) {
    const auto t0 = Clock::now();
    const UpdateReport r = check_all_updates(f.store, settings, "0.1.3");
    runs.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    std::printf("run %d: %.3f s\n", run + 1, runs.back());
    const auto up_to_date = std::count_if(r.models.begin(), r.models.end(), [](const ModelUpdate& m) { return m.status == UpdateStatus::UpToDate; });
    // A check that failed early would look fast, so a run counts only if all 40 models came out up
    // to date and the host was reachable.
    if (up_to_date != kModels || !r.reachable) {
      std::fprintf(stderr, "unexpected report: %zu models, %ld up to date\n", r.models.size(), static_cast<long>(up_to_date));
      return 1;
    }
  }
  // Once the five runs are sorted, the front is the best, index 2 the median and the back the
  // worst.
  std::sort(runs.begin(), runs.end());
  // The HEAD count is the total over all five runs, not that of a single check.
  std::printf("update check of %d models, HEAD answered after %lld ms, %d HEAD requests\n", kModels,
              static_cast<long long>(kDelay.count()), heads.load());
  std::printf("ideal %.3f s (%d rounds of 6); best %.3f s (%.2fx), median %.3f s (%.2fx), worst %.3f s\n", ideal,
              (kModels + 5) / 6, runs.front(), runs.front() / ideal, runs[2], runs[2] / ideal, runs.back());
  std::printf("threads: %d before the check, at most %d while requests were served (server pool included)\n",
              threads_before, most_threads.load());
  return 0;
}
