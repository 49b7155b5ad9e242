// Waiting in tests: always for a condition, with a wall-clock deadline generous for the
// slowest healthy machine, never for a count of frames or loop turns.
#pragma once

#include <chrono>
#include <functional>

namespace velmar::test {

// For work inside the test process and local servers.
inline constexpr std::chrono::milliseconds kWaitLimit{std::chrono::seconds(20)};
// For anything that starts LibreOffice or runs tesseract: one conversion took over 60 s
// with every core busy and the suite's other LibreOffice tests beside it.
inline constexpr std::chrono::milliseconds kSlowWaitLimit{std::chrono::seconds(120)};

// Calls `done` (which may also do one step of work: a frame, a poll) until it answers
// true or `limit` has passed, pausing `pause` between calls; its last answer.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = kWaitLimit,
                std::chrono::milliseconds pause = std::chrono::milliseconds(1));

// For what must not happen where nothing marks the end of its chance (a program that must
// not start): whether `happened` stays false through `span`, looked at every `pause`.
bool never_within(const std::function<bool()>& happened, std::chrono::milliseconds span,
                  std::chrono::milliseconds pause = std::chrono::milliseconds(1));

}  // namespace velmar::test
