// An App over fresh folders whose model sources point at a local model host, driven
// frame by frame in the headless harness.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "tests/app/downloads/requests.hpp"
#include "tests/support/gui/harness.hpp"
#include "tests/support/model_host.hpp"

namespace velmar::test {

struct AppDownloads : AppFixture {
  AppDownloads() {
    app->i18n = I18n("en");
    app->settings.models.sources = host.sources();
  }
  // One frame of `body` (the application's frame unless a test draws more).
  void frame() { gui.frame(body); }
  bool click(std::string_view key) { return gui.click(key, body); }
  // Frames until `done` holds (at most about 10 s; the jobs move on meanwhile).
  template <class F>
  bool frames_until(F&& done) {
    for (int i = 0; i < 5000; ++i) {
      frame();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
  bool idle() const { return app->downloads.running.empty() && app->downloads.queue.empty(); }
  std::filesystem::path model(std::string_view variant, std::string_view code) const {
    return app->paths.data_dir / "tessdata" / variant / (std::string(code) + ".traineddata");
  }

  ModelHost host;
  std::function<void()> body = [this] { app->update(); };
};

}  // namespace velmar::test
