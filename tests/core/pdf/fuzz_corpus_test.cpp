// Replays the committed fuzz corpus (the inputs that once broke the reader, the writers
// or the page tools) through the fuzz entry point, whole and cut short (the reader's
// repair paths); a broken promise aborts the run with its description.
#include <gtest/gtest.h>

#include "tests/support/fuzz_corpus.hpp"

namespace velmar {

int fuzz_pdf_round_trip(const std::uint8_t* data, std::size_t size);

namespace {

TEST(PdfFuzzCorpus, EveryInputAndItsCutsRoundTrip) {
  test::replay_fuzz_corpus("tests/core/pdf/fuzz/corpus", fuzz_pdf_round_trip);
}

}  // namespace
}  // namespace velmar
