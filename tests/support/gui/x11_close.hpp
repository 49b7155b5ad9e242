// Closing a window the way a window manager does, for the real-window tests.
#pragma once

namespace velmar::test {

// Sends WM_DELETE_WINDOW to the X11 window (on a connection of its own).
void close_x11_window(unsigned long window);

}  // namespace velmar::test
