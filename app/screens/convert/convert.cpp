#include "app/screens/convert/convert.hpp"

#include <algorithm>
#include <array>

#include "app/jobs/catalogue.hpp"
#include "app/screens/screen.hpp"

namespace velmar {

std::string_view format_label_key(ConvertFormat format) {
  static constexpr std::array<std::string_view, kConvertFormats.size()> kKeys = {
      "format.pdf", "format.txt", "format.docx", "format.doc", "format.odt",
      "format.rtf", "format.png", "format.jpeg", "format.tiff"};
  return kKeys[format.value()];
}

std::optional<ConvertFormat> resolve_convert_target(std::span<const ConvertFormat> offered,
                                                    std::optional<ConvertFormat> target,
                                                    std::optional<ConvertFormat> preferred) {
  auto is_offered = [&](std::optional<ConvertFormat> f) {
    return f && std::find(offered.begin(), offered.end(), *f) != offered.end();
  };
  if (is_offered(target)) return target;
  if (is_offered(preferred)) return preferred;
  if (offered.empty()) return std::nullopt;
  return offered.front();
}

void ConvertScreen::accept_message(ScreenMessage message) {
  auto* wanted = std::get_if<ScreenMessage::ConvertTarget>(&message.value);
  if (!wanted) return;
  preferred = wanted->format;
  target.reset();
}

void ConvertScreen::start_targets_job(const std::vector<std::filesystem::path>& chosen, AppContext& app) {
  target.reset();
  output_folder = chosen.empty() ? std::filesystem::path() : chosen.front().parent_path();
  targets_job = start_kind<JobKind::convert_targets_job>(app.job_runtime, {app.job_env(), chosen});
}

const std::vector<ConvertFormat>* ConvertScreen::offered() const {
  if (!targets_job || !targets_job->finished || !targets_job->outcome || !*targets_job->outcome) return nullptr;
  return &**targets_job->outcome;
}

OutputJob ConvertScreen::start(AppContext& app, const std::vector<std::filesystem::path>& chosen) {
  ConvertJobRequest request{app.job_env(), chosen, target.value_or(ConvertFormat::Pdf), std::nullopt};
  if (output_folder && !output_folder->empty()) request.output_dir = *output_folder;
  return start_kind<JobKind::convert_job>(app.job_runtime, std::move(request));
}

}  // namespace velmar
