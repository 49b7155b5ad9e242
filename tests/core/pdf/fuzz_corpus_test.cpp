// Replays the committed fuzz corpora through their fuzz entry points, whole and cut short
// (the reader's repair paths): the inputs that once broke the reader, the writers or the
// page tools, and the trailer shapes of the scan before qpdf opens a file. A broken
// promise aborts the run with its description.
#include <gtest/gtest.h>

#include "tests/support/fuzz_corpus.hpp"

namespace velmar {

int fuzz_pdf_round_trip(const std::uint8_t* data, std::size_t size);
int fuzz_trailer_scan(const std::uint8_t* data, std::size_t size);

namespace {

TEST(PdfFuzzCorpus, EveryInputAndItsCutsRoundTrip) {
  test::replay_fuzz_corpus("tests/core/pdf/fuzz/corpus", fuzz_pdf_round_trip);
}

TEST(PdfFuzzCorpus, EveryTrailerShapeAndItsCutsScan) {
  test::replay_fuzz_corpus("tests/core/pdf/fuzz/trailer_scan_corpus", fuzz_trailer_scan);
}

}  // namespace
}  // namespace velmar
