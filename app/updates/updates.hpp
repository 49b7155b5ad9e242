// The update check of the application and its models: the part of the application that
// runs it, what one poll of the check yields, and the rules of the update dialog.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "app/jobs/job.hpp"
#include "core/job_env.hpp"
#include "core/updates/ledger.hpp"
#include "core/updates/update_check.hpp"

namespace velmar {

// A finished check that delivered a report: the dialog was filled, nothing new was
// found (the update sources answered), or nothing could be reached.
enum class UpdateFound : std::uint8_t { dialog = 4, up_to_date = 5, unreachable = 6 };

// What one poll of the check yields: the job's error, or what its report gave.
using UpdateCheckResult = std::variant<JobError, UpdateFound>;

enum class UpdateDialogAction : std::uint8_t { none, open_url, update_all, later, dismiss };

// The report's entries with an update available, in report order, leaving out those
// for which `pending(model key)` holds.
template <class Pending>
std::vector<ModelUpdate> models_to_update(const UpdateReport& report, Pending&& pending) {
  std::vector<ModelUpdate> out;
  for (const ModelUpdate& m : report.models)
    if (m.status == UpdateStatus::UpdateAvailable && !pending(model_key(m.code, m.variant))) out.push_back(m);
  return out;
}

// The release's address may be opened: an https address.
bool release_link_allowed(std::string_view url);

struct AppContext;
struct DownloadQueue;

// The update check and its dialog: the ledger of checks and dismissed offers, the
// running check, the last report and the report waiting in the dialog.
class UpdateCheck {
 public:
  explicit UpdateCheck(const std::filesystem::path& ledger_file)
      : ledger(UpdateLedger::load(ledger_file)), saved_ledger(ledger) {}

  // Starts a check unless one runs, and saves the ledger either way.
  void check(AppContext& app, bool manual);
  // check(app, false) when the automatic check is due.
  void auto_check(AppContext& app);
  // Saves this run's changes to the ledger over updates.toml; the merged ledger becomes
  // the live one and the new base. On failure an error notice.
  void save_ledger(AppContext& app);
  // What the finished check gives to announce (an automatic check only when it filled
  // the dialog).
  std::optional<UpdateCheckResult> poll();
  // Stores the report whole and fills the dialog with what it offers (without the
  // dismissed offers unless `manual`).
  UpdateFound apply_report(UpdateReport report, bool manual);
  // The notice of a check's result.
  void announce(AppContext& app, const UpdateCheckResult& result);
  // What a button of the dialog showing `shown` asks for.
  void apply_dialog_action(AppContext& app, UpdateDialogAction action, const UpdateReport& shown);
  // The entries of a report that "update all" sends: an update available and no
  // download of that model pending.
  std::vector<ModelUpdate> updatable_models(const DownloadQueue& downloads, const UpdateReport& report) const;
  // Queues an update of each entry's installed variant and starts downloads.
  void update_models(AppContext& app, const std::vector<ModelUpdate>& updates);
  // Marks the last report's entries of the model key as up to date.
  void clear_model_update_flag(std::string_view key);
  // Per frame: the finished check announced.
  void step(AppContext& app);
  // Per frame while a report waits: the modal dialog.
  void dialog_modal(AppContext& app);

  UpdateReport report;  // the last finished check, unfiltered
  UpdateLedger ledger;
  UpdateLedger saved_ledger;  // as last loaded or saved: what this run's changes are against
  std::optional<Job<UpdateReport>> job;
  bool manual = false;  // the running check was asked for by the user
  std::optional<UpdateReport> dialog;  // waiting in the dialog
};

}  // namespace velmar
