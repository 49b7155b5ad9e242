// The program in a real window on the virtual X display: starting it, finding its
// window, reading pixels, screenshots and closing it the way a window manager does.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include <imgui.h>

#include "tests/support/wait.hpp"

namespace velmar::test {

struct Rgb {
  int r, g, b;
};

Rgb hex(std::uint32_t v);
bool near(Rgb a, Rgb b, int tolerance = 2);
std::string describe(Rgb c);  // "#RRGGBB"

// The built program started with its own home folder and no other per-user folders;
// `env` entries ("NAME=value") are added or replace inherited ones.
class Program {
 public:
  explicit Program(const std::filesystem::path& home, const std::vector<std::string>& env = {});
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // utime + stime in clock ticks.
  long cpu_ticks() const;
  // The ticks the program uses over the next `span` (a span measured, not a wait).
  long cpu_ticks_over(std::chrono::milliseconds span) const;
  // Waits for the exit; the wait status, or none after `limit`.
  std::optional<int> wait_exit(std::chrono::milliseconds limit = kWaitLimit);

  pid_t pid = -1;
  std::chrono::steady_clock::time_point started;
};

// The program's folder of settings in `home`: past the welcome dialog, with `settings` as
// its settings file.
void write_past_welcome(const std::filesystem::path& home, const std::string& settings);

// Reads pixels and closes windows through the X server.
class XDisplay {
 public:
  // Opens the display and turns its server's key repeat off (keys held through slow frames).
  XDisplay();
  ~XDisplay();
  XDisplay(const XDisplay&) = delete;
  XDisplay& operator=(const XDisplay&) = delete;

  bool ok() const { return display_ != nullptr; }
  // None for a window that is not mapped yet.
  std::optional<Rgb> pixel(unsigned long window, int x, int y);
  // The RGB bytes of a w × h region, rows top to bottom; empty when it cannot be read.
  std::vector<std::uint8_t> region(unsigned long window, int x, int y, int w, int h);
  // The whole window the same way.
  std::vector<std::uint8_t> image(unsigned long window);
  // Width and height of the window's first _NET_WM_ICON image; none without an icon.
  std::optional<std::pair<long, long>> icon_size(unsigned long window);
  // What a window manager sends when the user closes the window.
  void close(unsigned long window);

 private:
  void* display_;
};

// The id of the window with exactly this title, as xdotool prints it.
std::optional<std::string> find_window(const std::string& title = "Velmar Dazezaz");
// Waits until a window with the title exists (by default as long as a program's start on a
// loaded machine may take).
std::optional<std::string> wait_for_window(const std::string& title = "Velmar Dazezaz",
                                           std::chrono::milliseconds limit = kSlowWaitLimit);
void save_png(const std::string& window, const std::filesystem::path& file);
// Puts `text` on the X clipboard (an xclip of its own serves it) and waits until the
// clipboard reads it back, so a paste sent next finds it; false when it never did.
bool set_clipboard(const std::string& text);
// The X clipboard's text (empty when nobody holds it).
std::string clipboard();
// Moves the pointer to the point of the window, waits for the frame that shows it there
// (the target's hover look, so the pointer must come from elsewhere) and clicks; false
// when no such frame came. The caller waits for what the click brings.
[[nodiscard]] bool click(const std::string& window, ImVec2 at);
// One window pixel as "#RRGGBB" (empty when it cannot be read).
std::string pixel(const std::string& window, int x, int y);
// Waits until the window shows an enabled primary button at `at`, a point inside the
// button beside its label (the light theme's accent fill, which a disabled one lacks).
bool wait_for_enabled_button(const std::string& window, ImVec2 at);
// Waits until the rail's section button at height `at.y` shows the light theme's fill of
// the selected section.
bool wait_for_selected_section(const std::string& window, ImVec2 at);
// The pause between looks at a real window, which leaves the processor to the program.
inline constexpr std::chrono::milliseconds kLookPause{20};

}  // namespace velmar::test
