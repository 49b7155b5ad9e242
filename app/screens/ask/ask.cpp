#include "app/screens/ask/ask.hpp"

#include "app/jobs/catalogue.hpp"
#include "app/screens/screen.hpp"
#include "core/util/utf8.hpp"

namespace velmar {

void AskScreen::accept_files(std::vector<std::filesystem::path> given, AppContext& app) {
  std::vector<std::filesystem::path> kept = keep_files_of_kinds(std::move(given), kAskFileKinds);
  if (kept.empty()) return;
  files = {std::move(kept.front())};
  start_reading(app);
}

void AskScreen::start_reading(AppContext& app) {
  if (files.empty()) return;
  push_recent(app.ui_state.recent, files.front());
  app.save_ui_state();
  drop_turns();
  if (document_job) document_job->cancel.cancel();
  document_job = start_kind<JobKind::ask_read_job>(app.job_runtime, DocumentJobRequest{app.job_env(), files.front(), {}});
}

void AskScreen::drop_turns() {
  for (ChatTurn& turn : turns) turn.job.cancel.cancel();
  turns.clear();
}

void AskScreen::choose_other_file() {
  if (document_job) document_job->cancel.cancel();
  document_job.reset();
  files.clear();
}

const std::shared_ptr<const std::string>* AskScreen::document() {
  if (!document_job) return nullptr;
  document_job->poll();
  if (!document_job->finished || !document_job->outcome || !document_job->outcome->has_value()) return nullptr;
  return &**document_job->outcome;
}

bool AskScreen::busy() const { return !turns.empty() && !turns.back().job.finished; }

bool AskScreen::send(AppContext& app) {
  if (busy() || trim(question).empty()) return false;
  const std::shared_ptr<const std::string>* text = document();
  if (text == nullptr) return false;
  std::string asked = std::exchange(question, {});
  AskAnswerJobRequest request{app.settings.ai, app.paths.prompts_dir(), *text, asked};
  turns.push_back({start_kind<JobKind::ask_answer_job>(app.job_runtime, std::move(request)), std::move(asked)});
  return true;
}

}  // namespace velmar
