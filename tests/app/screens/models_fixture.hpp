// The App on the languages and models screen, over fresh folders, in English.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/app/app.hpp"
#include "app/screens/models/models.hpp"
#include "tests/core/models/model_fixtures.hpp"
#include "tests/support/gui/harness.hpp"

namespace velmar::test {

// The App on the models screen, over a model folder of its own.
struct ModelsFixture : AppFixture {
  ModelsFixture() {
    app->recommended_ocr.clear();
    app->i18n.current = UiLanguage::en;
    auto owned = std::make_unique<ModelsScreen>();
    screen = owned.get();
    app->screens[ScreenId::models] = std::move(owned);
    app->nav.current = ScreenId::models;
    settle();
  }
  std::filesystem::path root() const { return app->paths.data_dir / "tessdata"; }
  std::filesystem::path put(const std::filesystem::path& rel, std::string_view payload = "payload") const {
    put_file(root() / rel, fake_model(payload));
    return root() / rel;
  }
  // Frames until no list or model job runs.
  void settle() {
    ASSERT_TRUE(frames_until([this] { return !busy(); }));
    frame();
  }
  bool busy() const {
    return (screen->list_job && !screen->list_job->finished) || screen->model_job || screen->import_dialog;
  }
  void reload() {
    screen->reload(app->context);
    settle();
  }
  std::vector<std::string> toasts() const {
    std::vector<std::string> out;
    for (const Toast& t : app->notices.toasts) out.push_back(t.message);
    return out;
  }
  bool enabled(std::string_view key) const {
    const DrawnWidget* w = gui.find(key);
    return w != nullptr && w->enabled;
  }

  ModelsScreen* screen = nullptr;
};

}  // namespace velmar::test
