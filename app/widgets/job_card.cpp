/*
 * Draws a background job in the interface, frame by frame: progress and a cancel button while it
 * runs, then either its failure with a retry offer or its output files with text previews. The
 * card picks one of these from the job's finished flag and outcome, and its rows are built from
 * small helpers that draw an item and then note it with record_last_item before another item is
 * drawn. No job is restarted here: a retry click travels back as a bool for the caller to act on.
 * Two things outlive a frame, the preview cache and the g_animating flag. Neither is guarded by a
 * lock, so the drawing and the reading of the flag belong on one thread.
 */
#include "app/widgets/job_card.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <map>
#include <tuple>

#include <fmt/format.h>
#include <imgui_internal.h>
#include <unicode/uchar.h>
#include <unicode/uloc.h>
#include <unicode/unistr.h>
#include <unicode/uscript.h>

#include "app/kit/files.hpp"
#include "app/kit/navigation.hpp"
#include "app/theme/fonts.hpp"
#include "app/theme/icons.hpp"
#include "app/theme/theme.hpp"
#include "app/widgets/kit.hpp"
#include "app/widgets/reading_text.hpp"
#include "app/widgets/notices.hpp"
#include "app/widgets/record.hpp"
#include "app/widgets/wrapped_text.hpp"
#include "core/util/utf8.hpp"

namespace velmar {
namespace {

const char* end_of(std::string_view s) { return s.data() + s.size(); }

// Set by draw_spinner when it animates and by the pulse of progress_bar, cleared by
// take_animation_request alone. It is one flag for the whole program, so a single animated widget
// anywhere is enough to set it.
bool g_animating = false;

void label(std::string_view text) { text_line(text); }

// A wrap position of 0 wraps at the right edge of the window's content, so a long failure text
// does not run out of the card.
void error_label(std::string_view text) {
  ImGui::PushStyleColor(ImGuiCol_Text, error_colour());
  ImGui::PushTextWrapPos(0.0f);
  label(text);
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
}

// The text is copied because a string_view need not end in a zero byte, which text_button's C
// string does. The click is kept in a variable so that the button can be noted under `key` while
// it is still the last item.
bool button(std::string_view text, std::string_view key) {
  const std::string shown(text);
  const bool clicked = text_button(shown.c_str());
  record_last_item(key);
  return clicked;
}

// Preview cache: one entry per (path, size, modification time), so a file replaced
// during the run is read again.
using PreviewKey = std::tuple<std::string, std::uintmax_t, std::filesystem::file_time_type::rep>;
// The map is allocated on first use and never deleted, so references into it hold until the
// program ends.
std::map<PreviewKey, TextPreview>& preview_cache() {
  static auto* cache = new std::map<PreviewKey, TextPreview>;
  return *cache;
}

// Returns null when the file can't be examined or read. A failure is not stored, so the next call
// tries again. The pointer stays valid after later insertions because a std::map doesn't move its
// entries, and no code here erases any. A replaced file gets a new key and entry; the old one
// stays.
const TextPreview* cached_preview(const std::filesystem::path& path) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec) return nullptr;
  const auto modified = std::filesystem::last_write_time(path, ec);
  if (ec) return nullptr;
  PreviewKey key{path.string(), size, modified.time_since_epoch().count()};
  auto& cache = preview_cache();
  if (auto found = cache.find(key); found != cache.end()) return &found->second;
  auto loaded = load_text_preview(path);
  if (!loaded) return nullptr;
  return &cache.emplace(std::move(key), std::move(*loaded)).first->second;
}

// Places the next items of the row so that they end at `right` (local x).
void align_right(float right, float items_width) {
  // SameLine's offset would count from the enclosing group's indent; the cursor's does not.
  ImGui::SameLine();
  // The maximum keeps the items from sliding left over what the row already holds. With `right` at
  // 500 and items 180 wide they start at 320, but if the cursor already stands at 350 they start
  // there and end at 530.
  ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), right - items_width));
}

float buttons_width(std::string_view a, std::string_view b) {
  return button_width(a) + ImGui::GetStyle().ItemSpacing.x + button_width(b);
}

// A produced file, or a folder of produced files (page images): its glyph, its name cut
// to leave room for the buttons at the right end, the whole path as the name's tooltip.
void output_file_row(const I18n& i18n, Notices& notices, const std::filesystem::path& path) {
  // The path keeps the button IDs of this row apart from those of the other rows, whose labels are
  // the same.
  ImGui::PushID(path.c_str());
  // Taken before anything is drawn, while the cursor is still at the row's start: cursor plus
  // available width is then the row's right end in local x.
  const float right = ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x;
  std::error_code ec;
  // On an error is_directory gives false, so a path that can't be examined is shown as a file,
  // with both buttons.
  const bool folder = std::filesystem::is_directory(path, ec);
  const std::string open = with_glyph(icon::arrow_square_out, i18n.tr("job.open_file"));
  const std::string reveal = with_glyph(icon::folder_open, i18n.tr("job.show_in_folder"));
  const float buttons = folder ? button_width(reveal) : buttons_width(open, reveal);
  label(folder ? icon::folder : icon::file_text);
  ImGui::SameLine();
  // What is left for the name after the glyph: one spacing is kept free between the name and the
  // first button, and `buttons` already contains the spacing between the two.
  const float room = right - ImGui::GetCursorPosX() - ImGui::GetStyle().ItemSpacing.x - buttons;
  label(fit_in_current_font(path_display_name(path), room));
  item_tooltip(path_display(path));
  align_right(right, buttons);
  if (!folder) {
    if (button(open, "job.open_file")) open_outside(notices, path.string());
    ImGui::SameLine();
  }
  // A folder is opened itself: it holds what the job produced.
  if (button(reveal, "job.show_in_folder")) {
    if (folder) {
      open_outside(notices, path.string());
    } else {
      reveal_in_folder(notices, path);
    }
  }
  ImGui::PopID();
}

// `width` is the inner width handed down by preview_box, not the window's available width, so the
// buttons and the field end at the box's margin.
void text_preview_block(const I18n& i18n, Notices& notices, Navigation& nav, const TextPreview& preview,
                        const std::filesystem::path& path, float width) {
  ImGui::PushID(path.c_str());
  const float right = ImGui::GetCursorPosX() + width;
  ImGui::PushFont(font(FontFamily::strong, kBodySize));
  label(i18n.tr("job.preview"));
  ImGui::PopFont();
  if (trim(preview.text).empty()) {
    ImGui::SameLine();
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
    label(i18n.tr("job.preview_empty"));
    ImGui::PopStyleColor();
  }
  const std::string translate = with_glyph(icon::translate, i18n.tr("job.translate_text"));
  const std::string copy = with_glyph(icon::copy, i18n.tr("job.copy_text"));
  // The copy button is drawn first although the width is asked for as (translate, copy); the sum
  // is the same in either order.
  align_right(right, buttons_width(translate, copy));
  if (button(copy, "job.copy_text")) {
    ImGui::SetClipboardText(preview.text.c_str());
    notices.toast(ToastKind::success, "job.copied");
  }
  ImGui::SameLine();
  if (button(translate, "job.translate_text"))
    nav.navigate_with_message(ScreenId::text_translate, {}, ScreenMessage{ScreenMessage::Text{preview.text}});
  request_glyphs(preview.text);
  // Rows are counted from line breaks alone, wrapped rows are not. Text with 2 breaks counts as 3
  // rows and is raised to 4; with 100 breaks and a line height of 18 the 101 rows would need 1818,
  // and the next step cuts the height to 520.
  const float lines = static_cast<float>(std::max<std::ptrdiff_t>(4, std::count(preview.text.begin(), preview.text.end(), '\n') + 1));
  const float height = std::min(520.0f, lines * ImGui::GetTextLineHeight() + ImGui::GetStyle().FramePadding.y * 2);
  std::string shown = preview.text;  // read only: the field leaves it as it is
  wrapped_text_field("##preview", shown, ImVec2(width, height), text_direction(i18n.current), ImGuiInputTextFlags_ReadOnly);
  record_last_item("job.preview");
  if (preview.truncated) weak_label(i18n.tr("job.preview_truncated"));
  ImGui::PopID();
}

// The faint box of a preview: radius 8, margin 12, no outline, as wide as the card.
template <class F>
void preview_box(F&& content) {
  // The background has to lie under the content, but its height is known only once the content is
  // laid out. So the content is drawn first into channel 1, the rectangle goes into channel 0
  // afterwards, and the merge puts channel 0 beneath.
  constexpr float kMargin = 12.0f;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  ImDrawListSplitter splitter;
  splitter.Split(draw, 2);
  splitter.SetCurrentChannel(draw, 1);
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  ImGui::SetCursorScreenPos(ImVec2(start.x + kMargin, start.y + kMargin));
  ImGui::BeginGroup();
  ImGui::PushItemWidth(width - 2 * kMargin);
  content(width - 2 * kMargin);
  ImGui::PopItemWidth();
  ImGui::EndGroup();
  // Right after EndGroup the last item is the whole group, so its lower edge is the content's,
  // whatever `content` drew.
  const ImVec2 end(start.x + width, ImGui::GetItemRectMax().y + kMargin);
  splitter.SetCurrentChannel(draw, 0);
  draw->AddRectFilled(start, end, ImGui::GetColorU32(rgb(palette(dark_theme_on()).faint_bg)), 8.0f);
  splitter.Merge(draw);
  // The cursor goes back to the box's corner and one dummy of the full size is placed, so the
  // layout counts the margins too and the next item starts below the box.
  ImGui::SetCursorScreenPos(start);
  ImGui::Dummy(ImVec2(width, end.y - start.y));
}

}  // namespace

// Reading also resets, so a second call before anything animated is drawn again returns false.
bool take_animation_request() { return std::exchange(g_animating, false); }

void spinner(std::string_view id) {
  const float side = kMinWidgetHeight;
  const ImVec2 min = ImGui::GetCursorScreenPos();
  ImGui::PushID(id.data(), end_of(id));
  ImGui::Dummy(ImVec2(side, side));
  ImGui::PopID();
  draw_spinner(ImGui::GetWindowDrawList(), ImVec2(min.x + side / 2, min.y + side / 2), side / 2 - 6.0f, true);
}

void progress_bar(float fraction, float height, std::string_view key, bool pulse_when_empty) {
  const float width = std::max(ImGui::GetContentRegionAvail().x, 96.0f);
  const ImVec2 min = ImGui::GetCursorScreenPos();
  // The dummy reserves the bar's room and is the item that gets noted; the rectangles below go
  // straight to the draw list and don't move the cursor.
  ImGui::Dummy(ImVec2(width, height));
  record_last_item(key);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 max(min.x + width, min.y + height);
  const float rounding = height / 2;
  draw->AddRectFilled(min, max, ImGui::GetColorU32(ImGuiCol_FrameBg), rounding);
  const ImU32 fill = ImGui::GetColorU32(accent());
  // Values above 1 are cut to a full bar. Zero and negative values fall through to the pulse or
  // leave the empty track.
  if (fraction > 0) {
    draw->AddRectFilled(min, ImVec2(min.x + width * std::min(fraction, 1.0f), max.y), fill, rounding);
    return;
  }
  if (!pulse_when_empty) return;
  g_animating = true;
  // The phase runs from 0 to 1 every 1.5 seconds and moves a piece 30% as wide as the bar from
  // just outside the left end to just outside the right one. For a width of 200 the piece is 60
  // wide; at phase 0.5 its left edge is at -60 + 260 × 0.5 = 70, so it covers 70 to 130. The
  // drawing clips it to the bar at both ends.
  const float phase = static_cast<float>(std::fmod(ImGui::GetTime(), 1.5) / 1.5);
  const float span = width * 0.3f;
  const float left = min.x - span + (width + span) * phase;
  draw->AddRectFilled(ImVec2(std::max(left, min.x), min.y), ImVec2(std::min(left + span, max.x), max.y), fill, rounding);
}

void draw_spinner(ImDrawList* draw, ImVec2 centre, float radius, bool animate) {
  if (animate) g_animating = true;
  // The angle grows by 6 radians a second, a full turn in about 1.05 seconds, and is taken from
  // the clock, so the speed doesn't depend on the frame rate. The arc covers three quarters of the
  // circle.
  const float start = animate ? static_cast<float>(std::fmod(ImGui::GetTime() * 6.0, 2 * IM_PI)) : 0.0f;
  draw->PathArcTo(centre, radius, start, start + IM_PI * 1.5f, 24);
  draw->PathStroke(ImGui::GetColorU32(ImGuiCol_Text), 0, 2.5f);
}

namespace {

// A service's own message as one line of at most kServiceMessageChars characters.
constexpr std::size_t kServiceMessageChars = 160;

// Without a line break find_first_of gives npos and substr keeps the whole line. The limit counts
// characters, not bytes: a line of 200 characters is cut to 159 plus the ellipsis, 160 in all, or
// fewer when the cut leaves spaces at the end to trim.
std::string one_line(std::string_view message) {
  std::string_view line = trim(message);
  line = trim_end(line.substr(0, line.find_first_of("\r\n")));
  if (char_count(line) <= kServiceMessageChars) return std::string(line);
  return std::string(trim_end(take_chars(line, kServiceMessageChars - 1))) + "…";
}

}  // namespace

// Unavailable leaves the switch and shares the final return with any value outside the listed
// kinds, so a text always comes back. A service's message is cut to one line, while the text of a
// Failed error is appended whole.
std::string job_error_text(const I18n& i18n, const JobError& error) {
  switch (error.kind()) {
    case JobError::Kind::Cancelled:
      return std::string(i18n.tr("job.cancelled"));
    case JobError::Kind::Offline:
      return std::string(i18n.tr("job.offline"));
    case JobError::Kind::Service: {
      const std::string said = i18n.tr_args("job.service_error", {{"status", std::to_string(error.status())}});
      const std::string message = one_line(error.text());
      return message.empty() ? said : fmt::format("{} {}", said, message);
    }
    case JobError::Kind::Failed:
      return fmt::format("{} {}", i18n.tr("job.failed"), error.text());
    case JobError::Kind::Unavailable:
      break;
  }
  return std::string(i18n.tr("job.unavailable"));
}

// Rounds down, so 2 of 3 gives 66 and 100 appears only once `done` reaches `total`. A `done`
// beyond the total, such as 7 of 3, is held at 100.
std::uint64_t percent_of(std::uint64_t done, std::uint64_t total) {
  if (total == 0) return 0;
  // Computed in 128 bits: min(done, total) × 100 does not fit 64 bits for huge counts.
  return static_cast<std::uint64_t>(static_cast<unsigned __int128>(std::min(done, total)) * 100 / total);
}

std::string steps_text(const I18n& i18n, std::uint64_t done, std::uint64_t total) {
  if (total == 0) return std::string(i18n.tr("job.working"));
  const std::string done_text = fmt::format("{}", done);
  const std::string total_text = fmt::format("{}", total);
  const std::string percent_text = fmt::format("{}", percent_of(done, total));
  return i18n.tr_args("job.progress", {{"done", done_text}, {"total", total_text}, {"percent", percent_text}});
}

std::string progress_text(const I18n& i18n, const Progress& progress) {
  if (progress.kind == kProgressTranslate)
    return fmt::format("{} {}", i18n.tr("job.translating"), steps_text(i18n, progress.done, progress.total));
  // A model download shows the name and, when the total is known, the full size in brackets; the
  // count done so far shows in the bar alone.
  if (progress.kind != kProgressDownload) return steps_text(i18n, progress.done, progress.total);
  std::string text = i18n.tr_args("job.downloading_model", {{"name", progress.text}});
  if (progress.total != 0) text = fmt::format("{} ({})", text, format_size(i18n, progress.total));
  return text;
}

bool is_previewable_text(const std::filesystem::path& path) {
  const std::string ext = path.extension().string();
  // An extension includes its dot, so a size below 2 means none or a lone dot, and substr(1) below
  // always has a character to take.
  if (ext.size() < 2 || !is_valid_utf8(ext)) return false;
  std::string lower = ext.substr(1);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return lower == "txt" || lower == "md" || lower == "json" || lower == "csv" || lower == "srt";
}

std::optional<TextPreview> load_text_preview(const std::filesystem::path& path) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // The buffer takes the smaller of the file size and the limit, so a huge file costs no more than
  // kPreviewBytes here. A file of 600000 bytes yields 524288 and is marked truncated.
  std::string bytes(static_cast<std::size_t>(std::min<std::uintmax_t>(size, kPreviewBytes)), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A file that shrank since its size was asked sets eof and fail but not bad, so it is still
  // shown; the resize to gcount then drops the unread zero bytes.
  if (in.bad()) return std::nullopt;
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return TextPreview{utf8_lossy(bytes), size > kPreviewBytes};
}

std::string_view job_note_key(const JobNote& note) {
  switch (note.kind) {
    case JobNote::Kind::TextOnly: return "job.note_text_only";
    case JobNote::Kind::ScriptNotChosen: return "job.note_script_not_chosen";
  }
  return "job.note_text_only";
}

// ICU resolves the name to its script, then to the four-letter code that a locale needs:
// "Cyrillic" becomes "Cyrl", then "und_Cyrl", which a German interface shows as "Kyrillisch". A
// script ICU doesn't know comes back as it was given.
std::string script_display_name(const I18n& i18n, std::string_view script) {
  UErrorCode status = U_ZERO_ERROR;
  const std::string name(script);
  const int value = u_getPropertyValueEnum(UCHAR_SCRIPT, name.c_str());
  const char* code = value == UCHAR_INVALID_CODE ? nullptr : uscript_getShortName(static_cast<UScriptCode>(value));
  if (code == nullptr) return name;
  std::array<UChar, 64> shown{};
  const std::string locale = fmt::format("und_{}", code);
  // `n` is the length the name needs, which can exceed the buffer. The default-locale result is
  // only a warning, so U_FAILURE misses it and it has its own test below.
  const int n = uloc_getDisplayScript(locale.c_str(), std::string(ui_language_code(i18n.current)).c_str(), shown.data(),
                                      static_cast<int32_t>(shown.size()), &status);
  // A language ICU has no names in gives the code back: the catalogue's name then.
  if (U_FAILURE(status) || status == U_USING_DEFAULT_WARNING || n <= 0 || n >= static_cast<int>(shown.size()))
    return name;
  std::string out;
  icu::UnicodeString(shown.data(), n).toUTF8String(out);
  return out == code ? name : out;
}

std::string job_note_text(const I18n& i18n, const JobNote& note) {
  if (note.kind != JobNote::Kind::ScriptNotChosen) return std::string(i18n.tr(job_note_key(note)));
  return i18n.tr_args(job_note_key(note), {{"script", script_display_name(i18n, note.script)}});
}

void job_progress_row(const I18n& i18n, const JobView& job) {
  std::string text(i18n.tr("job.working"));
  float fraction = 0;
  if (job.progress != nullptr) {
    text = progress_text(i18n, *job.progress);
    // With an unknown total the fraction stays 0, which makes the bar pulse instead of dividing by
    // zero.
    if (job.progress->total != 0)
      fraction = static_cast<float>(job.progress->done) / static_cast<float>(job.progress->total);
  }
  // Cancelling is a request: between the click and the job's end the row says so and the button is
  // disabled, so it can't be pressed twice. The state is read before the button is drawn, so a
  // click shows from the next frame.
  const bool cancelling = job.cancel.is_cancelled() && !job.finished;
  spinner("job.spinner");
  ImGui::SameLine();
  ImGui::AlignTextToFramePadding();
  label(cancelling ? i18n.tr("job.cancelling") : std::string_view(text));
  record_last_item(cancelling ? "job.cancelling" : "job.progress_text");
  progress_bar(fraction, 10.0f, "job.progress_bar", true);
  ImGui::Dummy(ImVec2(0.0f, 12.0f - ImGui::GetStyle().ItemSpacing.y));
  ImGui::BeginDisabled(cancelling);
  // The view holds its own copy of the token, so this reaches the job only because copies share
  // one flag.
  if (button(with_glyph(icon::x, i18n.tr("job.cancel")), "job.cancel")) job.cancel.cancel();
  ImGui::EndDisabled();
}

void job_status_line(const I18n& i18n, const JobView& job) {
  if (job.finished) {
    if (job.error != nullptr) {
      error_label(job_error_text(i18n, *job.error));
      record_last_item("job.error");
    }
    return;
  }
  spinner("job.spinner");
  ImGui::SameLine();
  ImGui::AlignTextToFramePadding();
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
  label(i18n.tr("job.loading"));
  ImGui::PopStyleColor();
  record_last_item("job.loading");
}

// After a cancel nothing is drawn. The click is stored rather than returned at once, so the
// offline hint is drawn in the frame of the click too.
bool job_retry_button(const I18n& i18n, const JobError& error) {
  if (error.is(JobError::Kind::Cancelled)) return false;
  ImGui::Dummy(ImVec2(0.0f, 6.0f - ImGui::GetStyle().ItemSpacing.y));
  const bool clicked = button(with_glyph(icon::arrow_clockwise, i18n.tr("common.retry")), "common.retry");
  if (error.is(JobError::Kind::Offline)) {
    ImGui::SameLine();
    ImGui::AlignTextToFramePadding();
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
    label(i18n.tr("common.needs_internet"));
    ImGui::PopStyleColor();
    record_last_item("common.needs_internet");
  }
  return clicked;
}

bool job_card(const I18n& i18n, Notices& notices, Navigation& nav, const Job<std::vector<std::filesystem::path>>& job) {
  // The job's address is the card's ID, which keeps several cards apart. The job should stay at
  // one address while it is shown, as a move would change the IDs of all the widgets in the card.
  ImGui::PushID(&job);
  ImGui::BeginGroup();
  bool retry = false;
  if (!job.finished) {
    // A finished job without an outcome matches none of the branches: the group stays empty and
    // the result is false.
    job_progress_row(i18n, job);
  } else if (job.outcome && !job.outcome->has_value()) {
    error_label(with_glyph(icon::warning_circle, job_error_text(i18n, job.outcome->error())));
    record_last_item("job.error");
    retry = job_retry_button(i18n, job.outcome->error());
  } else if (job.outcome) {
    ImGui::PushFont(font(FontFamily::strong, 17.0f));
    ImGui::PushStyleColor(ImGuiCol_Text, success_colour());
    label(with_glyph(icon::check_circle, i18n.tr("job.done")));
    record_last_item("job.done");
    ImGui::PopStyleColor();
    ImGui::PopFont();
    for (const JobNote& note : job.notes) {
      const std::string_view key = job_note_key(note);
      ImGui::PushTextWrapPos(0.0f);
      label(with_glyph(icon::warning, job_note_text(i18n, note)));
      ImGui::PopTextWrapPos();
      record_last_item(key);
      if (note.kind == JobNote::Kind::ScriptNotChosen && !note.model.empty()) {
        // Several notes can each offer a model; the script's name keeps their buttons apart.
        ImGui::PushID(note.script.c_str());
        if (button(with_glyph(icon::download_simple, i18n.tr_args("job.get_script_model",
                                                                  {{"script", script_display_name(i18n, note.script)}})),
                   "job.get_script_model"))
          nav.navigate_with_message(ScreenId::models, {}, ScreenMessage{ScreenMessage::Text{note.model}});
        ImGui::PopID();
      }
    }
    // The dummy's height and the spacing the toolkit adds after it come to 12 together, whatever
    // the style's spacing is.
    ImGui::Dummy(ImVec2(0.0f, 12.0f - ImGui::GetStyle().ItemSpacing.y));
    // The first star opens the optional and the second the expected; both are known to hold a
    // value in this branch.
    for (const std::filesystem::path& path : **job.outcome) {
      output_file_row(i18n, notices, path);
      if (!is_previewable_text(path)) continue;
      const TextPreview* preview = cached_preview(path);
      // A text file that can't be read keeps its row and buttons and just has no preview.
      if (preview == nullptr) continue;
      ImGui::Dummy(ImVec2(0.0f, 6.0f - ImGui::GetStyle().ItemSpacing.y));
      // preview_box calls the lambda before it returns, so capturing the loop's variables by
      // reference is fine.
      preview_box([&](float inner) { text_preview_block(i18n, notices, nav, *preview, path, inner); });
    }
  }
  ImGui::EndGroup();
  ImGui::PopID();
  return retry;
}

}  // namespace velmar
