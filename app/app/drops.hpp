// Dropped files: which screen takes them, the chooser when several screens do, and the
// overlay drawn while files are dragged over the window.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "app/i18n/i18n.hpp"
#include "app/kit/files.hpp"
#include "app/kit/navigation.hpp"

namespace velmar {

class App;

// The files dropped in this frame, in the window's order; empty paths left out.
std::vector<std::filesystem::path> collect_dropped_files(std::vector<std::filesystem::path> dropped);

// Routes this frame's drop: the whole list to the shown screen when it takes the first
// file's kind, else the first file through Navigation::open_file.
void route_dropped_files(App& app, std::vector<std::filesystem::path> files);

// The chooser's content for one file; true when cancel was pressed. A screen button
// stores its screen in `choice`. Buttons are noted as "drop.<screen>".
bool drop_chooser(const I18n& i18n, const std::filesystem::path& path, std::optional<ScreenId>& choice);

// The modal chooser while a file waits for it (step 7 of the frame).
void show_drop_chooser(App& app);

// The full-window invitation to release the files (step 11 of the frame): above every
// panel and modal, below the notices.
void drop_overlay(const App& app);

}  // namespace velmar
