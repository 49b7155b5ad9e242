#include "core/models/locks.hpp"

#include <fcntl.h>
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

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const CancelToken never = JobContext::create(nullptr).cancel;

// Waits until the key has `n` holders and waiters.
void wait_for_queue(const ModelLocks& locks, std::string_view key, std::size_t n) {
  ASSERT_TRUE(test::wait_until([&] { return locks.queue_length(key) == n; })) << locks.queue_length(key);
}

TEST(ModelLocks, FreeKeysAreTakenAtOnceAndEntriesStay) {
  ModelLocks locks;
  EXPECT_EQ(locks.key_count(), 0u);
  {
    ModelLock first = locks.lock("best:eng", never).value();
    EXPECT_FALSE(first.waited);
    EXPECT_TRUE(first.guard.owns_lock());
    EXPECT_EQ(locks.key_count(), 1u);
    // Other keys, including one differing only in letter case, are independent.
    for (const char* other : {"fast:eng", "best:ENG"}) EXPECT_FALSE(locks.lock(other, never)->waited);
  }
  EXPECT_EQ(locks.key_count(), 3u);
  EXPECT_EQ(locks.queue_length("best:eng"), 0u);
  EXPECT_FALSE(locks.lock("best:eng", never)->waited);

  ModelLock moved = locks.lock("best:eng", never).value();
  ModelLockGuard taken = std::move(moved.guard);
  EXPECT_FALSE(moved.guard.owns_lock());
  EXPECT_EQ(locks.queue_length("best:eng"), 1u);
  taken = ModelLockGuard();  // dropping the moved guard releases the key
  EXPECT_EQ(locks.queue_length("best:eng"), 0u);
}

TEST(ModelLocks, WaitersAreServedInArrivalOrder) {
  ModelLocks locks;
  ModelLock holder = locks.lock("best:eng", never).value();
  std::mutex m;
  std::vector<std::pair<int, bool>> served;
  std::vector<std::thread> waiters;
  for (int i = 1; i <= 3; ++i) {
    waiters.emplace_back([&, i] {
      ModelLock l = locks.lock("best:eng", never).value();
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

TEST(ModelLocks, StoresOverOneFolderExcludeEachOther) {
  test::StoreFixture f;
  const JobEnv env{f.paths, f.settings, ModelLocks()};
  const ModelStore a = ModelStore::for_app(env);
  const ModelStore b = ModelStore::for_app(env);
  // A table of its own, as in another program instance: the key's lock file holds it.
  const ModelStore own = ModelStore::create(f.paths, f.settings.models);
  EXPECT_FALSE(own.locks.shares_table_with(a.locks));

  ModelLock held = a.lock_model(model_key("eng", "best"), never).value();
  std::atomic<int> got{0};
  bool waited_b = false, waited_own = false;
  std::thread tb([&] {
    ModelLock l = b.lock_model("best:eng", never).value();
    waited_b = l.waited;
    ++got;
  });
  std::atomic<pid_t> own_thread{0};
  std::thread town([&] {
    own_thread = ::gettid();
    ModelLock l = own.lock_model("best:eng", never).value();
    waited_own = l.waited;
    ++got;
  });
  wait_for_queue(a.locks, "best:eng", 2);
  ASSERT_TRUE(test::wait_until([&] { return own_thread != 0; }));
  ASSERT_TRUE(test::wait_until([&] { return test::waits_for_lock_file(own_thread, f.root() / ".best.eng.lock", 2); }));
  EXPECT_EQ(got, 0);
  held = ModelLock();
  tb.join();
  town.join();
  EXPECT_EQ(got, 2);
  EXPECT_TRUE(waited_b);
  EXPECT_TRUE(waited_own);
  EXPECT_FALSE(own.lock_model("best:fra", never)->waited);  // other keys are free
}

// A cancelled waiter leaves the queue while the holder keeps the key; the waiter behind
// it is served next.
TEST(ModelLocks, CancelEndsAWaitAndTheQueueMovesOn) {
  ModelLocks locks;
  ModelLock holder = locks.lock("best:eng", never).value();
  const JobContext job = JobContext::create(nullptr);
  std::atomic<bool> gave_up{false};
  Status cancelled_result;
  std::thread cancelled([&] {
    auto l = locks.lock("best:eng", job.cancel);
    cancelled_result = l ? Status{} : fail(l.error());
    gave_up = true;
  });
  wait_for_queue(locks, "best:eng", 2);
  std::atomic<bool> served{false};
  bool waited_next = false;
  std::thread next([&] {
    waited_next = locks.lock("best:eng", never)->waited;
    served = true;
  });
  wait_for_queue(locks, "best:eng", 3);

  job.cancel.cancel();
  const bool ended = test::wait_until([&] { return gave_up.load(); });
  EXPECT_TRUE(ended) << "the cancelled wait went on";
  if (ended) {
    EXPECT_EQ(locks.queue_length("best:eng"), 2u);
    EXPECT_FALSE(served);
  }
  holder = ModelLock();
  cancelled.join();
  next.join();
  ASSERT_FALSE(cancelled_result);
  EXPECT_EQ(cancelled_result.error().kind(), CoreError::Kind::Cancelled);
  EXPECT_TRUE(served);
  EXPECT_TRUE(waited_next);
  EXPECT_EQ(locks.queue_length("best:eng"), 0u);
  EXPECT_FALSE(locks.lock("best:eng", never)->waited);
}

// Another process holds the model's lock file, as a second program instance does during
// a stalled download: cancelling the job ends its wait.
TEST(ModelLocks, CancelEndsAWaitForAnotherProcess) {
  test::StoreFixture f;
  fs::create_directories(f.root());
  const fs::path file = f.root() / ".best.eng.lock";
  Result<InstalledModel> got = fail(CoreError::config("not run"));
  EXPECT_TRUE(test::cancel_ends_wait_for(file, [&](const JobContext& job) { got = f.store.ensure_model("eng", "best", job); }))
      << "the cancelled wait went on";
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind(), CoreError::Kind::Cancelled);
  auto free = f.store.lock_model("best:eng", never);
  ASSERT_TRUE(free) << free.error();
  EXPECT_FALSE(free->waited);
}

}  // namespace
}  // namespace velmar
