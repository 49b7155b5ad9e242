// Document translation: one document's text through the translation service into a
// text file beside it. The screen's state and rules; drawing in translate_ui.cpp.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "app/screens/task_wizard.hpp"
#include "app/widgets/language_combo.hpp"

namespace velmar {

// Both codes set and different (compared byte by byte).
bool translation_languages_ready(const std::string& source, const std::string& target);

class TranslateScreen : public WizardScreen {
 public:
  ScreenId screen_id() const override { return ScreenId::translate; }
  std::vector<FileKind> accepted_kinds() const override { return {FileKind::pdf, FileKind::office, FileKind::text}; }
  bool many_files() const override { return false; }
  std::string_view start_label() const override { return "translate.start"; }
  void new_files(const std::vector<std::filesystem::path>&, AppContext& app) override { prepare_languages(app); }
  // The language row; true when a job may start.
  bool options_content(AppContext& app) override;
  // The job for the first file with the languages chosen now.
  OutputJob start(AppContext& app, const std::vector<std::filesystem::path>& chosen) override;

  // The settings' default languages when none is chosen yet, and the language list's
  // load while it is empty.
  void prepare_languages(AppContext& app);

  LanguageList languages;
  std::string source, target;
  std::string source_filter, target_filter;
};

}  // namespace velmar
