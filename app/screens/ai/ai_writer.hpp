// The AI document writer: a template chosen from cards, its fields filled in, the
// document generated in a background job and edited, copied or saved. The state and
// its rules are here; the drawing is in ai_writer_ui.cpp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/i18n/i18n.hpp"
#include "app/jobs/job.hpp"
#include "app/screens/screen.hpp"
#include "app/widgets/file_picker.hpp"
#include "core/ai/messages.hpp"
#include "core/ai/template.hpp"
#include "core/job_context.hpp"

namespace velmar {

// One value of the form.
struct FieldValue {
  std::string key;
  std::string value;
  bool operator==(const FieldValue&) const = default;
};

// One entry per field in order: its default, else its first option, else empty.
std::vector<FieldValue> default_field_values(const std::vector<TemplateField>& fields);
// "ai.template_fields" with the number of fields, for each template.
std::vector<std::string> template_card_subtitles(const std::vector<PromptTemplate>& templates, const I18n& i18n);
// The (key, value) pairs sent with a generation, in order, empty values included.
TemplateValues field_pairs(const std::vector<FieldValue>& values);

// The save-as job's input: the text goes to `path` byte for byte.
struct SaveTextRequest {
  std::filesystem::path path;
  std::string text;
};
// Writes through a temporary sibling renamed into place; the value is the path.
Result<std::filesystem::path> save_text_work(SaveTextRequest request, const JobContext& ctx);

class AiWriterScreen : public Screen {
 public:
  void ui(AppContext& app) override;

  // Starts the template list when there is none.
  void ensure_templates(AppContext& app);
  // The loaded list, or null while it loads or after it failed (polls the job).
  const std::vector<PromptTemplate>* templates();
  // The chosen template while the selection is valid.
  const PromptTemplate* chosen();
  // A card click: the template is selected and every value reset to its default.
  void choose_template(std::size_t index);
  // Starts a generation with the live AI settings: the shown result is set aside (it
  // comes back when this generation fails or is cancelled) and the result step shown.
  void start_generation(AppContext& app);
  // Polls the generation: a value fills an empty result; a failure brings back the
  // result set aside.
  void poll_generation();
  // Whether the result step shows an editable result (a generated or restored text).
  bool has_result() const;
  // The name proposed by the save dialog: the template's id and ".md".
  std::filesystem::path suggested_file_name();
  // Opens the save dialog (one at a time).
  void save_as(AppContext& app);
  // Takes the dialog's answer (starting the write of the current text) and the
  // write's outcome: the recent list and a notice, or an error notice.
  void poll_save(AppContext& app);

  std::optional<std::size_t> selected;
  std::optional<Job<std::vector<PromptTemplate>>> templates_job;
  std::optional<Job<std::string>> generate_job;
  std::vector<FieldValue> values;
  std::string result_text;
  std::uint32_t step = 0;  // 0 template, 1 details, 2 result
  // The result shown when the running generation started; none once it succeeded.
  std::optional<std::string> previous_result;
  bool result_restored = false;  // the last generation failed and the earlier result is back
  std::optional<DialogJob> save_dialog;
  std::optional<Job<std::filesystem::path>> save_job;

 private:
  void template_step(AppContext& app);
  void details_step(AppContext& app);
  void result_step(AppContext& app);
  void result_editor(AppContext& app);
};

}  // namespace velmar
