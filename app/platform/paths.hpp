// Paths as the desktop hands them over.
#pragma once

#include <filesystem>

namespace velmar {

// The path made absolute against the working folder (for paths from dialogs, drops and
// the command line); an empty path stays empty.
std::filesystem::path absolute_path(const std::filesystem::path& path);

}  // namespace velmar
