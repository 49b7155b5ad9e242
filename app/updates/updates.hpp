// The update check of the application and its models: the job's work, what one poll of
// the check yields, and the rules of the update dialog.
#pragma once

#include <cstdint>
#include <string_view>
#include <variant>
#include <vector>

#include "app/jobs/job.hpp"
#include "core/job_env.hpp"
#include "core/updates/update_check.hpp"

namespace velmar {

// The running application's version, compared with the release manifest's.
inline constexpr std::string_view kAppVersion = "0.1.3";

// A finished check that delivered a report: the dialog was filled, nothing new was
// found (the update sources answered), or nothing could be reached.
enum class UpdateFound : std::uint8_t { dialog = 4, up_to_date = 5, unreachable = 6 };

// What one poll of the check yields: the job's error, or what its report gave.
using UpdateCheckResult = std::variant<JobError, UpdateFound>;

enum class UpdateDialogAction : std::uint8_t { none, open_url, update_all, later, dismiss };

// The work of the update-check job: the release and every downloaded model, checked
// together. Never fails; what cannot be reached is left out of the report.
UpdateReport run_update_check(JobEnv env, JobContext ctx);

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

}  // namespace velmar
