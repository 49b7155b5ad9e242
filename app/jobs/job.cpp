#include "app/jobs/job.hpp"

#include <pthread.h>

namespace velmar {

JobError job_error_from_core(const CoreError& error) {
  switch (error.kind()) {
    case CoreError::Kind::Network:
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

void* job_thread_main(void* arg) {
  std::unique_ptr<JobTask> task(static_cast<JobTask*>(arg));
  task->run();
  return nullptr;
}

}  // namespace

std::error_code start_job_thread(std::unique_ptr<JobTask>& task, std::size_t stack_size) {
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) {
    task.reset();
    return {rc, std::system_category()};
  }
  int rc = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  if (rc == 0) rc = pthread_attr_setstacksize(&attr, stack_size);
  pthread_t thread;
  if (rc == 0) rc = pthread_create(&thread, &attr, job_thread_main, task.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    task.reset();
    return {rc, std::system_category()};
  }
  (void)task.release();  // the thread owns it now
  return {};
}

}  // namespace detail
}  // namespace velmar
