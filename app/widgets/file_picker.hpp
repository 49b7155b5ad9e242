// Choosing files and folders through the native dialogs, and the cards and rows that
// show what is chosen. A dialog runs on a job thread of its own, so the window keeps
// drawing while it is open; its answer is taken in the frame it arrives.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "app/i18n/i18n.hpp"
#include "app/jobs/job.hpp"
#include "app/kit/files.hpp"
#include "app/platform/dialogs.hpp"
#include "app/widgets/notices.hpp"

namespace velmar {

// One filter per family, in the given order, names translated now; none: every file.
FileDialog build_file_dialog(const I18n& i18n, std::span<const FileKind> families);

// An open dialog; its value is the answer: the chosen paths (absolute), empty when
// cancelled or when no dialog could be shown. Save and folder dialogs give one path.
using DialogJob = Job<std::vector<std::filesystem::path>>;

// Opens `dialog` in `mode` on a job thread.
DialogJob open_file_dialog(const JobRuntime& runtime, FileDialog dialog, DialogMode mode);
// The open dialog for one file or several.
DialogJob pick_files(const JobRuntime& runtime, const I18n& i18n, std::span<const FileKind> families, bool many);
// The save dialog with the family's filter, starting in the suggested path's folder
// (else the system's) with its last component as the name. Writes nothing.
DialogJob save_file_dialog(const JobRuntime& runtime, const I18n& i18n, FileKind family,
                           const std::filesystem::path& suggested);
// The folder dialog, starting in `start` when it is not empty.
DialogJob folder_dialog(const JobRuntime& runtime, const std::filesystem::path& start);

// Polls the slot's dialog; once it has closed, empties the slot and returns the answer.
std::optional<std::vector<std::filesystem::path>> take_dialog_answer(std::optional<DialogJob>& slot);

// Whether a dialog of the cards or the folder row is open (one at a time).
bool picker_dialog_open();

// The card shown while nothing is chosen: icon, choose button, "files.or_drop", the
// accepted families; then the rows when the list is not empty. True when it changed
// `files` in this frame (the dialog's answer arrives in a later frame). A chosen file
// that does not exist is left out with an error notice naming it.
bool multi_file_card(const JobRuntime& runtime, const I18n& i18n, Notices& notices,
                     std::vector<std::filesystem::path>& files, std::span<const FileKind> families, bool many);
// The card listing the chosen files with the add-more (many) or replace button.
bool single_file_card(const JobRuntime& runtime, const I18n& i18n, Notices& notices,
                      std::vector<std::filesystem::path>& files, std::span<const FileKind> families, bool many);
// One row per file with remove and, with many and two files or more, move buttons.
// Keys: "files.remove.<i>", "files.down.<i>", "files.up.<i>". True when it changed.
bool file_rows(std::vector<std::filesystem::path>& files, bool many);
// The titled folder row with the change button ("files.change"); the newly chosen
// folder in the frame it arrives, else none.
std::optional<std::filesystem::path> titled_section(const JobRuntime& runtime, const I18n& i18n,
                                                    std::string_view title_key, const std::filesystem::path& current);

}  // namespace velmar
