// Replaying a committed fuzz corpus through its fuzz entry point.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace velmar::test {

using FuzzEntry = int (*)(const std::uint8_t* data, std::size_t size);

// Feeds every file of the folder (relative to the source tree) to the entry point whole,
// then cut at three quarters, half and a quarter; every call must return 0 and throw
// nothing. The folder must hold at least one file.
void replay_fuzz_corpus(const std::filesystem::path& folder, FuzzEntry entry);

}  // namespace velmar::test
