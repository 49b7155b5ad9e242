// Files dragged over the window. GLFW 3.3 answers the X11 drag-and-drop messages
// itself and reports only the drop, so the watcher notes the XDND messages of the window
// as Xlib reads them from the server, whoever reads them (GLFW's event loop, or a reply
// wait inside it), so that no message is taken unseen; it also does the waiting for
// events that GLFW would do, and puts right GLFW's answer to a drop as it is sent. One
// window per process is watched.
#pragma once

#include <optional>

struct GLFWwindow;

namespace velmar {

// Called by the window's drop callback: whether the drop gave it files. GLFW sends its
// answer to the drop right after the callback, and the watcher makes it say so.
void note_drop_taken(bool taken);

class DragWatch {
 public:
  explicit DragWatch(GLFWwindow* window);
  ~DragWatch();
  DragWatch(const DragWatch&) = delete;
  DragWatch& operator=(const DragWatch&) = delete;
  // Waits for window events or a write to `wake_fd` (at most `timeout` seconds when
  // given), lets GLFW handle the events, then takes in the XDND messages read meanwhile.
  // `wake_fd` (an eventfd, or -1) wakes the wait even when another thread has already
  // read the empty event of a repaint request into the event queue.
  void wait(std::optional<double> timeout, int wake_fd = -1);
  // Takes in the XDND messages read since the last call (call after glfwPollEvents).
  void observe();
  // Between an XdndEnter or XdndPosition and the XdndLeave or XdndDrop.
  bool dragging() const { return dragging_; }

 private:
  void* display_ = nullptr;  // set while this watcher has the window's messages
  bool dragging_ = false;
};

}  // namespace velmar
