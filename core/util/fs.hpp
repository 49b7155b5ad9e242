// File helpers: whole-file reads and atomic writes.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace velmar {

// The file's bytes; Io with the path on failure.
Result<std::string> read_file(const std::filesystem::path& path);

// Writes to a temporary sibling and renames it over `path`; the temporary file is
// removed on failure. Io names `path`.
Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

}  // namespace velmar
