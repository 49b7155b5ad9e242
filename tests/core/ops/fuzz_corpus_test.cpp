// Replays the committed merge fuzz corpus (pairs of small inputs of the shapes a merge
// joins, and pairs that once broke one) through the fuzz entry point, whole and cut
// short; a broken promise aborts the run with its description.
#include <gtest/gtest.h>

#include "tests/support/fuzz_corpus.hpp"

namespace velmar {

int fuzz_merge(const std::uint8_t* data, std::size_t size);

namespace {

TEST(MergeFuzzCorpus, EveryPairAndItsCutsMerge) { test::replay_fuzz_corpus("tests/core/ops/fuzz/corpus", fuzz_merge); }

}  // namespace
}  // namespace velmar
