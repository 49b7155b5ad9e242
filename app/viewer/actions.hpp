// The viewer's action bar: buttons that hand the document to the other screens, the Edit
// and Export menus, the side-by-side toggle and edit in Word.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/i18n/i18n.hpp"
#include "app/jobs/job.hpp"

namespace velmar {

struct AppContext;

enum class ViewerAction : std::uint8_t { side_by_side, ocr, edit, export_, ask, translate };

inline constexpr std::array<ViewerAction, 6> kViewerActions = {ViewerAction::side_by_side, ViewerAction::ocr,
                                                               ViewerAction::edit,         ViewerAction::export_,
                                                               ViewerAction::ask,          ViewerAction::translate};

struct ActionWidth {
  float compact = 0;   // the button without its label
  float labelled = 0;  // with its label
  ViewerAction action = ViewerAction::side_by_side;
};

struct ActionBar {
  std::optional<Job<std::filesystem::path>> word_job;  // the Word document being made
};

// The glyph, or with `labelled` the glyph, two spaces and the label; the menus end in
// their mark.
std::string action_button_text(ViewerAction action, const I18n& i18n, bool labelled);

// Both widths of every action, in display order, for the current style.
std::vector<ActionWidth> measure_action_widths(const I18n& i18n);

// The actions that show their label within `room` points, granted in the order
// translate, side by side, edit, export, OCR, ask; one too long does not stop a later one.
std::vector<ViewerAction> fit_action_labels(float room, const std::vector<ActionWidth>& widths);

// Draws the bar ending at `right` (x), but not left of `min_left`; true asks to toggle the
// side panel.
bool action_bar(ActionBar& bar, AppContext& app, const std::filesystem::path& document, bool side_by_side,
                const std::vector<ViewerAction>& labelled, float min_left, float right);

// One entry of the viewer's drop-down menus: the glyph, two spaces and the label.
bool menu_item(std::string_view glyph, std::string_view label, bool enabled, std::string_view key,
               bool selected = false);

// Takes a finished Word conversion: the notice, then the document opened outside.
void poll_edit_in_word(ActionBar& bar, AppContext& app);

}  // namespace velmar
