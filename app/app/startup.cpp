#include "app/app/startup.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/app/app.hpp"
#include "app/jobs/job.hpp"
#include "app/theme/fonts.hpp"
#include "core/assets.hpp"
#include "core/util/fs.hpp"
#include "core/util/utf8.hpp"

namespace velmar {

Image window_icon() { return decode_png_rgba(required_asset("brand/icon-512.png")); }

WindowOptions window_options(const Settings& settings) {
  WindowOptions options;
  options.title = std::string(I18n(settings.ui_language).tr("app.title"));
  options.app_id = kAppId;
  options.width = 1240;
  options.height = 820;
  options.min_width = 960;
  options.min_height = 640;
  options.icon = window_icon;
  return options;
}

std::string notice_text(const CoreError& error) {
  const std::string message = error.message();
  std::vector<std::string_view> lines;
  for (std::string_view rest = message; !rest.empty();) {
    const std::size_t nl = rest.find('\n');
    if (std::string_view line = trim(rest.substr(0, nl)); !line.empty()) lines.push_back(line);
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
  }
  // A TOML syntax error: its first line names the place, the last one says what is
  // wrong; the excerpt with its caret between them needs a fixed-width font.
  constexpr std::string_view kSyntax = "TOML parse error at ";
  if (lines.size() >= 2) {
    if (const std::size_t at = lines.front().find(kSyntax); at != std::string_view::npos) {
      const std::string_view prefix = lines.front().substr(0, at);
      const std::string_view place = lines.front().substr(at + kSyntax.size());
      return fmt::format("{}{} at {}", prefix, lines.back(), place);
    }
  }
  return fmt::format("{}", fmt::join(lines, " "));
}

std::vector<std::string> startup_notices(const StartupState& startup, const I18n& i18n) {
  std::vector<std::string> notices;
  for (const CoreError& failure : startup.failures) notices.push_back(notice_text(failure));
  if (const auto& failure = startup.settings_failure) {
    const std::filesystem::path file = startup.paths.settings_file();
    // An io error at the file itself says only why: the notice names the file already.
    const std::string reason =
        failure->is(CoreError::Kind::Io) && failure->path() == file ? failure->detail() : notice_text(*failure);
    notices.push_back(i18n.tr_args("settings.load_failed", {{"file", path_display(file)}, {"error", reason}}));
  }
  return notices;
}

namespace {

// Scratch folders that killed jobs left beside the recent files, where outputs are made.
void sweep_recent_folders(const std::vector<std::filesystem::path>& recent) {
  std::set<std::filesystem::path> folders;
  for (const std::filesystem::path& file : recent)
    if (file.has_parent_path() && folders.insert(file.parent_path()).second) sweep_output_scratch(file.parent_path());
}

void request_interface_glyphs(const I18n& i18n) {
  for (const auto& table : i18n.tables())
    for (const auto& [key, text] : table) request_glyphs(text);
}

}  // namespace

std::expected<std::unique_ptr<App>, std::string> create_app(CreationContext& ctx, StartupState startup) {
  JobRuntime runtime = build_runtime(ctx.repaint_callback());
  std::vector<std::string> notices = startup_notices(startup, I18n(startup.settings.ui_language));
  auto app = std::make_unique<App>(std::move(startup.paths), std::move(startup.settings), std::move(runtime));
  for (std::string& notice : notices) app->notices.toasts.push_back({std::move(notice), ToastKind::error, {}});
  // The interface texts and the start-up notices are known now: bake their glyphs at once
  // (run_program asked for them before the window built its fonts).
  request_interface_glyphs(app->i18n);
  for (const Toast& t : app->notices.toasts) request_glyphs(t.message);
  if (fonts_outdated() || !ImGui::GetIO().Fonts->IsBuilt()) install_fonts();
  app->logo_texture = ctx.upload_texture(decode_png_rgba(required_asset("brand/logo-64.png")));
  app->textures = ctx.page_textures();
  // The update check's thread and ledger write, and the sweep of the recent files'
  // folders, would only slow the first frame down.
  app->after_first_frame.push_back([self = app.get()] { self->updates.auto_check(self->context); });
  app->after_first_frame.push_back([self = app.get()] { sweep_recent_folders(self->ui_state.recent); });
  return app;
}

int run_program() {
  // Read while the window system starts; the glyphs are asked for before the fonts are built.
  StartupState startup;
  const auto prepare = [&startup] {
    startup = load_startup_state();
    const I18n i18n(startup.settings.ui_language);
    request_interface_glyphs(i18n);
    for (const std::string& notice : startup_notices(startup, i18n)) request_glyphs(notice);
    return window_options(startup.settings);
  };
  auto ran = run_native(prepare, [&startup](CreationContext& ctx) { return create_app(ctx, std::move(startup)); });
  if (!ran) {
    fmt::print(stderr, "Error: {}\n", ran.error());
    return 1;
  }
  // Jobs still running once the window is closed (a download, say) are cancelled; one
  // that does not end in time must not meet the libraries' teardown at exit.
  if (!cancel_and_wait_for_jobs(std::chrono::seconds(2))) {
    std::fflush(nullptr);
    std::_Exit(0);
  }
  return 0;
}

}  // namespace velmar
