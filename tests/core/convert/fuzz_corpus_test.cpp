// Replays the committed DOCX fuzz corpus (package parts in the shapes the reader walks:
// text boxes, alternate content, imported chunks, notes, and a packed document) through
// the fuzz entry point, whole and cut short; a broken promise aborts the run with its
// description.
#include <gtest/gtest.h>

#include "tests/support/fuzz_corpus.hpp"

namespace velmar {

int fuzz_docx_reader(const std::uint8_t* data, std::size_t size);

namespace {

TEST(DocxFuzzCorpus, EveryInputAndItsCutsReadOrFail) {
  test::replay_fuzz_corpus("tests/core/convert/fuzz/corpus", fuzz_docx_reader);
}

}  // namespace
}  // namespace velmar
