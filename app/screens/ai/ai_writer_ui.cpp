// Drawing of the AI document writer; the rules are in ai_writer.cpp.
#include <array>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_stdlib.h>

#include "app/screens/ai/ai_writer.hpp"
#include "app/screens/ai/provider_card.hpp"
#include "app/screens/screen.hpp"
#include "app/theme/fonts.hpp"
#include "app/theme/icons.hpp"
#include "app/theme/theme.hpp"
#include "app/widgets/job_card.hpp"
#include "app/widgets/kit.hpp"
#include "app/widgets/reading_text.hpp"
#include "app/widgets/record.hpp"
#include "app/widgets/task_card.hpp"
#include "app/widgets/wizard.hpp"
#include "app/widgets/wrapped_text.hpp"

namespace velmar {
namespace {

// Translation keys of the step titles, indexed by `step`; the order must match the cases in ui().
constexpr std::array<std::string_view, 3> kSteps = {"ai.step_template", "ai.step_details", "ai.step_result"};

}  // namespace

void AiWriterScreen::ui(AppContext& app) {
  // Polled on every step and not just the result step, so a save still finishes after the user has
  // moved back.
  poll_save(app);
  assistant_page(app, icon::sparkle, "ai", kSteps, step, [&] {
    // A step method that changes `step` has already been picked for this frame; the new step's
    // content is drawn on the next one.
    switch (step) {
      case 0: template_step(app); break;
      case 1: details_step(app); break;
      default: result_step(app); break;
    }
  });
}

void AiWriterScreen::template_step(AppContext& app) {
  ensure_templates(app);
  const std::vector<PromptTemplate>* list = templates();
  if (list == nullptr) {
    // ensure_templates has just run, so `templates_job` holds a job and can be dereferenced.
    job_status_line(app.i18n, *templates_job);
    // A finished job with no list means that loading failed. Dropping the job is enough to retry,
    // because ensure_templates starts a new one on the next frame.
    if (templates_job->finished && glyph_button(icon::arrow_clockwise, app.tr("common.retry"), "common.retry"))
      templates_job.reset();
    return;
  }
  const std::vector<std::string> subtitles = template_card_subtitles(*list, app.i18n);
  std::vector<TaskCardSpec> cards;
  cards.reserve(list->size());
  for (std::size_t i = 0; i < list->size(); ++i) {
    request_glyphs((*list)[i].title);
    cards.push_back({icon::file_text, (*list)[i].title, subtitles[i]});
  }
  // Choosing a card also replaces all the form values with that template's defaults.
  if (auto clicked = task_card_grid(cards, selected, 300.0f, 3)) choose_template(*clicked);
  if (wizard_nav(app.i18n, false, "wizard.next", selected.has_value()) == WizardNav::primary) step = 1;
}

void AiWriterScreen::details_step(AppContext& app) {
  const PromptTemplate* t = chosen();
  // Without a valid selection there is no form to draw, so the user is sent back to the cards.
  if (t == nullptr) {
    step = 0;
    return;
  }
  // Fields and values are matched by position, as default_field_values lays them out; the shorter
  // length keeps both indexes in range.
  const std::size_t count = std::min(t->fields.size(), values.size());
  for (std::size_t i = 0; i < count; ++i) {
    const TemplateField& field = t->fields[i];
    // A reference, so the widgets below edit `values` directly, and start_generation sends what
    // they leave there.
    std::string& value = values[i].value;
    request_glyphs(field.label);
    request_glyphs(value);
    section_heading(field.label);
    // The widget labels are the same for every field; the field's key on the ID stack keeps their
    // ImGui state apart.
    ImGui::PushID(field.key.c_str());
    const std::string key = "ai.field." + field.key;
    const FieldOutline outline;
    if (!field.options.empty()) {
      ImGui::PushItemWidth(220.0f);
      const bool open = begin_combo("##options", value);
      // The combo is recorded under the field's key only while closed. When open, its options are
      // recorded instead: the first option of a field "tone" becomes "ai.field.tone.0".
      if (!open) record_last_item(key);
      if (open) {
        for (std::size_t o = 0; o < field.options.size(); ++o) {
          const std::string& option = field.options[o];
          request_glyphs(option);
          // The index serves as the ID, so two options with the same text remain separate items.
          ImGui::PushID(static_cast<int>(o));
          if (choice_row(option, option == value)) value = option;
          // Compared again after the click, so a newly picked option is recorded as selected in
          // the same frame.
          record_last_item(fmt::format("{}.{}", key, o), option == value);
          ImGui::PopID();
        }
        ImGui::EndCombo();
      }
      ImGui::PopItemWidth();
    } else if (field.multiline) {
      // A width of -FLT_MIN reaches to the right edge. The height is five text lines plus the
      // padding above and below: with a line height of 20 and a padding of 4 it is 5 * 20 + 2 * 4
      // = 108.
      wrapped_text_field("##text", value,
                         ImVec2(-FLT_MIN, ImGui::GetTextLineHeight() * 5 + ImGui::GetStyle().FramePadding.y * 2),
                         text_direction(app.i18n.current));
      record_last_item(key);
    } else {
      ImGui::SetNextItemWidth(-FLT_MIN);
      field_in_reading_order("##text", value, value, text_direction(app.i18n.current),
                             [&] { ImGui::InputText("##text", &value); });
      record_last_item(key);
    }
    ImGui::PopID();
  }
  switch (wizard_nav(app.i18n, true, "ai.generate", true)) {
    // Going back keeps the selection and the typed values; they are reset only when a card is
    // chosen.
    case WizardNav::back: step = 0; break;
    // start_generation moves on to step 2 itself.
    case WizardNav::primary: start_generation(app); break;
    case WizardNav::none: break;
  }
}

void AiWriterScreen::result_step(AppContext& app) {
  if (!generate_job) {
    step = 1;
    return;
  }
  // Polled before the checks below, so a job that has just finished shows its result or error in
  // this frame.
  poll_generation();
  if (!generate_job->finished) {
    wide_card([&](float) { job_progress_row(app.i18n, *generate_job); });
    return;
  }
  if (generate_job->outcome && generate_job->outcome->has_value()) {
    result_editor(app);
    return;
  }
  // A job that finished without any outcome is shown as unavailable.
  const JobError error = generate_job->outcome ? generate_job->outcome->error() : JobError::unavailable({});
  error_text(job_error_text(app.i18n, error), "ai.error");
  if (glyph_button(icon::arrow_left, app.tr("wizard.back"), "wizard.back")) {
    step = 1;
    return;
  }
  // The failed job is still held, so its error stays above the earlier text while that text is
  // edited.
  if (result_restored) {
    vertical_space(12.0f);
    result_editor(app);
  }
}

void AiWriterScreen::result_editor(AppContext& app) {
  request_glyphs(result_text);
  {
    const FieldOutline outline;
    // Edits `result_text` in place, so copying and saving use the text as it stands on screen.
    wrapped_text_field("##result", result_text,
                       ImVec2(-FLT_MIN, ImGui::GetTextLineHeight() * 18 + ImGui::GetStyle().FramePadding.y * 2),
                       text_direction(app.i18n.current));
  }
  record_last_item("ai.result");
  if (glyph_button(icon::copy, app.tr("common.copy"), "common.copy")) {
    ImGui::SetClipboardText(result_text.c_str());
    app.notices.toast(ToastKind::success, "common.copied");
  }
  ImGui::SameLine();
  // Covers both the open dialog and the write after it, the same condition under which save_as
  // does nothing. EndDisabled must run whether or not the button was pressed.
  ImGui::BeginDisabled(save_dialog.has_value() || save_job.has_value());
  if (glyph_button(icon::floppy_disk, app.tr("common.save_as"), "common.save_as")) save_as(app);
  ImGui::EndDisabled();
  ImGui::SameLine();
  // Only returns to the form. The current text is kept until a new generation is started there,
  // which sets it aside.
  if (glyph_button(icon::arrow_counter_clockwise, app.tr("ai.regenerate"), "ai.regenerate")) step = 1;
}

}  // namespace velmar
