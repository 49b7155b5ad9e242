#include "app/screens/task_wizard.hpp"

#include "app/screens/screen.hpp"
#include "app/ui_state/ui_state.hpp"

namespace velmar {

namespace fs = std::filesystem;

void WizardScreen::accept_files(std::vector<fs::path> offered, AppContext& app) {
  if (busy()) {
    app.notices.toast(ToastKind::info, "job.busy");
    return;
  }
  std::vector<fs::path> kept = keep_files_of_kinds(std::move(offered), accepted_kinds());
  if (kept.empty()) return;
  if (!many_files()) kept.resize(1);
  // A relative path would send the outputs into the process's working folder.
  for (fs::path& path : kept) path = absolute_path(path);
  files = std::move(kept);
  files_registered = false;
  job.reset();
  register_files(app);
}

void WizardScreen::settle_files(const std::vector<fs::path>& before) {
  if (!many_files() && files.size() > 1) files.resize(1);
  if (files == before) return;
  files_registered = false;
  job.reset();
}

void WizardScreen::register_files(AppContext& app) {
  if (files_registered || files.empty()) return;
  for (const fs::path& path : files) {
    push_recent(app.ui_state.recent, path);
    app.save_ui_state();
  }
  new_files(files, app);
  files_registered = true;
}

void WizardScreen::start_job(AppContext& app) {
  job = start(app, files);
  scroll_to_result = true;
}

void WizardScreen::start_over() {
  job.reset();
  files.clear();
  files_registered = false;
}

void WizardScreen::new_files(const std::vector<fs::path>&, AppContext&) {}
bool WizardScreen::ready_without_options(AppContext&) { return false; }
bool WizardScreen::startable_without_options(AppContext& app) { return ready_without_options(app); }
std::string_view WizardScreen::start_hint(AppContext&) { return {}; }
void WizardScreen::above_files(AppContext&) {}

}  // namespace velmar
