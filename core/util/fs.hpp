// File helpers: whole-file reads and atomic writes.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace velmar {

// The file's bytes; Io with the path on failure.
Result<std::string> read_file(const std::filesystem::path& path);

// read_file, refusing bytes that are not UTF-8 (Io "stream did not contain valid UTF-8").
Result<std::string> read_text_file(const std::filesystem::path& path);

// Writes to a temporary sibling and renames it over `path`; the temporary file is
// removed on failure. Io names `path`.
Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

// Like write_file_atomic, but never replaces anything: when the name is taken (a
// dangling link included) it fails with Io and std::errc::file_exists.
Status write_file_atomic_new(const std::filesystem::path& path, std::string_view bytes);

}  // namespace velmar
