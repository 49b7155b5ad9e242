// The native file, folder and save dialogs: zenity, else kdialog, attached to our
// window. Blocking: call them off the interface thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace velmar {

struct DialogFilter {
  std::string name;                     // display name, already translated
  std::vector<std::string> extensions;  // lower case, without the point
};

// What a dialog shows; built anew for each opening.
struct FileDialog {
  std::vector<DialogFilter> filters;  // the first one is selected; none: every file
  std::filesystem::path start_folder;  // empty: the system's default folder
  std::string file_name;               // suggested name (save dialog)
};

enum class DialogMode : std::uint8_t { open_one, open_many, save, folder };

// Shows the dialog and waits until it is closed: the chosen paths, absolute, in the
// dialog's order (a single path taken whole, line feeds in it included), whether they
// exist or not (a recent file deleted meanwhile); empty when the user cancelled or no
// dialog program could be shown.
std::vector<std::filesystem::path> run_file_dialog(const FileDialog& dialog, DialogMode mode);

// The X11 window the dialogs belong to (0: none); set by the window once it exists.
void set_dialog_parent(std::uint64_t x11_window);

}  // namespace velmar
