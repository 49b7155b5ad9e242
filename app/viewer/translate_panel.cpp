/*
 * Draws the side panel for one page and runs at most one text job and one translation job for it.
 * Each frame first collects finished jobs into maps, then draws from those maps: an error, a
 * spinner, a note leading to OCR, or the text with its translation. Texts are filed by page and
 * translations by page and language pair, so a result that arrives after the user has moved on
 * still lands in its place. Neither key names the document, so the state must be reset when
 * another one is opened.
 */
#include "app/viewer/translate_panel.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_stdlib.h>
#include <unicode/uchar.h>

#include "app/jobs/catalogue.hpp"
#include "app/screens/screen.hpp"
#include "app/theme/fonts.hpp"
#include "app/theme/icons.hpp"
#include "app/theme/theme.hpp"
#include "app/widgets/job_card.hpp"
#include "app/widgets/kit.hpp"
#include "app/widgets/reading_text.hpp"
#include "app/widgets/wrapped_text.hpp"
#include "core/pdf/text_layer.hpp"
#include "core/util/utf8.hpp"

namespace velmar {
namespace {

void weak_text(std::string_view text, TextDirection fallback) {
  request_glyphs(text);
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
  reading_text(text, fallback);
  ImGui::PopStyleColor();
}

void strong_text(std::string_view text) {
  ImGui::PushFont(font(FontFamily::strong, kBodySize));
  text_line(text);
  ImGui::PopFont();
}

void spinner_row(std::string_view id, std::string_view text) {
  spinner(id);
  ImGui::SameLine();
  ImGui::AlignTextToFramePadding();
  weak_text(text, TextDirection::ltr);
}

// The message key serves both as the text to translate and as the name under which the drawn item
// is recorded. The button only navigates to the OCR screen with this file; nothing is recognised
// here.
void run_ocr_note(AppContext& app, const std::filesystem::path& path, std::string_view message_key) {
  ImGui::Dummy(ImVec2(0.0f, 12.0f));
  ImGui::PushFont(font(FontFamily::proportional, 26.0f));
  ImGui::PushStyleColor(ImGuiCol_Text, accent());
  ImGui::TextUnformatted(icon::scan.data(), icon::scan.data() + icon::scan.size());
  ImGui::PopStyleColor();
  ImGui::PopFont();
  weak_label(app.tr(message_key));
  record_last_item(message_key);
  ImGui::Dummy(ImVec2(0.0f, 6.0f));
  if (primary_button(fmt::format("{}  {}", icon::scan, app.tr("viewer.run_ocr")), true, "viewer.run_ocr").clicked)
    app.nav.navigate(ScreenId::ocr, {path});
}

// White space of every width (no-break and ideographic spaces too) and default ignorables
// (joiners, the zero-width space, a byte-order mark): nothing is drawn for them.
bool draws_nothing(char32_t c) {
  const auto u = static_cast<UChar32>(c);
  return u_isUWhiteSpace(u) || u_hasBinaryProperty(u, UCHAR_DEFAULT_IGNORABLE_CODE_POINT);
}

}  // namespace

// The start moves only past line breaks, so the indent of the first filled line survives: "\n  \n
// Hi" gives "  Hi". Text with nothing drawn in it yields whatever follows its last line break,
// possibly nothing. The result is a view into the argument and must not outlive it.
std::string_view from_first_filled_line(std::string_view text) {
  std::size_t start = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = next_char(text, pos);
    if (c == '\n' || c == '\r')
      start = pos;
    else if (!draws_nothing(c))
      break;
  }
  return text.substr(start);
}

// The jobs must go along with the maps: a late result of the old document would otherwise be filed
// under the same page number of the new one. The chosen languages are kept.
void TranslatePanel::reset_document() {
  page_texts.clear();
  failed_translations.clear();
  translations.clear();
  text_job.reset();
  translation_job.reset();
  text_error.reset();
}

// This also keeps the clock: the first call for a page records the time and answers false. If that
// call comes at 0 ms, a call at 599 ms is still refused and one at 600 ms passes. The clock
// follows the page alone, so changing the language on a page shown long enough needs no new wait.
bool TranslatePanel::translation_due(const TranslationKey& key, Instant now) {
  if (!dwell || dwell->first != key.page) {
    dwell = std::pair(key.page, now);
    return false;
  }
  // A failed key is not tried again automatically, which would repeat the error in a loop; the
  // button in translation_view removes it from the set.
  if (failed_translations.contains(key)) return false;
  return now - dwell->second >= kPageTranslationDelay;
}

// The text is copied into the request, so the job does not depend on the panel's map. Any
// translation job already held is replaced.
void TranslatePanel::start_page_translation(AppContext& app, const TranslationKey& key, const std::string& text) {
  TranslatePageJobRequest request{app.job_env(), text, key.source, key.target, key.page};
  translation_job.emplace(key, start_kind<JobKind::translate_page_job>(app.job_runtime, std::move(request)));
}

void TranslatePanel::poll_jobs(AppContext& app, const PdfDocumentInfo& document, std::size_t page) {
  // The default fills in only while no target is set, so a later choice by the user is not
  // overwritten.
  if (target.empty()) target = app.settings.translate.default_target;
  languages.ensure_loading(app.job_runtime, app.job_env(), app.frame);
  if (text_job) {
    text_job->second.poll();
    if (text_job->second.finished) {
      // The outcome has two layers: it may be absent although the job has finished, and if present
      // it may hold an error. An absent one is reported as unavailable.
      auto& outcome = text_job->second.outcome;
      if (outcome && *outcome) {
        page_texts[text_job->first] = std::make_shared<const std::string>(std::move(**outcome));
      } else {
        text_error.emplace(text_job->first, outcome ? outcome->error() : JobError::unavailable({}));
      }
      text_job.reset();
    }
  }
  if (translation_job) {
    translation_job->second.poll();
    if (translation_job->second.finished) {
      auto& outcome = translation_job->second.outcome;
      if (outcome && *outcome) {
        // Filed under the key the job was started with, not under the page and languages selected
        // now.
        translations[translation_job->first] = std::move(**outcome);
      } else {
        failed_translations.insert(translation_job->first);
        app.notices.job_error_toast(outcome ? outcome->error() : JobError::unavailable({}));
      }
      translation_job.reset();
    }
  }
  // One text job runs at a time, so a newly shown page waits for the previous page's job to end. A
  // page whose error is still held is not requested again; an error of another page does not stand
  // in the way.
  if (!page_texts.contains(page) && !text_job && (!text_error || text_error->first != page)) {
    PageTextJobRequest request{app.job_env(), document, page};
    text_job.emplace(page, start_kind<JobKind::page_text_job>(app.job_runtime, std::move(request)));
  }
}

bool TranslatePanel::ui(AppContext& app, const PdfDocumentInfo& document, std::size_t page, const std::filesystem::path& path) {
  // Polling comes before drawing, so a result that has arrived is shown in this same frame.
  poll_jobs(app, document, page);
  bool keep_open = true;
  const std::string title = app.i18n.tr_args("viewer.panel_title", {{"page", std::to_string(page + 1)}});
  ImGui::PushFont(font(FontFamily::strong, 16.0f));
  ImGui::AlignTextToFramePadding();
  text_line(title);
  ImGui::PopFont();
  record_last_item("viewer.panel_title");
  same_line_at(std::max(0.0f, ImGui::GetContentRegionMax().x - 34.0f));
  if (icon_button(icon::x, app.tr("viewer.panel_close"), false, "viewer.panel_close").clicked) keep_open = false;
  ImGui::Dummy(ImVec2(0.0f, 2.0f));
  ImGui::Separator();
  ImGui::Dummy(ImVec2(0.0f, 2.0f));
  body(app, page, path);
  return keep_open;
}

void TranslatePanel::body(AppContext& app, std::size_t page, const std::filesystem::path& path) {
  if (text_error && text_error->first == page) {
    ImGui::PushStyleColor(ImGuiCol_Text, error_colour());
    reading_text(job_error_text(app.i18n, text_error->second), text_direction(app.i18n.current));
    ImGui::PopStyleColor();
    record_last_item("viewer.text_error");
    // Clearing the error is the whole retry: poll_jobs then finds neither text nor error for the
    // page and starts a new job in the next frame.
    if (job_retry_button(app.i18n, text_error->second)) text_error.reset();
    return;
  }
  const auto found = page_texts.find(page);
  if (found == page_texts.end()) {
    // The running job may belong to a page shown earlier; its progress must not appear under this
    // one.
    const Progress* progress = text_job && text_job->first == page && text_job->second.progress
                                   ? &*text_job->second.progress
                                   : nullptr;
    const bool downloading = progress && progress->kind == kProgressDownload && progress->done < progress->total;
    spinner_row("viewer.text_spinner", downloading ? progress_text(app.i18n, *progress) : std::string(app.tr("viewer.loading_text")));
    record_last_item(downloading ? "viewer.text_download" : "viewer.loading_text");
    return;
  }
  const std::shared_ptr<const std::string> text = found->second;  // stays valid while the map changes
  // Blank text and unusable text both lead to OCR, but with different explanations, so the blank
  // case is tested first.
  if (trim(*text).empty()) {
    run_ocr_note(app, path, "viewer.no_text_layer");
  } else if (!text_layer_usable(*text)) {
    run_ocr_note(app, path, "viewer.garbled_text");
  } else {
    translation_view(app, page, *text);
  }
}

void TranslatePanel::translation_view(AppContext& app, std::size_t page, const std::string& text) {
  const std::vector<Language>* list = languages.poll(app.i18n, app.frame);
  if (list == nullptr) return;
  if (source.empty()) source = "auto";
  const std::vector<LanguageOption> options = language_options(*list);
  const std::vector<LanguageOption> sources = language_options_with_auto(*list, app.tr("text_translate.auto"));
  // Both boxes share what the arrow leaves of the panel's width.
  const float arrow = ImGui::CalcTextSize(icon::arrow_right.data(), icon::arrow_right.data() + icon::arrow_right.size()).x;
  // Two item spacings are taken off, one on either side of the arrow. With 300 available, an arrow
  // of 16 and spacing of 8, 268 remain and each box gets 134, unless kLanguageComboWidth is
  // smaller.
  const float room = ImGui::GetContentRegionAvail().x - arrow - 2 * ImGui::GetStyle().ItemSpacing.x;
  const float box = std::clamp(std::floor(room / 2), 1.0f, kLanguageComboWidth);
  language_combo(app.i18n, "viewer-translate-source", sources, source, source_filter, box);
  ImGui::SameLine();
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(icon::arrow_right.data(), icon::arrow_right.data() + icon::arrow_right.size());
  ImGui::SameLine();
  language_combo(app.i18n, "viewer-translate-target", options, target, target_filter, box);
  // Built after both boxes have been drawn, so a language picked in this frame already counts
  // below.
  const TranslationKey key{page, source, target};

  ImGui::Dummy(ImVec2(0.0f, 6.0f));
  strong_text(app.tr("viewer.original"));
  // The original takes 38% of the height left, 190 of 500 for instance, and scrolls within it; the
  // translation gets the rest.
  ImGui::BeginChild("viewer-original", ImVec2(0.0f, ImGui::GetContentRegionAvail().y * 0.38f), false);
  weak_text(from_first_filled_line(text), text_direction(app.i18n.current));
  record_last_item("viewer.original_text");
  ImGui::EndChild();

  ImGui::Dummy(ImVec2(0.0f, 6.0f));
  strong_text(app.tr("viewer.translation"));
  // Finished translations are looked up before anything else, so returning to an earlier page or
  // language pair needs no new job.
  if (const auto done = translations.find(key); done != translations.end()) {
    if (text_button(fmt::format("{}  {}", icon::copy, app.tr("common.copy")).c_str())) {
      ImGui::SetClipboardText(done->second.c_str());
      app.notices.toast(ToastKind::success, "common.copied");
    }
    record_last_item("common.copy");
    request_glyphs(done->second);
    // Shown from its first line with more than spaces, as the page's text; copied whole.
    std::string shown(from_first_filled_line(done->second));
    wrapped_text_field("##viewer-translation", shown, ImVec2(-1.0f, -1.0f), text_direction(app.i18n.current),
                       ImGuiInputTextFlags_ReadOnly);
    record_last_item("viewer.translation_text");
    return;
  }
  if (translation_job && translation_job->first == key) {
    spinner_row("viewer.translate_spinner", app.tr("viewer.translating"));
    record_last_item("viewer.translating");
    return;
  }
  // Tested before the start below, so a pair of equal languages never reaches a job.
  if (source.empty() || target.empty() || source == target) {
    weak_label(app.tr("viewer.same_language"));
    record_last_item("viewer.same_language");
    return;
  }
  // While a job for another key runs, translation_due is not called, so the wait of a newly shown
  // page begins only after that job has ended.
  if (!translation_job && translation_due(key, app.now())) {
    start_page_translation(app, key, text);
  } else if (failed_translations.contains(key)) {
    if (primary_button(fmt::format("{}  {}", icon::translate, app.tr("viewer.translate_page")), true,
                       "viewer.translate_page")
            .clicked) {
      failed_translations.erase(key);
      start_page_translation(app, key, text);
    }
    return;
  } else {
    // Without input no further frame might be drawn, and the wait could pass unnoticed; this wakes
    // the panel to check again.
    app.frame.request_repaint_after(std::chrono::milliseconds(200));
  }
  spinner_row("viewer.translate_spinner", app.tr("viewer.translating"));
  record_last_item("viewer.translating");
}

}  // namespace velmar
