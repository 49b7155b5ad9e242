// A job runtime whose repaint requests are counted; tests wait for a number of them.
#pragma once

#include <memory>
#include <mutex>

#include <gtest/gtest.h>

#include "app/jobs/runtime.hpp"
#include "tests/support/wait.hpp"

namespace velmar::test {

struct RepaintCounter {
  std::mutex mutex;
  int count = 0;

  JobRuntime runtime() {
    JobRuntime rt;
    rt.repaint = std::make_shared<const RepaintFn>([this] {
      std::lock_guard lock(mutex);
      ++count;
    });
    return rt;
  }
  int seen() {
    std::lock_guard lock(mutex);
    return count;
  }
  void wait_for(int n) { ASSERT_TRUE(wait_until([&] { return seen() >= n; })) << "repaints: " << seen(); }
};

}  // namespace velmar::test
