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

// Copies the file `from` to a temporary sibling of `to` and renames it over `to`. Io
// names `to`.
Status copy_file_atomic(const std::filesystem::path& from, const std::filesystem::path& to);

// Like write_file_atomic, but never replaces anything: when the name is taken (a
// dangling link included) it fails with Io and std::errc::file_exists.
Status write_file_atomic_new(const std::filesystem::path& path, std::string_view bytes);

}  // namespace velmar
