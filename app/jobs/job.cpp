/*
 * Runs jobs on detached threads and keeps one process-wide list of the live ones' cancel tokens.
 * start_job_thread lists the token before the thread exists, job_thread_main removes it once its
 * task has run and is destroyed, and cancel_and_wait_for_jobs cancels what is listed and waits for
 * the list to empty. Two helpers turn core errors and escaped exceptions into what a job reports.
 */
#include "app/jobs/job.hpp"

#include <pthread.h>

#include <condition_variable>
#include <list>
#include <mutex>

namespace velmar {

JobError job_error_from_core(const CoreError& error) {
  switch (error.kind()) {
    case CoreError::Kind::Network:
      if (error.status() != 0) return JobError::service(error.status(), error.detail());
      return JobError::offline(error.text());
    case CoreError::Kind::Cancelled:
      return JobError::cancelled();
    default:
      return JobError::failed(error.message());
  }
}

std::string job_panic_text(const std::exception_ptr& payload) {
  try {
    std::rethrow_exception(payload);
  } catch (const char* text) {
    // A thrown null pointer gives empty text, since building a std::string from null is undefined.
    return text != nullptr ? std::string(text) : std::string();
  } catch (const std::string& text) {
    return text;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return {};
  }
}

namespace detail {
namespace {

// The tokens of the live job threads. Never destroyed: threads may end during exit.
struct LiveJobs {
  std::mutex mutex;
  std::condition_variable ended;
  std::list<CancelToken> tokens;
};

LiveJobs& live_jobs() {
  static LiveJobs* live = new LiveJobs;
  return *live;
}

struct StartedTask {
  std::unique_ptr<JobTask> task;
  std::list<CancelToken>::iterator entry;
};

void* job_thread_main(void* arg) {
  std::unique_ptr<StartedTask> started(static_cast<StartedTask*>(arg));
  started->task->run();
  // Destroyed before the entry goes, so once the list is empty no job thread still holds a task or
  // its inputs.
  started->task.reset();
  LiveJobs& live = live_jobs();
  {
    std::lock_guard lock(live.mutex);
    live.tokens.erase(started->entry);
  }
  // The waiter may already have returned by now; the condition variable is still there because
  // LiveJobs is never destroyed.
  live.ended.notify_all();
  return nullptr;
}

}  // namespace

std::error_code start_job_thread(std::unique_ptr<JobTask>& task, std::size_t stack_size, CancelToken token) {
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) {
    task.reset();
    return {rc, std::system_category()};
  }
  int rc = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  if (rc == 0) rc = pthread_attr_setstacksize(&attr, stack_size);
  auto started = std::make_unique<StartedTask>();
  LiveJobs& live = live_jobs();
  {
    std::lock_guard lock(live.mutex);
    // Listed before pthread_create because the thread may finish and erase its entry before that
    // call returns. List iterators stay valid while other jobs come and go.
    started->entry = live.tokens.insert(live.tokens.end(), std::move(token));
  }
  started->task = std::move(task);
  pthread_t thread;
  // An attribute error left in rc skips creation and shares the cleanup below. After a successful
  // create the thread may already have deleted the StartedTask, so it must not be read here again.
  if (rc == 0) rc = pthread_create(&thread, &attr, job_thread_main, started.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    {
      std::lock_guard lock(live.mutex);
      live.tokens.erase(started->entry);
    }
    task = std::move(started->task);
    task.reset();
    return {rc, std::system_category()};
  }
  (void)started.release();  // the thread owns it now
  return {};
}

}  // namespace detail

bool cancel_and_wait_for_jobs(std::chrono::milliseconds timeout) {
  detail::LiveJobs& live = detail::live_jobs();
  std::unique_lock lock(live.mutex);
  for (const CancelToken& token : live.tokens) token.cancel();
  // With no live jobs this returns true at once. Waiting releases the mutex, which ending threads
  // need to erase their entries.
  return live.ended.wait_for(lock, timeout, [&] { return live.tokens.empty(); });
}

}  // namespace velmar
