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

TEST(KeysWindow, EveryPressCountsOnceAndRepeatsAreTheServersWithSlowFrames) {
  test::XDisplay x;
  ASSERT_TRUE(x.ok()) << "no X display";
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  test::TranslateStub service;
  test::TempDir home;
  test::write_past_welcome(home.path(), "[translate]\nbase_url = \"" + service.base_url() + "\"\n");

  // The program starts on the busy processor (the affinity is inherited) and this process
  // goes back to all of them.
  const std::optional<cpu_set_t> cpu = one_processor();
  ASSERT_TRUE(cpu);
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  BusyLoop busy(*cpu);
  ASSERT_EQ(sched_setaffinity(0, sizeof *cpu, &*cpu), 0);
  test::Program program(home.path(), {"GALLIUM_DRIVER=softpipe", "LIBGL_ALWAYS_SOFTWARE=1"});
  sched_setaffinity(0, sizeof all, &all);
  ASSERT_GT(program.pid, 0);
  const auto window = test::wait_for_window();
  ASSERT_TRUE(window);
  const unsigned long id = std::stoul(*window);
  // Whether the window shows the rail's fill at (px, py).
  auto rail_at = [&](int px, int py) {
    return test::wait_until(
        [&] {
          const auto p = x.pixel(id, px, py);
          return p && test::near(*p, test::hex(0xECEFF4));
        },
        test::kWaitLimit, test::kLookPause);
  };
  ASSERT_TRUE(rail_at(44, 600)) << "no frame drawn";
  auto click = [&](int px, int py) {
    test::run_command({"xdotool", "mousemove", "--window", *window, std::to_string(px), std::to_string(py), "click", "1"});
  };
  click(kCardX, kCardY);
  ASSERT_TRUE(rail_at(20, 66)) << "home stayed";
  click(kInputX, kInputY);
  // The text last asked for is `wanted`, with no request after it (a request for what was
  // typed by a moment comes before it on a busy machine).
  auto asked_last = [&](const std::string& wanted) {
    return test::wait_until(
        [&] {
          const std::vector<std::string> texts = service.texts();
          return !texts.empty() && texts.back() == wanted;
        },
        test::kSlowWaitLimit, test::kLookPause);
  };
  const std::string typed(60, 'x');
  test::run_command({"xdotool", "type", "--delay", "15", typed});
  ASSERT_TRUE(asked_last(typed)) << listed(service.texts());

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
  test::save_png(*window, test::build_dir() / "gui-shots" / "keys-slow-frames.png");
  x.close(id);
  EXPECT_TRUE(program.wait_exit());
  XCloseDisplay(display);
}

}  // namespace
}  // namespace velmar
