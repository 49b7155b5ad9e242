// Start to first frame: the program (past the welcome dialog) and a bare window of the same
// toolkit, started in turns, each with a fresh home folder. A start ends when the window
// shows the rail's fill colour; the process is then left 1 s to settle and stopped. Reports
// the medians of the times and of the peak resident sizes (at the first frame, and after
// the second of settling).
// Run under a virtual display:
//   xvfb-run -s "-screen 0 1400x900x24" build/bench/startup/startup_bench [pairs [program]]
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/child_run.hpp"
#include "tests/support/files.hpp"

// Last: Xlib defines macros such as None and Status.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace velmar {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct Start {
  double ms = -1;         // start to first frame; negative when none came in 20 s
  long frame_kib = 0;     // peak resident size when the first frame was seen
  long peak_kib = 0;      // peak resident size after the second of settling
};

// The top-level window with that title, or 0.
Window find_window(Display* display, const char* title) {
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0) return 0;
  Window found = 0;
  for (unsigned i = 0; i < count && found == 0; ++i) {
    char* name = nullptr;
    if (XFetchName(display, children[i], &name) != 0 && name != nullptr) {
      if (std::string_view(name) == title) found = children[i];
      XFree(name);
    }
  }
  if (children != nullptr) XFree(children);
  return found;
}

Start first_frame(const std::string& exe, const char* title) {
  test::TempDir home;
  fs::create_directories(home / ".config" / "velmar-dazezaz");
  test::write_bytes(home / ".config" / "velmar-dazezaz" / "ui_state.toml", "onboarded = true\n");
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return {};
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });  // a window not mapped yet gives no image
  // This process's environment with the fresh home and no XDG folders of its own.
  std::vector<std::string> env{"HOME=" + home.path().string()};
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const bool replaced = entry.starts_with("HOME=") || entry.starts_with("XDG_CONFIG_HOME=") ||
                          entry.starts_with("XDG_DATA_HOME=") || entry.starts_with("XDG_CACHE_HOME=") ||
                          entry.starts_with("XDG_STATE_HOME=");
    if (!replaced) env.emplace_back(entry);
  }
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(exe.c_str()), nullptr};
  // Spawned, not forked: the program never holds this process's pages, so its peak is its own.
  const Clock::time_point start = Clock::now();
  pid_t pid = -1;
  if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return {};
  Start result;
  Window window = 0;
  while (result.ms < 0 && Clock::now() - start < 20s) {
    if (window == 0) window = find_window(display, title);
    if (window != 0) {
      if (XImage* image = XGetImage(display, window, 44, 600, 1, 1, AllPlanes, ZPixmap)) {
        if ((XGetPixel(image, 0, 0) & 0xFFFFFF) == 0xECEFF4) {
          result.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
          result.frame_kib = bench::peak_rss_kib(std::to_string(pid));
        }
        XDestroyImage(image);
      }
    }
    if (result.ms < 0) std::this_thread::sleep_for(1ms);
  }
  XCloseDisplay(display);
  if (result.ms >= 0) {
    std::this_thread::sleep_for(1s);
    result.peak_kib = bench::peak_rss_kib(std::to_string(pid));
  }
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  return result;
}

template <typename T>
T median(std::vector<T> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double mib(long kib) { return static_cast<double>(kib) / 1024.0; }

}  // namespace
}  // namespace velmar

int main(int argc, char** argv) {
  using namespace velmar;
  const int pairs = argc > 1 ? std::max(5, std::atoi(argv[1])) : 7;
  struct Side {
    const char* name;
    std::string exe;
    const char* title;
    std::vector<double> ms;
    std::vector<long> frame_kib, peak_kib;
  };
  Side sides[2] = {{"program", argc > 2 ? argv[2] : VELMAR_PROGRAM, "Velmar Dazezaz", {}, {}, {}},
                   {"bare window", VELMAR_BARE_WINDOW, "bare window", {}, {}, {}}};
  for (int pair = 0; pair < pairs; ++pair)
    for (Side& side : sides) {
      const Start s = first_frame(side.exe, side.title);
      if (s.ms < 0) {
        std::printf("%s: no first frame within 20 s\n", side.name);
        return 1;
      }
      side.ms.push_back(s.ms);
      side.frame_kib.push_back(s.frame_kib);
      side.peak_kib.push_back(s.peak_kib);
    }
  std::printf("start to first frame, median of %d pairs in turns, fresh home folder each\n", pairs);
  for (const Side& side : sides)
    std::printf("%-12s %6.0f ms (min %.0f, max %.0f); peak RSS at first frame %.0f MiB, whole run %.0f MiB\n",
                side.name, median(side.ms), *std::min_element(side.ms.begin(), side.ms.end()),
                *std::max_element(side.ms.begin(), side.ms.end()), mib(median(side.frame_kib)),
                mib(median(side.peak_kib)));
  std::printf("ratio %.2f x (target 1.10 x); program memory target 120 MiB\n", median(sides[0].ms) / median(sides[1].ms));
  return 0;
}
