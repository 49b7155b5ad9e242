// Opening files, folders and web addresses with the desktop's default program
// (xdg-open), and showing a file selected in the file manager (FileManager1 over the
// session bus, else its folder opened). Both return as soon as the request is out.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/error.hpp"

namespace velmar {

// A web address (http or https only) or a local path; other addresses (file:,
// javascript:, …) are refused. A local target must exist. Success means only that
// the opener started.
Status shell_open(std::string_view target);
// A local file or folder, never read as an address.
Status shell_open_path(const std::filesystem::path& path);

// Shows the existing file selected in its folder: org.freedesktop.FileManager1.ShowItems
// with its file:// address, made off the calling thread; when the file manager does not
// answer, the parent folder is opened instead.
Status reveal_in_explorer(const std::filesystem::path& path);

}  // namespace velmar
