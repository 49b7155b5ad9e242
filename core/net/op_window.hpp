// Driving operations that move on by poll(HttpMulti&) without blocking and give their
// result once: one alone, or many with a bound on how many run at once.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/net/http_client.hpp"

namespace velmar {

// The result type of an operation's poll.
template <class Op>
using OpValue = typename std::remove_cvref_t<decltype(std::declval<Op&>().poll(std::declval<HttpMulti&>()))>::value_type;

// Polls the operation on a multi handle of its own until it ends (the calling thread waits).
template <class Op>
OpValue<Op> run_op(Op& op) {
  HttpMulti io;
  for (;;) {
    if (auto r = op.poll(io)) return std::move(*r);
    io.wait(std::chrono::milliseconds(50));
  }
}

// Runs the operations with at most `limit` of them in progress, started in their order;
// the next one starts as soon as one ends. Itself an operation: its result is every
// result in the order of completion.
template <class Op>
class OpWindow {
 public:
  OpWindow(std::vector<Op> ops, std::size_t limit) : ops_(std::move(ops)), limit_(std::max<std::size_t>(1, limit)) {}

  // Moves the running operations on without blocking; the results once every one has ended.
  std::optional<std::vector<OpValue<Op>>> poll(HttpMulti& io) {
    for (;;) {
      while (running_.size() < limit_ && next_ < ops_.size()) running_.push_back(next_++);
      const std::size_t before = running_.size();
      std::erase_if(running_, [&](std::size_t i) {
        auto r = ops_[i].poll(io);
        if (!r) return false;
        results_.push_back(std::move(*r));
        return true;
      });
      if (running_.empty() && next_ == ops_.size()) return std::move(results_);
      if (running_.size() == before || next_ == ops_.size()) return std::nullopt;
    }
  }

 private:
  std::vector<Op> ops_;
  std::size_t limit_;
  std::size_t next_ = 0;
  std::vector<std::size_t> running_;
  std::vector<OpValue<Op>> results_;
};

}  // namespace velmar
