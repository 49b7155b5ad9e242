// Runs with the library folder on LD_LIBRARY_PATH, so the bare name is found.
#include <gtest/gtest.h>

#include "core/pdf/document.hpp"
#include "core/pdf/engine.hpp"
#include "tests/support/files.hpp"
#include "tests/support/pdf_fixtures.hpp"

namespace velmar {
namespace {

TEST(EnsurePdfium, FallsBackToTheSystemLibrarySearch) {
  test::TempDir dir;
  auto engine = ensure_pdfium(dir / "pdfium");
  ASSERT_TRUE(engine) << engine.error();
  test::write_bytes(dir / "a.pdf", test::make_text_pdf({{"one"}, {"two"}}));
  auto info = pdf_open_info(*engine, dir / "a.pdf");
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->page_count, 2);
}

}  // namespace
}  // namespace velmar
