/*
 * Runs small works on real job threads and checks what the polling side sees. A work sends reports
 * and then one outcome, each followed by a repaint that RepaintCounter counts; poll() moves what
 * has arrived into the job's progress, outcome and finished flag. The tests therefore wait for a
 * known number of repaints before polling, or poll until the job finishes. A Gate holds a work at
 * a chosen point, which fixes its order against a cancel, a poll or the dropping of the job.
 */
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app/jobs/job.hpp"
#include "tests/app/kit/repaint_counter.hpp"
#include "tests/support/gate.hpp"
#include "tests/support/wait.hpp"

namespace velmar {
namespace {

using namespace std::chrono_literals;


using test::Gate;

// Returns nothing because ASSERT_TRUE needs a void function. Each try polls, as the outcome
// reaches the job only that way.
template <class T>
void poll_until_finished(Job<T>& job) {
  ASSERT_TRUE(test::wait_until([&] {
    job.poll();
    return job.finished;
  }));
}

TEST(JobRunner, ProgressInOrderThenOneOutcomeWithARepaintAfterEachMessage) {
  test::RepaintCounter repaints;
  auto gate = std::make_shared<Gate>();
  auto job = spawn_job(repaints.runtime(), gate, [](std::shared_ptr<Gate> g, const JobContext& ctx) -> Result<int> {
    for (std::uint64_t i = 1; i <= 3; ++i) ctx.report(i, 3, fmt::format("{}/3", i), kProgressSteps);
    // Holds back the outcome, so the first poll can find the three reports and nothing else.
    g->wait();
    return 42;
  });
  repaints.wait_for(3);
  job.poll();  // three reports queued: only the newest is kept
  EXPECT_FALSE(job.finished);
  EXPECT_EQ(job.progress, (Progress{"3/3", 3, 3, kProgressSteps}));
  gate->release();
  repaints.wait_for(4);  // the outcome, then its repaint
  job.poll();
  ASSERT_TRUE(job.finished);
  ASSERT_TRUE(job.outcome && job.outcome->has_value());
  EXPECT_EQ(**job.outcome, 42);
  EXPECT_EQ(job.progress->text, "3/3");
  ASSERT_TRUE(cancel_and_wait_for_jobs(test::kWaitLimit));  // its thread has ended: no later repaint
  EXPECT_EQ(repaints.seen(), 4);
}

TEST(JobRunner, FinalMessageBehindReportsIsTakenInOnePoll) {
  test::RepaintCounter repaints;
  auto job = spawn_async_job(repaints.runtime(), std::string("x"), [](std::string s, JobContext ctx) -> Result<std::string> {
    ctx.report(1, 2, "a", kProgressSteps);
    ctx.report(2, 2, "b", kProgressSteps);
    return s + "!";
  });
  // Two reports and the outcome make three messages, all queued before the single poll.
  repaints.wait_for(3);
  job.poll();
  ASSERT_TRUE(job.finished);
  EXPECT_EQ(**job.outcome, "x!");
  EXPECT_EQ(job.progress->text, "b");
}

TEST(JobRunner, CancelIsSeenByTheWork) {
  test::RepaintCounter repaints;
  auto job = spawn_job(repaints.runtime(), 0, [](int, const JobContext& ctx) -> Result<int> {
    test::wait_until([&] { return ctx.cancel.is_cancelled(); }, test::kSlowWaitLimit);
    if (auto checked = ctx.cancel.check(); !checked) return fail(checked.error());
    return 1;
  });
  job.cancel.cancel();
  poll_until_finished(job);
  EXPECT_EQ(job.outcome->error(), JobError::cancelled());
}

TEST(JobRunner, ValueProducedAfterCancelBecomesCancelled) {
  test::RepaintCounter repaints;
  auto gate = std::make_shared<Gate>();
  auto job = spawn_job(repaints.runtime(), gate, [](std::shared_ptr<Gate> g, const JobContext&) {
    g->wait();
    return std::string("value");  // a work that cannot fail
  });
  // Cancelling before the gate opens makes sure the value is produced after the cancel.
  job.cancel.cancel();
  gate->release();
  poll_until_finished(job);
  EXPECT_EQ(job.outcome->error(), JobError::cancelled());
}

struct OutcomeCase {
  const char* name;
  std::function<Result<int>()> work;
  // Set to cancel the job right after its start. The works here do not look at the token, so the
  // expected error must hold whether they end before or after the cancel.
  bool cancel_first;
  JobError expected;
};

TEST(JobRunner, FailuresAndExceptionsBecomeJobErrors) {
  // An error the work returns keeps its meaning even after a cancel. A service answer keeps the
  // status and body, 503 and "down", and drops the longer message. A thrown exception, string
  // literal or std::string becomes unavailable with its text, while a thrown int has no text to
  // give.
  const std::vector<OutcomeCase> cases = {
      {"network", [] { return Result<int>(fail(CoreError::network("timeout for url (x)"))); }, false,
       JobError::offline("timeout for url (x)")},
      {"network after cancel", [] { return Result<int>(fail(CoreError::network(""))); }, true, JobError::offline("")},
      {"service answer", [] { return Result<int>(fail(CoreError::service_answer(503, "down", "failed (HTTP 503): down"))); },
       false, JobError::service(503, "down")},
      {"other error after cancel", [] { return Result<int>(fail(CoreError::pdf("broken"))); }, true,
       JobError::failed(CoreError::pdf("broken").message())},
      {"cancelled", [] { return Result<int>(fail(CoreError::cancelled())); }, false, JobError::cancelled()},
      {"runtime_error", []() -> Result<int> { throw std::runtime_error(fmt::format("bad {}", 7)); }, true,
       JobError::unavailable("bad 7")},
      {"string literal", []() -> Result<int> { throw "literal"; }, false, JobError::unavailable("literal")},
      {"std::string", []() -> Result<int> { throw std::string("owned"); }, false, JobError::unavailable("owned")},
      {"other payload", []() -> Result<int> { throw 17; }, false, JobError::unavailable("")},
  };
  test::RepaintCounter repaints;
  for (const OutcomeCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto job = spawn_job(repaints.runtime(), c.work, [](std::function<Result<int>()> w, const JobContext&) { return w(); });
    if (c.cancel_first) job.cancel.cancel();
    poll_until_finished(job);
    ASSERT_FALSE(job.outcome->has_value());
    EXPECT_EQ(job.outcome->error(), c.expected);
  }
}

TEST(JobRunner, AThreadThatCannotStartGivesAFinishedUnavailableJob) {
  test::RepaintCounter repaints;
  JobRuntime rt = repaints.runtime();
  rt.thread_stack = std::size_t{1} << 62;  // no thread gets such a stack
  bool ran = false;
  auto job = spawn_job(rt, 0, [&ran](int, const JobContext&) -> Result<int> {
    ran = true;
    return 1;
  });
  // No poll is needed: a failed start hands back a job that already holds its outcome.
  ASSERT_TRUE(job.finished);
  ASSERT_FALSE(job.outcome->has_value());
  EXPECT_EQ(job.outcome->error().kind(), JobError::Kind::Unavailable);
  EXPECT_TRUE(job.outcome->error().text().starts_with("failed to spawn thread: ")) << job.outcome->error().text();
  EXPECT_FALSE(ran);
}

TEST(JobRunner, DroppedJobStillRunsToTheEndAndRepaints) {
  test::RepaintCounter repaints;
  auto gate = std::make_shared<Gate>();
  auto done = std::make_shared<std::atomic<bool>>(false);
  {
    // Gate and flag are shared pointers handed in as the input, so they live as long as the work
    // needs them after the job object is gone at the end of this block.
    auto job = spawn_job(repaints.runtime(), std::pair(gate, done), [](auto in, const JobContext& ctx) -> Result<int> {
      in.first->wait();
      ctx.report(1, 1, "late", kProgressSteps);
      in.second->store(true);
      return 1;
    });
  }
  gate->release();
  repaints.wait_for(2);  // the report and the outcome, both discarded
  // The flag is set before the work returns, so once the outcome's repaint is counted it must be
  // true.
  EXPECT_TRUE(done->load());
}

TEST(JobRunner, PollingAFinishedJobChangesNothing) {
  test::RepaintCounter repaints;
  auto finished = std::make_shared<Gate>();
  auto job = spawn_async_job(repaints.runtime(), finished, [](std::shared_ptr<Gate> g, JobContext ctx) -> Result<int> {
    // A task of the work that outlives it keeps reporting.
    std::thread([g, ctx] {
      g->wait();
      ctx.report(9, 9, "after", kProgressSteps);
    }).detach();
    return 5;
  });
  poll_until_finished(job);
  finished->release();
  // One repaint for the outcome and one for the late report, so that report has been sent when the
  // next poll runs.
  repaints.wait_for(2);
  job.poll();
  EXPECT_EQ(**job.outcome, 5);
  EXPECT_FALSE(job.progress.has_value());
}

}  // namespace
}  // namespace velmar
