// The program's real window in this process on the virtual X display, driven from a
// second thread: after every frame of a screen the widget record is published, so the
// driver finds widgets by key, clicks them with xdotool and takes screenshots.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/app/app.hpp"
#include "app/widgets/record.hpp"
#include "core/config/startup.hpp"

namespace velmar::test {

struct Rgb {
  int r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

class RealWindow {
 public:
  using Drive = std::function<void(RealWindow&)>;

  // Opens a window of `width` × `height` points at one pixel per point, creates the App
  // from `startup` (past the welcome dialog, the PDF component bar dismissed), then runs
  // frames until `drive` returned on its own thread. The failure text, empty when the
  // window ran and `drive` noted nothing through fail().
  static std::string run(const std::string& title, StartupState startup, const Drive& drive, int width = 1240,
                         int height = 820);

  // The widget noted under `key` in a frame within `timeout` (enabled when asked).
  std::optional<DrawnWidget> wait_for(std::string_view key, bool enabled = false,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Moves the pointer onto the widget and clicks it; false when it did not show up.
  bool click(std::string_view key, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Moves the pointer aside, waits until no frame was drawn for a moment, then saves
  // the window as PNG.
  void screenshot(const std::filesystem::path& png);
  std::optional<Rgb> pixel(int x, int y) const;
  // Notes a failure; the run returns the first one.
  void fail(std::string text);

  struct Shared;

 private:
  explicit RealWindow(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  std::shared_ptr<Shared> shared_;
};

}  // namespace velmar::test
