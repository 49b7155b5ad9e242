// Three-page PDFs for the conversion tests: one with a sound text layer, one whose
// second page has a garbled layer over readable letters.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/pdf_fixtures.hpp"

namespace velmar::test {

inline const std::vector<std::vector<std::string>> kConvertPages = {
    {"The first page of three.", "It has two lines of text."},
    {"Here is the second page,", "drawn with a broken text layer."},
    {"And this is the third page."},
};

class ConvertPdfTest : public PdfTest {
 protected:
  void SetUp() override {
    PdfTest::SetUp();
    good = write_text_pdf("report.pdf", kConvertPages);
    garbled = dir / "garbled.pdf";
    write_bytes(garbled, make_text_pdf(kConvertPages, PageBox{}, {1}));
  }
  std::filesystem::path good, garbled;
};

}  // namespace velmar::test
