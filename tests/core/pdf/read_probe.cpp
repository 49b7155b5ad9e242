// Reads the PDF named on the command line and prints "read <objects>", or the read
// error's kind and text. reader_module_test runs copies of it outside the build folder.
#include <fmt/format.h>

#include "core/pdf/pdf_reader.hpp"
#include "core/util/fs.hpp"

int main(int argc, char** argv) {
  using namespace velmar;
  if (argc != 2) return 2;
  auto bytes = read_file(argv[1]);
  if (!bytes) return 2;
  auto doc = read_pdf(*bytes);
  if (doc) {
    fmt::print("read {}\n", doc->object_count());
    return 0;
  }
  constexpr const char* kinds[] = {"damaged", "encrypted", "unavailable"};
  fmt::print("{} {}\n", kinds[static_cast<int>(doc.error().kind)], doc.error().text);
  return 1;
}
