// The update ledger, updates.toml in the data folder: when the last check started and
// which offers the user dismissed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/updates/update_check.hpp"

namespace velmar {

struct UpdateLedger {
  std::optional<std::uint64_t> last_check;  // Unix seconds
  std::optional<std::string> dismissed_app;  // the dismissed release's version text
  // model key (best:eng) → the dismissed remote SHA-256, or the remote ETag without one
  std::map<std::string, std::string> dismissed_models;

  bool operator==(const UpdateLedger&) const = default;

  // Never fails: a missing file gives the empty ledger. A file that does not read gives
  // the last good copy (updates.toml.bak) when there is one, else the empty ledger.
  static UpdateLedger load(const std::filesystem::path& path);
  // Temporary sibling renamed into place; a good file being replaced is kept as
  // updates.toml.bak first.
  Status save(const std::filesystem::path& path) const;
  // Saves what this run changed since `base` (as last loaded or saved) over what the file
  // holds now, under the file's lock, so that another program instance's changes stay: a
  // value changed here is written, an unchanged one kept from the file; dismissed models
  // added or removed here are added or removed. A missing file gets this ledger whole.
  // Returns the ledger written.
  Result<UpdateLedger> save_changes(const std::filesystem::path& path, const UpdateLedger& base) const;

  // Records the report's app version and the remote value of every model offered.
  void dismiss(const UpdateReport& report);
  // The report without what was dismissed (the same version, the same remote value).
  UpdateReport filter_report(const UpdateReport& report) const;
  // The automatic check is due: no check yet, the clock moved back, or at least
  // interval_hours since the last one.
  bool check_due(std::uint64_t now, std::uint64_t interval_hours) const;
};

// The file text: last_check and dismissed_app at the top, then [dismissed_models] with
// the keys quoted in byte order; nothing for what is absent or empty.
std::string write_ledger_text(const UpdateLedger& ledger);
// Any TOML with these keys (others ignored); absent on a syntax error, a repeated key or
// a wrong type (a negative last_check included).
std::optional<UpdateLedger> read_ledger_text(std::string_view text);

}  // namespace velmar
