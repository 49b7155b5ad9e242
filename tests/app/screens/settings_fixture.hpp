// The settings screen shown in the headless harness over fresh folders, on a page tall
// enough for every card, with a stand-in translation language list.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

#include <imgui.h>

#include "app/app/app.hpp"
#include "app/screens/settings/settings.hpp"
#include "tests/support/files.hpp"
#include "tests/support/gui/harness.hpp"

namespace velmar::test {

struct SettingsFixture : AppFixture {
  SettingsFixture() {
    ImGui::GetIO().DisplaySize = ImVec2(1240, 2600);
    app->i18n = I18n("en");
    app->settings.ui_language = "en";
    // Model downloads fail at once on a closed local port.
    for (ModelSource& s : app->settings.models.sources) s.url_template = "http://127.0.0.1:9/{code}.traineddata";
    auto made = std::make_unique<SettingsScreen>();
    made->languages.work = [](JobEnv, JobContext) -> Result<std::vector<Language>> {
      return std::vector<Language>{{"uzn_Latn", "Uzbek"}, {"kaa", "Karakalpak"}, {"rus_Cyrl", "Russian"}};
    };
    screen = made.get();
    app->screens[ScreenId::settings] = std::move(made);
    app->nav.current = ScreenId::settings;
  }
  ~SettingsFixture() {
    // The key jobs reach the credential store: let them end before it goes.
    EXPECT_TRUE(wait_until([this] { return !running(screen->key_job) && !running(screen->key_status_job); }));
  }
  template <class J>
  static bool running(std::optional<J>& job) {
    if (job) job->poll();
    return job && !job->finished;
  }

  bool shown(std::string_view key) const { return gui.find(key) != nullptr; }
  // The first frames, until the language list and the OCR rows are in (both move the
  // cards below them), and the key status is known and drawn: `running` sees the check
  // end between frames, so one more frame shows its answer.
  void start() {
    ASSERT_TRUE(frames_until([this] {
      return shown("combo.default-source") && !screen->picker.rows.empty() && screen->key_status_job &&
             !running(screen->key_status_job);
    }));
    frame();
  }
  // Opens a drop-down and picks one of its entries.
  void pick(std::string_view box, std::string_view entry) {
    ASSERT_TRUE(click(box)) << box;
    frame();  // the list reaches its place
    frame();
    ASSERT_TRUE(click(entry)) << entry;
  }
  // Clicks the field and types the text into it.
  void type(std::string_view key, std::string_view text) {
    ASSERT_TRUE(click(key)) << key;
    ImGui::GetIO().AddInputCharactersUTF8(std::string(text).c_str());
    frame();
    frame();
  }
  // Every file below the three per-user folders that holds `secret`.
  std::vector<std::filesystem::path> files_holding(const std::string& secret) const {
    std::vector<std::filesystem::path> out;
    for (const auto& root : {app->paths.config_dir, app->paths.data_dir, app->paths.cache_dir}) {
      if (!std::filesystem::exists(root)) continue;
      for (const auto& e : std::filesystem::recursive_directory_iterator(root))
        if (e.is_regular_file() && read_bytes(e.path()).find(secret) != std::string::npos) out.push_back(e.path());
    }
    return out;
  }

  SettingsScreen* screen = nullptr;
};

}  // namespace velmar::test
