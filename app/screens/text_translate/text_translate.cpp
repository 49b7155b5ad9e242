#include "app/screens/text_translate/text_translate.hpp"

#include <algorithm>

#include "app/jobs/catalogue.hpp"
#include "app/screens/screen.hpp"
#include "app/widgets/job_card.hpp"
#include "core/util/utf8.hpp"

namespace velmar {
std::pair<std::string, std::string> swap_languages(const std::string& source, const std::string& target,
                                                   const std::string& default_source) {
  return {target, source == "auto" ? default_source : source};
}

void TextTranslateScreen::accept_message(ScreenMessage message) {
  auto* text = std::get_if<ScreenMessage::Text>(&message.value);
  if (!text) return;
  input = std::string(take_chars(text->text, kTextTranslateLimit));
  output.clear();
  last_requested.reset();
  last_edit = Instant{};
}

bool TextTranslateScreen::has_text() const { return !trim(input).empty(); }

void TextTranslateScreen::start(AppContext& app) {
  if (job) job->cancel.cancel();
  job.reset();
  job = start_kind<JobKind::text_translate_job>(
      app.job_runtime, TextTranslateJobRequest{app.job_env(), std::string(take_chars(input, kTextTranslateLimit)), source, target});
  job_text = input;
  error_text.reset();
  last_requested = input;
}

void TextTranslateScreen::poll_jobs(AppContext& app) {
  languages.ensure_loading(app.job_runtime, app.job_env(), app.frame);
  if (!job) return;
  job->poll();
  if (!job->finished) return;
  if (job->outcome && *job->outcome) {
    if (job_text == input) output = std::move(**job->outcome);
  } else {
    error_text = job_error_text(app.i18n, job->outcome ? job->outcome->error() : JobError::unavailable({}));
  }
  job.reset();
  job_text.clear();
}

void TextTranslateScreen::apply_start_rules(AppContext& app, bool shortcut) {
  if (!languages_differ() || !has_text()) return;
  if (shortcut) {
    start(app);
    return;
  }
  if (!last_edit || (last_requested && *last_requested == input)) return;
  const auto waited = std::max(app.now() - *last_edit, Instant::duration::zero());
  if (waited >= kTranslateDelay) start(app);
}

void TextTranslateScreen::languages_changed() {
  last_requested.reset();
  last_edit = Instant{};
}

void TextTranslateScreen::swap(const std::string& default_source) {
  std::tie(source, target) = swap_languages(source, target, default_source);
  if (!output.empty()) input = std::exchange(output, {});
}

void TextTranslateScreen::clear() {
  if (job) job->cancel.cancel();
  job.reset();
  job_text.clear();
  input.clear();
  output.clear();
  error_text.reset();
  last_requested.reset();
}

}  // namespace velmar
