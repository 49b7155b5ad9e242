#include "app/platform/drag_watch.hpp"

#include <poll.h>
#include <unistd.h>

#include <cstdint>

#include <cmath>

#include <GLFW/glfw3.h>
#include <X11/Xlib.h>

// GLFW's X11 accessors, declared here so that no other X11 extension headers are needed.
extern "C" Display* glfwGetX11Display(void);
extern "C" unsigned long glfwGetX11Window(GLFWwindow* window);

namespace velmar {
namespace {

struct Seen {
  const DragWatch* watch;
  unsigned long window, enter, position, leave, drop;
  int last = 0;  // 1 entered or moved, 2 left or dropped
};

// Notes each XDND message and keeps every event in the queue (always False).
Bool note_xdnd(Display*, XEvent* event, XPointer arg) {
  auto* seen = reinterpret_cast<Seen*>(arg);
  if (event->type != ClientMessage || event->xclient.window != seen->window) return False;
  const auto type = static_cast<unsigned long>(event->xclient.message_type);
  if (type == seen->enter || type == seen->position) seen->last = 1;
  if (type == seen->leave || type == seen->drop) seen->last = 2;
  return False;
}

}  // namespace

DragWatch::DragWatch(GLFWwindow* window) {
  Display* display = glfwGetX11Display();
  if (display == nullptr || window == nullptr) return;
  display_ = display;
  window_ = glfwGetX11Window(window);
  enter_ = XInternAtom(display, "XdndEnter", False);
  position_ = XInternAtom(display, "XdndPosition", False);
  leave_ = XInternAtom(display, "XdndLeave", False);
  drop_ = XInternAtom(display, "XdndDrop", False);
}

void DragWatch::observe() {
  if (display_ == nullptr) return;
  auto* display = static_cast<Display*>(display_);
  Seen seen{this, window_, enter_, position_, leave_, drop_};
  XEvent unused;
  XCheckIfEvent(display, &unused, note_xdnd, reinterpret_cast<XPointer>(&seen));
  if (seen.last != 0) dragging_ = seen.last == 1;
}

void DragWatch::wait(std::optional<double> timeout, int wake_fd) {
  if (display_ == nullptr) {
    if (timeout) {
      glfwWaitEventsTimeout(*timeout);
    } else {
      glfwWaitEvents();
    }
    return;
  }
  auto* display = static_cast<Display*>(display_);
  if (XEventsQueued(display, QueuedAfterFlush) == 0) {
    pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wake_fd, POLLIN, 0}};
    const int ms = timeout ? static_cast<int>(std::ceil(std::max(0.0, *timeout) * 1000.0)) : -1;
    ::poll(fds, wake_fd >= 0 ? 2 : 1, ms);
  }
  if (wake_fd >= 0) {
    std::uint64_t count = 0;
    while (::read(wake_fd, &count, sizeof count) > 0) {
    }
  }
  observe();
  glfwPollEvents();
}

}  // namespace velmar
