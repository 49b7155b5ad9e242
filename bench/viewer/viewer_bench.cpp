// The viewer in a real window on a 500-page document: time from opening to the first page
// drawn (against one mutool draw page at the same scale), frame times while the mouse wheel
// scrolls at a steady speed, and the peak memory after scrolling at 500 %. First, the time
// from starting the program to its first frame on the screen.
// Run under a virtual display: xvfb-run -s "-screen 0 1400x900x24" build/bench/viewer/viewer_bench
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "app/app/app.hpp"
#include "app/app/startup.hpp"
#include "app/viewer/viewer_screen.hpp"
#include "bench/child_run.hpp"
#include "tests/support/files.hpp"
#include "tests/support/pdf_fixtures.hpp"

// Last: Xlib defines macros such as None and Status.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace velmar {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

enum class Phase { opening, scrolling, zoomed, done };

struct Figures {
  double first_page_ms = 0;
  float first_scale = 1;
  std::vector<double> work_ms[2], period_ms[2];  // at 100 % and at 500 %
  std::size_t pages_seen = 0;
  long peak_kib = 0;
};

long peak_rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

// Times every frame of the viewer and switches the zoom when told.
class TimedViewer : public ViewerScreen {
 public:
  void ui(AppContext& app) override {
    const Clock::time_point start = Clock::now();
    if (phase == Phase::zoomed && zoom != kMaxZoom) set_zoom(kMaxZoom);
    ViewerScreen::ui(app);
    const Clock::time_point end = Clock::now();
    std::lock_guard lock(mutex);
    if (!first_page && page_textures.find(0) != nullptr) {
      first_page = end;
      first_scale = render_scale(zoom, 1.0f);
    }
    if (phase == Phase::scrolling || phase == Phase::zoomed) {
      const int at = phase == Phase::zoomed ? 1 : 0;
      work_ms[at].push_back(std::chrono::duration<double, std::milli>(end - start).count());
      if (last_start) period_ms[at].push_back(std::chrono::duration<double, std::milli>(start - *last_start).count());
      last_start = start;
    }
    pages_seen = std::max(pages_seen, current_page);
    if (phase == Phase::done && figures) {
      figures->first_page_ms = std::chrono::duration<double, std::milli>(*first_page - opened).count();
      figures->first_scale = first_scale;
      for (int at = 0; at < 2; ++at) {
        figures->work_ms[at] = work_ms[at];
        figures->period_ms[at] = period_ms[at];
      }
      figures->pages_seen = pages_seen;
      figures->peak_kib = peak_rss_kib();
      figures = nullptr;
      glfwSetWindowShouldClose(glfwGetCurrentContext(), GLFW_TRUE);
    }
  }

  Figures* figures = nullptr;  // filled once the driver is done

  std::mutex mutex;
  std::atomic<Phase> phase = Phase::opening;
  Clock::time_point opened;
  std::optional<Clock::time_point> first_page;
  float first_scale = 1;
  std::optional<Clock::time_point> last_start;
  std::vector<double> work_ms[2], period_ms[2];
  std::size_t pages_seen = 0;
};

// The program started with a fresh home folder (past the welcome dialog) until its window
// shows the rail's fill; milliseconds, or a negative number when no frame came in 20 s.
double first_frame_ms(const std::string& xdotool) {
  test::TempDir home;
  fs::create_directories(home / ".config" / "velmar-dazezaz");
  test::write_bytes(home / ".config" / "velmar-dazezaz" / "ui_state.toml", "onboarded = true\n");
  const std::string exe = (test::build_dir() / "velmar-dazezaz").string();
  const Clock::time_point start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    ::setenv("HOME", home.path().c_str(), 1);
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) ::unsetenv(name);
    execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  Display* display = XOpenDisplay(nullptr);
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });  // a window not mapped yet gives no image
  double ms = -1;
  unsigned long window = 0;
  while (display != nullptr && ms < 0 && Clock::now() - start < 20s) {
    if (window == 0) {
      auto found = test::run_command({xdotool, "search", "--name", "^Velmar Dazezaz$"});
      if (found.status == 0) window = std::stoul(found.out.substr(0, found.out.find('\n')));
    }
    if (window != 0) {
      if (XImage* image = XGetImage(display, window, 44, 600, 1, 1, AllPlanes, ZPixmap)) {
        if ((XGetPixel(image, 0, 0) & 0xFFFFFF) == 0xECEFF4)
          ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        XDestroyImage(image);
      }
    }
    if (ms < 0) std::this_thread::sleep_for(2ms);
  }
  if (display != nullptr) XCloseDisplay(display);
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  return ms;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

void run(const std::string& xdotool) {
  test::TempDir home;
  StartupState startup{AppPaths::from_dirs(home / "data", home / "config", home / "cache"), Settings::embedded_defaults(), {}};
  startup.paths.resources_dir = test::build_dir() / "resources";
  (void)startup.paths.ensure_dirs();
  std::vector<std::vector<std::string>> pages(500);
  for (std::size_t p = 0; p < pages.size(); ++p)
    for (int line = 0; line < 45; ++line)
      pages[p].push_back(fmt::format("Page {} line {}: the quick brown fox jumps over the lazy dog.", p + 1, line));
  const fs::path pdf = home / "long.pdf";
  test::write_bytes(pdf, test::make_text_pdf(pages));
  WindowOptions options = window_options(startup.settings);
  options.title = "viewer bench";
  options.width = 1240;
  options.height = 820;
  options.content_scale = 1;
  std::atomic<TimedViewer*> viewer = nullptr;
  Figures figures;

  std::thread driver([&] {
    std::string window;
    for (auto until = Clock::now() + 10s; window.empty() && Clock::now() < until; std::this_thread::sleep_for(20ms)) {
      auto found = test::run_command({xdotool, "search", "--name", "^viewer bench$"});
      if (found.status == 0) window = found.out.substr(0, found.out.find('\n'));
    }
    for (auto until = Clock::now() + 20s; Clock::now() < until; std::this_thread::sleep_for(5ms)) {
      TimedViewer* v = viewer.load();
      if (v == nullptr) continue;
      std::lock_guard lock(v->mutex);
      if (v->first_page) break;
    }
    std::this_thread::sleep_for(500ms);
    test::run_command({xdotool, "mousemove", "--window", window, "700", "450"});
    // A wheel step every 16 ms for 8 s, at 100 %.
    viewer.load()->phase = Phase::scrolling;
    test::run_command({xdotool, "click", "--repeat", "500", "--delay", "16", "5"});
    viewer.load()->phase = Phase::zoomed;
    std::this_thread::sleep_for(500ms);
    test::run_command({xdotool, "click", "--repeat", "300", "--delay", "16", "5"});
    viewer.load()->phase = Phase::done;
    test::run_command({xdotool, "mousemove", "--window", window, "700", "460"});  // one more frame
  });

  auto ran = run_native(options, [&](CreationContext& ctx) {
    auto app = create_app(ctx, std::move(startup));
    if (app) {
      (*app)->ui_state.onboarded = true;
      (*app)->pdf_bar.prompt_dismissed = true;
      auto owned = std::make_unique<TimedViewer>();
      TimedViewer* v = owned.get();
      (*app)->screens[ScreenId::viewer] = std::move(owned);
      (*app)->nav.current = ScreenId::viewer;
      v->figures = &figures;
      v->opened = Clock::now();
      v->open(pdf, (*app)->context);
      viewer = v;
    }
    return app;
  });
  driver.join();
  if (!ran) {
    std::printf("window failed: %s\n", ran.error().c_str());
    return;
  }
  const int dpi = static_cast<int>(std::lround(72.0f * figures.first_scale));
  double mutool_ms = 1e9;
  for (int i = 0; i < 3; ++i) {
    const bench::Run r = bench::measure({"mutool", "draw", "-q", "-r", std::to_string(dpi), "-o",
                                         (home / "page.ppm").string(), pdf.string(), "1"});
    mutool_ms = std::min(mutool_ms, r.ms);
  }
  std::printf("500 pages, window 1240 x 820 at 1 pixel per point\n");
  std::printf("open to first page drawn: %.0f ms (render scale %.2f); mutool draw of that page at %d dpi: %.0f ms; "
              "target %.0f ms\n",
              figures.first_page_ms, figures.first_scale, dpi, mutool_ms, 1.5 * mutool_ms + 100);
  for (int at = 0; at < 2; ++at) {
    std::printf("scrolling at %s (%zu frames): frame period median %.1f ms, p99 %.1f ms, max %.1f ms; "
                "viewer work per frame median %.2f ms, p99 %.1f ms, max %.1f ms\n",
                at == 0 ? "fit width" : "500 %", figures.period_ms[at].size(), percentile(figures.period_ms[at], 0.5),
                percentile(figures.period_ms[at], 0.99), percentile(figures.period_ms[at], 1.0),
                percentile(figures.work_ms[at], 0.5), percentile(figures.work_ms[at], 0.99),
                percentile(figures.work_ms[at], 1.0));
  }
  std::printf("last page reached: %zu\n", figures.pages_seen + 1);
  std::printf("peak memory after scrolling at 500 %%: %.0f MB\n", static_cast<double>(figures.peak_kib) / 1024.0);
}

}  // namespace
}  // namespace velmar

int main() {
  using namespace velmar;
  std::vector<double> first;
  for (int i = 0; i < 3; ++i) first.push_back(first_frame_ms("xdotool"));
  std::printf("program start to first frame (3 starts): best %.0f ms, worst %.0f ms (target 1000 ms)\n",
              *std::min_element(first.begin(), first.end()), *std::max_element(first.begin(), first.end()));
  // The window closes through the driver; the figures are printed from the last viewer.
  run("xdotool");
  return 0;
}
