// Keys in the program's real window with its frames made slow on purpose (Mesa's software
// rasteriser on one processor shared with a busy loop): every character typed and every
// press of Backspace counts exactly once, key repeat is the X server's own (none before its
// delay, one deletion for each repeat it sends, as counted where the server delivers them),
// as the text the stand-in service is asked to translate shows.
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/files.hpp"
#include "tests/support/gui/real_window.hpp"
#include "tests/support/translate_stub.hpp"
#include "tests/support/wait.hpp"

// Last: Xlib defines macros such as None and Status.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace velmar {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Points of the 1240 × 820 window without the PDF component bar (as in the text
// translation window test).
constexpr int kCardX = 800, kCardY = 290;
constexpr int kInputX = 400, kInputY = 300;

// The processor the program and the busy loop share: the first one this process may use.
std::optional<cpu_set_t> one_processor() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return std::nullopt;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &allowed)) continue;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    return one;
  }
  return std::nullopt;
}

// Spins on `cpu` until destroyed.
class BusyLoop {
 public:
  explicit BusyLoop(const cpu_set_t& cpu) : thread_([this, cpu] {
    pthread_setaffinity_np(pthread_self(), sizeof cpu, &cpu);
    volatile unsigned long n = 0;
    while (!stop_.load(std::memory_order_relaxed)) n = n + 1;
  }) {}
  ~BusyLoop() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The X server's key repeat: on with the given delay and rate while it lives, then off
// again as the harness keeps it.
class ServerRepeat {
 public:
  ServerRepeat(Display* d, unsigned delay_ms, unsigned interval_ms) : display_(d) {
    XkbSetAutoRepeatRate(d, XkbUseCoreKbd, delay_ms, interval_ms);
    XAutoRepeatOn(d);
    XSync(d, False);
  }
  ~ServerRepeat() {
    XAutoRepeatOff(display_);
    XSync(display_, False);
  }

 private:
  Display* display_;
};

// Counts the presses of one key the X server delivers to a window, repeats included.
class PressCounter {
 public:
  PressCounter(Display* d, unsigned long window, KeySym key) : display_(d), code_(XKeysymToKeycode(d, key)) {
    XSelectInput(d, window, KeyPressMask);
    XSync(d, False);
  }
  int count() {
    while (XPending(display_) > 0) {
      XEvent e;
      XNextEvent(display_, &e);
      if (e.type == KeyPress && e.xkey.keycode == code_) ++presses_;
    }
    return presses_;
  }

 private:
  Display* display_;
  unsigned int code_;
  int presses_ = 0;
};

std::string listed(const std::vector<std::string>& texts) {
  std::string all;
  for (const std::string& t : texts) all += "[" + t + "] ";
  return all;
}

// The program with slow frames on a processor shared with a busy loop, its text screen
// open, the box focused and `typed` typed into it.
struct SlowWindow {
  explicit SlowWindow(const std::string& typed) {
    if (!x.ok() || display == nullptr) return;
    test::write_past_welcome(home.path(), "[translate]\nbase_url = \"" + service.base_url() + "\"\n");
    // The program starts on the busy processor (the affinity is inherited) and this process
    // goes back to all of them.
    const std::optional<cpu_set_t> cpu = one_processor();
    cpu_set_t all;
    if (!cpu || sched_getaffinity(0, sizeof all, &all) != 0) return;
    busy.emplace(*cpu);
    if (sched_setaffinity(0, sizeof *cpu, &*cpu) != 0) return;
    program.emplace(home.path(), std::vector<std::string>{"GALLIUM_DRIVER=softpipe", "LIBGL_ALWAYS_SOFTWARE=1"});
    sched_setaffinity(0, sizeof all, &all);
    if (program->pid <= 0 || !(window = test::wait_for_window())) return;
    id = std::stoul(*window);
    if (!rail_at(44, 600)) return;  // a frame drawn
    click(kCardX, kCardY);
    if (!rail_at(20, 66)) return;  // the text screen
    click(kInputX, kInputY);
    test::run_command({"xdotool", "type", "--delay", "15", typed});
    ready = asked_last(typed);
  }
  ~SlowWindow() {
    if (display != nullptr) XCloseDisplay(display);
  }
  // Whether the window shows the rail's fill at (px, py).
  bool rail_at(int px, int py) {
    return test::wait_until(
        [&] {
          const auto p = x.pixel(id, px, py);
          return p && test::near(*p, test::hex(0xECEFF4));
        },
        test::kWaitLimit, test::kLookPause);
  }
  void click(int px, int py) {
    test::run_command({"xdotool", "mousemove", "--window", *window, std::to_string(px), std::to_string(py), "click", "1"});
  }
  // The text last asked for is `wanted`, with no request after it (a request for what was
  // typed by a moment comes before it on a busy machine).
  bool asked_last(const std::string& wanted) {
    return test::wait_until(
        [&] {
          const std::vector<std::string> texts = service.texts();
          return !texts.empty() && texts.back() == wanted;
        },
        test::kSlowWaitLimit, test::kLookPause);
  }
  void close() {
    x.close(id);
    EXPECT_TRUE(program->wait_exit());
  }

  test::XDisplay x;
  Display* display = XOpenDisplay(nullptr);
  test::TranslateStub service;
  test::TempDir home;
  std::optional<BusyLoop> busy;
  std::optional<test::Program> program;
  std::optional<std::string> window;
  unsigned long id = 0;
  bool ready = false;
};

TEST(KeysWindow, EveryPressCountsOnceAndRepeatsAreTheServersWithSlowFrames) {
  const std::string typed(60, 'x');
  SlowWindow w(typed);
  ASSERT_TRUE(w.ready) << listed(w.service.texts());
  Display* display = w.display;
  test::TranslateStub& service = w.service;
  const unsigned long id = w.id;
  auto asked_last = [&](const std::string& wanted) { return w.asked_last(wanted); };

  PressCounter backspaces(display, id, XK_BackSpace);
  // The press and its release go out at once from this connection; the server holds the
  // release back for `hold` by its own clock, so however late this process runs, the key
  // is down for `hold` of the server's time, the time its repeat counts in.
  const unsigned int backspace = XKeysymToKeycode(display, XK_BackSpace);
  // Each hold ends once the server has let the key go.
  auto hold_backspace = [&](std::chrono::milliseconds hold) {
    XTestFakeKeyEvent(display, backspace, True, 0);
    XTestFakeKeyEvent(display, backspace, False, static_cast<unsigned long>(hold.count()));
    XSync(display, False);
    ASSERT_TRUE(test::wait_until(
        [&] {
          char keys[32];
          XQueryKeymap(display, keys);
          return (keys[backspace / 8] & (1 << (backspace % 8))) == 0;
        },
        test::kWaitLimit, test::kLookPause))
        << "the key was never let go";
  };
  {
    // The desktop's usual delay: three presses held 0.4 s repeat nothing.
    const ServerRepeat repeat(display, 660, 40);
    for (int i = 0; i < 3; ++i) hold_backspace(400ms);
  }
  const int short_presses = backspaces.count();
  EXPECT_EQ(short_presses, 3);
  EXPECT_TRUE(asked_last(std::string(60 - short_presses, 'x'))) << short_presses << " presses: " << listed(service.texts());
  {
    // A short delay: one press held 1.2 s deletes one letter for it and one for each
    // repeat the server sends.
    const ServerRepeat repeat(display, 250, 50);
    hold_backspace(1200ms);
  }
  const int presses = backspaces.count();
  EXPECT_GT(presses - short_presses, 2);
  ASSERT_LT(presses, 60);
  EXPECT_TRUE(asked_last(std::string(60 - presses, 'x'))) << presses << " presses: " << listed(service.texts());
  test::save_png(*w.window, test::build_dir() / "gui-shots" / "keys-slow-frames.png");
  w.close();
}

// Ctrl chords tapped at once, as a user's quick hand or `xdotool key` sends them, with slow
// frames: each tap is read, also where Ctrl is let go right after the letter and both
// reach the window in the frame after the one that read Ctrl's press.
TEST(KeysWindow, TappedCtrlChordsAreNeverLostWithSlowFrames) {
  const std::string typed = "salom";
  SlowWindow w(typed);
  ASSERT_TRUE(w.ready) << listed(w.service.texts());
  Display* d = w.display;
  const unsigned int ctrl = XKeysymToKeycode(d, XK_Control_L);
  // Ctrl, then after `gap` of the server's time the letter with Ctrl let go at once.
  const auto tap = [&](KeySym letter, unsigned long gap_ms) {
    const unsigned int key = XKeysymToKeycode(d, letter);
    XTestFakeKeyEvent(d, ctrl, True, 0);
    XTestFakeKeyEvent(d, key, True, gap_ms);
    XTestFakeKeyEvent(d, ctrl, False, 0);
    XTestFakeKeyEvent(d, key, False, 0);
    XSync(d, False);
  };
  ASSERT_TRUE(test::set_clipboard("unset"));
  tap(XK_a, 30);
  tap(XK_c, 30);
  std::string copied;
  EXPECT_TRUE(test::wait_until(
      [&] {
        copied = test::clipboard();
        return copied == typed;
      },
      test::kSlowWaitLimit, test::kLookPause))
      << "copied: " << copied;
  // Paste after the text, with gaps from none to longer than a slow frame and its wake-up
  // (Ctrl read one frame, the letter and Ctrl let go the next), and by xdotool.
  test::run_command({"xdotool", "key", "End"});
  ASSERT_TRUE(test::set_clipboard("+"));
  std::string want = typed;
  for (const unsigned long gap : {0ul, 30ul, 250ul, 500ul, 1000ul, 500ul}) {
    tap(XK_v, gap);
    want += "+";
    ASSERT_TRUE(w.asked_last(want)) << "Ctrl+V " << gap << " ms after Ctrl: " << listed(w.service.texts());
  }
  for (int i = 0; i < 4; ++i) {
    test::run_command({"xdotool", "key", "ctrl+v"});
    want += "+";
    ASSERT_TRUE(w.asked_last(want)) << "xdotool key ctrl+v: " << listed(w.service.texts());
  }
  w.close();
}

}  // namespace
}  // namespace velmar
