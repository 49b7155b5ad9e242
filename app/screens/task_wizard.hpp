// The three-step page shared by the OCR, PDF tools, conversion and document translation
// screens: step 1 chooses the files, step 2 holds the options and the start button, the
// last step shows the job and its output files. A screen derives from WizardScreen and
// supplies the hooks; the rules here are plain code, the drawing is in task_wizard_ui.cpp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "app/jobs/job.hpp"
#include "app/kit/files.hpp"
#include "app/screens/screen.hpp"

namespace velmar {

// A job whose value is the list of files it produced.
using OutputJob = Job<std::vector<std::filesystem::path>>;

// What the job panel asks for.
enum class WizardAction : std::uint8_t { none = 0, start_over = 1, run_again = 2 };

// How step 2 is drawn: a numbered step, or a collapsible section without a number
// (then the result step is number 2, and the job starts by itself, see
// ready_without_options).
enum class OptionsForm : std::uint8_t { numbered, collapsible };

class WizardScreen : public Screen {
 public:
  // The whole page in the page's scroll area.
  void ui(AppContext& app) override;
  // Refused with the notice "job.busy" while a job runs; files of other kinds are
  // dropped; single-file screens keep the first; the list replaces the chosen one, the
  // job is dropped and the files are registered at once.
  void accept_files(std::vector<std::filesystem::path> offered, AppContext& app) override;

  bool busy() const { return job && !job->finished; }
  bool idle() const { return !busy(); }

  // The rules of the page, in the order the page applies them.
  //
  // Step 1 after the file cards drew: `before` is the list as it was when the step
  // began. Cuts a single-file list to its first file; a list that differs from
  // `before` is registered anew and drops the job (its thread runs on unobserved).
  void settle_files(const std::vector<std::filesystem::path>& before);
  // Once per new list: each file onto the recent list (the interface state saved after
  // each), then the new-files hook with the whole list.
  void register_files(AppContext& app);
  // The start button and "run again": a new job from the current options and files
  // replaces the held one; the page follows the result until the job has finished.
  void start_job(AppContext& app);
  // "Start over": no job, no files; the options keep their values.
  void start_over();

  std::optional<OutputJob> job;  // at most one per screen
  std::vector<std::filesystem::path> files;  // absolute, in the user's order
  bool files_registered = false;
  bool scroll_to_result = false;

  // Hooks of the screen.
  //
  // Its id ("nav.<name>_hint" is the hint line).
  virtual ScreenId screen_id() const = 0;
  // The accepted kinds, in the order the file cards and dialogs show them.
  virtual std::vector<FileKind> accepted_kinds() const = 0;
  // Whether the list holds several files (the cards then add and reorder); otherwise
  // only the first file is kept.
  virtual bool many_files() const = 0;
  // Draws the options (greyed and locked while a job runs); whether a job may start.
  virtual bool options_content(AppContext& app) = 0;
  // Starts the screen's job from its current options and `files`.
  virtual OutputJob start(AppContext& app, const std::vector<std::filesystem::path>& files) = 0;
  // A newly registered file list; nothing by default.
  virtual void new_files(const std::vector<std::filesystem::path>& files, AppContext& app);
  // The interface-text key of the start button.
  virtual std::string_view start_label() const { return "wizard.start"; }
  virtual OptionsForm options_form() const { return OptionsForm::numbered; }
  // Collapsible form only: readiness while the section is collapsed; while it holds,
  // files arriving with no job held start the job at once.
  virtual bool ready_without_options(AppContext& app);
  // Collapsible form only: whether the start button may start the job while the section
  // is collapsed; ready_without_options by default.
  virtual bool startable_without_options(AppContext& app);
  // The interface-text key of the line under a start button that cannot start, saying
  // why; none by default.
  virtual std::string_view start_hint(AppContext& app);
  // Drawn between the hint line and step 1; nothing by default.
  virtual void above_files(AppContext& app);

 private:
  void page(AppContext& app, float width);
  void files_step(AppContext& app);
  void options_step(AppContext& app);
  void result_step(AppContext& app);
};

// The result step's box: polls the job, then its card (running with cancel, the
// outputs, or the failure with retry) and, once finished, "wizard.start_over".
WizardAction wizard_job_panel(AppContext& app, OutputJob& job);

}  // namespace velmar
