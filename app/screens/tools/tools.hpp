// The PDF tools screen: a task wizard whose step 2 is the chosen tool's options, with
// the tool cards above the files. Rules here; drawing in tools_ui.cpp.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "app/kit/tool_kind.hpp"
#include "app/screens/task_wizard.hpp"

namespace velmar {

// Makes `tool` current; choosing another tool than the current one resets every other
// option to its default.
void choose_tool(ToolOptions& options, ToolKind tool);
// Why a job of the current tool cannot start with `file_count` files: the interface-text
// key of the line saying so under the start button (empty where another line says it: an
// unusable watermark text has its own under the field); none when it can start.
std::optional<std::string_view> tool_blocker(const ToolOptions& options, std::size_t file_count);
// No blocker.
bool tool_ready(const ToolOptions& options, std::size_t file_count);
// The blocker's key; empty when there is none.
std::string_view tool_start_hint(const ToolOptions& options, std::size_t file_count);
// Merge and images take several files in order; the other tools one.
bool tool_takes_many(ToolKind tool);

class ToolsScreen : public WizardScreen {
 public:
  // A Tool message sets the tool alone; the other options stay. Ignored while a job runs.
  void accept_message(ScreenMessage message) override;
  // A finished result belongs to the tool that made it: it goes once another tool is
  // chosen.
  void drop_other_tools_result();

  ScreenId screen_id() const override { return ScreenId::tools; }
  std::vector<FileKind> accepted_kinds() const override;
  bool many_files() const override { return tool_takes_many(options.tool); }
  bool options_content(AppContext& app) override;
  OutputJob start(AppContext& app, const std::vector<std::filesystem::path>& files) override;
  std::string_view start_hint(AppContext& app) override;
  // The tool choice, locked while a job runs.
  void above_files(AppContext& app) override;

  ToolOptions options;
  ToolKind job_tool = ToolKind::merge;  // the tool of the held job
};

// The "tools.choose" step: the eight tool buttons and the current tool's description.
void tool_choice(ToolOptions& options, AppContext& app);
// The options of the current tool; whether a job may start.
bool tool_options(ToolOptions& options, AppContext& app, const std::vector<std::filesystem::path>& files);
// A heading, the page text field with its placeholder and a hint under it.
void pages_field(ToolOptions& options, AppContext& app, std::string_view heading_key, std::string_view hint_key,
                 std::string_view placeholder_key = "tools.pages_placeholder");

}  // namespace velmar
