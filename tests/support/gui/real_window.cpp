/*
 * Drives the program in a real X window from outside: Program spawns the process, xdotool finds
 * its window and sends input, and XDisplay reads pixels and properties over a connection of its
 * own. Window ids travel as decimal strings and become numbers where Xlib needs them.
 * wait_for_window also turns off key repeat on the server, so it comes before any key input.
 * Waiting is done by polling up to a limit, and the caller learns from the result whether the
 * awaited state came.
 */
#include "tests/support/gui/real_window.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <thread>

#include "core/util/proc.hpp"
#include "tests/support/files.hpp"

// Last: Xlib defines macros such as None and Status.
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>

extern char** environ;

namespace velmar::test {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

Rgb hex(std::uint32_t v) { return {int((v >> 16) & 0xFF), int((v >> 8) & 0xFF), int(v & 0xFF)}; }

// Each channel is held to the tolerance by itself: at 3, #2865E8 is near #2563EB, but one channel
// off by 4 is enough to fail.
bool near(Rgb a, Rgb b, int tolerance) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

std::string describe(Rgb c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "#%02X%02X%02X", c.r, c.g, c.b);
  return buf;
}

Program::Program(const fs::path& home, const std::vector<std::string>& extra) {
  auto name_of = [](const std::string& entry) { return entry.substr(0, entry.find('=') + 1); };
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (entry.rfind("HOME=", 0) == 0 || entry.rfind("XDG_", 0) == 0 || entry.rfind("VELMAR_RESOURCES=", 0) == 0)
      continue;
    bool replaced = false;
    // An inherited variable that `extra` also sets is left out, so the child does not get two
    // entries of one name.
    for (const std::string& x : extra) replaced = replaced || name_of(x) == name_of(entry);
    if (!replaced) env.push_back(entry);
  }
  env.push_back("HOME=" + home.string());
  // These entries skip the filter above, so a test can still pass an XDG_ variable or
  // VELMAR_RESOURCES of its own.
  env.insert(env.end(), extra.begin(), extra.end());
  std::vector<char*> envp;
  // The pointers lead into the strings of `env`, so both insertions have to come before this loop.
  for (std::string& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string exe = (build_dir() / "velmar-dazezaz").string();
  char* argv[] = {exe.data(), nullptr};
  started = Clock::now();
  if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, envp.data()) != 0) pid = -1;
}

Program::~Program() {
  if (pid > 0) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
}

long Program::cpu_ticks() const {
  const std::optional<ProcessStat> stat = ProcessFolder(pid).stat();
  return stat ? static_cast<long>(stat->utime + stat->stime) : 0;
}

long Program::cpu_ticks_over(std::chrono::milliseconds span) const {
  const long before = cpu_ticks();
  std::this_thread::sleep_for(span);
  return cpu_ticks() - before;
}

// Gives the raw status of waitpid, to be taken apart with WIFEXITED and WEXITSTATUS: exit code 3
// arrives as 768. It is empty when the program never started, was already collected or still runs
// at the limit.
std::optional<int> Program::wait_exit(std::chrono::milliseconds limit) {
  std::optional<int> status;
  if (pid <= 0) return status;
  wait_until(
      [&] {
        int s = 0;
        if (waitpid(pid, &s, WNOHANG) != pid) return false;
        // Once collected, the number may go to another process; clearing it keeps the destructor
        // from signalling that one.
        pid = -1;
        status = s;
        return true;
      },
      limit, kLookPause);
  return status;
}

// Reading a window that is not mapped yet fails; such errors only give no pixel.
XDisplay::XDisplay() : display_(XOpenDisplay(nullptr)) {
  // Xlib's default handler ends the process on an error. The replacement holds for every display
  // connection of this process, not just this one.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  // A key the tests press is let go by xdotool or after the frames it is held for; on a
  // busy machine that can pass the server's repeat delay and type it again. The setting
  // holds for the test display's server from now on.
  if (display_ != nullptr) {
    XAutoRepeatOff(static_cast<Display*>(display_));
    XFlush(static_cast<Display*>(display_));
  }
}

XDisplay::~XDisplay() {
  if (display_ != nullptr) XCloseDisplay(static_cast<Display*>(display_));
}

std::optional<Rgb> XDisplay::pixel(unsigned long window, int x, int y) {
  XImage* image = XGetImage(static_cast<Display*>(display_), window, x, y, 1, 1, AllPlanes, ZPixmap);
  if (image == nullptr) return std::nullopt;
  // The shifts expect red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7: 0x2563EB gives
  // 37, 99, 235.
  const unsigned long p = XGetPixel(image, 0, 0);
  XDestroyImage(image);
  return Rgb{int((p >> 16) & 0xFF), int((p >> 8) & 0xFF), int(p & 0xFF)};
}

// Returns three bytes a pixel, row by row from the top: in a region 100 wide, the pixel at column
// 2 of row 1 starts at byte 306. The result is empty for an empty size or when the server refuses
// the read, as it does for a rectangle reaching outside the window.
std::vector<std::uint8_t> XDisplay::region(unsigned long window, int x, int y, int w, int h) {
  if (w <= 0 || h <= 0) return {};
  XImage* image = XGetImage(static_cast<Display*>(display_), window, x, y, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
  if (image == nullptr) return {};
  std::vector<std::uint8_t> rgb;
  rgb.reserve(std::size_t(w) * std::size_t(h) * 3);
  for (int row = 0; row < h; ++row)
    for (int col = 0; col < w; ++col) {
      const unsigned long p = XGetPixel(image, col, row);
      rgb.insert(rgb.end(), {std::uint8_t(p >> 16), std::uint8_t(p >> 8), std::uint8_t(p)});
    }
  XDestroyImage(image);
  return rgb;
}

std::vector<std::uint8_t> XDisplay::image(unsigned long window) {
  XWindowAttributes a{};
  if (XGetWindowAttributes(static_cast<Display*>(display_), window, &a) == 0) return {};
  return region(window, 0, 0, a.width, a.height);
}

std::optional<std::pair<long, long>> XDisplay::icon_size(unsigned long window) {
  auto* d = static_cast<Display*>(display_);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  // Asks for two 32-bit items from the start of the property, the width and height that precede
  // the first icon's pixels, so the pixels are not fetched.
  const int got = XGetWindowProperty(d, window, XInternAtom(d, "_NET_WM_ICON", False), 0, 2, False, XA_CARDINAL,
                                     &type, &format, &count, &after, &data);
  std::optional<std::pair<long, long>> size;
  // A window without the property also gives Success, but with format 0 and no data, so the result
  // code alone is not enough.
  if (got == Success && format == 32 && count == 2) {
    const auto* longs = reinterpret_cast<const long*>(data);  // format 32 comes as longs
    size.emplace(longs[0], longs[1]);
  }
  if (data != nullptr) XFree(data);
  return size;
}

// Sends the message a window manager sends for its close button, so the program gets to handle the
// request itself instead of losing its window.
void XDisplay::close(unsigned long window) {
  auto* d = static_cast<Display*>(display_);
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = window;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, window, False, NoEventMask, &e);
  // Xlib holds requests back in a buffer; without the flush the message could stay there while the
  // test waits for its effect.
  XFlush(d);
}

std::optional<std::string> find_window(const std::string& title) {
  auto found = run_command({"xdotool", "search", "--name", "^" + title + "$"});
  if (found.status != 0 || found.out.empty()) return std::nullopt;
  return found.out.substr(0, found.out.find('\n'));
}

void write_past_welcome(const fs::path& home, const std::string& settings) {
  // Program drops the inherited XDG_ variables, which leaves .config under the home folder as the
  // standard place for settings.
  const fs::path config = home / ".config" / "velmar-dazezaz";
  fs::create_directories(config);
  write_bytes(config / "ui_state.toml", "onboarded = true\n");
  write_bytes(config / "settings.toml", settings);
}

std::optional<std::string> wait_for_window(const std::string& title, std::chrono::milliseconds limit) {
  const XDisplay keys_without_repeat;  // before any input is sent to the window
  std::optional<std::string> window;
  // The predicate stores each attempt, so after a timeout `window` is empty from the last failed
  // search.
  wait_until([&] { return (window = find_window(title)).has_value(); }, limit, kLookPause);
  return window;
}

std::string clipboard() { return run_command({"xclip", "-o", "-selection", "clipboard"}).out; }

bool set_clipboard(const std::string& text) {
  // xclip stays in the background to serve the selection; with its output redirected it does not
  // hold open the pipe that run_command reads.
  run_command({"sh", "-c", "xclip -selection clipboard -i >/dev/null 2>&1"}, text);
  // The new owner takes the selection some time after the command returns, so the text is read
  // back until it matches.
  return wait_until([&] { return clipboard() == text; }, kWaitLimit, kLookPause);
}

void save_png(const std::string& window, const fs::path& file) {
  fs::create_directories(file.parent_path());
  run_command({"import", "-window", window, file.string()});
}

bool click(const std::string& window, ImVec2 at) {
  XDisplay x11;
  const unsigned long id = std::stoul(window);
  // Taken before the pointer moves, so that the hover drawing shows up as a difference from it.
  const std::vector<std::uint8_t> before = x11.image(id);
  run_command({"xdotool", "mousemove", "--window", window, std::to_string(int(at.x)), std::to_string(int(at.y))});
  const bool drawn =
      !before.empty() && wait_until([&] { return x11.image(id) != before; }, kWaitLimit, kLookPause);
  // The click is sent even if the picture did not change. The result only tells whether a change
  // was seen, so it is false when the pointer already rested there and nothing was redrawn.
  run_command({"xdotool", "click", "1"});
  return drawn;
}

std::string pixel(const std::string& window, int x, int y) {
  XDisplay x11;
  const auto rgb = x11.pixel(std::stoul(window), x, y);
  return rgb ? describe(*rgb) : std::string();
}

namespace {

bool wait_for_colour(const std::string& window, ImVec2 at, Rgb colour) {
  XDisplay x11;
  return wait_until(
      [&] {
        // A failed read gives no pixel and counts as not yet, so the polling goes on.
        const auto p = x11.pixel(std::stoul(window), int(at.x), int(at.y));
        return p && near(*p, colour, 3);
      },
      kWaitLimit, kLookPause);
}

}  // namespace

bool wait_for_enabled_button(const std::string& window, ImVec2 at) { return wait_for_colour(window, at, hex(0x2563EB)); }

bool wait_for_selected_section(const std::string& window, ImVec2 at) {
  // Only the height of `at` is used; the column is fixed at 20.
  return wait_for_colour(window, ImVec2(20, at.y), hex(0xD0DBF3));
}

}  // namespace velmar::test
