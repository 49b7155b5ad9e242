#include "app/screens/tools/tools.hpp"

#include "app/jobs/catalogue.hpp"
#include "app/kit/pdf_tool.hpp"
#include "app/screens/screen.hpp"
#include "core/util/utf8.hpp"

namespace velmar {

namespace {
bool blank(std::string_view text) { return trim(text).empty(); }
}  // namespace

void choose_tool(ToolOptions& options, ToolKind tool) {
  if (options.tool == tool) return;
  options = ToolOptions{};
  options.tool = tool;
}

bool tool_takes_many(ToolKind tool) { return tool == ToolKind::merge || tool == ToolKind::images; }

std::optional<std::string_view> tool_blocker(const ToolOptions& options, std::size_t file_count) {
  switch (options.tool) {
    case ToolKind::merge:
      if (file_count < 2) return "tools.merge_needs_two";
      break;
    case ToolKind::images:
      if (file_count < 1) return "";
      break;
    case ToolKind::split:
      if (!options.split_each && blank(options.pages)) return "tools.split_needs_ranges";
      break;
    case ToolKind::delete_pages:
      if (blank(options.pages)) return "tools.delete_needs_pages";
      break;
    case ToolKind::reorder:
      if (blank(options.pages)) return "tools.reorder_needs_order";
      break;
    case ToolKind::watermark:
      if (blank(options.watermark_text)) return "tools.watermark_needs_text";
      if (!watermark_text_encodable(options.watermark_text)) return "";  // its own line under the field
      break;
    case ToolKind::rotate:
    case ToolKind::compress:
      break;
  }
  return std::nullopt;
}

bool tool_ready(const ToolOptions& options, std::size_t file_count) { return !tool_blocker(options, file_count); }

std::string_view tool_start_hint(const ToolOptions& options, std::size_t file_count) {
  return tool_blocker(options, file_count).value_or("");
}

std::string_view ToolsScreen::start_hint(AppContext&) { return tool_start_hint(options, files.size()); }

void ToolsScreen::accept_message(ScreenMessage message) {
  if (busy()) return;  // the files that come with it are refused as well
  if (const auto* tool = std::get_if<ScreenMessage::Tool>(&message.value)) options.tool = tool->tool;
  drop_other_tools_result();
}

void ToolsScreen::drop_other_tools_result() {
  if (job && !busy() && job_tool != options.tool) job.reset();
}

std::vector<FileKind> ToolsScreen::accepted_kinds() const {
  return {options.tool == ToolKind::images ? FileKind::image : FileKind::pdf};
}

OutputJob ToolsScreen::start(AppContext& app, const std::vector<std::filesystem::path>& given) {
  job_tool = options.tool;
  return start_kind<JobKind::pdf_tool_job>(app.job_runtime, ToolJobRequest{app.job_env(), options.tool, options, given});
}

}  // namespace velmar
