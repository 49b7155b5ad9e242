// The OCR screen: one scanned PDF or image recognised into a text file or a new
// searchable PDF beside it, on the shared wizard page. The rules are here; the options
// content is drawn in ocr_ui.cpp.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "app/screens/ocr/ocr_picker.hpp"
#include "app/screens/task_wizard.hpp"
#include "core/config/settings.hpp"

namespace velmar {

class OcrScreen : public WizardScreen {
 public:
  ScreenId screen_id() const override { return ScreenId::ocr; }
  std::vector<FileKind> accepted_kinds() const override { return {FileKind::pdf, FileKind::image}; }
  bool many_files() const override { return false; }
  // The languages, the output choice and the quality; ready when a language is chosen.
  bool options_content(AppContext& app) override;
  OutputJob start(AppContext& app, const std::vector<std::filesystem::path>& files) override;
  void new_files(const std::vector<std::filesystem::path>&, AppContext& app) override { prepare_options(app); }
  std::string_view start_label() const override { return job ? "wizard.run_again" : "ocr.start"; }
  OptionsForm options_form() const override { return OptionsForm::collapsible; }
  // Recognition starts by itself when every chosen language is installed; the button
  // starts it once every chosen language is known (the job fetches missing models).
  bool ready_without_options(AppContext& app) override { return all_languages_installed(app); }
  bool startable_without_options(AppContext& app) override;
  std::string_view start_hint(AppContext& app) override;
  // Refreshes the picker once the held job has ended: it may have fetched models.
  void ui(AppContext& app) override;

  // Takes the screen's copy of the options from the settings once, then reloads the
  // picker's rows.
  void prepare_options(AppContext& app);
  // Polls the picker, then whether every chosen language has an installed row.
  bool all_languages_installed(AppContext& app);
  // The screen's own options, else those the settings give.
  OcrSettings effective_options(const AppContext& app) const;

  OcrLanguagePicker picker;
  std::optional<OcrSettings> options;  // never written back to the settings
  bool output_text = true;

 private:
  bool picker_stale_ = false;  // a job was started since the picker's last refresh
};

}  // namespace velmar
