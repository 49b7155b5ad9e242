// Replays the committed image fuzz corpus (the inputs that once broke a decoder, and a
// small picture of every format) through the fuzz entry point, whole and cut short; a
// broken promise aborts the run with its description.
#include <gtest/gtest.h>

#include "tests/support/fuzz_corpus.hpp"

namespace velmar {

int fuzz_image_decoders(const std::uint8_t* data, std::size_t size);

namespace {

TEST(ImageFuzzCorpus, EveryInputAndItsCutsDecodeOrFail) {
  test::replay_fuzz_corpus("tests/core/image/fuzz/corpus", fuzz_image_decoders);
}

}  // namespace
}  // namespace velmar
