// The viewer in a real window on a 500-page document: time from opening to the first page
// drawn (against one mutool draw page at the same scale), frame times while the mouse wheel
// scrolls at a steady speed, and the peak memory after scrolling at 500 %. The time from
// starting the program to its first frame is bench/startup's.
// Run under a virtual display: xvfb-run -s "-screen 0 1400x900x24" build/bench/viewer/viewer_bench
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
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

namespace velmar {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The driver thread moves the phase forward and the viewer reads it on each frame. Frames are
// timed only in scrolling and zoomed; done asks the viewer to hand over its figures and close the
// window.
enum class Phase { opening, scrolling, zoomed, done };

// Lives in run(), outside the app, so the results can still be read after the window and its
// viewer are gone.
struct Figures {
  double first_page_ms = 0;
  float first_scale = 1;
  std::vector<double> work_ms[2], period_ms[2];  // at 100 % and at 500 %
  std::size_t pages_seen = 0;
  long peak_kib = 0;
};

// Times every frame of the viewer and switches the zoom when told.
class TimedViewer : public ViewerScreen {
 public:
  void ui(AppContext& app) override {
    const Clock::time_point start = Clock::now();
    // The driver only sets the phase; the zoom itself is changed here, on the thread that draws.
    // The test on zoom avoids a new set_zoom call on each frame, and coming before the base call
    // it applies to this very frame.
    if (phase == Phase::zoomed && zoom != kMaxZoom) set_zoom(kMaxZoom);
    ViewerScreen::ui(app);
    const Clock::time_point end = Clock::now();
    // Taken after end is read, so waiting for the driver to release the lock is not counted as
    // viewer work.
    std::lock_guard lock(mutex);
    // The first frame that leaves a texture for page 0 marks the first page as drawn. The scale is
    // kept with it, because the later zoom changes it and mutool has to be run at the original
    // one.
    if (!first_page && page_textures.find(0) != nullptr) {
      first_page = end;
      first_scale = render_scale(zoom, 1.0f);
    }
    if (phase == Phase::scrolling || phase == Phase::zoomed) {
      const int at = phase == Phase::zoomed ? 1 : 0;
      work_ms[at].push_back(std::chrono::duration<double, std::milli>(end - start).count());
      // A period needs a previous timed frame, so the first scrolling frame adds work but no
      // period. last_start is not reset at the zoom switch, so the first 500 % period reaches back
      // to the last frame at the old zoom.
      if (last_start) period_ms[at].push_back(std::chrono::duration<double, std::milli>(start - *last_start).count());
      last_start = start;
    }
    pages_seen = std::max(pages_seen, current_page);
    // figures is set to null after the copy, so the hand-over happens once even if more frames are
    // drawn before the window closes.
    if (phase == Phase::done && figures) {
      figures->first_page_ms = std::chrono::duration<double, std::milli>(*first_page - opened).count();
      figures->first_scale = first_scale;
      for (int at = 0; at < 2; ++at) {
        figures->work_ms[at] = work_ms[at];
        figures->period_ms[at] = period_ms[at];
      }
      figures->pages_seen = pages_seen;
      figures->peak_kib = bench::peak_rss_kib();
      figures = nullptr;
      glfwSetWindowShouldClose(glfwGetCurrentContext(), GLFW_TRUE);
    }
  }

  Figures* figures = nullptr;  // filled once the driver is done

  // Guards first_page, which the driver polls while the viewer may be setting it. The phase is
  // atomic and is read and written without this lock.
  std::mutex mutex;
  std::atomic<Phase> phase = Phase::opening;
  Clock::time_point opened;
  std::optional<Clock::time_point> first_page;
  float first_scale = 1;
  std::optional<Clock::time_point> last_start;
  std::vector<double> work_ms[2], period_ms[2];
  std::size_t pages_seen = 0;
};

// The index is p * n rounded down and held to the last element: of 200 values, 0.99 picks index
// 198, and 1.0 gives 200, held to 199, which is the maximum. An empty list gives 0.
double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

void run(const std::string& xdotool) {
  test::TempDir home;
  StartupState startup{AppPaths::from_dirs(home / "data", home / "config", home / "cache"), Settings::embedded_defaults(), {}, {}};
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
  // One pixel per point, in agreement with the 1.0f passed to render_scale, so the scale handed to
  // mutool matches what the window draws.
  options.content_scale = 1;
  // Null until the app has been created. The app owns the viewer, so the pointer is good only
  // while the window runs, and the driver's last use of it is the switch to done that leads to
  // closing.
  std::atomic<TimedViewer*> viewer = nullptr;
  Figures figures;

  std::thread driver([&] {
    std::string window;
    for (auto until = Clock::now() + 10s; window.empty() && Clock::now() < until; std::this_thread::sleep_for(20ms)) {
      // The pattern is anchored at both ends so that only the exact title matches. xdotool prints
      // one window id per line, and the first is kept.
      auto found = test::run_command({xdotool, "search", "--name", "^viewer bench$"});
      if (found.status == 0) window = found.out.substr(0, found.out.find('\n'));
    }
    for (auto until = Clock::now() + 20s; Clock::now() < until; std::this_thread::sleep_for(5ms)) {
      TimedViewer* v = viewer.load();
      // continue still runs the sleep in the loop header, so waiting for the viewer does not spin.
      if (v == nullptr) continue;
      // The lock ends with the loop body, before the 5 ms sleep, so polling hardly holds up the
      // frames being timed.
      std::lock_guard lock(v->mutex);
      if (v->first_page) break;
    }
    std::this_thread::sleep_for(500ms);
    test::run_command({xdotool, "mousemove", "--window", window, "700", "450"});
    // A wheel step every 16 ms for 8 s, at 100 %.
    viewer.load()->phase = Phase::scrolling;
    // Button 5 is a wheel step down in X11. The command runs for about 500 * 16 ms = 8 s, and the
    // phase changes only after it returns.
    test::run_command({xdotool, "click", "--repeat", "500", "--delay", "16", "5"});
    viewer.load()->phase = Phase::zoomed;
    std::this_thread::sleep_for(500ms);
    // 300 steps of 16 ms scroll for about 4.8 s at the highest zoom, which loads the page textures
    // that the peak memory figure is meant to cover.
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
      // The raw pointer is taken before ownership moves into the screen map, where this viewer
      // stands in for the regular one.
      TimedViewer* v = owned.get();
      (*app)->screens[ScreenId::viewer] = std::move(owned);
      (*app)->nav.current = ScreenId::viewer;
      v->figures = &figures;
      // The clock starts just before open, so the time to the first page includes opening the
      // document as well as rendering it.
      v->opened = Clock::now();
      v->open(pdf, (*app)->context);
      // Published last: once the driver sees the pointer, figures and opened are set and the
      // document has been handed to open.
      viewer = v;
    }
    return app;
  });
  driver.join();
  if (!ran) {
    std::printf("window failed: %s\n", ran.error().c_str());
    return;
  }
  // A PDF point is 1/72 inch, so a scale of 1.5 becomes 108 dpi and mutool renders the page at the
  // same pixel size.
  const int dpi = static_cast<int>(std::lround(72.0f * figures.first_scale));
  double mutool_ms = 1e9;
  // The fastest of three runs is kept, which lessens the effect of a cold file cache or other load
  // on the comparison.
  for (int i = 0; i < 3; ++i) {
    const bench::Run r = bench::measure({"mutool", "draw", "-q", "-r", std::to_string(dpi), "-o",
                                         (home / "page.ppm").string(), pdf.string(), "1"});
    mutool_ms = std::min(mutool_ms, r.ms);
  }
  std::printf("500 pages, window 1240 x 820 at 1 pixel per point\n");
  // The target allows one and a half times mutool's time plus 100 ms: 40 ms for mutool gives 160
  // ms.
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
  // Pages are numbered from 0 inside the viewer, hence the + 1 for the reader.
  std::printf("last page reached: %zu\n", figures.pages_seen + 1);
  std::printf("peak memory after scrolling at 500 %%: %.0f MB\n", static_cast<double>(figures.peak_kib) / 1024.0);
}

}  // namespace
}  // namespace velmar

int main() {
  // The window closes through the driver; the figures are printed from the last viewer.
  velmar::run("xdotool");
  return 0;
}
