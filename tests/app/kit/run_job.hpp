// Waits for a job's outcome in tests.
#pragma once

#include <gtest/gtest.h>

#include "app/jobs/job.hpp"
#include "tests/support/wait.hpp"

namespace velmar::test {

// Polls the job until it finished, within `limit`.
template <class T>
JobOutcome<T> run_job(Job<T> job, std::chrono::milliseconds limit = kSlowWaitLimit) {
  EXPECT_TRUE(wait_until([&] { job.poll(); return job.finished; }, limit));
  if (!job.finished) return std::unexpected(JobError::unavailable("still running"));
  return std::move(*job.outcome);
}

}  // namespace velmar::test
