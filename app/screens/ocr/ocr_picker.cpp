#include "app/screens/ocr/ocr_picker.hpp"

#include <algorithm>

#include "app/downloads/downloads.hpp"
#include "app/jobs/catalogue.hpp"
#include "app/screens/screen.hpp"
#include "app/kit/documents.hpp"

namespace velmar {
namespace {

bool has_row(std::span<const OcrLanguageRow> rows, std::string_view code, bool need_installed) {
  return std::any_of(rows.begin(), rows.end(),
                     [&](const OcrLanguageRow& r) { return r.code == code && (r.installed || !need_installed); });
}

}  // namespace

RowBadge row_badge(const OcrLanguageRow& row, const RowDownload& download) {
  if (row.installed) return RowBadge::none;
  if (download.running) return RowBadge::downloading;
  if (download.queued) return RowBadge::queued;
  if (download.failure) return RowBadge::failed;
  return RowBadge::will_download;
}

std::vector<std::string> picker_requested_codes(std::span<const std::string> recommended, const Settings& settings) {
  std::vector<std::string> codes(recommended.begin(), recommended.end());
  const std::vector<std::string> in_force = conversion_ocr_settings(settings).languages;
  codes.insert(codes.end(), in_force.begin(), in_force.end());
  return codes;
}

bool toggle_language(std::vector<std::string>& languages, const OcrLanguageRow& row, bool checked) {
  if (!checked) {
    std::erase(languages, row.code);
    return false;
  }
  languages.push_back(row.code);
  return !row.installed;
}

void keep_listed_languages(std::vector<std::string>& languages, std::span<const OcrLanguageRow> rows) {
  if (rows.empty()) return;
  std::erase_if(languages, [&](const std::string& code) { return !has_row(rows, code, false); });
}

namespace {

bool all_have_rows(std::span<const std::string> languages, std::span<const OcrLanguageRow> rows, bool installed) {
  if (languages.empty() || rows.empty()) return false;
  return std::all_of(languages.begin(), languages.end(),
                     [&](const std::string& code) { return has_row(rows, code, installed); });
}

}  // namespace

bool languages_listed(std::span<const std::string> languages, std::span<const OcrLanguageRow> rows) {
  return all_have_rows(languages, rows, false);
}

bool languages_installed(std::span<const std::string> languages, std::span<const OcrLanguageRow> rows) {
  return all_have_rows(languages, rows, true);
}

void OcrLanguagePicker::refresh(AppContext& app) {
  generation = models_generation(app);
  requested = picker_requested_codes(app.recommended_ocr, app.settings);
  row_job = start_kind<JobKind::ocr_language_rows_job>(app.job_runtime, OcrLanguageRowsRequest{app.job_env(), requested});
}

bool OcrLanguagePicker::stale(const AppContext& app) const {
  return !row_job || generation != models_generation(app) ||
         requested != picker_requested_codes(app.recommended_ocr, app.settings);
}

std::size_t OcrLanguagePicker::poll() {
  if (!row_job) return 0;
  const bool was_finished = row_job->finished;
  row_job->poll();
  if (!row_job->outcome || !row_job->outcome->has_value()) return 0;
  if (!was_finished) rows = **row_job->outcome;
  return rows.size();
}

RowDownload row_download(const AppContext& app, std::string_view code, std::string_view variant) {
  RowDownload state;
  if (auto running = app.downloads.running.find(model_key(code, variant)); running != app.downloads.running.end()) {
    state.running = true;
    state.progress = running->second.job.progress;
  }
  state.queued = is_download_queued(app.downloads, code, variant);
  state.failure = download_failure(app.downloads, code, variant);
  return state;
}

std::uint64_t models_generation(const AppContext& app) { return app.downloads.generation; }

void request_row_downloads(AppContext& app, std::span<const OcrLanguageRow* const> rows, const std::string& variant) {
  if (rows.empty()) return;
  for (const OcrLanguageRow* row : rows)
    enqueue_download(app.downloads, {row->code, row->name, variant, DownloadMode::Ensure});
  pump_downloads(app.downloads, app.job_env(), app.job_runtime);
}

}  // namespace velmar
