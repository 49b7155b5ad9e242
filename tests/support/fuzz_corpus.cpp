/*
 * Replays stored inputs through a fuzz entry function inside a gtest test, in sorted path order so
 * runs are repeatable, and reports a bad result or exception per input without stopping the rest.
 */
#include "tests/support/fuzz_corpus.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <exception>
#include <string>
#include <vector>

#include "tests/support/files.hpp"

namespace velmar::test {

namespace fs = std::filesystem;

void replay_fuzz_corpus(const fs::path& folder, FuzzEntry entry) {
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(source_dir() / folder)) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty());
  for (const fs::path& f : files) {
    SCOPED_TRACE(f.filename().string());
    const std::string bytes = read_bytes(f);
    for (std::size_t k = 4; k > 0; --k) {
      // A 10-byte file runs at 10, 7, 5 and 2 bytes; a 3-byte file ends with an empty input, as 3
      // * 1 / 4 is 0.
      const std::size_t n = bytes.size() * k / 4;
      try {
        EXPECT_EQ(entry(reinterpret_cast<const std::uint8_t*>(bytes.data()), n), 0) << n << " bytes";
      } catch (const std::exception& e) {
        ADD_FAILURE() << n << " bytes: threw " << e.what();
      }
    }
  }
}

}  // namespace velmar::test
