// How long a cancelled piece of work takes to return: the time from the cancel to the
// end of the call it cancels, over a few runs.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

#include "core/job_context.hpp"

namespace velmar::bench {

struct CancelLatency {
  double median_ms = 0;
  double max_ms = 0;
  bool ok = true;  // every run was under way (within 30 s) when cancelled
};

// Runs `work` `rounds` times, each on a thread of its own with a fresh context (reporting
// to `progress`), and cancels it once `under_way(round)` holds.
inline CancelLatency cancel_latency(int rounds, const std::function<void(const JobContext&)>& work,
                                    const std::function<bool(int)>& under_way, ProgressFn progress = nullptr) {
  using Clock = std::chrono::steady_clock;
  CancelLatency figures;
  std::vector<double> ms;
  for (int round = 0; round < rounds; ++round) {
    const JobContext ctx = JobContext::create(progress);
    Clock::time_point ended;
    std::thread runner([&] {
      work(ctx);
      ended = Clock::now();
    });
    const auto give_up = Clock::now() + std::chrono::seconds(30);
    while (!under_way(round) && Clock::now() < give_up) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    figures.ok = figures.ok && under_way(round);
    const auto cancelled = Clock::now();
    ctx.cancel.cancel();
    runner.join();
    ms.push_back(std::chrono::duration<double, std::milli>(ended - cancelled).count());
  }
  std::sort(ms.begin(), ms.end());
  if (!ms.empty()) {
    figures.median_ms = ms[ms.size() / 2];
    figures.max_ms = ms.back();
  }
  return figures;
}

// "  <what>  median … ms, max … ms (target …)".
inline void print_cancel_latency(const char* what, const CancelLatency& f, const char* target) {
  std::printf("  %-34s median %6.1f ms, max %6.1f ms (target %s)%s\n", what, f.median_ms, f.max_ms, target,
              f.ok ? "" : "  NOT UNDER WAY");
}

}  // namespace velmar::bench
