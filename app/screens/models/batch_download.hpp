// Download-all of the models screen: the candidates, the sizing job, the confirmation
// dialog with the size estimate, and the batch card with the queue's batch progress.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/downloads/downloads.hpp"
#include "app/i18n/i18n.hpp"
#include "app/jobs/catalogue.hpp"

namespace velmar {

struct AppContext;

// Present from the download-all click until the dialog is confirmed or dismissed.
struct BatchSizing {
  Job<ModelSizes> job;
  std::vector<ModelDownloadRequest> requests;  // what the dialog offers
  std::string variant;                         // the screen's variant at the click
};

// The entries, in catalogue order, that `listed_missing` keeps (the screen's rule: the
// entry matches the search and is not installed for the variant), that have a location
// for the variant and are neither running nor waiting: download requests.
std::vector<ModelDownloadRequest> download_all_candidates(
    const std::vector<CatalogEntry>& catalogue, std::string_view variant, const DownloadQueue& queue,
    const std::function<bool(const CatalogEntry&)>& listed_missing);

// Starts sizing the candidates; the screen keeps the result in its `sizing` slot
// (replacing an earlier one drops that job without cancelling it).
BatchSizing start_batch_sizing(AppContext& app, std::vector<ModelDownloadRequest> candidates, std::string variant);

// "Total size: {size}" when every size is known, else the estimate over the known ones.
std::string batch_size_text(const I18n& i18n, const ModelSizes& sizes);

// The sizes the dialog shows: none while the job runs; a job that ended without a value
// knows no size, so its codes count as unknown.
std::optional<ModelSizes> dialog_sizes(const BatchSizing& sizing);

struct BatchDialogAnswer {
  bool start = false;
  bool cancel = false;
};

// The dialog's content: title, body, size line (or the calculating row), buttons.
BatchDialogAnswer batch_dialog(const I18n& i18n, std::size_t count, const std::optional<ModelSizes>& sizes);

// Every frame while `sizing` is set: polls the job and draws the modal dialog. Start
// hands the requests and the known sizes to the queue as one batch; cancel, a click
// outside or Escape cancel the sizing job. Either clears `sizing`.
void batch_download_dialog(AppContext& app, std::optional<BatchSizing>& sizing);

// The batch card's content: progress with "Cancel all" while a batch runs, and the
// failure count with "Retry failed".
void batch_card(AppContext& app, const std::optional<BatchProgress>& progress, std::size_t failed_count);

// The bar's fraction: bytes against the known total, else finished models; at most 1.
float batch_fraction(const BatchProgress& progress);

}  // namespace velmar
