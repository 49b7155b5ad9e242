// Program start-up: the window's options and the application creator.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "app/app/window.hpp"
#include "app/i18n/i18n.hpp"
#include "core/config/startup.hpp"

namespace velmar {

inline constexpr const char* kAppId = "velmar-dazezaz";

// The embedded 512 × 512 window icon; an empty image when it does not decode.
Image window_icon();

// Title from "app.title" in the settings' interface language, the sizes and the icon.
WindowOptions window_options(const Settings& settings);

// The text of a start-up failure's notice, on one line: a TOML syntax error as its
// description with the line and column, other texts with their line breaks as spaces.
std::string notice_text(const CoreError& error);

// The start-up notices, each on one line: the folders' failures, then the settings file's,
// which names the file and says in the interface language that the defaults are used.
std::vector<std::string> startup_notices(const StartupState& startup, const I18n& i18n);

// Builds the App inside the window's creation: runtime, state, start-up notices
// (folder failure first), fonts and the rail logo.
std::expected<std::unique_ptr<App>, std::string> create_app(CreationContext& ctx, StartupState startup);

// The whole program: start-up, window, frames. Returns the process exit status.
int run_program();

}  // namespace velmar
