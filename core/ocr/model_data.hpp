// Model files read once into memory: the bytes that are hashed, checked and loaded by
// the engine are one copy, whatever happens to the file meanwhile.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace velmar {

// The largest model file the program takes in: several times the largest published
// models (legacy and LSTM data together, for Chinese, about 60 MB).
inline constexpr std::uint64_t kMaxModelBytes = std::uint64_t{256} << 20;

// One model's bytes under its code ("eng", "script/Latin"), shared by every engine of a run.
struct ModelData {
  std::string code;
  std::shared_ptr<const std::string> bytes;
};

// Config "{shown} is not a valid traineddata file: {reason}".
CoreError not_a_model_file(const std::filesystem::path& shown, std::string_view reason);
// not_a_model_file for a file over kMaxModelBytes.
CoreError model_too_large(const std::filesystem::path& shown);

// The whole file through read_own_file (links followed, its stated length only): a
// regular file of at most kMaxModelBytes (refused by its size before any byte is read),
// else Config naming `shown`; Io naming `path` when it cannot be read or its length
// changes while it is.
Result<std::shared_ptr<const std::string>> read_model_file(const std::filesystem::path& path,
                                                           const std::filesystem::path& shown);

}  // namespace velmar
