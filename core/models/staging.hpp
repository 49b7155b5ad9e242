// Staging names for files being written into the model store, and the moves around them.
#pragma once

#include <filesystem>

#include "core/error.hpp"

namespace velmar {

// The path with ".part" appended to its full file name (eng.traineddata.part).
std::filesystem::path part_path(const std::filesystem::path& path);

// The provenance sidecar of a model file: its full name followed by ".meta.json".
std::filesystem::path sidecar_path(const std::filesystem::path& model_path);

// Renames `from` onto `to`, replacing a file there; Io names `to`.
Status rename_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Deletes a file; every error is ignored.
void remove_file_quiet(const std::filesystem::path& path);

}  // namespace velmar
