/*
 * Counts frames in the window's frame hook and lets a test wait on that count while it keeps
 * asking for repaints. For the count to move, watch must have wrapped the options before
 * run_app_window starts the window; run_app_window then hands over the repaint callback before the
 * App is made.
 */
#include "tests/support/gui/frames.hpp"

#include "app/theme/fonts.hpp"
#include "tests/support/files.hpp"
#include "tests/support/gui/real_window.hpp"

namespace velmar::test {

void FrameWatch::watch(WindowOptions& options, std::function<bool()> shown) {
  // The earlier hook is moved into the new one before the assignment replaces it, so it still runs
  // first.
  options.on_frame = [this, shown = std::move(shown), before = std::move(options.on_frame)](std::chrono::nanoseconds took) {
    if (before) before(took);
    if (!fonts_outdated() && (!shown || shown())) ++counted_;
  };
}

void FrameWatch::repaint_with(RepaintFn repaint) {
  std::lock_guard lock(mutex_);
  repaint_ = std::move(repaint);
}

void FrameWatch::repaint() {
  std::lock_guard lock(mutex_);
  if (repaint_) repaint_();
}

bool FrameWatch::wait_for_frames() {
  const int from = counted_.load();
  return wait_until(
      [&] {
        repaint();
        return counted_.load() >= from + 3;
      },
      kWaitLimit, kLookPause);
}

bool FrameWatch::press(const std::string& keys) {
  run_command({"xdotool", "keydown", keys});
  const bool down = wait_for_frames();
  run_command({"xdotool", "keyup", keys});
  // The wait stands before `down` so that the release is waited for even when the first wait
  // failed.
  return wait_for_frames() && down;
}

std::expected<void, std::string> run_app_window(const WindowOptions& options, StartupState startup, FrameWatch& frames,
                                                const std::function<void(App&)>& setup) {
  return run_native(options, [&](CreationContext& ctx) {
    frames.repaint_with(ctx.repaint_callback());
    auto app = create_app(ctx, std::move(startup));
    if (app) {
      (*app)->ui_state.onboarded = true;
      (*app)->pdf_bar.prompt_dismissed = true;
      setup(**app);
    }
    return app;
  });
}

}  // namespace velmar::test
