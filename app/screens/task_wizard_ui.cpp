// Drawing of the task wizard's page; the rules are in task_wizard.cpp.
#include <algorithm>
#include <string>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "app/screens/screen.hpp"
#include "app/screens/task_wizard.hpp"
#include "app/theme/fonts.hpp"
#include "app/theme/icons.hpp"
#include "app/widgets/file_picker.hpp"
#include "app/widgets/job_card.hpp"
#include "app/widgets/kit.hpp"
#include "app/widgets/wizard.hpp"

namespace velmar {
namespace {

namespace fs = std::filesystem;

}  // namespace

void WizardScreen::ui(AppContext& app) {
  page_scroll(screen_name(screen_id()), [&](float width) { within_width(width, [&] { page(app, width); }); });
}

void WizardScreen::page(AppContext& app, float width) {
  ImGui::Dummy(ImVec2(width, 0.0f));
  vertical_space(24);
  weak_label(app.tr(fmt::format("nav.{}_hint", screen_name(screen_id()))));
  vertical_space(12);
  above_files(app);
  files_step(app);
  register_files(app);
  if (options_form() == OptionsForm::collapsible && !files.empty() && !job && ready_without_options(app))
    start_job(app);
  if (!files.empty()) options_step(app);
  result_step(app);
  vertical_space(24);
}

void WizardScreen::files_step(AppContext& app) {
  wizard_step_header(1, app.tr("wizard.step_files"));
  const std::vector<fs::path> before = files;
  const std::vector<FileKind> kinds = accepted_kinds();
  files = keep_files_of_kinds(std::move(files), kinds);
  // The cards' rows fill the available width and the frame adds its margin beyond it.
  within_width(ImGui::GetContentRegionAvail().x - 18.0f, [&] {
    if (!files.empty()) {
      single_file_card(app.job_runtime, app.i18n, app.notices, files, kinds, many_files());
    } else {
      multi_file_card(app.job_runtime, app.i18n, app.notices, files, kinds, many_files());
    }
  });
  settle_files(before);
}

void WizardScreen::options_step(AppContext& app) {
  vertical_space(24);
  bool ready = false;
  ImGui::PushID("options");
  if (options_form() == OptionsForm::numbered) {
    wizard_step_header(2, app.tr("wizard.step_options"));
    ImGui::BeginDisabled(busy());
    ready = options_content(app);
    ImGui::EndDisabled();
  } else {
    const std::string title = fmt::format("{}  {}###task-options", icon::sliders_horizontal, app.tr("wizard.step_options"));
    ImGui::PushFont(font(FontFamily::strong, 16.0f));
    // A plain fill like a button's: the solid accent would read as chosen.
    ImGui::PushStyleColor(ImGuiCol_Header, rgb(palette(dark_theme_on()).widget_bg));
    const bool open = ImGui::CollapsingHeader(title.c_str());
    ImGui::PopStyleColor();
    ImGui::PopFont();
    record_last_item("wizard.options_section", open);
    if (open) {
      ImGui::BeginDisabled(busy());
      ready = options_content(app);
      ImGui::EndDisabled();
    } else {
      ready = startable_without_options(app);
    }
  }
  ImGui::PopID();
  vertical_space(12);
  const std::string_view key = start_label();
  if (primary_button(app.tr(key), idle() && ready, key).clicked) start_job(app);
  if (const std::string_view hint = idle() && !ready ? start_hint(app) : std::string_view(); !hint.empty()) {
    weak_label(app.tr(hint));
    record_last_item(hint);
  }
}

void WizardScreen::result_step(AppContext& app) {
  if (!job) return;
  vertical_space(24);
  wizard_step_header(options_form() == OptionsForm::collapsible ? 2 : 3, app.tr("wizard.step_run"));
  const bool finished_before = job->finished;
  bool restarted = false;
  switch (wizard_job_panel(app, *job)) {
    case WizardAction::start_over:
      start_over();
      break;
    case WizardAction::run_again:
      start_job(app);
      restarted = true;
      break;
    case WizardAction::none:
      break;
  }
  if (scroll_to_result) {
    ImGui::SetScrollHereY(1.0f);
    // Follows the job while it runs and stops one frame after it finished; a job started
    // in this frame is followed from the start.
    scroll_to_result = restarted || !finished_before;
  }
}

WizardAction wizard_job_panel(AppContext& app, OutputJob& job) {
  job.poll();
  WizardAction action = WizardAction::none;
  card_frame([&] {
    const float inner = std::max(0.0f, ImGui::GetContentRegionAvail().x - 18.0f);
    ImGui::Dummy(ImVec2(inner, 0.0f));
    within_width(inner, [&] {
      if (job_card(app.i18n, app.notices, app.nav, job)) action = WizardAction::run_again;
    });
  });
  if (job.finished) {
    vertical_space(12);
    if (primary_button(app.tr("wizard.start_over"), true, "wizard.start_over").clicked) action = WizardAction::start_over;
  }
  return action;
}

}  // namespace velmar
