// Drawing of the conversion screen's options; the rules are in convert.cpp.
#include <string>

#include <fmt/format.h>
#include <imgui.h>

#include "app/screens/convert/convert.hpp"
#include "app/screens/screen.hpp"
#include "app/widgets/file_picker.hpp"
#include "app/widgets/job_card.hpp"
#include "app/widgets/kit.hpp"
#include "app/widgets/record.hpp"

namespace velmar {
namespace {

// One selectable button per offered format, wrapping at the row's end; a click
// chooses it. Each is noted under its label key, selected when chosen.
void convert_format_choices(std::span<const ConvertFormat> offered, std::optional<ConvertFormat>& target,
                            const I18n& i18n) {
  const ImGuiStyle& style = ImGui::GetStyle();
  const float right = ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x;
  for (std::size_t i = 0; i < offered.size(); ++i) {
    const ConvertFormat format = offered[i];
    const std::string_view key = format_label_key(format);
    const std::string label = fmt::format("{}##{}", i18n.tr(key), key);
    const float width = ImGui::CalcTextSize(label.c_str(), nullptr, true).x + style.FramePadding.x * 2;
    if (i > 0) {
      ImGui::SameLine();
      if (ImGui::GetCursorPosX() + width > right) ImGui::NewLine();
    }
    const bool chosen = target == format;
    if (choice_row(label, chosen, 0, ImVec2(width - style.FramePadding.x * 2, 0))) target = format;
    record_last_item(key, chosen);
  }
}

}  // namespace

bool ConvertScreen::options_content(AppContext& app) {
  section_heading(app.tr("convert.target"));
  if (targets_job) {
    targets_job->poll();
    if (!targets_job->finished || !targets_job->outcome || !*targets_job->outcome) {
      job_status_line(app.i18n, *targets_job);  // the spinner, or the failure in red
      return false;
    }
  }
  const std::vector<ConvertFormat>* list = offered();
  if (!list || list->empty()) {
    weak_label(app.tr("convert.no_targets"));
    record_last_item("convert.no_targets");
    return false;
  }
  convert_format_choices(*list, target, app.i18n);
  target = resolve_convert_target(*list, target, preferred);
  weak_label(app.tr("convert.office_hint"));
  section_heading(app.tr("convert.output_folder"));
  if (auto picked = titled_section(app.job_runtime, app.i18n, "convert.output_folder_hint",
                                   output_folder.value_or(std::filesystem::path())))
    output_folder = std::move(*picked);
  return target.has_value();
}

}  // namespace velmar
