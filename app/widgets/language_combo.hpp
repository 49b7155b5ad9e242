// The list of translation languages, loaded once through a job, and the language
// picker: a drop-down with a search field that shows names and stores codes.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/i18n/i18n.hpp"
#include "app/jobs/job.hpp"
#include "app/kit/frame_clock.hpp"
#include "app/widgets/toast.hpp"
#include "core/job_env.hpp"
#include "core/translate/catalog.hpp"

namespace velmar {

// A failed load is tried again no sooner than this.
inline constexpr std::chrono::seconds kLanguageRetryDelay{5};

class LanguageList {
 public:
  using Work = std::function<Result<std::vector<Language>>(JobEnv, JobContext)>;

  // Starts a load when the list is empty, none runs and the last failure is at least
  // kLanguageRetryDelay old.
  void ensure_loading(const JobRuntime& runtime, const JobEnv& env, FrameClock& frame);
  // Advances the load and draws its state (a loading row, or the last failure in red
  // until the next load starts); the loaded languages, or none while empty.
  const std::vector<Language>* poll(const I18n& i18n, const FrameClock& frame);

  std::optional<Job<std::vector<Language>>> job;
  std::vector<Language> languages;
  std::optional<JobError> last_error;
  std::optional<Instant> failed_at;
  // The load's work; tests put a stand-in here.
  Work work;
};

struct LanguageOption {
  std::string code;
  std::string label;
};

// ("auto", auto_label), then (code, name) per language.
std::vector<LanguageOption> language_options_with_auto(std::span<const Language> languages, std::string_view auto_label);
std::vector<LanguageOption> language_options(std::span<const Language> languages);

// The trimmed, lower-cased query is empty or found in the label, else in the code.
bool matches_search(const LanguageOption& option, std::string_view query);

// The label shown in the closed box: the option with that code, else the code itself.
std::string_view combo_label(std::span<const LanguageOption> options, std::string_view selected);

// The width of a closed picker where nothing narrows it.
inline constexpr float kLanguageComboWidth = 240.0f;

// One picker, `width` wide, its identity from `id_salt`; noted as "combo.<id_salt>" and
// its entries as "combo.<id_salt>.<code>". True when the selection changed.
bool language_combo(const I18n& i18n, std::string_view id_salt, std::span<const LanguageOption> options,
                    std::string& selected, std::string& filter, float width = kLanguageComboWidth);

}  // namespace velmar
