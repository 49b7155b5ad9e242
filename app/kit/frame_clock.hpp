// The interface's clock and the timed repaints asked for between frames.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

namespace velmar {

using Instant = std::chrono::steady_clock::time_point;

class FrameClock {
 public:
  Instant now() const { return clock(); }
  // Asks for a frame at the latest after `delay`, also when nothing happens.
  void request_repaint_after(std::chrono::milliseconds delay);
  // The earliest timed repaint asked for since the last call; clears it.
  std::optional<Instant> take_repaint_deadline();

  std::function<Instant()> clock = [] { return std::chrono::steady_clock::now(); };

 private:
  std::optional<Instant> repaint_deadline_;
};

}  // namespace velmar
