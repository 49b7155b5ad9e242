// The application: its parts and its frame.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>

#include "app/app/pdf_component.hpp"
#include "app/downloads/downloads.hpp"
#include "app/i18n/i18n.hpp"
#include "app/jobs/runtime.hpp"
#include "app/kit/frame_clock.hpp"
#include "app/kit/navigation.hpp"
#include "app/screens/screen.hpp"
#include "app/ui_state/ui_state.hpp"
#include "app/updates/updates.hpp"
#include "app/viewer/textures.hpp"
#include "app/widgets/notices.hpp"
#include "core/config/paths.hpp"
#include "core/config/settings.hpp"
#include "core/models/locks.hpp"

namespace velmar {

// The parts each own their state and their step of the frame; screens reach them
// through `context`.
class App {
 public:
  App(AppPaths paths, Settings settings, JobRuntime job_runtime);
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // One frame: theme, update check, downloads, dropped files, PDF component bar, rail,
  // tab row and screen, drop chooser, welcome, update dialog, pending navigation, drop
  // overlay, notices.
  void update();
  // Called by the window once its first frame is on the screen: runs and drops
  // `after_first_frame`.
  void first_frame_shown();
  // The downloads' step of the frame; a finished update clears its flag in the update
  // check's last report.
  void poll_downloads();

  AppPaths paths;
  Settings settings;
  UiState ui_state;
  // As last loaded or saved: a save writes only what changed since over the file, so
  // that two program instances keep each other's changes.
  Settings saved_settings;
  UiState saved_ui_state;
  I18n i18n;
  FrameClock frame;
  Notices notices;
  std::vector<std::string> recommended_ocr;
  ModelLocks model_locks;  // one table for every model store of the run
  ModelCheck model_check = default_model_check();  // proves a new model loads
  JobRuntime job_runtime;
  Navigation nav;
  DownloadQueue downloads;
  UpdateCheck updates;
  PdfComponentBar pdf_bar;
  TextureBackend textures;  // rendered pages of the viewer
  std::optional<bool> applied_dark_mode;
  AppContext context;

  std::map<ScreenId, std::unique_ptr<Screen>> screens;

  // Set by the window before each frame: the files dropped since the last frame, and
  // whether files are being dragged over the window.
  std::vector<std::filesystem::path> dropped_files;
  bool files_dragged_over = false;

  ImTextureID logo_texture = nullptr;  // the rail logo, when the renderer uploaded it
  // Start-up work the first frame does not need (the automatic update check).
  std::vector<std::function<void()>> after_first_frame;

 private:
  // Each returns or takes the height of the top bar above the rail and the panel.
  float top_bar();
  void nav_rail(float top);
  void central_panel(float top);
  void apply_pending_nav();
  void welcome_modal();
  Screen& screen(ScreenId id);
};

}  // namespace velmar
