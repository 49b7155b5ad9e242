// The first-run welcome dialog and the row of interface-language buttons.
#pragma once

#include <optional>

#include "app/i18n/i18n.hpp"
#include "app/screens/screen.hpp"

namespace velmar {

struct AppContext;
class I18n;

// Switches the interface language at once, stores its code in the settings and saves them.
void choose_ui_language(AppContext& app, UiLanguage language);

// The four interface-language buttons (keys "language.<code>"); a click switches at once.
void language_buttons(AppContext& app);
// The two ways on ("welcome.start", "welcome.ocr_languages"): the chosen screen.
std::optional<ScreenId> welcome_buttons(const I18n& i18n);
// The dialog's content for one frame: the screen chosen in it, if any.
std::optional<ScreenId> welcome_dialog(AppContext& app);

}  // namespace velmar
