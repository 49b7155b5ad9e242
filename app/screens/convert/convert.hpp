// Conversion: several files into one common format, into the first file's folder or
// a chosen one. The screen's state and rules; drawing in convert_ui.cpp.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "app/screens/task_wizard.hpp"
#include "core/convert/format.hpp"

namespace velmar {

using TargetsJob = Job<std::vector<ConvertFormat>>;

// The interface-text key of a format's label ("format.jpeg" for Jpg).
std::string_view format_label_key(ConvertFormat format);

// The choice once the offered formats are known: the chosen one while offered, else
// the preferred one while offered, else the first offered; none when nothing is.
std::optional<ConvertFormat> resolve_convert_target(std::span<const ConvertFormat> offered,
                                                    std::optional<ConvertFormat> target,
                                                    std::optional<ConvertFormat> preferred);

class ConvertScreen : public WizardScreen {
 public:
  ScreenId screen_id() const override { return ScreenId::convert; }
  std::vector<FileKind> accepted_kinds() const override {
    return {FileKind::pdf, FileKind::office, FileKind::text, FileKind::image};
  }
  bool many_files() const override { return true; }
  std::string_view start_label() const override { return "convert.start"; }
  void new_files(const std::vector<std::filesystem::path>& chosen, AppContext& app) override { start_targets_job(chosen, app); }
  // Target choice and output folder; true when a job may start.
  bool options_content(AppContext& app) override;
  // The conversion of `chosen` with the current choice (pdf when none).
  OutputJob start(AppContext& app, const std::vector<std::filesystem::path>& chosen) override;
  // ConvertTarget: the preferred format, and the choice is made again.
  void accept_message(ScreenMessage message) override;

  // A new file list: the choice cleared, the first file's folder, the offered-targets job.
  void start_targets_job(const std::vector<std::filesystem::path>& chosen, AppContext& app);
  // The formats offered for the current files once known, else none (loading, failed).
  const std::vector<ConvertFormat>* offered() const;

  std::optional<TargetsJob> targets_job;
  std::optional<std::filesystem::path> output_folder;
  std::optional<ConvertFormat> target;
  std::optional<ConvertFormat> preferred;
};

}  // namespace velmar
