// Job runner costs against their bare equivalents, measured in one run:
// - 10,000 empty jobs started and finished one after another, against std::thread
//   start and join;
// - 1,000 jobs sending 1,000 progress reports each, against threads pushing the same
//   reports into a plain mutex-guarded queue that the main thread pops;
// - the longest Job::poll seen on the main thread.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "app/jobs/job.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using velmar::Progress;

constexpr int kEmptyJobs = 10000;
constexpr int kReportingJobs = 1000;
constexpr int kReports = 1000;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

struct MutexQueue {
  std::mutex mutex;
  std::deque<Progress> queue;
  bool done = false;
};

// Each "job" is a thread that pushes `reports` items; the main thread pops until done.
double bare_threads(int count, int reports) {
  const auto start = Clock::now();
  for (int j = 0; j < count; ++j) {
    MutexQueue q;
    std::thread t([&q, reports] {
      for (int i = 0; i < reports; ++i) {
        std::lock_guard lock(q.mutex);
        q.queue.push_back(Progress{"page", static_cast<std::uint64_t>(i), static_cast<std::uint64_t>(reports), 0});
      }
      std::lock_guard lock(q.mutex);
      q.done = true;
    });
    Progress last;
    for (bool done = false; !done;) {
      std::lock_guard lock(q.mutex);
      while (!q.queue.empty()) {
        last = std::move(q.queue.front());
        q.queue.pop_front();
      }
      done = q.done;
    }
    t.join();
  }
  return seconds_since(start);
}

double max_poll = 0;
long polls = 0;
long slow_polls = 0;  // over 100 us (the thread was descheduled)

double jobs(int count, int reports) {
  velmar::JobRuntime rt;
  rt.repaint = std::make_shared<const velmar::RepaintFn>([] {});
  const auto start = Clock::now();
  for (int j = 0; j < count; ++j) {
    auto job = velmar::spawn_job(rt, reports, [](int n, const velmar::JobContext& ctx) -> velmar::Result<int> {
      for (int i = 0; i < n; ++i) ctx.report(static_cast<std::uint64_t>(i), static_cast<std::uint64_t>(n), "page", 0);
      return n;
    });
    while (!job.finished) {
      const auto before = Clock::now();
      job.poll();
      const double took = seconds_since(before);
      max_poll = std::max(max_poll, took);
      ++polls;
      slow_polls += took > 100e-6 ? 1 : 0;
    }
  }
  return seconds_since(start);
}

}  // namespace

int main() {
  // Warm-up, then the measured runs.
  bare_threads(200, 0);
  jobs(200, 0);
  const double bare_empty = bare_threads(kEmptyJobs, 0);
  const double job_empty = jobs(kEmptyJobs, 0);
  const double bare_reports = bare_threads(kReportingJobs, kReports);
  const double job_reports = jobs(kReportingJobs, kReports);
  const double messages = static_cast<double>(kReportingJobs) * kReports;
  const double bare_per_message = (bare_reports - bare_empty * kReportingJobs / kEmptyJobs) / messages;
  const double job_per_message = (job_reports - job_empty * kReportingJobs / kEmptyJobs) / messages;
  std::printf("empty: %d std::thread start+join %.3f s (%.2f us each), %d jobs %.3f s (%.2f us each), ratio %.2f\n",
              kEmptyJobs, bare_empty, bare_empty / kEmptyJobs * 1e6, kEmptyJobs, job_empty,
              job_empty / kEmptyJobs * 1e6, job_empty / bare_empty);
  std::printf("reports: mutex queue %.3f s (%.3f us a message), jobs %.3f s (%.3f us a message), ratio %.2f\n",
              bare_reports, bare_per_message * 1e6, job_reports, job_per_message * 1e6,
              job_per_message / bare_per_message);
  std::printf("polls: %ld, over 100 us: %ld, longest %.1f us\n", polls, slow_polls, max_poll * 1e6);
  return 0;
}
