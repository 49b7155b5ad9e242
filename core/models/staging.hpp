// Staging names for files being written into the model store, and the moves around them.
#pragma once

#include <filesystem>

#include "core/error.hpp"

namespace velmar {

// The provenance sidecar of a model file: its full name followed by ".meta.json".
std::filesystem::path sidecar_path(const std::filesystem::path& model_path);

// Deletes a file; every error is ignored.
void remove_file_quiet(const std::filesystem::path& path);

}  // namespace velmar
