// The OCR language picker shared by the OCR screen and the settings screen, and the
// quality options beside it. The rules are plain code; the drawing is in
// ocr_picker_ui.cpp. Both edit values their caller owns and save nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/jobs/job.hpp"
#include "core/config/settings.hpp"
#include "core/models/store.hpp"

namespace velmar {

struct AppContext;

// What the download queue knows of one row's model in the picker's variant.
struct RowDownload {
  bool running = false;
  std::optional<Progress> progress;  // of a running download, once it reported
  bool queued = false;
  std::optional<JobError> failure;
};

// The badge after a row's checkbox, in the order the states are looked at.
enum class RowBadge : std::uint8_t { none, downloading, queued, failed, will_download };

// None for an installed row.
RowBadge row_badge(const OcrLanguageRow& row, const RowDownload& download);

// The codes a refresh asks rows for: the application's recommendation, then the
// languages OCR uses (`conversion_ocr_settings`).
std::vector<std::string> picker_requested_codes(std::span<const std::string> recommended, const Settings& settings);

// A checkbox changed to `checked`: the code goes to the end of the selection, or every
// occurrence of it leaves. True when the row was checked and its model must be fetched.
bool toggle_language(std::vector<std::string>& languages, const OcrLanguageRow& row, bool checked);

// The selection cut to the codes that have a row, order kept; untouched while there are
// no rows (a list from the settings survives until the rows arrive).
void keep_listed_languages(std::vector<std::string>& languages, std::span<const OcrLanguageRow> rows);

// Whether every selected code has a row, installed or not (false for no selection or no rows).
bool languages_listed(std::span<const std::string> languages, std::span<const OcrLanguageRow> rows);

// Whether every selected code has a row marked installed (false for no selection or no rows).
bool languages_installed(std::span<const std::string> languages, std::span<const OcrLanguageRow> rows);

// The rows to show the failure of: not installed, selected and with a failure record,
// in row order.
template <class FailureOf>
std::vector<const OcrLanguageRow*> failed_selected_rows(std::span<const OcrLanguageRow> rows,
                                                        std::span<const std::string> languages, FailureOf&& failed) {
  std::vector<const OcrLanguageRow*> out;
  for (const OcrLanguageRow& row : rows) {
    if (row.installed || !failed(row)) continue;
    for (const std::string& code : languages)
      if (code == row.code) {
        out.push_back(&row);
        break;
      }
  }
  return out;
}

// The resolutions the quality options offer.
inline constexpr std::uint32_t kOcrDpiChoices[] = {200, 300, 400, 600};

class OcrLanguagePicker {
 public:
  // A new row job for the requested codes; the rows shown stay until it delivers.
  void refresh(AppContext& app);
  // No rows asked for yet, or a model download ended or the requested codes changed
  // (another interface language, other configured languages) since the last refresh.
  bool stale(const AppContext& app) const;
  // Adopts the rows of a successful row job; their count, else 0.
  std::size_t poll();
  // Draws the rows and edits `languages` in place; missing models are requested in
  // `variant`, whose download state the badges show.
  void ui(AppContext& app, std::vector<std::string>& languages, const std::string& variant);

  std::optional<Job<std::vector<OcrLanguageRow>>> row_job;
  std::vector<OcrLanguageRow> rows;
  std::uint64_t generation = 0;  // the models generation at the last refresh
  std::vector<std::string> requested;  // the codes of the last refresh
};

// The variant radio buttons and the resolution combo box.
void ocr_quality_options(AppContext& app, std::string& variant, std::uint32_t& dpi);

// The picker's view of the application's model download queue.
RowDownload row_download(const AppContext& app, std::string_view code, std::string_view variant);
// Rises by one whenever a model download ends.
std::uint64_t models_generation(const AppContext& app);
// Queues an ensure download of each row in `variant` and starts what can start.
void request_row_downloads(AppContext& app, std::span<const OcrLanguageRow* const> rows, const std::string& variant);

}  // namespace velmar
