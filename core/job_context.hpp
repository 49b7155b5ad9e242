// Cancellation and progress reporting handed to every long core operation.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "core/error.hpp"

namespace velmar {

// One progress report of a running job.
struct Progress {
  std::string text;         // step text ("2/5"), or a model's display name for downloads
  std::uint64_t done = 0;   // steps finished, or bytes received
  std::uint64_t total = 0;  // steps in all, or announced bytes; 0 = no total
  std::uint8_t kind = 0;    // kProgressSteps, kProgressDownload or kProgressTranslate

  bool operator==(const Progress&) const = default;
};

inline constexpr std::uint8_t kProgressSteps = 0;
inline constexpr std::uint8_t kProgressDownload = 1;
inline constexpr std::uint8_t kProgressTranslate = 2;  // segments of a text translated

// The job's progress callback: safe to call from any thread, never blocks.
using ProgressFn = std::shared_ptr<const std::function<void(Progress)>>;

// A remark the result of a job carries for the user beside its value.
struct JobNote {
  enum class Kind : std::uint8_t {
    TextOnly,        // a document was written as its text alone: its pictures and layout are not kept
    ScriptNotChosen,  // a page was recognised without a model for the script of its own letters
  };
  explicit JobNote(Kind k, std::string script_name = {}, std::string model_code = {})
      : kind(k), script(std::move(script_name)), model(std::move(model_code)) {}
  Kind kind;
  std::string script;  // ScriptNotChosen: the letters' script, as ICU names it ("Tamil")
  std::string model;   // ScriptNotChosen: a catalogue model of that script; empty: none offered
  bool operator==(const JobNote&) const = default;
};
// The job's note callback: safe to call from any thread, never blocks.
using NoteFn = std::shared_ptr<const std::function<void(JobNote)>>;

class JobContext;

// Shared cancellation flag; copies see one flag, which only goes from false to true.
class CancelToken {
 public:
  bool is_cancelled() const { return flag_->load(std::memory_order_relaxed); }
  Status check() const;
  void cancel() const { flag_->store(true, std::memory_order_relaxed); }

 private:
  friend class JobContext;
  CancelToken() : flag_(std::make_shared<std::atomic<bool>>(false)) {}
  std::shared_ptr<std::atomic<bool>> flag_;
};

class JobContext {
 public:
  // A context with the given callbacks (none: reports or notes are dropped) and a fresh,
  // clear token.
  static JobContext create(ProgressFn progress, NoteFn notes = nullptr);

  // Builds one Progress and hands it to the callback on the calling thread.
  void report(std::uint64_t done, std::uint64_t total, std::string text, std::uint8_t kind) const;
  // Hands a note for the job's result to the callback on the calling thread.
  void note(JobNote n) const;

  CancelToken cancel;
  ProgressFn progress;
  NoteFn notes;

 private:
  JobContext(CancelToken token, ProgressFn fn, NoteFn notes_fn)
      : cancel(std::move(token)), progress(std::move(fn)), notes(std::move(notes_fn)) {}
};

}  // namespace velmar
