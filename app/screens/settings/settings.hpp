// The settings screen: every user-facing setting, edited in the live settings; the API
// key and the office converter search run as jobs. The rules are plain code here and in
// settings.cpp; the drawing is in settings_ui.cpp.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/jobs/job.hpp"
#include "app/screens/ocr/ocr_picker.hpp"
#include "app/screens/screen.hpp"
#include "app/widgets/file_picker.hpp"
#include "app/widgets/language_combo.hpp"
#include "core/config/settings.hpp"

namespace velmar {

struct AiProviderChoice {
  std::string_view id;         // written to [ai] provider
  std::string_view label_key;  // its radio button's text
};

inline constexpr std::array<AiProviderChoice, 3> kAiProviderChoices = {{
    {"local", "ai.provider_local"},
    {"anthropic", "ai.provider_anthropic"},
    {"openai_compatible", "ai.provider_openai"},
}};

// The recognition card shows the languages OCR uses (`conversion_ocr_settings`) ticked.
// The picker's selection goes to the settings only when it differs from what was shown,
// so an empty list keeps following the recommendation until the user changes it.
void store_ocr_languages(Settings& settings, const std::vector<std::string>& shown, std::vector<std::string> selected);
// Absent when blank after trimming, else the text as typed.
void store_soffice_path(ToolSettings& tools, std::string text);
// A typed key may be saved: something is left after trimming.
bool key_can_be_saved(std::string_view typed);
// The local provider keeps documents on this computer: its address is a loopback host.
bool local_stays_on_computer(const AiSettings& ai);

class SettingsScreen : public Screen {
 public:
  void ui(AppContext& app) override;

  // Once, on the first frame: the OCR rows, the language list, the key status.
  void first_show(AppContext& app);
  // Asks the credential store whether the current provider has a key.
  void start_key_status(AppContext& app);
  // Hands the typed key to a store job and clears the field.
  void save_key(AppContext& app);
  void remove_key(AppContext& app);
  // Takes a finished store or remove job in: its notice, then a new status check.
  void take_key_job(AppContext& app);
  // A key is stored: the status job finished with true.
  bool key_stored() const;
  // Why the status could not be read from the credential store, for a known provider.
  std::optional<JobError> key_store_failure(const AppContext& app) const;
  void start_detect(AppContext& app);
  // Takes the search's answer in: a found path replaces `path_text`.
  void take_detect(AppContext& app, std::string& path_text);

  OcrLanguagePicker picker;
  LanguageList languages;
  std::optional<Job<bool>> key_status_job;
  std::optional<Job<bool>> key_job;
  std::optional<Job<std::optional<std::filesystem::path>>> detect_job;
  std::optional<DialogJob> browse_job;
  std::string source_filter;
  std::string target_filter;
  std::string key_input;  // the key being typed; nowhere else until the hand-over
  bool initialized = false;

 private:
  void content(AppContext& app, float width);
  void interface_section(AppContext& app);
  void ocr_section(AppContext& app);
  void translation_section(AppContext& app);
  void ai_section(AppContext& app);
  void api_key_row(AppContext& app);
  void tools_section(AppContext& app);
};

}  // namespace velmar
