// A gate a job's work waits at until the test opens it.
#pragma once

#include <condition_variable>
#include <mutex>

namespace velmar::test {

struct Gate {
  std::mutex mutex;
  std::condition_variable cv;
  bool open = false;
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    cv.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return open; });
  }
};

}  // namespace velmar::test
