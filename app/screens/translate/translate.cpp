#include "app/screens/translate/translate.hpp"

#include "app/jobs/catalogue.hpp"
#include "app/screens/screen.hpp"

namespace velmar {

bool translation_languages_ready(const std::string& source, const std::string& target) {
  return !source.empty() && !target.empty() && source != target;
}

void TranslateScreen::prepare_languages(AppContext& app) {
  if (source.empty()) {
    source = app.settings.translate.default_source;
    target = app.settings.translate.default_target;
  }
  languages.ensure_loading(app.job_runtime, app.job_env(), app.frame);
}

OutputJob TranslateScreen::start(AppContext& app, const std::vector<std::filesystem::path>& chosen) {
  TranslateJobRequest request{app.job_env(), chosen.empty() ? std::filesystem::path() : chosen.front(), source, target};
  return start_kind<JobKind::translate_document_job>(app.job_runtime, std::move(request));
}

}  // namespace velmar
