#include "app/app/startup.hpp"

#include <cstdio>

#include <fmt/core.h>

#include "app/app/app.hpp"
#include "app/theme/fonts.hpp"
#include "core/assets.hpp"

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
  options.icon = window_icon();
  return options;
}

std::expected<std::unique_ptr<App>, std::string> create_app(CreationContext& ctx, StartupState startup) {
  JobRuntime runtime = build_runtime(ctx.repaint_callback());
  auto app = std::make_unique<App>(std::move(startup.paths), std::move(startup.settings), std::move(runtime));
  for (const CoreError& failure : startup.failures) app->toasts.push_back({failure.message(), app->now(), ToastKind::error});
  install_fonts();
  app->logo_texture = ctx.upload_texture(decode_png_rgba(required_asset("brand/logo-64.png")));
  return app;
}

int run_program() {
  StartupState startup = load_startup_state();
  const WindowOptions options = window_options(startup.settings);
  auto ran = run_native(options, [&startup](CreationContext& ctx) { return create_app(ctx, std::move(startup)); });
  if (!ran) {
    fmt::print(stderr, "Error: {}\n", ran.error());
    return 1;
  }
  return 0;
}

}  // namespace velmar
