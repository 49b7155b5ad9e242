/*
 * Holds the writer's state and takes it from a template list through a generation to a saved file.
 * Choosing a template fills `values`, start_generation sends both to a job, and poll_generation
 * brings the text into `result_text`, which save_as and poll_save write out. The poll methods are
 * meant to be called again and again while drawing. During a new generation the old text waits in
 * `previous_result`, so that a failure does not lose it.
 */
#include "app/screens/ai/ai_writer.hpp"

#include <fmt/format.h>

#include "app/jobs/catalogue.hpp"
#include "app/kit/files.hpp"
#include "app/screens/screen.hpp"
#include "core/util/fs.hpp"

namespace velmar {

std::vector<FieldValue> default_field_values(const std::vector<TemplateField>& fields) {
  std::vector<FieldValue> out;
  out.reserve(fields.size());
  for (const TemplateField& f : fields) {
    std::string value = f.default_value ? *f.default_value : !f.options.empty() ? f.options.front() : std::string();
    out.push_back({f.key, std::move(value)});
  }
  return out;
}

std::vector<std::string> template_card_subtitles(const std::vector<PromptTemplate>& templates, const I18n& i18n) {
  std::vector<std::string> out;
  out.reserve(templates.size());
  for (const PromptTemplate& t : templates)
    out.push_back(i18n.tr_args("ai.template_fields", {{"count", fmt::format("{}", t.fields.size())}}));
  return out;
}

TemplateValues field_pairs(const std::vector<FieldValue>& values) {
  TemplateValues pairs;
  pairs.reserve(values.size());
  for (const FieldValue& v : values) pairs.emplace_back(v.key, v.value);
  return pairs;
}

Result<std::filesystem::path> save_text_work(SaveTextRequest request, const JobContext&) {
  if (auto written = write_file_atomic(request.path, request.text); !written) return fail(written.error());
  return std::move(request.path);
}

void AiWriterScreen::ensure_templates(AppContext& app) {
  // A failed job stays in place and blocks a new start, so the list is not requested again on
  // every frame; resetting `templates_job` allows another try.
  if (!templates_job) templates_job = start_kind<JobKind::template_list_job>(app.job_runtime, app.paths.prompts_dir());
}

// The pointer leads into `templates_job` and must not be kept once that job is reset.
const std::vector<PromptTemplate>* AiWriterScreen::templates() {
  if (!templates_job) return nullptr;
  templates_job->poll();
  if (!templates_job->finished || !templates_job->outcome || !templates_job->outcome->has_value()) return nullptr;
  return &**templates_job->outcome;
}

const PromptTemplate* AiWriterScreen::chosen() {
  const std::vector<PromptTemplate>* list = templates();
  if (list == nullptr || !selected || *selected >= list->size()) return nullptr;
  return &(*list)[*selected];
}

void AiWriterScreen::choose_template(std::size_t index) {
  // Set before chosen() is called, which reads it.
  selected = index;
  const PromptTemplate* t = chosen();
  values = t != nullptr ? default_field_values(t->fields) : std::vector<FieldValue>{};
}

void AiWriterScreen::start_generation(AppContext& app) {
  const PromptTemplate* t = chosen();
  if (t == nullptr) return;
  // An empty text leaves `previous_result` alone: if a second generation starts before the first
  // has delivered, the text set aside earlier is still there to restore.
  if (!result_text.empty()) previous_result = std::exchange(result_text, {});
  result_restored = false;
  AiGenerateJobRequest request{*t, field_pairs(values), app.settings.ai};
  generate_job = start_kind<JobKind::ai_generate_job>(app.job_runtime, std::move(request));
  step = 2;
}

void AiWriterScreen::poll_generation() {
  if (!generate_job) return;
  generate_job->poll();
  if (!generate_job->finished) return;
  if (generate_job->outcome && generate_job->outcome->has_value()) {
    previous_result.reset();
    // Later polls see the same finished job, so the text is filled in only while empty and the
    // user's edits survive.
    if (result_text.empty()) result_text = **generate_job->outcome;
  } else if (previous_result) {
    // Emptying `previous_result` makes this run once per failure; later polls leave edits to the
    // restored text alone.
    result_text = std::move(*previous_result);
    previous_result.reset();
    result_restored = true;
  }
}

bool AiWriterScreen::has_result() const {
  // After a restore the job itself holds a failure, so the flag has to be asked first.
  if (result_restored) return true;
  return generate_job && generate_job->finished && generate_job->outcome && generate_job->outcome->has_value();
}

// A template with the id "letter" gives "letter.md"; with no template chosen it is "document.md".
std::filesystem::path AiWriterScreen::suggested_file_name() {
  const PromptTemplate* t = chosen();
  return (t != nullptr ? t->id : std::string("document")) + ".md";
}

void AiWriterScreen::save_as(AppContext& app) {
  if (save_dialog || save_job) return;
  save_dialog = save_file_dialog(app.job_runtime, app.i18n, FileKind::text, suggested_file_name());
}

void AiWriterScreen::poll_save(AppContext& app) {
  // A cancelled dialog answers with an empty list and starts nothing. The job gets a copy of the
  // text as it is now, so later edits are not in the file.
  if (auto answer = take_dialog_answer(save_dialog); answer && !answer->empty())
    save_job = spawn_job(app.job_runtime, SaveTextRequest{answer->front(), result_text}, save_text_work);
  if (!save_job) return;
  save_job->poll();
  if (!save_job->finished) return;
  if (save_job->outcome && save_job->outcome->has_value()) {
    push_recent(app.ui_state.recent, **save_job->outcome);
    app.save_ui_state();
    app.notices.toast(ToastKind::success, "common.saved");
  } else {
    const JobError error = save_job->outcome ? save_job->outcome->error() : JobError::unavailable({});
    if (error.is(JobError::Kind::Failed)) {
      app.notices.error_toast(error.text());
    } else {
      app.notices.job_error_toast(error);
    }
  }
  // Cleared after success and failure alike, since save_as refuses to start while a job is held.
  save_job.reset();
}

}  // namespace velmar
