// The look at the trailers before qpdf opens a file: startxref taken as qpdf takes it,
// and the Encrypt entries of the dictionaries qpdf may take as the trailer.
#include <gtest/gtest.h>
#include <fmt/format.h>

#include <optional>
#include <string>

#include "core/pdf/trailer_scan.hpp"
#include "tests/core/pdf/object_stream_fixtures.hpp"
#include "tests/support/pdf_fixtures.hpp"

namespace velmar {
namespace {

// A one-page file with a cross-reference table whose trailer's Root is followed by `entries`.
std::string table_pdf(const std::string& entries = "") {
  std::string bytes = test::assemble_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                          "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"});
  return bytes.replace(bytes.rfind("/Root 1 0 R"), 11, "/Root 1 0 R " + entries);
}

// `bytes` whose startxref names an offset past the end.
std::string past_the_end(std::string bytes) {
  const std::size_t at = bytes.rfind("startxref\n") + 10;
  return bytes.replace(at, bytes.find('\n', at) - at, "99999999");
}

// `text` on a line of its own after the header line.
std::string after_header(std::string bytes, const std::string& text) { return bytes.insert(bytes.find('\n') + 1, text); }

// What the scan finds: "refused" or "read", the objects Encrypt entries name, the keys
// it masks as they are written and what a cross-reference stream's predictor takes.
std::string scanned(const std::string& bytes) {
  const TrailerScan scan = scan_trailers(bytes);
  std::string out = scan.refused ? "refused" : "read";
  for (const ObjectRef& r : scan.refs) out += fmt::format(" {} {} R", r.num, r.gen);
  for (const ByteSpan& n : scan.names) out += " " + bytes.substr(n.offset, n.length);
  if (scan.xref_predictor_bytes > 0) out += fmt::format(" rows {}", scan.xref_predictor_bytes);
  return out;
}

TEST(TrailerScan, StartxrefIsTheLastOneFollowedByAnIntegerNearTheEnd) {
  const std::string base = table_pdf();
  const std::size_t xref = base.rfind("\nxref\n") + 1;
  const struct {
    const char* name;
    std::string bytes;
    std::optional<std::size_t> section;
  } cases[] = {
      {"plain", base, xref},
      {"a comment after the end", base + "% startxref\n", xref},
      {"a bare word after the end", base + "startxref\n", xref},
      {"a string after the end", base + "(startxref)\n", xref},
      {"a longer word", base + "startxrefs 12\n", xref},
      {"a real", base + "startxref 12.5\n", xref},
      {"a comment before the offset", base + "startxref % the offset\n 9\n", 9},
      {"zero", base + "startxref 0\n", std::nullopt},
      {"negative", base + "startxref -5\n", std::nullopt},
      {"past the end", base + "startxref 99999999\n", std::nullopt},
      {"too far from the end", base + std::string(kStartxrefTail, ' '), std::nullopt},
      {"after leading bytes, counted from the header", "junk\n" + base, 5 + xref},
      {"none", "%PDF-1.4\n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(startxref_section(c.bytes), c.section);
  }
}

TEST(TrailerScan, EncryptEntriesOfTheTrailersQpdfMayTake) {
  const std::string encrypt_dict = "/Encrypt << /Filter /Standard /V 1 /R 2 >>";
  const std::string objstm = object_streams_pdf({{kCatalogueAndTree[0], kCatalogueAndTree[1], {3, "<< /V 1 >>"}}}, 0,
                                                0, " /Encrypt 3 0 R");
  const struct {
    const char* name;
    std::string bytes;
    const char* found;
  } cases[] = {
      {"none", table_pdf(), "read"},
      {"a dictionary", table_pdf(encrypt_dict), "refused /Encrypt"},
      {"a reference", table_pdf("/Encrypt 5 0 R"), "read 5 0 R /Encrypt"},
      {"an escaped key", table_pdf("/Encr#79pt 5 0 R"), "read 5 0 R /Encr#79pt"},
      {"null", table_pdf("/Encrypt null"), "read /Encrypt"},
      // Text after the end that names startxref changes nothing.
      {"a reference, then a comment", table_pdf("/Encrypt 5 0 R") + "% startxref\n", "read 5 0 R /Encrypt"},
      {"a cross-reference stream's", objstm, "read 3 0 R /Encrypt"},
      {"a cross-reference stream's, then a word", objstm + "startxref\n", "read 3 0 R /Encrypt"},
      {"a cross-reference stream's, then a string", objstm + "(startxref)\n", "read 3 0 R /Encrypt"},
      // Two rows of 4 columns and the filter byte of each.
      {"a cross-reference stream's predictor",
       object_streams_pdf({kCatalogueAndTree}, 0, 0, " /Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 4 >>"),
       "read rows 10"},
      {"predictors of a cross-reference stream",
       object_streams_pdf({kCatalogueAndTree}, 0, 0,
                          " /Filter [/AHx /LZW /RL] /DecodeParms [<< /Predictor 12 >> << /Predictor 2 /Columns 3 /Colors 3 >> "
                          "<< /Predictor 12 /Columns 9 >>]"),
       "read rows 20"},
      {"a predictor without a filter that applies it",
       object_streams_pdf({kCatalogueAndTree}, 0, 0, " /DecodeParms << /Predictor 12 /Columns 4 >>"), "read"},
      {"a table's trailer decodes nothing", table_pdf("/DecodeParms << /Predictor 12 /Columns 4 >>"), "read"},
      // A damaged file: qpdf takes the first trailer at a line start that reads.
      {"damaged, the first trailer has none", past_the_end(table_pdf()) + "trailer\n<< " + encrypt_dict + " >>\n",
       "read"},
      {"damaged, the first trailer has one", past_the_end(table_pdf(encrypt_dict)) + "trailer\n<< /Size 4 >>\n",
       "refused /Encrypt"},
      // One our parser cannot read counts only by an Encrypt name, and the next is looked at.
      {"damaged, the first trailer cannot be read",
       after_header(past_the_end(table_pdf()),
                    "trailer\n<< /X ) >>\nstartxref\n0\ntrailer\n<< /Root 1 0 R /Encrypt 5 0 R >>\n"),
       "read 5 0 R /Encrypt"},
      {"damaged, a trailer not at a line start", after_header(past_the_end(table_pdf()), "1 trailer << " + encrypt_dict + " >>\n"),
       "read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(scanned(c.bytes), c.found);
  }
}

}  // namespace
}  // namespace velmar
