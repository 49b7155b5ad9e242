// The application state and its frame.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "app/app/pdf_component.hpp"
#include "app/downloads/downloads.hpp"
#include "app/i18n/i18n.hpp"
#include "app/jobs/job.hpp"
#include "app/jobs/runtime.hpp"
#include "app/screens/screen.hpp"
#include "app/ui_state/ui_state.hpp"
#include "app/viewer/textures.hpp"
#include "app/updates/updates.hpp"
#include "app/widgets/toast.hpp"
#include "core/config/paths.hpp"
#include "core/config/settings.hpp"
#include "core/job_env.hpp"
#include "core/models/locks.hpp"
#include "core/updates/ledger.hpp"
#include "core/updates/update_check.hpp"

namespace velmar {

// Navigation requests applied in one frame at most; later ones wait for the next.
inline constexpr int kMaxNavPerFrame = 8;

class App {
 public:
  App(AppPaths paths, Settings settings, JobRuntime job_runtime);

  // One frame: theme, dropped files, PDF component bar, rail, tab row and screen, drop
  // chooser, pending navigation, drop overlay, notices.
  void update();

  void toast(ToastKind kind, std::string_view key);
  void error_toast(std::string_view detail);
  void navigate(ScreenId screen, std::vector<std::filesystem::path> files);
  void navigate_with_message(ScreenId screen, std::vector<std::filesystem::path> files, ScreenMessage message);
  // An information notice when cancelled, else an error notice, with the job's text.
  void job_error_toast(const JobError& error);
  // Routes one file: the one screen that takes its kind, the chooser when several do,
  // else the notice "drop.unsupported".
  void open_file(const std::filesystem::path& path);
  void save_ui_state();
  // Writes settings.toml; on failure an error notice and false.
  bool save_settings();
  // save_settings and, when it worked, the notice "settings.saved".
  void save_settings_now();
  JobEnv job_env() const { return {paths, settings, model_locks, model_check}; }
  // A file, folder or web address opened outside the program; a failure (a missing
  // file, a refused address, no opener) as an error notice.
  void shell_open(std::string_view target);
  // The file shown selected in its folder; a failure as an error notice.
  void reveal_in_folder(const std::filesystem::path& path);

  // Per frame: the finished model downloads (notices for updates and ensures), then the
  // freed slots refilled.
  void poll_background();
  // Starts waiting downloads with a fresh JobEnv.
  void start_downloads();
  // Queues an update of each entry's installed variant and starts downloads.
  void update_models(const std::vector<ModelUpdate>& updates);
  // Marks the latest report's entries of the model key as up to date.
  void clear_model_update_flag(std::string_view key);

  std::string_view tr(std::string_view key) const { return i18n.tr(key); }
  Instant now() const { return clock(); }
  // Starts an update check unless one runs, and saves the ledger either way.
  void check_updates(bool manual);
  // check_updates(false) when the automatic check is due.
  void auto_check_updates();
  // updates.toml; on failure an error notice.
  void save_update_ledger();
  // Per frame: what the finished check gives to announce (an automatic check only
  // when it filled the dialog).
  std::optional<UpdateCheckResult> poll_update_check();
  // Stores the report whole and fills the dialog with what it offers (without the
  // dismissed offers unless `manual`).
  UpdateFound apply_update_report(UpdateReport report, bool manual);
  // The notice of a check's result.
  void announce_update_check(const UpdateCheckResult& result);
  // What a button of the update dialog showing `shown` asks for.
  void apply_update_dialog_action(UpdateDialogAction action, const UpdateReport& shown);
  // The entries of a report that "update all" sends: an update available and no
  // download of that model pending.
  std::vector<ModelUpdate> updatable_models(const UpdateReport& report) const;

  // Asks for a frame at the latest after `delay`, also when nothing happens.
  void request_repaint_after(std::chrono::milliseconds delay);
  // The earliest timed repaint asked for since the last call; clears it.
  std::optional<Instant> take_repaint_deadline();

  AppPaths paths;
  Settings settings;
  UiState ui_state;
  // As last loaded or saved: a save writes only what changed since over the file, so
  // that two program instances keep each other's changes.
  Settings saved_settings;
  UiState saved_ui_state;
  I18n i18n;
  std::vector<Toast> toasts;
  std::vector<std::string> recommended_ocr;
  ModelLocks model_locks;  // one table for every model store of the run
  ModelCheck model_check = default_model_check();  // proves a new model loads
  JobRuntime job_runtime;
  std::optional<NavRequest> pending_nav;
  std::optional<std::filesystem::path> drop_chooser_file;  // waiting for the drop chooser
  std::map<Section, ScreenId> section_screens;
  std::map<ScreenId, std::unique_ptr<Screen>> screens;
  std::optional<bool> applied_dark_mode;
  ScreenId current = ScreenId::home;
  DownloadQueue downloads;
  UpdateReport update_report;  // the last finished update check, unfiltered
  std::optional<Job<std::filesystem::path>> pdf_install_job;
  bool pdf_prompt_dismissed = false;
  // The work the bar's download button starts (the library's download and install;
  // tests put a stand-in here).
  PdfInstallWork pdf_install_work;
  UpdateLedger ledger;
  std::optional<Job<UpdateReport>> update_job;
  bool update_manual = false;  // the running check was asked for by the user
  std::optional<UpdateReport> update_dialog;  // waiting in the update dialog

  // Set by the window before each frame: the files dropped since the last frame, and
  // whether files are being dragged over the window.
  std::vector<std::filesystem::path> dropped_files;
  bool files_dragged_over = false;

  ImTextureID logo_texture = nullptr;  // the rail logo, when the renderer uploaded it
  TextureBackend textures;             // rendered pages of the viewer
  std::function<Instant()> clock = [] { return std::chrono::steady_clock::now(); };

 private:
  // Each returns or takes the height of the top bar above the rail and the panel.
  float top_bar();
  void nav_rail(float top);
  void central_panel(float top);
  void apply_pending_nav();
  void welcome_modal();
  void update_dialog_modal();
  void show_screen(ScreenId id);
  void poll_downloads();
  Screen& screen(ScreenId id);

  std::optional<Instant> repaint_deadline_;
};

}  // namespace velmar
