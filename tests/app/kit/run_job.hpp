// Waits for a job's outcome in tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/jobs/job.hpp"

namespace velmar::test {

// Polls the job until it finished (at most about a minute).
template <class T>
JobOutcome<T> run_job(Job<T> job) {
  for (int i = 0; i < 60000 && !job.finished; ++i) {
    job.poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(job.finished);
  if (!job.finished) return std::unexpected(JobError::unavailable("still running"));
  return std::move(*job.outcome);
}

}  // namespace velmar::test
