// Offline installation: single model files and language packs (folders, ZIP archives).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/job_context.hpp"
#include "core/models/store.hpp"

namespace velmar {

// Largest model file an import takes (a pack member uncompressed, or a single file).
inline constexpr std::uint64_t kMaxPackEntryBytes = kMaxModelBytes;
// Limits of one pack: entries of a ZIP archive, models taken, their bytes together, each
// well above a pack of one whole published set (about 160 models).
inline constexpr std::uint64_t kMaxPackEntries = 10000;
inline constexpr std::size_t kMaxPackModels = 400;
inline constexpr std::uint64_t kMaxPackBytes = std::uint64_t{4} << 30;

// Imports each path in order: a ".traineddata" file (any letter case) into "custom",
// anything else as a pack. Per path the models it installed; the first error ends it.
Result<std::vector<std::vector<InstalledModel>>> import_models(const std::vector<std::filesystem::path>& paths,
                                                               const CancelToken& cancel, const ModelStore& store);

// Checks the component table at the start of a model of `length` bytes, given its first
// bytes (the table needs at most 516; fewer only when the model is shorter), or Config
// "{shown} is not a valid traineddata file: {}".
Status check_model_head(std::string_view head, std::uint64_t length, const std::filesystem::path& shown);

// Whether the lower-cased extension is "traineddata".
bool has_model_extension(const std::filesystem::path& path);

}  // namespace velmar
