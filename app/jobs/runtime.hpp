// What every job start borrows from the application: the window's repaint request.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace velmar {

// Asks the window for a new frame as soon as possible; callable from any thread.
using RepaintFn = std::function<void()>;

// Stack of every job thread.
inline constexpr std::size_t kJobThreadStack = std::size_t{2} << 20;

struct JobRuntime {
  std::shared_ptr<const RepaintFn> repaint;
  std::size_t thread_stack = kJobThreadStack;
  void request_repaint() const {
    if (repaint && *repaint) (*repaint)();
  }
};

JobRuntime build_runtime(RepaintFn repaint);

}  // namespace velmar
