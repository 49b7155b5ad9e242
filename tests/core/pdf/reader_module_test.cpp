// read_pdf opens its reading module beside the running program (or from the build
// folder for a program inside it): a program copied elsewhere without the module says
// it cannot load it, and reads once the module sits beside it.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/pdf/pdf_reader.hpp"
#include "core/pdf/qpdf_reader.hpp"
#include "tests/support/files.hpp"
#include "tests/support/pdf_fixtures.hpp"

namespace velmar {
namespace {

namespace fs = std::filesystem;

TEST(PdfReaderModule, ReadsInsideTheBuildFolder) {
  auto doc = read_pdf(test::make_text_pdf({{"one"}, {"two"}}));
  ASSERT_TRUE(doc) << doc.error().text;
  EXPECT_NE(doc->catalog(), nullptr);
}

TEST(PdfReaderModule, ElsewhereTheModuleIsTakenOnlyFromBesideTheProgram) {
  test::TempDir tmp;
  const fs::path pdf = tmp / "in.pdf";
  test::write_bytes(pdf, test::make_text_pdf({{"one"}}));
  const fs::path bin = tmp / "bin";
  fs::create_directory(bin);
  fs::copy_file(test::build_dir() / "tests/core/pdf/pdf_read_probe", bin / "probe");

  const auto missing = test::run_command({(bin / "probe").string(), pdf.string()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out.rfind("unavailable cannot load " + (bin / kPdfReaderModule).string() + ": ", 0), 0u)
      << missing.out;

  fs::copy_file(test::build_dir() / kPdfReaderModule, bin / kPdfReaderModule);
  const auto beside = test::run_command({(bin / "probe").string(), pdf.string()});
  EXPECT_EQ(beside.status, 0) << beside.out;
  EXPECT_EQ(beside.out.rfind("read ", 0), 0u) << beside.out;
}

}  // namespace
}  // namespace velmar
