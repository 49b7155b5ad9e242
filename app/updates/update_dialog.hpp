// The update dialog's content: the release box, one row per model, the buttons.
#pragma once

#include "app/i18n/i18n.hpp"
#include "app/updates/updates.hpp"

namespace velmar {

// Width of the dialog's content.
inline constexpr float kUpdateDialogWidth = 520.0f;

// The release's version and size and its download button (offered only for an https
// address); true when the button was clicked.
bool update_release_box(const I18n& i18n, const AppRelease& release);
// "update all" (only when `can_update_all`), later and dismiss.
UpdateDialogAction update_dialog_buttons(const I18n& i18n, bool can_update_all);
// The dialog's content for one frame and what its buttons ask for.
UpdateDialogAction update_dialog_ui(const I18n& i18n, const UpdateReport& report, bool can_update_all);

}  // namespace velmar
