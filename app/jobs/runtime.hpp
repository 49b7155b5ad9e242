// What every job start borrows from the application: the window's repaint request.
#pragma once

#include <functional>
#include <memory>

namespace velmar {

// Asks the window for a new frame as soon as possible; callable from any thread.
using RepaintFn = std::function<void()>;

struct JobRuntime {
  std::shared_ptr<const RepaintFn> repaint;
  void request_repaint() const {
    if (repaint && *repaint) (*repaint)();
  }
};

JobRuntime build_runtime(RepaintFn repaint);

}  // namespace velmar
