// The languages and models screen: its state and rules. Drawing lives in models_ui.cpp
// and offline_import.cpp; everything here runs on the interface thread and never waits.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/downloads/downloads.hpp"
#include "app/jobs/catalogue.hpp"
#include "app/jobs/job.hpp"
#include "app/screens/models/batch_download.hpp"
#include "app/screens/ocr/ocr_picker.hpp"
#include "app/screens/screen.hpp"
#include "app/widgets/file_picker.hpp"
#include "core/models/catalog.hpp"
#include "core/models/store.hpp"
#include "core/updates/update_check.hpp"

namespace velmar {

// Whether the entry's name, code or script (lower-cased) holds the trimmed, lower-cased
// search text; an empty text matches everything.
bool model_matches_search(const CatalogEntry& entry, std::string_view search);

// The model that counts as installed for the variant: one in the variant's own folder,
// else one from a pack, else a custom one.
const InstalledModel* lookup_installed_model(const std::vector<InstalledModel>& installed, std::string_view code,
                                             std::string_view variant);

// The recommended codes the catalogue knows and the variant lacks, in the given order.
std::vector<const CatalogEntry*> recommended_rows(const std::vector<std::string>& codes,
                                                  const std::vector<CatalogEntry>& catalogue,
                                                  const std::vector<InstalledModel>& installed, std::string_view variant);
// Installed models whose code no catalogue entry has, in listing order.
std::vector<const InstalledModel*> custom_rows(const std::vector<CatalogEntry>& catalogue,
                                               const std::vector<InstalledModel>& installed);
// Catalogue entries that match the search, in catalogue order.
std::vector<const CatalogEntry*> search_rows(const std::vector<CatalogEntry>& catalogue, std::string_view search);

// What one row asks for in a frame.
struct ModelRowAction {
  struct Download {};
  struct Update {};
  struct Remove {
    InstalledModel model;
  };
  using Value = std::variant<std::monostate, Download, Update, Remove>;
  Value value;
};

// The state a row shows; the first that holds wins, in this order.
enum class ModelRowState : std::uint8_t { running, queued, failed, installed, not_installed };

ModelRowState model_row_state(const RowDownload& download, const InstalledModel* installed);

// The last update check's offer of a newer file of the code in the variant's folder.
const ModelUpdate* find_model_update(const AppContext& app, std::string_view code, std::string_view variant);
ModelDownloadRequest model_request_from_row(const CatalogEntry& entry, std::string_view variant, bool update);

// Drawing (models_ui.cpp): the search field with the variant radios; one custom row,
// true when its remove button was clicked.
void model_search_bar(const I18n& i18n, std::string& variant, std::string& search);
bool custom_model_row(const AppContext& app, const InstalledModel& model, float width, bool remove_enabled);

struct ToolbarClicks {
  bool check = false;
  bool update_all = false;
  bool download_all = false;
};
// The buttons row: check for updates (disabled while a check runs), update all (when
// some update is offered), download all (or all shown while searching; disabled
// without candidates).
ToolbarClicks models_toolbar(const AppContext& app, const std::vector<ModelUpdate>& updates, std::string_view search,
                             std::size_t candidates);

class ModelsScreen : public Screen {
 public:
  void ui(AppContext& app) override;
  // Dropped model files are imported in one job; anything else is left alone.
  void accept_files(std::vector<std::filesystem::path> files, AppContext& app) override;
  // A text message (a model's code, as a job card offers it) becomes the search.
  void accept_message(ScreenMessage message) override;

  // Frame steps before drawing: starts or replaces the list job, takes the list and the
  // model job's outcome (a notice), and reloads after a finished download or model job.
  void poll_jobs(AppContext& app);
  // A fresh list job in place of the old one (whose result is then never read).
  void reload(AppContext& app);
  // The import of the paths as the model job; refused with "job.busy" while a model job
  // runs, so no outcome is lost.
  void start_model_import(AppContext& app, std::vector<std::filesystem::path> paths);
  void start_removal(AppContext& app, InstalledModel model);
  void apply_row_action(AppContext& app, const CatalogEntry& entry, const ModelRowAction& action);
  // Takes the answer of an open import dialog and imports what was chosen.
  void take_import_dialog(AppContext& app);

  // Whether the catalogue and custom rows are drawn: no list job, one with a value, or a
  // reload running after an earlier listing (whose rows stay until it delivers).
  bool list_ready() const;
  // Picks the recommended section's codes again (`recommended_rows`) once a fresh listing
  // is in after `recommended_stale` was set or the variant changed; until then the codes
  // stay, so a download or removal changes a row's state, never where the rows are.
  void pick_recommended(const AppContext& app);
  // The catalogue entries of the recommended section, in its order.
  std::vector<const CatalogEntry*> recommended_entries() const;
  bool model_job_running() const { return model_job.has_value(); }
  // The model job is an import (its progress shows in the import card).
  bool importing() const;
  // The download-all candidates of this frame: listed by the search and missing for the
  // variant.
  std::vector<ModelDownloadRequest> download_candidates(const AppContext& app) const;

  std::optional<Job<ModelListing>> list_job;
  std::optional<Job<std::vector<InstalledModel>>> model_job;
  std::string notice_key;
  std::vector<CatalogEntry> catalogue;
  std::vector<InstalledModel> installed;
  std::string variant = "best";
  std::string search;
  std::uint64_t seen_downloads = 0;
  bool listed = false;  // a listing was taken in
  std::vector<std::string> recommended_codes;
  std::string recommended_variant;  // the variant they were picked for
  bool recommended_stale = true;    // set when the screen is shown again
  // The download-all dialog while it is open.
  std::optional<BatchSizing> sizing;
  // The pack or model-file dialog while it is open; its answer is imported.
  std::optional<DialogJob> import_dialog;

 private:
  int last_frame_ = -1;  // the toolkit's frame count when the screen was last drawn
  void body(AppContext& app, float width);
  void offline_import_card(AppContext& app, float width);
  void model_row(AppContext& app, const CatalogEntry& entry, float width);
};

}  // namespace velmar
