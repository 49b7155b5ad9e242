// Text translation while typing: the screen's state and rules. Drawing lives in
// text_translate_ui.cpp; everything here runs on the interface thread and never waits.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/jobs/job.hpp"
#include "app/screens/screen.hpp"
#include "app/widgets/language_combo.hpp"
#include "app/widgets/toast.hpp"

namespace velmar {

// One translation sends at most this many Unicode scalar values.
inline constexpr std::size_t kTextTranslateLimit = 20'000;
// A translation starts this long after the last edit.
inline constexpr auto kTranslateDelay = std::chrono::milliseconds(800);

// The new (source, target): the old target, and the old source or, for "auto", the default.
std::pair<std::string, std::string> swap_languages(const std::string& source, const std::string& target,
                                                   const std::string& default_source);

class TextTranslateScreen : public Screen {
 public:
  void ui(AppContext& app) override;
  // Text: the text cut to the limit becomes the input, translated on the next frame.
  void accept_message(ScreenMessage message) override;

  // Starts a translation of the input, replacing (and cancelling) a running one; the text
  // last asked for is sent again as well.
  void start(AppContext& app);
  // The first steps of a frame: starts the language list when needed and takes a
  // finished translation (dropped when the input changed meanwhile).
  void poll_jobs(AppContext& app);
  // The start rules of a frame: the shortcut, else the rule 800 ms after the last edit.
  void apply_start_rules(AppContext& app, bool shortcut);
  // The input changed in this frame.
  void edited(Instant now) { last_edit = now; }
  // A language was chosen: the current input is translated again on the next frame.
  void languages_changed();
  // Exchanges the codes; a shown translation becomes the input.
  void swap(const std::string& default_source);
  // Empties both boxes and drops the running translation and the last error.
  void clear();

  bool languages_differ() const { return !target.empty() && source != target; }
  bool has_text() const;
  bool running() const { return job && !job->finished; }

  LanguageList languages;
  std::optional<Job<std::string>> job;
  std::string job_text;  // the whole input when the job started
  std::string source = "auto";
  std::string target;
  std::string source_filter, target_filter;
  std::string input;
  std::string output;
  std::optional<std::string> last_requested;
  std::optional<std::string> error_text;
  // Once set never cleared; Instant{} (long ago) makes the rule fire on the next frame.
  std::optional<Instant> last_edit;

 private:
  void body(AppContext& app);
};

}  // namespace velmar
