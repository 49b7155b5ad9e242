#include "tests/support/gui/real_window.hpp"

#include <array>
#include <mutex>
#include <thread>
#include <vector>

#include "app/app/startup.hpp"
#include "app/app/window.hpp"
#include "tests/support/files.hpp"

// Last: Xlib defines macros such as None and Status.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace velmar::test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct RealWindow::Shared {
  std::mutex mutex;
  std::vector<DrawnWidget> widgets;  // of the last frame
  std::uint64_t frames = 0;
  std::string failure;
  std::string window;  // the X11 id as text
  int width = 0, height = 0;
  WidgetRecord record;  // filled on the interface thread
};

namespace {

// Every screen drawn through this, so that the record is handed over after each frame.
class PublishingScreen : public Screen {
 public:
  PublishingScreen(std::unique_ptr<Screen> inner, std::shared_ptr<RealWindow::Shared> shared)
      : inner_(std::move(inner)), shared_(std::move(shared)) {}
  void ui(App& app) override {
    inner_->ui(app);
    std::lock_guard lock(shared_->mutex);
    shared_->widgets = std::move(shared_->record.widgets);
    shared_->record.widgets.clear();
    ++shared_->frames;
  }
  void accept_files(std::vector<std::filesystem::path> files, App& app) override {
    inner_->accept_files(std::move(files), app);
  }
  void accept_message(ScreenMessage message) override { inner_->accept_message(std::move(message)); }

 private:
  std::unique_ptr<Screen> inner_;
  std::shared_ptr<RealWindow::Shared> shared_;
};

void pause(std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }

}  // namespace

std::string RealWindow::run(const std::string& title, StartupState startup, const Drive& drive, int width,
                            int height) {
  auto shared = std::make_shared<Shared>();
  shared->width = width;
  shared->height = height;
  WindowOptions options = window_options(startup.settings);
  options.title = title;
  options.width = width;
  options.height = height;
  options.min_width = options.min_height = 0;
  options.content_scale = 1;
  std::thread driver([&] {
    for (auto until = Clock::now() + 10s; Clock::now() < until;) {
      const CommandResult found = run_command({"xdotool", "search", "--name", "^" + title + "$"});
      if (found.status == 0 && !found.out.empty()) {
        std::lock_guard lock(shared->mutex);
        shared->window = found.out.substr(0, found.out.find('\n'));
        break;
      }
      pause(20ms);
    }
    RealWindow self(shared);
    if (shared->window.empty()) {
      self.fail("no window");
    } else {
      drive(self);
    }
    // Closed the way a window manager does it.
    Display* display = XOpenDisplay(nullptr);
    if (display != nullptr && !shared->window.empty()) {
      XEvent e{};
      e.xclient.type = ClientMessage;
      e.xclient.window = std::stoul(shared->window);
      e.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
      e.xclient.format = 32;
      e.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
      e.xclient.data.l[1] = CurrentTime;
      XSendEvent(display, e.xclient.window, False, NoEventMask, &e);
      XFlush(display);
    }
    if (display != nullptr) XCloseDisplay(display);
  });
  auto ran = run_native(options, [&](CreationContext& ctx) {
    auto app = create_app(ctx, std::move(startup));
    if (app) {
      set_widget_record(&shared->record);
      (*app)->ui_state.onboarded = true;
      (*app)->pdf_prompt_dismissed = true;
      for (std::size_t i = 0; i < kScreenCount; ++i) {
        const auto id = static_cast<ScreenId>(i);
        (*app)->screens[id] = std::make_unique<PublishingScreen>(new_screen(id), shared);
      }
    }
    return app;
  });
  driver.join();
  set_widget_record(nullptr);
  if (!ran) return ran.error();
  return shared->failure;
}

std::optional<DrawnWidget> RealWindow::wait_for(std::string_view key, bool enabled, std::chrono::milliseconds timeout) {
  for (auto until = Clock::now() + timeout; Clock::now() < until; pause(20ms)) {
    std::lock_guard lock(shared_->mutex);
    for (const DrawnWidget& w : shared_->widgets)
      if (w.key == key && (!enabled || w.enabled)) return w;
  }
  return std::nullopt;
}

bool RealWindow::click(std::string_view key, std::chrono::milliseconds timeout) {
  std::optional<DrawnWidget> w = wait_for(key, true, timeout);
  // The pointer's move draws a frame; a page's first frames may still move its content,
  // so the pointer follows the widget until it stays where it is.
  for (int i = 0; w && i < 10; ++i) {
    std::uint64_t before = 0;
    {
      std::lock_guard lock(shared_->mutex);
      before = shared_->frames;
    }
    const ImVec2 c = w->centre();
    run_command({"xdotool", "mousemove", "--window", shared_->window, std::to_string(int(c.x)), std::to_string(int(c.y))});
    for (int t = 0; t < 50; ++t) {
      pause(10ms);
      std::lock_guard lock(shared_->mutex);
      if (shared_->frames != before) break;
    }
    pause(50ms);
    const std::optional<DrawnWidget> now = wait_for(key, true, std::chrono::milliseconds(500));
    const bool stayed = now && now->min.x == w->min.x && now->min.y == w->min.y && now->max.x == w->max.x &&
                        now->max.y == w->max.y;
    w = now;
    if (stayed) break;
  }
  if (!w) {
    fail("no enabled " + std::string(key));
    return false;
  }
  run_command({"xdotool", "mousedown", "1"});
  pause(80ms);
  run_command({"xdotool", "mouseup", "1"});
  pause(80ms);
  return true;
}

void RealWindow::screenshot(const std::filesystem::path& png) {
  // The pointer into the bottom right corner, so that no tooltip shows.
  run_command({"xdotool", "mousemove", "--window", shared_->window, std::to_string(shared_->width - 2),
               std::to_string(shared_->height - 2)});
  for (int i = 0; i < 50; ++i) {  // quiet: no frame for 200 ms
    std::uint64_t before = 0;
    {
      std::lock_guard lock(shared_->mutex);
      before = shared_->frames;
    }
    pause(200ms);
    std::lock_guard lock(shared_->mutex);
    if (shared_->frames == before) break;
  }
  std::filesystem::create_directories(png.parent_path());
  run_command({"import", "-window", shared_->window, png.string()});
}

std::optional<Rgb> RealWindow::pixel(int x, int y) const {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return std::nullopt;
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  std::optional<Rgb> out;
  if (XImage* image = XGetImage(display, std::stoul(shared_->window), x, y, 1, 1, AllPlanes, ZPixmap)) {
    const unsigned long p = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    out = Rgb{int((p >> 16) & 0xFF), int((p >> 8) & 0xFF), int(p & 0xFF)};
  }
  XCloseDisplay(display);
  return out;
}

void RealWindow::fail(std::string text) {
  std::lock_guard lock(shared_->mutex);
  if (shared_->failure.empty()) shared_->failure = std::move(text);
}

}  // namespace velmar::test
