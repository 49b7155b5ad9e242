// Cancellation and progress reporting handed to every long core operation.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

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
  // A context with the given callback and a fresh, clear token.
  static JobContext create(ProgressFn progress);

  // Builds one Progress and hands it to the callback on the calling thread.
  void report(std::uint64_t done, std::uint64_t total, std::string text, std::uint8_t kind) const;

  CancelToken cancel;
  ProgressFn progress;

 private:
  JobContext(CancelToken token, ProgressFn fn) : cancel(std::move(token)), progress(std::move(fn)) {}
};

}  // namespace velmar
