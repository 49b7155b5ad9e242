// Offline installation: single model files and language packs (folders, ZIP archives).
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "core/error.hpp"
#include "core/job_context.hpp"
#include "core/models/store.hpp"

namespace velmar {

// Largest uncompressed member of a ZIP pack we write out.
inline constexpr std::uint64_t kMaxPackEntryBytes = std::uint64_t{1} << 30;

// Imports each path in order: a ".traineddata" file (any letter case) into "custom",
// anything else as a pack. Per path the models it installed; the first error ends it.
Result<std::vector<std::vector<InstalledModel>>> import_models(const std::vector<std::filesystem::path>& paths,
                                                               const CancelToken& cancel, const ModelStore& store);

// Checks the component table at the start of a model file; the file's length, or Config
// "{} is not a valid traineddata file: {}" (or Io).
Result<std::uint64_t> validate_traineddata(const std::filesystem::path& path);

// Whether the lower-cased extension is "traineddata".
bool has_model_extension(const std::filesystem::path& path);

}  // namespace velmar
