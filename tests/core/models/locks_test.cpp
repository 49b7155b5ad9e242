#include "core/models/locks.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "tests/core/models/model_fixtures.hpp"
#include "tests/support/wait.hpp"

namespace velmar {
namespace {

using namespace std::chrono_literals;

// Waits until the key has `n` holders and waiters.
void wait_for_queue(const ModelLocks& locks, std::string_view key, std::size_t n) {
  ASSERT_TRUE(test::wait_until([&] { return locks.queue_length(key) == n; })) << locks.queue_length(key);
}

TEST(ModelLocks, FreeKeysAreTakenAtOnceAndEntriesStay) {
  ModelLocks locks;
  EXPECT_EQ(locks.key_count(), 0u);
  {
    ModelLock first = locks.lock("best:eng");
    EXPECT_FALSE(first.waited);
    EXPECT_TRUE(first.guard.owns_lock());
    EXPECT_EQ(locks.key_count(), 1u);
    // Other keys, including one differing only in letter case, are independent.
    for (const char* other : {"fast:eng", "best:ENG"}) EXPECT_FALSE(locks.lock(other).waited);
  }
  EXPECT_EQ(locks.key_count(), 3u);
  EXPECT_EQ(locks.queue_length("best:eng"), 0u);
  EXPECT_FALSE(locks.lock("best:eng").waited);

  ModelLock moved = locks.lock("best:eng");
  ModelLockGuard taken = std::move(moved.guard);
  EXPECT_FALSE(moved.guard.owns_lock());
  EXPECT_EQ(locks.queue_length("best:eng"), 1u);
  taken = ModelLockGuard();  // dropping the moved guard releases the key
  EXPECT_EQ(locks.queue_length("best:eng"), 0u);
}

TEST(ModelLocks, WaitersAreServedInArrivalOrder) {
  ModelLocks locks;
  ModelLock holder = locks.lock("best:eng");
  std::mutex m;
  std::vector<std::pair<int, bool>> served;
  std::vector<std::thread> waiters;
  for (int i = 1; i <= 3; ++i) {
    waiters.emplace_back([&, i] {
      ModelLock l = locks.lock("best:eng");
      std::lock_guard g(m);
      served.emplace_back(i, l.waited);
    });
    wait_for_queue(locks, "best:eng", static_cast<std::size_t>(i) + 1);
  }
  {
    std::lock_guard g(m);
    EXPECT_TRUE(served.empty());  // nobody passes while the holder keeps the key
  }
  holder.guard = ModelLockGuard();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(served, (std::vector<std::pair<int, bool>>{{1, true}, {2, true}, {3, true}}));
}

// Whether this process waits for a file lock (its blocked entry in /proc/locks).
bool this_process_waits_for_a_file_lock() {
  const std::string locks = test::read_bytes("/proc/locks");
  const std::string pid = fmt::format(" {} ", ::getpid());
  for (std::size_t at = locks.find("-> FLOCK"); at != std::string::npos; at = locks.find("-> FLOCK", at + 1))
    if (locks.substr(at, locks.find('\n', at) - at).find(pid) != std::string::npos) return true;
  return false;
}

TEST(ModelLocks, StoresOverOneFolderExcludeEachOther) {
  test::StoreFixture f;
  const JobEnv env{f.paths, f.settings, ModelLocks()};
  const ModelStore a = ModelStore::for_app(env);
  const ModelStore b = ModelStore::for_app(env);
  // A table of its own, as in another program instance: the key's lock file holds it.
  const ModelStore own = ModelStore::create(f.paths, f.settings.models);
  EXPECT_FALSE(own.locks.shares_table_with(a.locks));

  ModelLock held = a.lock_model(model_key("eng", "best"));
  std::atomic<int> got{0};
  bool waited_b = false, waited_own = false;
  std::thread tb([&] {
    ModelLock l = b.lock_model("best:eng");
    waited_b = l.waited;
    ++got;
  });
  std::thread town([&] {
    ModelLock l = own.lock_model("best:eng");
    waited_own = l.waited;
    ++got;
  });
  wait_for_queue(a.locks, "best:eng", 2);
  ASSERT_TRUE(test::wait_until(this_process_waits_for_a_file_lock));
  EXPECT_EQ(got, 0);
  held = ModelLock();
  tb.join();
  town.join();
  EXPECT_EQ(got, 2);
  EXPECT_TRUE(waited_b);
  EXPECT_TRUE(waited_own);
  EXPECT_FALSE(own.lock_model("best:fra").waited);  // other keys are free
}

}  // namespace
}  // namespace velmar
