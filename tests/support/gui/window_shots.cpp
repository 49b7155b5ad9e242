/*
 * Finds and captures windows by running xdotool and import as child processes, and asks a window
 * to close through Xlib itself.
 */
#include "tests/support/gui/window_shots.hpp"

#include "tests/support/files.hpp"

// Last: Xlib defines macros such as None and Status.
#include <X11/Xlib.h>

namespace velmar::test {

std::optional<std::string> find_window(const std::string& title) {
  // xdotool reads the name as a regular expression, so the anchors rule out windows whose title
  // merely contains this one.
  auto found = run_command({"xdotool", "search", "--name", "^" + title + "$"});
  if (found.status != 0 || found.out.empty()) return std::nullopt;
  return found.out.substr(0, found.out.find('\n'));
}

void save_png(const std::string& window, const std::filesystem::path& file) {
  std::filesystem::create_directories(file.parent_path());
  run_command({"import", "-window", window, file.string()});
}

void close_window(std::uint64_t window) {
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
  // XSendEvent only puts the event in the client's buffer; the flush hands it to the server.
  XFlush(display);
  XCloseDisplay(display);
}

}  // namespace velmar::test
