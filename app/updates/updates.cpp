#include "app/updates/updates.hpp"

#include "app/app/app.hpp"
#include "app/jobs/catalogue.hpp"
#include "core/models/store.hpp"
#include "core/net/http_client.hpp"
#include "core/provenance/provenance.hpp"

namespace velmar {

UpdateReport run_update_check(JobEnv env, JobContext) {
  const ModelStore store = ModelStore::for_app(env);
  return check_all_updates(store, env.settings.updates, kAppVersion);
}

bool release_link_allowed(std::string_view url) { return is_https_url(url); }

// ---- the App's side ----

void App::auto_check_updates() {
  if (ledger.check_due(unix_now(), settings.updates.check_interval_hours)) check_updates(false);
}

void App::check_updates(bool manual) {
  if (!update_job || update_job->finished) {
    ledger.last_check = unix_now();
    update_job = start_kind<JobKind::update_check_job>(job_runtime, job_env());
    update_manual = manual;
  }
  save_update_ledger();
}

void App::save_update_ledger() {
  if (auto saved = ledger.save(paths.updates_file()); !saved) error_toast(saved.error().message());
}

UpdateFound App::apply_update_report(UpdateReport report, bool manual) {
  UpdateReport shown = manual ? report : ledger.filter_report(report);
  UpdateFound found = report.reachable ? UpdateFound::up_to_date : UpdateFound::unreachable;
  if (shown.has_anything()) {
    update_dialog = std::move(shown);
    found = UpdateFound::dialog;
  }
  update_report = std::move(report);
  return found;
}

std::optional<UpdateCheckResult> App::poll_update_check() {
  if (!update_job) return std::nullopt;
  update_job->poll();
  if (!update_job->finished) return std::nullopt;
  JobOutcome<UpdateReport> outcome = std::move(*update_job->outcome);
  update_job.reset();
  if (!outcome) {
    if (!update_manual) return std::nullopt;  // an automatic check fails silently
    return std::move(outcome.error());
  }
  const UpdateFound found = apply_update_report(std::move(*outcome), update_manual);
  if (update_manual || found == UpdateFound::dialog) return found;
  return std::nullopt;
}

std::vector<ModelUpdate> App::updatable_models(const UpdateReport& report) const {
  return models_to_update(report, [this](std::string_view key) { return is_download_pending(downloads, key); });
}

void App::announce_update_check(const UpdateCheckResult& result) {
  if (const auto* error = std::get_if<JobError>(&result)) return job_error_toast(*error);
  switch (std::get<UpdateFound>(result)) {
    case UpdateFound::dialog: break;
    case UpdateFound::up_to_date: toast(ToastKind::success, "updates.up_to_date"); break;
    case UpdateFound::unreachable: toast(ToastKind::info, "updates.unreachable"); break;
  }
}

void App::apply_update_dialog_action(UpdateDialogAction action, const UpdateReport& shown) {
  switch (action) {
    case UpdateDialogAction::none: break;
    case UpdateDialogAction::open_url:
      // The dialog offers the link only when it may be opened; checked again here.
      if (shown.app && release_link_allowed(shown.app->url)) shell_open(shown.app->url);
      break;
    case UpdateDialogAction::update_all:
      update_dialog.reset();
      update_models(updatable_models(shown));
      navigate(ScreenId::models, {});
      break;
    case UpdateDialogAction::later: update_dialog.reset(); break;
    case UpdateDialogAction::dismiss:
      update_dialog.reset();
      ledger.dismiss(shown);
      save_update_ledger();
      break;
  }
}

}  // namespace velmar
