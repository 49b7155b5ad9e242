// Typing into the text translation screen of the real window (run under
// scripts/test-env): 2,000 characters at 10 a second in bursts of 50 with a pause
// after each, against a stand-in service answering in 200 ms. Reports requests per
// pause, the most requests in flight, and frame times while typing against frames
// drawn while only the pointer moves.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/app/app.hpp"
#include "app/app/startup.hpp"
#include "tests/support/files.hpp"
#include "tests/support/gui/real_window.hpp"
#include "tests/support/translate_stub.hpp"

using namespace velmar;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// 2,000 characters in bursts of 50 make 40 bursts, each followed by a pause, so 40 pauses are
// expected in the report.
constexpr int kCharacters = 2000, kBurst = 50;
constexpr auto kKeyDelay = 100ms, kPause = 1200ms;

// Shared between the window's frame callback, which calls add, and the driver thread, which
// brackets each measured stretch with start and take. Frames that arrive outside such a stretch
// are dropped.
struct FrameTimes {
  std::mutex mutex;
  std::vector<double> ms;
  bool recording = false;
  void add(std::chrono::nanoseconds d) {
    std::lock_guard lock(mutex);
    if (recording) ms.push_back(std::chrono::duration<double, std::milli>(d).count());
  }
  // Recording stops and the list is handed over under one lock, so no frame can slip in between.
  // The list is left empty for the next stretch.
  std::vector<double> take() {
    std::lock_guard lock(mutex);
    recording = false;
    return std::exchange(ms, {});
  }
  void start() {
    std::lock_guard lock(mutex);
    ms.clear();
    recording = true;
  }
};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

void xdotool(std::vector<std::string> args) {
  args.insert(args.begin(), "xdotool");
  test::run_command(args);
}

}  // namespace

int main() {
  test::TranslateStub service;
  service.respond([](const std::string& text) { return test::translated("<" + text + ">", 200ms); });
  test::TempDir home;
  StartupState startup{AppPaths::from_dirs(home / "data", home / "config", home / "cache"), Settings::embedded_defaults(),
                       {}, {}};
  if (!startup.paths.ensure_dirs()) return 1;
  startup.settings.translate.base_url = service.base_url();
  // One request per translation: the whole text fits in one chunk.
  startup.settings.translate.chunk_chars = 4 * kCharacters;
  WindowOptions options = window_options(startup.settings);
  // The driver finds the window by this title, so it should differ from that of an ordinary
  // running program.
  options.title = "Velmar Dazezaz typing";
  FrameTimes frames;
  options.on_frame = [&](std::chrono::nanoseconds d) { frames.add(d); };

  std::vector<double> idle, typing;
  int pauses = 0;
  // The driver plays the user from its own thread while run_native holds the main one. It writes
  // idle, typing and pauses without a lock, so main may read them only after the join.
  std::thread driver([&] {
    const auto window = test::wait_for_window(options.title);
    if (!window) return;
    std::this_thread::sleep_for(1s);
    xdotool({"mousemove", "--window", *window, "400", "300", "click", "1"});
    std::this_thread::sleep_for(500ms);
    // Idle frames: the pointer moves inside the input, nothing else changes.
    frames.start();
    for (int i = 0; i < 100; ++i) {
      // The x position alternates between 300 and 340, so each command really moves the pointer.
      // The wait between moves equals the key delay, which keeps the idle stretch close to the
      // typing rate.
      xdotool({"mousemove", "--window", *window, std::to_string(300 + (i % 2) * 40), "300"});
      std::this_thread::sleep_for(kKeyDelay);
    }
    idle = frames.take();
    frames.start();
    const std::string word = "salom dunyo hujjat tarjima kitob ";
    for (int typed = 0; typed < kCharacters;) {
      std::string burst;
      // typed runs on across bursts, so the text continues where it stopped: the phrase has 33
      // characters, and the second burst starts at 50 % 33 = 17, the last letter of "hujjat".
      for (int i = 0; i < kBurst && typed < kCharacters; ++i, ++typed) burst += word[typed % word.size()];
      xdotool({"type", "--delay", std::to_string(kKeyDelay.count()), burst});
      ++pauses;
      std::this_thread::sleep_for(kPause);
    }
    // Taken before the window is closed, so frames drawn during shutdown do not count as typing.
    typing = frames.take();
    test::XDisplay().close(std::stoul(*window));
  });
  auto ran = run_native(options, [&](CreationContext& ctx) {
    auto app = create_app(ctx, std::move(startup));
    if (app) {
      (*app)->ui_state.onboarded = true;
      (*app)->pdf_bar.prompt_dismissed = true;
      (*app)->nav.current = ScreenId::text_translate;
    }
    return app;
  });
  driver.join();
  if (!ran) {
    std::fprintf(stderr, "%s\n", ran.error().c_str());
    return 1;
  }
  std::printf("pauses %d, requests %d, most in flight %d\n", pauses, service.requests(), service.max_in_flight());
  std::printf("idle frames %zu: median %.2f ms, p95 %.2f ms\n", idle.size(), percentile(idle, 0.5), percentile(idle, 0.95));
  std::printf("typing frames %zu: median %.2f ms, p95 %.2f ms\n", typing.size(), percentile(typing, 0.5),
              percentile(typing, 0.95));
  // The idle median is 0 when no idle frame was recorded. The floor of 1e-9 keeps the division
  // defined in that case.
  std::printf("typing / idle median: %.2f\n", percentile(typing, 0.5) / std::max(percentile(idle, 0.5), 1e-9));
  return 0;
}
