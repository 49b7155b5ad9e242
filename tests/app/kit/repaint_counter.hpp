// A job runtime whose repaint requests are counted; tests wait for a number of them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include <gtest/gtest.h>

#include "app/jobs/runtime.hpp"

namespace velmar::test {

struct RepaintCounter {
  std::mutex mutex;
  std::condition_variable cv;
  int count = 0;

  JobRuntime runtime() {
    JobRuntime rt;
    rt.repaint = std::make_shared<const RepaintFn>([this] {
      std::lock_guard lock(mutex);
      ++count;
      cv.notify_all();
    });
    return rt;
  }
  int seen() {
    std::lock_guard lock(mutex);
    return count;
  }
  void wait_for(int n) {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return count >= n; })) << "repaints: " << count;
  }
};

}  // namespace velmar::test
