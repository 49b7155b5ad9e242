#include "app/screens/models/models.hpp"

#include <algorithm>
#include <utility>

#include "app/downloads/downloads.hpp"
#include "app/kit/files.hpp"
#include "app/screens/screen.hpp"
#include "app/updates/updates.hpp"
#include "core/util/utf8.hpp"

namespace velmar {
namespace {

constexpr std::string_view kImportedNotice = "models.imported";

const CatalogEntry* catalogue_entry(const std::vector<CatalogEntry>& catalogue, std::string_view code) {
  auto entry = std::find_if(catalogue.begin(), catalogue.end(), [&](const CatalogEntry& e) { return e.code == code; });
  return entry == catalogue.end() ? nullptr : &*entry;
}

}  // namespace

bool model_matches_search(const CatalogEntry& entry, std::string_view search) {
  const std::string needle = to_lower(trim(search));
  if (needle.empty()) return true;
  for (const std::string* field : {&entry.name, &entry.code, &entry.script})
    if (to_lower(*field).find(needle) != std::string::npos) return true;
  return false;
}

const InstalledModel* lookup_installed_model(const std::vector<InstalledModel>& installed, std::string_view code,
                                             std::string_view variant) {
  auto first = [&](auto&& wanted) -> const InstalledModel* {
    auto found = std::find_if(installed.begin(), installed.end(),
                              [&](const InstalledModel& m) { return m.code == code && wanted(m); });
    return found == installed.end() ? nullptr : &*found;
  };
  if (const InstalledModel* own = first([&](const InstalledModel& m) { return m.source == variant; })) return own;
  if (const InstalledModel* pack = first([](const InstalledModel& m) { return m.source == kPackFolder; })) return pack;
  return first([](const InstalledModel& m) { return m.custom; });
}

std::vector<const CatalogEntry*> recommended_rows(const std::vector<std::string>& codes,
                                                  const std::vector<CatalogEntry>& catalogue,
                                                  const std::vector<InstalledModel>& installed, std::string_view variant) {
  std::vector<const CatalogEntry*> rows;
  for (const std::string& code : codes) {
    const CatalogEntry* entry = catalogue_entry(catalogue, code);
    if (entry != nullptr && lookup_installed_model(installed, code, variant) == nullptr) rows.push_back(entry);
  }
  return rows;
}

std::vector<const InstalledModel*> custom_rows(const std::vector<CatalogEntry>& catalogue,
                                               const std::vector<InstalledModel>& installed) {
  std::vector<const InstalledModel*> rows;
  for (const InstalledModel& m : installed)
    if (std::none_of(catalogue.begin(), catalogue.end(), [&](const CatalogEntry& e) { return e.code == m.code; }))
      rows.push_back(&m);
  return rows;
}

std::vector<const CatalogEntry*> search_rows(const std::vector<CatalogEntry>& catalogue, std::string_view search) {
  std::vector<const CatalogEntry*> rows;
  for (const CatalogEntry& e : catalogue)
    if (model_matches_search(e, search)) rows.push_back(&e);
  return rows;
}

ModelRowState model_row_state(const RowDownload& download, const InstalledModel* installed) {
  if (download.running) return ModelRowState::running;
  if (download.queued) return ModelRowState::queued;
  if (download.failure) return ModelRowState::failed;
  return installed != nullptr ? ModelRowState::installed : ModelRowState::not_installed;
}

const ModelUpdate* find_model_update(const AppContext& app, std::string_view code, std::string_view variant) {
  const std::string key = model_key(code, variant);
  for (const ModelUpdate& u : app.updates.report.models)
    if (u.status == UpdateStatus::UpdateAvailable && model_key(u.code, u.variant) == key) return &u;
  return nullptr;
}

ModelDownloadRequest model_request_from_row(const CatalogEntry& entry, std::string_view variant, bool update) {
  return {entry.code, entry.name, std::string(variant), update ? DownloadMode::Update : DownloadMode::Download};
}

void ModelsScreen::reload(AppContext& app) { list_job = start_kind<JobKind::model_list_job>(app.job_runtime, app.job_env()); }

void ModelsScreen::poll_jobs(AppContext& app) {
  bool reload_now = !list_job;
  // Every ended download, whatever its outcome, may have changed the installed models.
  if (std::exchange(seen_downloads, app.downloads.generation) != app.downloads.generation) reload_now = true;
  if (list_job) {
    const bool was_finished = list_job->finished;
    list_job->poll();
    if (!was_finished && list_job->finished && list_job->outcome && list_job->outcome->has_value()) {
      catalogue = (*list_job->outcome)->first;
      installed = (*list_job->outcome)->second;
      listed = true;
    }
  }
  if (model_job) {
    model_job->poll();
    if (model_job->finished) {
      if (model_job->outcome && model_job->outcome->has_value()) {
        app.notices.toast(ToastKind::success, notice_key);
      } else {
        app.notices.job_error_toast(model_job->outcome ? model_job->outcome->error() : JobError::unavailable({}));
      }
      model_job.reset();
      reload_now = true;
    }
  }
  if (reload_now) reload(app);
}

bool ModelsScreen::importing() const { return model_job && notice_key == kImportedNotice; }

bool ModelsScreen::list_ready() const {
  if (!list_job) return true;
  if (!list_job->finished) return listed;
  return list_job->outcome && list_job->outcome->has_value();
}

void ModelsScreen::pick_recommended(const AppContext& app) {
  if (recommended_variant != variant) recommended_stale = true;
  if (!recommended_stale || !list_job || !list_job->finished || !list_ready()) return;
  recommended_codes.clear();
  for (const CatalogEntry* entry : recommended_rows(app.recommended_ocr, catalogue, installed, variant))
    recommended_codes.push_back(entry->code);
  recommended_variant = variant;
  recommended_stale = false;
}

std::vector<const CatalogEntry*> ModelsScreen::recommended_entries() const {
  std::vector<const CatalogEntry*> rows;
  for (const std::string& code : recommended_codes)
    if (const CatalogEntry* entry = catalogue_entry(catalogue, code)) rows.push_back(entry);
  return rows;
}

void ModelsScreen::start_model_import(AppContext& app, std::vector<std::filesystem::path> paths) {
  if (paths.empty()) return;
  if (model_job) {
    app.notices.toast(ToastKind::info, "job.busy");
    return;
  }
  model_job = start_kind<JobKind::model_import_job>(app.job_runtime, ModelPathsRequest{app.job_env(), std::move(paths)});
  notice_key = kImportedNotice;
}

void ModelsScreen::start_removal(AppContext& app, InstalledModel model) {
  if (model_job) {
    app.notices.toast(ToastKind::info, "job.busy");
    return;
  }
  model_job = start_kind<JobKind::model_remove_job>(app.job_runtime, ModelRemoveRequest{app.job_env(), std::move(model)});
  notice_key = "models.removed";
}

void ModelsScreen::apply_row_action(AppContext& app, const CatalogEntry& entry, const ModelRowAction& action) {
  if (const auto* remove = std::get_if<ModelRowAction::Remove>(&action.value)) {
    start_removal(app, remove->model);
  } else if (std::holds_alternative<ModelRowAction::Download>(action.value)) {
    enqueue_download(app.downloads, model_request_from_row(entry, variant, false));
    pump_downloads(app.downloads, app.job_env(), app.job_runtime);
  } else if (std::holds_alternative<ModelRowAction::Update>(action.value)) {
    // The update goes to the folder the installed copy lies in.
    const InstalledModel* found = lookup_installed_model(installed, entry.code, variant);
    if (found == nullptr) return;
    enqueue_download(app.downloads, model_request_from_row(entry, found->source, true));
    pump_downloads(app.downloads, app.job_env(), app.job_runtime);
  }
}

std::vector<ModelDownloadRequest> ModelsScreen::download_candidates(const AppContext& app) const {
  return download_all_candidates(catalogue, variant, app.downloads, [this](const CatalogEntry& e) {
    return model_matches_search(e, search) && lookup_installed_model(installed, e.code, variant) == nullptr;
  });
}

void ModelsScreen::accept_message(ScreenMessage message) {
  if (const auto* text = std::get_if<ScreenMessage::Text>(&message.value)) search = text->text;
}

void ModelsScreen::accept_files(std::vector<std::filesystem::path> files, AppContext& app) {
  static constexpr FileKind kModels[] = {FileKind::ocr_model};
  start_model_import(app, keep_files_of_kinds(std::move(files), kModels));
}

void ModelsScreen::take_import_dialog(AppContext& app) {
  if (auto answer = take_dialog_answer(import_dialog)) start_model_import(app, std::move(*answer));
}

}  // namespace velmar
