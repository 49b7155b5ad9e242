// Files dragged over the window. GLFW 3.3 answers the X11 drag-and-drop messages
// itself and reports only the drop, so the watcher looks at the XDND messages of the
// window in the event queue before GLFW takes them, and also does the waiting for
// events that GLFW would do, so that no message is taken unseen.
#pragma once

#include <optional>

struct GLFWwindow;

namespace velmar {

class DragWatch {
 public:
  explicit DragWatch(GLFWwindow* window);
  // Waits for window events or a write to `wake_fd` (at most `timeout` seconds when
  // given), notes the XDND messages queued for the window, and leaves every event to
  // GLFW. `wake_fd` (an eventfd, or -1) wakes the wait even when another thread has
  // already read the empty event of a repaint request into the event queue.
  void wait(std::optional<double> timeout, int wake_fd = -1);
  // Notes the XDND messages queued now without waiting.
  void observe();
  // Between an XdndEnter or XdndPosition and the XdndLeave or XdndDrop.
  bool dragging() const { return dragging_; }

 private:
  void* display_ = nullptr;
  unsigned long window_ = 0;
  unsigned long enter_ = 0, position_ = 0, leave_ = 0, drop_ = 0;
  bool dragging_ = false;
};

}  // namespace velmar
