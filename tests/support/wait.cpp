#include "tests/support/wait.hpp"

#include <thread>

namespace velmar::test {

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit, std::chrono::milliseconds pause) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    if (pause.count() > 0) std::this_thread::sleep_for(pause);
  }
  return done();
}

bool never_within(const std::function<bool()>& happened, std::chrono::milliseconds span, std::chrono::milliseconds pause) {
  return !wait_until(happened, span, pause);
}

}  // namespace velmar::test
