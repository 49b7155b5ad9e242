#include "app/screens/settings/settings.hpp"

#include <algorithm>

#include "app/jobs/catalogue.hpp"
#include "app/screens/screen.hpp"
#include "core/ai/client.hpp"
#include "core/net/http_client.hpp"
#include "core/util/utf8.hpp"

namespace velmar {

void store_ocr_languages(Settings& settings, const std::vector<std::string>& shown, std::vector<std::string> selected) {
  if (selected != shown) settings.ocr.languages = std::move(selected);
}

void store_soffice_path(ToolSettings& tools, std::string text) {
  if (trim(text).empty()) {
    tools.soffice_path.reset();
  } else {
    tools.soffice_path = std::move(text);
  }
}

bool key_can_be_saved(std::string_view typed) { return !trim(typed).empty(); }

bool local_stays_on_computer(const AiSettings& ai) { return is_loopback_url(ai.local_base_url); }

void SettingsScreen::first_show(AppContext& app) {
  initialized = true;
  picker.refresh(app);
  // Once per run, also after a failure.
  if (languages.languages.empty() && (!languages.job || languages.job->finished)) languages.ensure_loading(app.job_runtime, app.job_env(), app.frame);
  start_key_status(app);
}

void SettingsScreen::start_key_status(AppContext& app) {
  key_status_job = start_kind<JobKind::api_key_status_job>(app.job_runtime, {app.settings.ai.provider, {}});
}

void SettingsScreen::save_key(AppContext& app) {
  ApiKeyJobRequest request{app.settings.ai.provider, key_input};
  // The field's bytes are overwritten before it is emptied.
  std::fill(key_input.begin(), key_input.end(), '\0');
  key_input.clear();
  key_job = start_kind<JobKind::api_key_save_job>(app.job_runtime, std::move(request));
}

void SettingsScreen::remove_key(AppContext& app) {
  key_job = start_kind<JobKind::api_key_remove_job>(app.job_runtime, {app.settings.ai.provider, {}});
}

void SettingsScreen::take_key_job(AppContext& app) {
  if (key_status_job) key_status_job->poll();
  if (!key_job) return;
  key_job->poll();
  if (!key_job->finished) return;
  if (key_job->outcome && key_job->outcome->has_value()) {
    app.notices.toast(ToastKind::success, "settings.key_updated");
  } else {
    app.notices.job_error_toast(key_job->outcome ? key_job->outcome->error() : JobError::unavailable({}));
  }
  key_job.reset();
  start_key_status(app);
}

bool SettingsScreen::key_stored() const {
  return key_status_job && key_status_job->finished && key_status_job->outcome && key_status_job->outcome->has_value() &&
         **key_status_job->outcome;
}

std::optional<JobError> SettingsScreen::key_store_failure(const AppContext& app) const {
  if (!key_status_job || !key_status_job->finished || !key_status_job->outcome || key_status_job->outcome->has_value())
    return std::nullopt;
  // An unknown provider id has no key; that is no failure of the store.
  if (!AiProvider::parse(app.settings.ai.provider)) return std::nullopt;
  return key_status_job->outcome->error();
}

void SettingsScreen::start_detect(AppContext& app) {
  detect_job = start_kind<JobKind::soffice_detect_job>(app.job_runtime, NoRequest{});
}

void SettingsScreen::take_detect(AppContext& app, std::string& path_text) {
  if (!detect_job) return;
  detect_job->poll();
  if (!detect_job->finished) return;
  if (!detect_job->outcome || !detect_job->outcome->has_value()) {
    app.notices.job_error_toast(detect_job->outcome ? detect_job->outcome->error() : JobError::unavailable({}));
  } else if (const auto& found = **detect_job->outcome) {
    path_text = found->string();
  } else {
    app.notices.toast(ToastKind::info, "settings.soffice_not_found");
  }
  detect_job.reset();
}

}  // namespace velmar
