// Fuzz entry point over the font sources' map parsing: the input is a CMap stream, used
// as the ToUnicode map of a simple font, of a CID font drawn through Identity-H without
// its program (which MuPDF's own loading reads too) and of a CID font whose codes it also
// maps to CIDs (its /Encoding), each drawing codes of every length; the page goes through
// the text path's entry point, so its promises hold for whatever the map says.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "tests/support/pdf_assemble.hpp"

namespace velmar {

int fuzz_pdfium_text(const std::uint8_t* data, std::size_t size);

namespace {

std::string stream(const std::string& entries, const std::string& data) {
  return fmt::format("<< {} /Length {} >>\nstream\n{}\nendstream", entries, data.size(), data);
}

}  // namespace

int fuzz_font_map(const std::uint8_t* data, std::size_t size) {
  const std::string map(reinterpret_cast<const char*>(data), size);
  const std::string cid_font =
      "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Fixture /CIDSystemInfo << /Registry (Adobe) /Ordering "
      "(Identity) /Supplement 0 >> /DW 500 >>";
  const std::string pdf = test::assemble_pdf({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 200] /Resources << /Font << /F1 5 0 R /F2 6 0 R /F3 8 0 R "
      ">> >> /Contents 4 0 R >>",
      stream("", "BT /F1 10 Tf 10 180 Td (\\000\\037 AZaz09\\177\\200\\237\\240\\377) Tj "
                 "/F2 10 Tf 0 -20 Td <0000000100200041D09CFFFF> Tj "
                 "/F3 10 Tf 0 -20 Td <0041D09CE4B880F0908080FF> Tj ET"),
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode 9 0 R >>",
      "<< /Type /Font /Subtype /Type0 /BaseFont /Fixture /Encoding /Identity-H /DescendantFonts [7 0 R] "
      "/ToUnicode 9 0 R >>",
      cid_font,
      "<< /Type /Font /Subtype /Type0 /BaseFont /Fixture /Encoding 9 0 R /DescendantFonts [7 0 R] "
      "/ToUnicode 9 0 R >>",
      stream("/Type /CMap /CMapName /Fuzzed", map),
  });
  return fuzz_pdfium_text(reinterpret_cast<const std::uint8_t*>(pdf.data()), pdf.size());
}

}  // namespace velmar
