#include "app/platform/drag_watch.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>

#include <GLFW/glfw3.h>
#include <X11/Xlib.h>
#include <X11/Xlibint.h>  // XESetWireToEvent, XESetEventToWire, _XEventToWire
#undef min  // Xlibint.h defines both as macros
#undef max

// GLFW's X11 accessors, declared here so that no other X11 extension headers are needed.
extern "C" Display* glfwGetX11Display(void);
extern "C" unsigned long glfwGetX11Window(GLFWwindow* window);

namespace velmar {
namespace {

using WireToEvent = Bool (*)(Display*, XEvent*, xEvent*);
using EventToWire = Status (*)(Display*, XEvent*, xEvent*);

// What the converters below look for: one watched window per process.
struct Watched {
  Display* display = nullptr;
  unsigned long window = 0, enter = 0, position = 0, leave = 0, drop = 0, finished = 0, copy = 0;
  WireToEvent previous = nullptr;
  EventToWire previous_out = nullptr;
  std::atomic<int> last{0};  // 0 nothing new, 1 entered or moved, 2 left or dropped
  bool taken = false;        // the drop being answered gave the window files
};
Watched g_watched;

// Xlib converts every event it reads here, whoever reads it (GLFW, or a reply wait inside
// GLFW's handling of another event), so no XDND message goes unseen.
Bool note_xdnd(Display* display, XEvent* event, xEvent* wire) {
  const Bool kept = g_watched.previous(display, event, wire);
  if (display == g_watched.display && event->type == ClientMessage && event->xclient.window == g_watched.window) {
    const auto type = static_cast<unsigned long>(event->xclient.message_type);
    if (type == g_watched.enter || type == g_watched.position) g_watched.last = 1;
    if (type == g_watched.leave || type == g_watched.drop) g_watched.last = 2;
  }
  return kept;
}

// Xlib converts every event the program sends here. GLFW 3.3 answers a drop with an
// XdndFinished whose accept flag is the dropped list's byte count, so the answer to the
// watched window's drop is put right: accepted with the copy action when the window took
// files, refused with no action otherwise.
Status answer_xdnd(Display* display, XEvent* event, xEvent* wire) {
  if (display == g_watched.display && event->type == ClientMessage &&
      static_cast<unsigned long>(event->xclient.message_type) == g_watched.finished &&
      static_cast<unsigned long>(event->xclient.data.l[0]) == g_watched.window) {
    XEvent answer = *event;
    answer.xclient.data.l[1] = g_watched.taken ? 1 : 0;
    answer.xclient.data.l[2] = g_watched.taken ? static_cast<long>(g_watched.copy) : 0;
    g_watched.taken = false;
    return g_watched.previous_out(display, &answer, wire);
  }
  return g_watched.previous_out(display, event, wire);
}

}  // namespace

void note_drop_taken(bool taken) { g_watched.taken = taken; }

DragWatch::DragWatch(GLFWwindow* window) {
  Display* display = glfwGetX11Display();
  if (display == nullptr || window == nullptr || g_watched.display != nullptr) return;
  display_ = display;
  g_watched.display = display;
  g_watched.window = glfwGetX11Window(window);
  g_watched.enter = XInternAtom(display, "XdndEnter", False);
  g_watched.position = XInternAtom(display, "XdndPosition", False);
  g_watched.leave = XInternAtom(display, "XdndLeave", False);
  g_watched.drop = XInternAtom(display, "XdndDrop", False);
  g_watched.finished = XInternAtom(display, "XdndFinished", False);
  g_watched.copy = XInternAtom(display, "XdndActionCopy", False);
  g_watched.previous = XESetWireToEvent(display, ClientMessage, note_xdnd);
  // Xlib's own converter stands in for an empty entry: restoring an empty one would make
  // the type unsendable.
  const EventToWire out = XESetEventToWire(display, ClientMessage, answer_xdnd);
  g_watched.previous_out = out != nullptr ? out : _XEventToWire;
}

DragWatch::~DragWatch() {
  if (display_ == nullptr) return;
  auto* display = static_cast<Display*>(display_);
  XESetWireToEvent(display, ClientMessage, g_watched.previous);
  XESetEventToWire(display, ClientMessage, g_watched.previous_out);
  g_watched.display = nullptr;
  g_watched.last = 0;
  g_watched.taken = false;
}

void DragWatch::observe() {
  if (display_ == nullptr) return;
  if (const int last = g_watched.last.exchange(0); last != 0) dragging_ = last == 1;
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
  glfwPollEvents();
  observe();
}

}  // namespace velmar
