// Background jobs: one detached thread per job, progress reports and one outcome over
// the job's own channel, cooperative cancellation through the job's CancelToken.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <exception>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "app/jobs/runtime.hpp"
#include "core/error.hpp"
#include "core/job_context.hpp"

namespace velmar {

// Why a job ended without a value.
class JobError {
 public:
  // Service: a web service was reached and answered with a failure.
  enum class Kind : std::uint8_t { Cancelled, Offline, Service, Failed, Unavailable };

  static JobError cancelled() { return {Kind::Cancelled, {}}; }
  static JobError offline(std::string text) { return {Kind::Offline, std::move(text)}; }
  static JobError failed(std::string text) { return {Kind::Failed, std::move(text)}; }
  static JobError unavailable(std::string text) { return {Kind::Unavailable, std::move(text)}; }
  static JobError service(long status, std::string message) {
    JobError e{Kind::Service, std::move(message)};
    e.status_ = status;
    return e;
  }

  Kind kind() const { return kind_; }
  bool is(Kind k) const { return kind_ == k; }
  // Offline: the network error's own text; Service: the service's own message; Failed:
  // the error's full text; Unavailable: the escaped exception's text (may be empty);
  // Cancelled: empty.
  const std::string& text() const { return text_; }
  // Service: the HTTP status of the answer; else 0.
  long status() const { return status_; }
  bool operator==(const JobError&) const = default;

 private:
  JobError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
  long status_ = 0;
};

template <class T>
using JobOutcome = std::expected<T, JobError>;

// One message on a job's channel: any number of Progress and notes, then one outcome.
template <class T>
using JobMessage = std::variant<Progress, JobOutcome<T>, JobNote>;

// Network → Service (status and message) for a service's failure answer, else Offline (its
// text); Cancelled → Cancelled; anything else → Failed (message()).
JobError job_error_from_core(const CoreError& error);
// The text of an exception that escaped a work: a C string or std::string thrown as
// such, the what() of a std::exception, else empty.
std::string job_panic_text(const std::exception_ptr& payload);

namespace detail {

// An unbounded queue with any number of senders and one receiver. A send never waits;
// it fails (the message is dropped) once the receiver is gone.
template <class M>
struct ChannelState {
  std::mutex mutex;
  std::vector<M> queue;
  std::size_t senders = 0;
  bool receiver_alive = true;
};

template <class M>
class Sender {
 public:
  explicit Sender(std::shared_ptr<ChannelState<M>> state) : state_(std::move(state)) { add(); }
  Sender(const Sender& other) : state_(other.state_) { add(); }
  Sender(Sender&& other) noexcept = default;
  Sender& operator=(const Sender&) = delete;
  Sender& operator=(Sender&&) = delete;
  ~Sender() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    --state_->senders;
  }
  // False when the receiver is gone; the message is then destroyed.
  bool send(M message) const {
    std::lock_guard lock(state_->mutex);
    if (!state_->receiver_alive) return false;
    state_->queue.push_back(std::move(message));
    return true;
  }

 private:
  void add() {
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  std::shared_ptr<ChannelState<M>> state_;
};

template <class M>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<ChannelState<M>> state) : state_(std::move(state)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Receiver() { release(); }

  // Moves every queued message into `out` without waiting; true when no sender is
  // left. While a sender holds the queue nothing is taken: that sender asks for a
  // repaint after its send, so the next poll takes the message.
  bool take_all(std::vector<M>& out) {
    if (!state_) return true;
    std::unique_lock lock(state_->mutex, std::try_to_lock);
    if (!lock.owns_lock()) return false;
    out.swap(state_->queue);
    return state_->senders == 0;
  }

 private:
  void release() {
    if (!state_) return;
    std::vector<M> dropped;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      dropped.swap(state_->queue);
    }
    state_.reset();
  }
  std::shared_ptr<ChannelState<M>> state_;
};

// The body of a job's thread, with the type of the work erased.
struct JobTask {
  virtual ~JobTask() = default;
  virtual void run() = 0;
};

// Starts `task` on a new detached thread with the runtime's stack size; the thread
// owns and destroys the task and is counted as live, with its token, until it ends.
// On failure the task is destroyed here and the error returned.
std::error_code start_job_thread(std::unique_ptr<JobTask>& task, std::size_t stack_size, CancelToken token);

template <class R>
struct ResultValue {
  using type = R;
  static constexpr bool fallible = false;
};
template <class V>
struct ResultValue<std::expected<V, CoreError>> {
  using type = V;
  static constexpr bool fallible = true;
};

}  // namespace detail

// The holder's handle of one job: moved, never copied; used on the holder's thread only.
template <class T>
class Job {
 public:
  // Takes in everything queued without waiting; keeps the newest report and each note
  // once. Once finished, never changes the job again.
  void poll() {
    if (finished) return;
    const bool disconnected = rx_.take_all(inbox_);
    for (JobMessage<T>& message : inbox_) {
      if (auto* report = std::get_if<Progress>(&message)) {
        progress = std::move(*report);
      } else if (auto* note = std::get_if<JobNote>(&message)) {
        if (std::find(notes.begin(), notes.end(), *note) == notes.end()) notes.push_back(*note);
      } else {
        outcome = std::move(std::get<JobOutcome<T>>(message));
        finished = true;
        break;
      }
    }
    inbox_.clear();  // keeps its capacity for the next poll
    if (!finished && disconnected) {
      outcome = std::unexpected(JobError::unavailable({}));
      finished = true;
    }
  }

  bool running() const { return !finished; }

  // Made by the start operations.
  Job(detail::Receiver<JobMessage<T>> rx, CancelToken token) : cancel(std::move(token)), rx_(std::move(rx)) {}

  std::optional<JobOutcome<T>> outcome;  // set together with finished
  std::optional<Progress> progress;      // the newest report
  std::vector<JobNote> notes;            // for the result, in the order first sent
  CancelToken cancel;                    // shared with the job's thread
  bool finished = false;

 private:
  detail::Receiver<JobMessage<T>> rx_;
  std::vector<JobMessage<T>> inbox_;
};

namespace detail {

template <class T, class Inputs, class Work, bool Async>
struct WorkTask final : JobTask {
  WorkTask(Sender<JobMessage<T>> tx_in, Inputs inputs_in, Work work_in, JobContext ctx_in,
           std::shared_ptr<const RepaintFn> repaint_in)
      : tx(std::move(tx_in)),
        inputs(std::move(inputs_in)),
        work(std::move(work_in)),
        ctx(std::move(ctx_in)),
        repaint(std::move(repaint_in)) {}

  void run() override {
    try {
      JobOutcome<T> outcome = guarded();
      tx.send(JobMessage<T>(std::in_place_index<1>, std::move(outcome)));
    } catch (...) {
      // Building or sending the outcome failed: the channel disconnects without it.
    }
    if (repaint && *repaint) (*repaint)();
  }

  JobOutcome<T> guarded() {
    try {
      auto result = call();
      using R = decltype(result);
      if constexpr (ResultValue<R>::fallible) {
        if (!result) return std::unexpected(job_error_from_core(result.error()));
        if (ctx.cancel.is_cancelled()) return std::unexpected(JobError::cancelled());
        return std::move(*result);
      } else {
        if (ctx.cancel.is_cancelled()) return std::unexpected(JobError::cancelled());
        return result;
      }
    } catch (...) {
      return std::unexpected(JobError::unavailable(job_panic_text(std::current_exception())));
    }
  }

  auto call() {
    if constexpr (Async) {
      return std::invoke(std::move(work), std::move(inputs), JobContext(ctx));
    } else {
      return std::invoke(std::move(work), std::move(inputs), std::as_const(ctx));
    }
  }

  Sender<JobMessage<T>> tx;
  Inputs inputs;
  Work work;
  JobContext ctx;
  std::shared_ptr<const RepaintFn> repaint;
};

template <class Work, class Inputs, bool Async>
using WorkResult = std::conditional_t<Async, std::invoke_result_t<Work, Inputs, JobContext>,
                                      std::invoke_result_t<Work, Inputs, const JobContext&>>;

}  // namespace detail

// Cancels every job thread still running and waits until they have ended, at most
// `timeout`; true when none is left. Detached job threads must not outlive the
// process's exit, where the libraries they use are torn down.
bool cancel_and_wait_for_jobs(std::chrono::milliseconds timeout);

// The shared start of both kinds of work; use spawn_job or spawn_async_job.
template <class Work, class Inputs, bool Async>
auto start_job(const JobRuntime& runtime, Inputs inputs, Work work) {
  using R = detail::WorkResult<Work, Inputs, Async>;
  using T = typename detail::ResultValue<R>::type;
  using M = JobMessage<T>;
  auto state = std::make_shared<detail::ChannelState<M>>();
  detail::Receiver<M> rx(state);
  detail::Sender<M> report_tx(state);
  ProgressFn report = std::make_shared<const std::function<void(Progress)>>(
      [tx = std::move(report_tx), repaint = runtime.repaint](Progress p) {
        try {
          tx.send(M(std::in_place_index<0>, std::move(p)));
        } catch (...) {
          // A report that cannot be queued is dropped.
        }
        if (repaint && *repaint) (*repaint)();
      });
  NoteFn note = std::make_shared<const std::function<void(JobNote)>>([tx = detail::Sender<M>(state)](JobNote n) {
    try {
      tx.send(M(std::in_place_index<2>, n));
    } catch (...) {
      // A note that cannot be queued is dropped.
    }
  });
  JobContext ctx = JobContext::create(std::move(report), std::move(note));
  CancelToken token = ctx.cancel;
  std::unique_ptr<detail::JobTask> task = std::make_unique<detail::WorkTask<T, Inputs, Work, Async>>(
      detail::Sender<M>(state), std::move(inputs), std::move(work), std::move(ctx), runtime.repaint);
  if (const std::error_code failed = detail::start_job_thread(task, runtime.thread_stack, token)) {
    Job<T> job(std::move(rx), std::move(token));
    job.outcome = std::unexpected(JobError::unavailable("failed to spawn thread: " + failed.message()));
    job.finished = true;
    return job;
  }
  return Job<T>(std::move(rx), std::move(token));
}

// Runs `work(inputs, const JobContext&)` on a new thread: a blocking call returning a
// Result<T> (or a plain T when it cannot fail).
template <class Work, class Inputs>
auto spawn_job(const JobRuntime& runtime, Inputs inputs, Work work) {
  return start_job<Work, Inputs, false>(runtime, std::move(inputs), std::move(work));
}

// Runs `work(inputs, JobContext)` on a new thread: asynchronous work that drives its
// transfers itself on that thread (an HttpMulti of the shared client), so no blocking
// step of one job can hold up another.
template <class Work, class Inputs>
auto spawn_async_job(const JobRuntime& runtime, Inputs inputs, Work work) {
  return start_job<Work, Inputs, true>(runtime, std::move(inputs), std::move(work));
}

}  // namespace velmar
