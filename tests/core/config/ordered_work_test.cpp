// Items worked on side by side, results taken in item order.
#include "core/util/ordered_work.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "tests/support/wait.hpp"

namespace velmar {
namespace {

TEST(RunOrdered, ResultsTakenInIndexOrderWithBoundedWork) {
  struct Case {
    std::size_t count, workers;
  };
  // The cases cover no items at all, fewer items than workers, a single worker, and more items
  // than the work-ahead limit of two per worker.
  for (const Case c : {Case{0, 4}, Case{1, 4}, Case{7, 1}, Case{9, 3}, Case{40, 4}}) {
    std::atomic<int> running{0}, most{0};
    std::atomic<std::size_t> started{0};
    std::vector<std::size_t> taken;
    std::size_t most_ahead = 0;
    auto ok = run_ordered<std::string>(
        c.count, c.workers,
        [&](std::size_t i, std::size_t worker) -> Result<std::string> {
          EXPECT_LT(worker, c.workers);
          const int now = ++running;
          // Raises most to now unless another worker has already stored a higher count. A failed
          // exchange reloads m, so the loop ends as soon as m reaches now.
          for (int m = most; now > m && !most.compare_exchange_weak(m, now);) {}
          ++started;
          --running;
          return std::to_string(i * i);
        },
        [&](std::size_t i, std::string&& r) -> Status {
          EXPECT_EQ(r, std::to_string(i * i));
          taken.push_back(i);
          // Counts the items worked on but not yet taken, the one in hand being in taken already.
          // taken and most_ahead are plain variables, so the test relies on takes running one at a
          // time.
          most_ahead = std::max(most_ahead, started.load() - taken.size());
          return {};
        });
    ASSERT_TRUE(ok) << c.count << "/" << c.workers;
    ASSERT_EQ(taken.size(), c.count);
    for (std::size_t i = 0; i < c.count; ++i) EXPECT_EQ(taken[i], i);
    EXPECT_LE(static_cast<std::size_t>(most.load()), std::max<std::size_t>(c.workers, 1));
    EXPECT_LE(most_ahead, 2 * c.workers) << c.count << "/" << c.workers;
  }
}

// A later item failing first still gives the first failure in index order, and items
// before it are all taken.
TEST(RunOrdered, FirstFailureInIndexOrderWins) {
  struct Case {
    bool first_fails;
    std::string error;
    std::vector<std::size_t> taken;
  };
  // When item 0 fails, nothing is taken; when it succeeds, items 0 to 2 are taken and the failure
  // of item 3 is the result.
  const Case cases[] = {{true, "item 0", {}}, {false, "item 3", {0, 1, 2}}};
  for (const Case& c : cases) {
    std::atomic<bool> later_failed{false};
    std::vector<std::size_t> taken;
    auto ok = run_ordered<int>(
        10, 4,
        [&](std::size_t i, std::size_t) -> Result<int> {
          if (i == 0) {
            // Item 0 holds back until item 3 has failed, so the later item really fails first in
            // time. This needs another worker to reach item 3 meanwhile.
            EXPECT_TRUE(test::wait_until([&] { return later_failed.load(); }));
            if (c.first_fails) return fail(CoreError::pdf("item 0"));
          }
          if (i == 3) {
            later_failed = true;
            return fail(CoreError::pdf("item 3"));
          }
          return static_cast<int>(i);
        },
        [&](std::size_t i, int&&) -> Status {
          taken.push_back(i);
          return {};
        });
    ASSERT_FALSE(ok);
    EXPECT_EQ(ok.error().text(), c.error);
    EXPECT_EQ(taken, c.taken);
  }
}

TEST(RunOrdered, FailedTakeStopsNewItems) {
  std::atomic<std::size_t> started{0};
  auto ok = run_ordered<int>(
      100, 3,
      [&](std::size_t i, std::size_t) -> Result<int> {
        ++started;
        return static_cast<int>(i);
      },
      [&](std::size_t i, int&&) -> Status {
        // The work itself never fails here, so the error can only come from the second take. With
        // three workers at most 2 + 2 * 3 = 8 of the 100 items may have started.
        if (i == 1) return fail(CoreError::io("out.pdf", std::make_error_code(std::errc::no_space_on_device)));
        return {};
      });
  ASSERT_FALSE(ok);
  EXPECT_TRUE(ok.error().is(CoreError::Kind::Io));
  // Items 0 and 1, and what the window let start before the failure.
  EXPECT_LE(started.load(), 2 + 2 * 3u);
}

}  // namespace
}  // namespace velmar
