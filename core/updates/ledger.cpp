/*
 * Stores the time of the last update check and the user's dismissals as TOML, and uses them to
 * thin out later reports. A run loads the ledger, changes it and writes it back with save_changes,
 * which needs the ledger as it was loaded to tell its own changes from those of another instance.
 * Dismissing and filtering both go through remote_value and model_key, so the two must keep
 * agreeing on them for a dismissal to be found again. What cannot be read falls back to the backup
 * copy, then to an empty ledger.
 */
#include "core/updates/ledger.hpp"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include "core/config/settings.hpp"
#include "core/config/settings_toml.hpp"
#include "core/models/store.hpp"
#include "core/util/fs.hpp"
#include "core/util/merge.hpp"

namespace velmar {

namespace fs = std::filesystem;

namespace {

fs::path backup_of(const fs::path& path) {
  fs::path p = path;
  p += ".bak";
  return p;
}

// The value a dismissal records for a model entry: its remote SHA-256, else its ETag.
const std::optional<std::string>& remote_value(const ModelUpdate& m) {
  // Both branches name members of m, so the reference returned is valid only as long as m is.
  return m.remote_sha256 ? m.remote_sha256 : m.remote_etag;
}

// An unreadable file and one with bad contents both give nothing, so load treats them alike.
std::optional<UpdateLedger> read_file_ledger(const fs::path& path) {
  auto bytes = read_own_file(path, OwnFileLinks::Refuse);
  if (!bytes) return std::nullopt;
  return read_ledger_text(*bytes);
}

}  // namespace

std::string write_ledger_text(const UpdateLedger& ledger) {
  std::string out;
  if (ledger.last_check) out += fmt::format("last_check = {}\n", *ledger.last_check);
  if (ledger.dismissed_app) out += fmt::format("dismissed_app = {}\n", toml_string(*ledger.dismissed_app));
  // The table has to come after the plain keys: in TOML, a key written below the header would
  // belong to dismissed_models.
  if (!ledger.dismissed_models.empty()) {
    if (!out.empty()) out += '\n';
    out += "[dismissed_models]\n";
    for (const auto& [key, value] : ledger.dismissed_models) out += fmt::format("{} = {}\n", toml_string(key), toml_string(value));
  }
  return out;
}

std::optional<UpdateLedger> read_ledger_text(std::string_view text) {
  auto table = parse_toml(text);
  if (!table) return std::nullopt;
  UpdateLedger ledger;
  if (const toml::node* n = table->get("last_check")) {
    const auto* v = n->as_integer();
    // A negative number is refused because the cast below would turn -1 into the largest 64-bit
    // value, a check far in the future.
    if (v == nullptr || v->get() < 0) return std::nullopt;
    ledger.last_check = static_cast<std::uint64_t>(v->get());
  }
  if (const toml::node* n = table->get("dismissed_app")) {
    const auto* v = n->as_string();
    if (v == nullptr) return std::nullopt;
    ledger.dismissed_app = v->get();
  }
  if (const toml::node* n = table->get("dismissed_models")) {
    const auto* models = n->as_table();
    if (models == nullptr) return std::nullopt;
    for (const auto& [key, value] : *models) {
      const auto* v = value.as_string();
      if (v == nullptr) return std::nullopt;
      ledger.dismissed_models.emplace(std::string(key.str()), v->get());
    }
  }
  return ledger;
}

UpdateLedger UpdateLedger::load(const fs::path& path) {
  std::error_code ec;
  // symlink_status does not follow links, so a link with a missing target still counts as present.
  // If nothing is there, the backup is not consulted.
  if (!fs::exists(fs::symlink_status(path, ec))) return {};
  if (auto ledger = read_file_ledger(path)) return *ledger;
  return read_file_ledger(backup_of(path)).value_or(UpdateLedger{});
}

Status UpdateLedger::save(const fs::path& path) const {
  // The backup is replaced only by contents that parse, so a damaged file cannot overwrite the
  // last good copy. If the backup cannot be written, the ledger file is left as it was.
  if (auto bytes = read_own_file(path, OwnFileLinks::Refuse); bytes && read_ledger_text(*bytes))
    if (auto kept = write_file_atomic(backup_of(path), *bytes); !kept) return kept;
  return write_file_atomic(path, write_ledger_text(*this));
}

Result<UpdateLedger> UpdateLedger::save_changes(const fs::path& path, const UpdateLedger& base) const {
  // Held until return, so the read, the merge and the write count as one step for others taking
  // this lock. save() itself takes no lock.
  auto lock = take_file_lock(path.parent_path() / ".updates.toml.lock");
  if (!lock) return fail(lock.error());
  // A missing file holds nothing of another instance's: this run's ledger is saved whole.
  std::error_code ec;
  const UpdateLedger disk = fs::exists(fs::symlink_status(path, ec)) ? load(path) : *this;
  using Entries = std::vector<std::pair<std::string, std::string>>;
  const auto entries = [](const UpdateLedger& l) { return Entries(l.dismissed_models.begin(), l.dismissed_models.end()); };
  UpdateLedger merged;
  // With a base of 100, a file holding 150 and 200 here, 200 is written; had this run kept 100,
  // the file's 150 would stay.
  merged.last_check = merged_value(disk.last_check, base.last_check, last_check);
  merged.dismissed_app = merged_value(disk.dismissed_app, base.dismissed_app, dismissed_app);
  // A model dismissed again here comes after the file's entry for it, and replaces it.
  for (auto& [key, value] : merged_list(entries(disk), entries(base), entries(*this), ListOrder::Kept))
    merged.dismissed_models.insert_or_assign(std::move(key), std::move(value));
  if (auto saved = merged.save(path); !saved) return fail(saved.error());
  return merged;
}

void UpdateLedger::dismiss(const UpdateReport& report) {
  if (report.app) dismissed_app = report.app->version;
  for (const ModelUpdate& m : report.models) {
    // Models in any other status were not offered, so they leave no dismissal.
    if (m.status != UpdateStatus::UpdateAvailable) continue;
    // Without a SHA-256 or an ETag there is nothing to recognise the offer by, so it is not
    // recorded and filter_report keeps showing it.
    if (const auto& value = remote_value(m)) dismissed_models.insert_or_assign(model_key(m.code, m.variant), *value);
  }
}

UpdateReport UpdateLedger::filter_report(const UpdateReport& report) const {
  UpdateReport out = report;
  // Only the same version text is hidden, so a different release shows up again. An absent
  // dismissed_app equals no version.
  if (out.app && dismissed_app == out.app->version) out.app.reset();
  std::erase_if(out.models, [&](const ModelUpdate& m) {
    const auto& value = remote_value(m);
    if (!value) return false;
    auto it = dismissed_models.find(model_key(m.code, m.variant));
    // A model dismissed at one hash comes back as soon as the remote hash differs. The status
    // plays no part here.
    return it != dismissed_models.end() && it->second == *value;
  });
  return out;
}

bool UpdateLedger::check_due(std::uint64_t now, std::uint64_t interval_hours) const {
  // The test for a time in the future must come before the subtraction below, which is unsigned
  // and would wrap.
  if (!last_check || *last_check > now) return true;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // Hours too large to turn into seconds give the largest interval instead of wrapping to a short
  // one. With 24 hours and a last check at 1000, the next is due from 87400.
  const std::uint64_t interval = interval_hours > kMax / 3600 ? kMax : interval_hours * 3600;
  return now - *last_check >= interval;
}

}  // namespace velmar
