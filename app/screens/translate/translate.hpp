// Document translation: one document's text through the translation service into a
// text file beside it. The screen's state and rules; drawing in translate_ui.cpp.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/jobs/job.hpp"
#include "app/screens/screen.hpp"
#include "app/widgets/language_combo.hpp"

namespace velmar {


// Both codes set and different (compared byte by byte).
bool translation_languages_ready(const std::string& source, const std::string& target);

class TranslateScreen : public Screen {
 public:
  void ui(App& app) override;

  // A new file list: the settings' default languages when none is chosen yet, and the
  // language list's load while it is empty.
  void prepare_languages(App& app);
  // The language row; true when a job may start.
  bool options(App& app);
  // The job for the first file with the languages chosen now.
  Job<std::vector<std::filesystem::path>> start_job(App& app, const std::vector<std::filesystem::path>& files) const;

  LanguageList languages;
  std::string source, target;
  std::string source_filter, target_filter;
  std::optional<Job<std::vector<std::filesystem::path>>> job;
  std::vector<std::filesystem::path> files;
  bool files_registered = false;
  bool scroll_to_result = false;
};

}  // namespace velmar
