/*
 * Checks that copies of a cancel token share one state while separate contexts do not, and that
 * each report call hands the callback one record. The cancellation tests create their contexts
 * with a null callback, since they never report.
 */
#include "core/job_context.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace velmar {
namespace {

TEST(JobContext, FreshContextIsClear) {
  const JobContext ctx = JobContext::create(nullptr);
  EXPECT_FALSE(ctx.cancel.is_cancelled());
  EXPECT_TRUE(ctx.cancel.check().has_value());
}

TEST(JobContext, CancelOnACopyReachesTheContext) {
  const JobContext ctx = JobContext::create(nullptr);
  const CancelToken handle_copy = ctx.cancel;
  // The thread cancels through a further copy of the token, and join makes it finish before the
  // check below reads the state.
  std::thread([handle_copy] { handle_copy.cancel(); }).join();
  EXPECT_TRUE(ctx.cancel.is_cancelled());
  const Status s = ctx.cancel.check();
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().message(), "operation cancelled");
  handle_copy.cancel();  // twice changes nothing
  EXPECT_TRUE(ctx.cancel.is_cancelled());
}

TEST(JobContext, ReportDeliversExactlyOneRecordPerCall) {
  std::vector<Progress> got;
  const JobContext ctx = JobContext::create(std::make_shared<const std::function<void(Progress)>>([&](Progress p) { got.push_back(std::move(p)); }));
  ctx.report(0, 0, "eng", kProgressDownload);
  ctx.report(2, 3, "3/3", kProgressSteps);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], (Progress{"eng", 0, 0, kProgressDownload}));
  // Progress holds the text first, while report takes it third.
  EXPECT_EQ(got[1], (Progress{"3/3", 2, 3, kProgressSteps}));
}

TEST(JobContext, EachContextHasItsOwnToken) {
  const JobContext a = JobContext::create(nullptr);
  const JobContext b = JobContext::create(nullptr);
  a.cancel.cancel();
  EXPECT_FALSE(b.cancel.is_cancelled());
}

}  // namespace
}  // namespace velmar
