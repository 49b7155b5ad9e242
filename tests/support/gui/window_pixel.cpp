/*
 * Reads one pixel over an X connection opened and closed within the call.
 */
#include "tests/support/gui/window_pixel.hpp"

// Last: Xlib defines macros such as None and Status.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace velmar::test {

std::optional<std::uint32_t> window_pixel(unsigned long window, int x, int y) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return std::nullopt;
  // Xlib's default error handler ends the process; this one returns, so a window that cannot be
  // read makes XGetImage return null instead.
  auto* previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  std::optional<std::uint32_t> rgb;
  if (XImage* image = XGetImage(display, window, x, y, 1, 1, AllPlanes, ZPixmap)) {
    rgb = static_cast<std::uint32_t>(XGetPixel(image, 0, 0) & 0xFFFFFF);
    XDestroyImage(image);
  }
  XSetErrorHandler(previous);
  XCloseDisplay(display);
  return rgb;
}

}  // namespace velmar::test
