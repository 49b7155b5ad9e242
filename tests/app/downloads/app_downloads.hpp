// An App over fresh folders whose model sources point at a local model host, driven
// frame by frame in the headless harness.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "tests/app/downloads/requests.hpp"
#include "tests/support/gui/harness.hpp"
#include "tests/support/model_host.hpp"

namespace velmar::test {

struct AppDownloads : AppFixture {
  AppDownloads() {
    app->i18n = I18n("en");
    app->settings.models.sources = host.sources();
  }
  bool idle() const { return app->downloads.running.empty() && app->downloads.queue.empty(); }
  std::filesystem::path model(std::string_view variant, std::string_view code) const {
    return app->paths.data_dir / "tessdata" / variant / (std::string(code) + ".traineddata");
  }

  ModelHost host;
};

}  // namespace velmar::test
