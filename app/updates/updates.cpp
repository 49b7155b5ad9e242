#include "app/updates/updates.hpp"

#include "app/downloads/downloads.hpp"
#include "app/jobs/catalogue.hpp"
#include "app/screens/screen.hpp"
#include "core/models/store.hpp"
#include "core/net/http_client.hpp"
#include "core/provenance/provenance.hpp"

namespace velmar {

bool release_link_allowed(std::string_view url) { return is_https_url(url); }

void UpdateCheck::auto_check(AppContext& app) {
  if (ledger.check_due(unix_now(), app.settings.updates.check_interval_hours)) check(app, false);
}

void UpdateCheck::check(AppContext& app, bool manual_check) {
  if (!job || job->finished) {
    ledger.last_check = unix_now();
    job = start_kind<JobKind::update_check_job>(app.job_runtime, app.job_env());
    manual = manual_check;
  }
  save_ledger(app);
}

void UpdateCheck::save_ledger(AppContext& app) {
  auto saved = ledger.save_changes(app.paths.updates_file(), saved_ledger);
  if (!saved) return app.notices.error_toast(saved.error().message());
  ledger = saved_ledger = *std::move(saved);
}

UpdateFound UpdateCheck::apply_report(UpdateReport found_report, bool manual_check) {
  UpdateReport shown = manual_check ? found_report : ledger.filter_report(found_report);
  UpdateFound found = found_report.reachable ? UpdateFound::up_to_date : UpdateFound::unreachable;
  if (shown.has_anything()) {
    dialog = std::move(shown);
    found = UpdateFound::dialog;
  }
  report = std::move(found_report);
  return found;
}

std::optional<UpdateCheckResult> UpdateCheck::poll() {
  if (!job) return std::nullopt;
  job->poll();
  if (!job->finished) return std::nullopt;
  JobOutcome<UpdateReport> outcome = std::move(*job->outcome);
  job.reset();
  if (!outcome) {
    if (!manual) return std::nullopt;  // an automatic check fails silently
    return std::move(outcome.error());
  }
  const UpdateFound found = apply_report(std::move(*outcome), manual);
  if (manual || found == UpdateFound::dialog) return found;
  return std::nullopt;
}

std::vector<ModelUpdate> UpdateCheck::updatable_models(const DownloadQueue& downloads, const UpdateReport& shown) const {
  return models_to_update(shown, [&downloads](std::string_view key) { return is_download_pending(downloads, key); });
}

void UpdateCheck::update_models(AppContext& app, const std::vector<ModelUpdate>& updates) {
  for (const ModelUpdate& u : updates) enqueue_download(app.downloads, {u.code, u.name, u.variant, DownloadMode::Update});
  pump_downloads(app.downloads, app.job_env(), app.job_runtime);
}

void UpdateCheck::clear_model_update_flag(std::string_view key) {
  for (ModelUpdate& m : report.models)
    if (model_key(m.code, m.variant) == key) m.status = UpdateStatus::UpToDate;
}

void UpdateCheck::announce(AppContext& app, const UpdateCheckResult& result) {
  if (const auto* error = std::get_if<JobError>(&result)) return app.notices.job_error_toast(*error);
  switch (std::get<UpdateFound>(result)) {
    case UpdateFound::dialog: break;
    case UpdateFound::up_to_date: app.notices.toast(ToastKind::success, "updates.up_to_date"); break;
    case UpdateFound::unreachable: app.notices.toast(ToastKind::info, "updates.unreachable"); break;
  }
}

void UpdateCheck::step(AppContext& app) {
  if (auto checked = poll()) announce(app, *checked);
}

void UpdateCheck::apply_dialog_action(AppContext& app, UpdateDialogAction action, const UpdateReport& shown) {
  switch (action) {
    case UpdateDialogAction::none: break;
    case UpdateDialogAction::open_url:
      // The dialog offers the link only when it may be opened; checked again here.
      if (shown.app && release_link_allowed(shown.app->url)) open_outside(app.notices, shown.app->url);
      break;
    case UpdateDialogAction::update_all:
      dialog.reset();
      update_models(app, updatable_models(app.downloads, shown));
      app.nav.navigate(ScreenId::models, {});
      break;
    case UpdateDialogAction::later: dialog.reset(); break;
    case UpdateDialogAction::dismiss:
      dialog.reset();
      ledger.dismiss(shown);
      save_ledger(app);
      break;
  }
}

}  // namespace velmar
