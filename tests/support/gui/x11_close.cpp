/*
 * Asks a window to close with one client message, on a connection opened for that call alone.
 */
#include "tests/support/gui/x11_close.hpp"

// Last: Xlib defines macros such as None and Status.
#include <X11/Xlib.h>

namespace velmar::test {

void close_x11_window(unsigned long window) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = window;
  e.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &e);
  // Closing the display also sends what is still buffered, so the event leaves without an XFlush.
  XCloseDisplay(display);
}

}  // namespace velmar::test
