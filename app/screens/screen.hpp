// Screens and what they reach of the application.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/i18n/i18n.hpp"
#include "app/i18n/screen_id.hpp"
#include "app/jobs/runtime.hpp"
#include "app/kit/frame_clock.hpp"
#include "app/kit/navigation.hpp"
#include "app/ui_state/ui_state.hpp"
#include "app/widgets/notices.hpp"
#include "core/job_env.hpp"

namespace velmar {

struct DownloadQueue;
class UpdateCheck;
struct TextureBackend;

// What a screen reaches of the application: its parts, each owning its state, and the
// shared settings. The application holds one for its whole run.
struct AppContext {
  const AppPaths& paths;
  Settings& settings;
  UiState& ui_state;
  // As last loaded or saved: a save writes only what changed since over the file.
  Settings& saved_settings;
  UiState& saved_ui_state;
  I18n& i18n;
  FrameClock& frame;
  Notices& notices;
  Navigation& nav;
  DownloadQueue& downloads;
  UpdateCheck& updates;
  TextureBackend& textures;  // rendered pages of the viewer
  const JobRuntime& job_runtime;
  ModelLocks& model_locks;  // one table for every model store of the run
  const ModelCheck& model_check;  // proves a new model loads
  const std::vector<std::string>& recommended_ocr;
  std::optional<bool>& applied_dark_mode;  // the theme the frame last applied

  std::string_view tr(std::string_view key) const { return i18n.tr(key); }
  Instant now() const { return frame.now(); }
  JobEnv job_env() const { return {paths, settings, model_locks, model_check}; }
  void save_ui_state();
  // Writes settings.toml; on failure an error notice and false.
  bool save_settings();
  // save_settings and, when it worked, the notice "settings.saved".
  void save_settings_now();
};

// A top-level screen. Each implementation owns its whole state.
class Screen {
 public:
  virtual ~Screen() = default;
  // Draws the screen into the current drawing area and reacts to input.
  virtual void ui(AppContext& app) = 0;
  virtual void accept_files(std::vector<std::filesystem::path> files, AppContext& app);
  virtual void accept_message(ScreenMessage message);
};

// A new screen with its default state; values outside the known ids give home.
std::unique_ptr<Screen> new_screen(ScreenId id);

}  // namespace velmar
