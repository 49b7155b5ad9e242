// Replays the committed fuzz corpus (the inputs that once broke the reader, the writers
// or the page tools) through the fuzz entry point, whole and cut short; a broken
// promise aborts the run with its description.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "tests/support/files.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace velmar {
namespace {

namespace fs = std::filesystem;

TEST(PdfFuzzCorpus, EveryInputAndItsCutsRoundTrip) {
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(test::source_dir() / "tests/core/pdf/fuzz/corpus")) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty());
  for (const fs::path& f : files) {
    SCOPED_TRACE(f.filename().string());
    const std::string bytes = test::read_bytes(f);
    // Whole, then cut at quarters: the reader's repair paths.
    for (std::size_t k = 4; k > 0; --k) {
      const std::size_t n = bytes.size() * k / 4;
      EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), n), 0);
    }
  }
}

}  // namespace
}  // namespace velmar
