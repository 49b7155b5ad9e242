/*
 * Turns the shared cancel flag into a Status and passes progress and notes on to the job's
 * callbacks.
 */
#include "core/job_context.hpp"

namespace velmar {

Status CancelToken::check() const {
  if (is_cancelled()) return fail(CoreError::cancelled());
  return {};
}

JobContext JobContext::create(ProgressFn progress, NoteFn notes) {
  // report() and note() call through these pointers without a test, so a null one becomes a
  // callback that does nothing.
  if (!progress) progress = std::make_shared<const std::function<void(Progress)>>([](Progress) {});
  if (!notes) notes = std::make_shared<const std::function<void(JobNote)>>([](JobNote) {});
  return JobContext(CancelToken(), std::move(progress), std::move(notes));
}

void JobContext::report(std::uint64_t done, std::uint64_t total, std::string text, std::uint8_t kind) const {
  (*progress)(Progress{std::move(text), done, total, kind});
}

void JobContext::note(JobNote n) const { (*notes)(n); }

}  // namespace velmar
