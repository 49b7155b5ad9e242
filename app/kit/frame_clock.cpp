/*
 * Folds timed repaint requests into one deadline: asking for 500 ms and right after for 100 ms
 * keeps the second.
 */
#include "app/kit/frame_clock.hpp"

#include <utility>

namespace velmar {

void FrameClock::request_repaint_after(std::chrono::milliseconds delay) {
  const Instant at = now() + delay;
  if (!repaint_deadline_ || at < *repaint_deadline_) repaint_deadline_ = at;
}

std::optional<Instant> FrameClock::take_repaint_deadline() { return std::exchange(repaint_deadline_, std::nullopt); }

}  // namespace velmar
