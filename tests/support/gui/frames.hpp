// Frames drawn by a window of this test process, counted through WindowOptions::on_frame:
// a test waits for frames drawn after its input instead of for a fixed time.
#pragma once

#include <atomic>
#include <expected>
#include <functional>
#include <mutex>
#include <string>

#include "app/app/app.hpp"
#include "app/app/startup.hpp"
#include "app/app/window.hpp"
#include "tests/support/wait.hpp"

namespace velmar::test {

class FrameWatch {
 public:
  // Counts the frames the window of `options` draws that show every glyph they asked for
  // and, when given, pass `shown` (called on the interface thread after each frame).
  void watch(WindowOptions& options, std::function<bool()> shown = {});
  // Asks for frames while waiting (a CreationContext's repaint callback).
  void repaint_with(RepaintFn repaint);
  // One such request; nothing before repaint_with.
  void repaint();
  // Waits for three more counted frames: the one under way, one that read the input sent
  // before the call, and one that shows the layout it caused.
  bool wait_for_frames();
  // Holds `keys` down through such frames, then lets them up and waits the same way: the
  // toolkit reads key states once per frame.
  bool press(const std::string& keys);

 private:
  std::atomic<int> counted_{0};
  std::mutex mutex_;
  RepaintFn repaint_;
};

// Runs the program's window of `options` (watched by `frames`) over the App made from
// `startup`, past the welcome and the PDF component prompt; `setup` adjusts the App
// before its first frame (its screens, the one shown).
std::expected<void, std::string> run_app_window(const WindowOptions& options, StartupState startup, FrameWatch& frames,
                                                const std::function<void(App&)>& setup);

}  // namespace velmar::test
