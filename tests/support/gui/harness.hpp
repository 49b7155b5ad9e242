// The headless interface harness: a toolkit context without a window, frames driven
// with injected mouse and keys, a fake clock and the record of drawn widgets.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <imgui.h>

#include "app/app/app.hpp"
#include "app/widgets/record.hpp"
#include "tests/support/files.hpp"
#include "tests/support/wait.hpp"

namespace velmar::test {

class FakeClock {
 public:
  Instant now() const { return now_; }
  void advance(std::chrono::milliseconds d) { now_ += d; }

 private:
  Instant now_ = Instant{} + std::chrono::hours(1);
};

class GuiHarness {
 public:
  explicit GuiHarness(ImVec2 display = ImVec2(1240, 820));
  ~GuiHarness();
  GuiHarness(const GuiHarness&) = delete;
  GuiHarness& operator=(const GuiHarness&) = delete;

  // One frame drawing `body`; the record then holds what it drew.
  void frame(const std::function<void()>& body);
  void move_mouse(ImVec2 pos);
  void set_mouse_down(bool down);
  // Moves onto the widget drawn last frame under `key` and clicks it (press and release
  // in two frames after one hover frame). False when no such widget was drawn.
  bool click(std::string_view key, const std::function<void()>& body);
  // Presses and releases a key over two frames.
  void press_key(ImGuiKey key, const std::function<void()>& body);

  const DrawnWidget* find(std::string_view key) const { return record.find(key); }
  // The key of the widget that shows the keyboard focus: empty for none, "?" for one
  // not in the record.
  std::string focused() const;

  FakeClock clock;
  WidgetRecord record;

 private:
  ImGuiContext* context_ = nullptr;
};

// An App over fresh folders in a temporary directory, with the harness's clock, the
// PDF component bar dismissed and past the welcome dialog. Its end drops the App, then
// cancels the jobs still running and waits for them, so none outlives the test's folders.
struct AppFixture {
  AppFixture();
  ~AppFixture();
  void frame() { gui.frame(body); }
  bool click(std::string_view key) { return gui.click(key, body); }
  // Frames until `done` holds, the jobs moving on meanwhile; `kSlowWaitLimit` where
  // LibreOffice or tesseract runs.
  bool frames_until(const std::function<bool()>& done, std::chrono::milliseconds limit = kWaitLimit);

  TempDir dir;
  GuiHarness gui;
  std::unique_ptr<App> app;
  // What a frame draws: the application's frame unless a test draws more.
  std::function<void()> body = [this] { app->update(); };
};

}  // namespace velmar::test
