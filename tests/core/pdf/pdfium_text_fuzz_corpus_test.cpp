// Replays the committed corpus of the rendering library's text path through its fuzz
// entry point, whole and cut short, with the library the build made: fonts mapped to
// letters, vertical columns, right-to-left lines, annotations, /ActualText spans and
// damaged page trees, and the CMap streams of the font sources' map parsing. A
// broken promise aborts the run with its description.
#include <gtest/gtest.h>

#include "tests/support/fuzz_corpus.hpp"
#include "tests/support/pdf_fixtures.hpp"

namespace velmar {

int fuzz_pdfium_text(const std::uint8_t* data, std::size_t size);
int fuzz_font_map(const std::uint8_t* data, std::size_t size);

namespace {

using PdfiumTextFuzzCorpus = test::PdfTest;

TEST_F(PdfiumTextFuzzCorpus, EveryInputAndItsCutsReadAsText) {
  test::replay_fuzz_corpus("tests/core/pdf/fuzz/pdfium_text_corpus", fuzz_pdfium_text);
}

TEST_F(PdfiumTextFuzzCorpus, EveryFontMapAndItsCutsReadAsText) {
  test::replay_fuzz_corpus("tests/core/pdf/fuzz/font_map_corpus", fuzz_font_map);
}

}  // namespace
}  // namespace velmar
