#include "app/screens/ocr/ocr.hpp"

#include "app/jobs/catalogue.hpp"
#include "app/kit/documents.hpp"
#include "app/screens/screen.hpp"

namespace velmar {

namespace fs = std::filesystem;

OcrSettings OcrScreen::effective_options(const AppContext& app) const {
  return options ? *options : conversion_ocr_settings(app.settings);
}

void OcrScreen::prepare_options(AppContext& app) {
  if (!options) options = effective_options(app);
  picker.refresh(app);
}

bool OcrScreen::all_languages_installed(AppContext& app) {
  picker.poll();
  return languages_installed(effective_options(app).languages, picker.rows);
}

bool OcrScreen::startable_without_options(AppContext& app) {
  picker.poll();
  return languages_listed(effective_options(app).languages, picker.rows);
}

std::string_view OcrScreen::start_hint(AppContext&) {
  // Without rows the list is still loading: no reason to give yet.
  return picker.rows.empty() ? std::string_view() : std::string_view("ocr.start_hint");
}

void OcrScreen::ui(AppContext& app) {
  if (picker_stale_ && job && job->finished) {
    picker_stale_ = false;
    picker.refresh(app);
  }
  WizardScreen::ui(app);
}

OutputJob OcrScreen::start(AppContext& app, const std::vector<fs::path>& chosen) {
  picker_stale_ = true;
  return start_kind<JobKind::ocr_job>(
      app.job_runtime, OcrJobRequest{absolute_path(chosen.front()), app.job_env(), effective_options(app), output_text});
}

}  // namespace velmar
