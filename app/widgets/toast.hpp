// Notices: short messages stacked in the bottom-right corner that expire by themselves.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/kit/frame_clock.hpp"

namespace velmar {

enum class ToastKind : std::uint8_t { info, success, error };

struct Toast {
  std::string message;  // already looked up
  ToastKind kind = ToastKind::info;
  // When a frame first drew it: its age counts from there, so a notice raised before a
  // slow start or while no frame is drawn is still seen for its whole life.
  std::optional<Instant> shown;
};

// A notice stays while its age in whole seconds is at most 5.
inline constexpr std::chrono::seconds kToastMaxAge{5};
// The repaint interval while notices are shown.
inline constexpr std::chrono::milliseconds kToastRepaint{500};

// Removes every shown notice 6 or more whole seconds old, keeping the order of the rest.
void expire_toasts(std::vector<Toast>& toasts, Instant now);

// Expires, draws the rest oldest at the top (dating those drawn for the first time) and
// removes a closed one. Returns whether notices were drawn (the caller then asks for a
// repaint after kToastRepaint).
bool show_toasts(std::vector<Toast>& toasts, Instant now);

}  // namespace velmar
