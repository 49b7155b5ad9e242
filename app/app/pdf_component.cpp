#include "app/app/pdf_component.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include "app/app/app.hpp"
#include "app/theme/fonts.hpp"
#include "app/theme/icons.hpp"
#include "app/theme/theme.hpp"
#include "app/widgets/job_card.hpp"
#include "app/widgets/kit.hpp"
#include "app/widgets/record.hpp"
#include "core/pdf/engine.hpp"

namespace velmar {
namespace {

// Places the next item on this line when it fits, else on the next one.
void wrap_before(float width) {
  ImGui::SameLine();
  if (ImGui::GetContentRegionAvail().x < width) ImGui::NewLine();
}

void pdf_component_prompt(App& app, const PdfInstallWork& work) {
  ImGui::PushFont(font(FontFamily::proportional, 20.0f));
  ImGui::PushStyleColor(ImGuiCol_Text, accent());
  ImGui::TextUnformatted(icon::info.data(), icon::info.data() + icon::info.size());
  ImGui::PopStyleColor();
  ImGui::PopFont();
  const std::string missing(app.tr("pdf_component.missing"));
  const std::string hint(app.tr("pdf_component.missing_hint"));
  const std::string download = fmt::format("{}  {}", icon::download_simple, app.tr("pdf_component.download"));
  const std::string later(app.tr("common.later"));
  ImGui::PushFont(font(FontFamily::strong, kBodySize));
  wrap_before(ImGui::CalcTextSize(missing.c_str()).x);
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(missing.c_str());
  ImGui::PopFont();
  wrap_before(ImGui::CalcTextSize(hint.c_str()).x);
  ImGui::AlignTextToFramePadding();
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
  ImGui::TextUnformatted(hint.c_str());
  ImGui::PopStyleColor();
  wrap_before(button_width(download));
  if (ImGui::Button(download.c_str()) && work) app.pdf_install_job = spawn_async_job(app.job_runtime, app.job_env(), work);
  record_last_item("pdf_component.download");
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", std::string(app.tr("common.needs_internet")).c_str());
  wrap_before(button_width(later));
  if (ImGui::Button(later.c_str())) app.pdf_prompt_dismissed = true;
  record_last_item("common.later");
}

}  // namespace

bool pdf_bar_needed(const App& app) {
  if (app.pdf_prompt_dismissed) return false;
  return app.pdf_install_job.has_value() || !find_pdfium_dir(app.paths);
}

void pdf_component_bar(App& app, const PdfInstallWork& work) {
  ImGui::Dummy(ImVec2(0.0f, 8.0f - ImGui::GetStyle().ItemSpacing.y));
  if (app.pdf_install_job) {
    auto& job = *app.pdf_install_job;
    job.poll();
    if (!job.finished) {
      ImGui::TextUnformatted(std::string(app.tr("pdf_component.downloading")).c_str());
      record_last_item("pdf_component.downloading");
      job_progress_row(app.i18n, job);
      ImGui::Dummy(ImVec2(0.0f, 8.0f - ImGui::GetStyle().ItemSpacing.y));
      return;
    }
    if (job.outcome && job.outcome->has_value()) {
      app.toast(ToastKind::success, "pdf_component.ready");
    } else {
      app.job_error_toast(job.outcome ? job.outcome->error() : JobError::unavailable({}));
    }
    app.pdf_install_job.reset();
  }
  pdf_component_prompt(app, work);
  ImGui::Dummy(ImVec2(0.0f, 8.0f - ImGui::GetStyle().ItemSpacing.y));
}

}  // namespace velmar
