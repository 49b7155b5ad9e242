// Views of a background job: the full card of a job that produces files, its running
// row, a one-line status for short loads, the retry offer and the texts of progress and
// failures. They read the job after the holder's poll of the frame; the only thing they
// change is the job's cancel flag.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>

#include "app/i18n/i18n.hpp"
#include "app/jobs/job.hpp"

namespace velmar {

class Navigation;
class Notices;

// What the views read of a job of any value type.
struct JobView {
  bool finished = false;
  const Progress* progress = nullptr;
  const JobError* error = nullptr;  // set when finished with an error
  CancelToken cancel;

  template <class T>
  static JobView of(const Job<T>& job) {
    const JobError* error = job.outcome && !job.outcome->has_value() ? &job.outcome->error() : nullptr;
    return {job.finished, job.progress ? &*job.progress : nullptr, error, job.cancel};
  }
};

// Previews read at most this many bytes of a produced text file.
inline constexpr std::uint64_t kPreviewBytes = 524288;

struct TextPreview {
  std::string text;  // the first kPreviewBytes bytes, decoded lossily
  bool truncated = false;
};

std::string job_error_text(const I18n& i18n, const JobError& error);
// The text key of a note a job's result carries.
std::string_view job_note_key(const JobNote& note);
// The note's text; a script is named in the interface language where ICU knows its name.
std::string job_note_text(const I18n& i18n, const JobNote& note);
std::string progress_text(const I18n& i18n, const Progress& progress);
std::string steps_text(const I18n& i18n, std::uint64_t done, std::uint64_t total);
// The whole percent of min(done, total) in total; 0 without a total.
std::uint64_t percent_of(std::uint64_t done, std::uint64_t total);

// The extension alone decides: txt, md, json, csv, srt in any ASCII case.
bool is_previewable_text(const std::filesystem::path& path);
// None on any file error.
std::optional<TextPreview> load_text_preview(const std::filesystem::path& path);

// Spinner, progress text, bar and the cancel button of a running job.
void job_progress_row(const I18n& i18n, const JobView& job);
// Spinner and "Loading…" while running, the failure in red, nothing when done.
void job_status_line(const I18n& i18n, const JobView& job);
// The retry offer under a failure (none after a cancel); true when clicked.
bool job_retry_button(const I18n& i18n, const JobError& error);
// The whole card of a job that produced files, with the notes its result carries under
// "Done!"; true when retry was clicked. Opening an
// output reports its failure in `notices`; "translate" asks `nav` for the text screen.
bool job_card(const I18n& i18n, Notices& notices, Navigation& nav, const Job<std::vector<std::filesystem::path>>& job);

template <class T>
void job_progress_row(const I18n& i18n, const Job<T>& job) {
  job_progress_row(i18n, JobView::of(job));
}
template <class T>
void job_status_line(const I18n& i18n, const Job<T>& job) {
  job_status_line(i18n, JobView::of(job));
}

// A bar of `height` across the available width (at least 96) filled to `fraction` in the
// accent; at 0 it pulses when `pulse_when_empty`, asking for frames. Noted under `key`.
void progress_bar(float fraction, float height, std::string_view key, bool pulse_when_empty);
// The toolkit-style spinner: a turning arc as tall as an interactive widget.
void spinner(std::string_view id);
// The spinner's arc around `centre`; a still arc asks for no further frames.
void draw_spinner(ImDrawList* draw, ImVec2 centre, float radius, bool animate);
// Whether an animated widget was drawn since the last call; clears it. The frame loop
// then asks for the next frame soon.
bool take_animation_request();

}  // namespace velmar
