// libFuzzer's entry for a fuzz program: hands each input to velmar::VELMAR_FUZZ_ENTRY,
// the function its corpus replay test calls too.
#include <cstddef>
#include <cstdint>

namespace velmar {
int VELMAR_FUZZ_ENTRY(const std::uint8_t* data, std::size_t size);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return velmar::VELMAR_FUZZ_ENTRY(data, size);
}
