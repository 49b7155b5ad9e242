// The look at a file's trailers before qpdf opens it: where startxref leads, which
// Encrypt entries qpdf would resolve while it opens the file (it does so unbudgeted, so
// the reading module masks them and resolves them itself) and what its decoding of the
// cross-reference streams takes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/pdf/object.hpp"

namespace velmar {

// How far from the end qpdf looks for startxref.
inline constexpr std::size_t kStartxrefTail = 1054;

// Where the file's header "%PDF-" starts (within its first 1024 bytes), from which qpdf
// counts every offset; 0 without one.
std::size_t pdf_header_offset(std::string_view bytes);

// The place in `bytes` of the cross-reference section that startxref gives, taken as
// qpdf takes it: the last word "startxref" within the last kStartxrefTail bytes that is
// followed by an integer. Nullopt when there is none, or its offset is 0, negative or
// past the end (qpdf then rebuilds the table).
std::optional<std::size_t> startxref_section(std::string_view bytes);

// The kind of cross-reference section that startxref leads to (a table without one).
XrefKind xref_kind_of(std::string_view bytes);

// Whether a name Encrypt (escapes decoded) starts in [from, to).
bool names_encrypt(std::string_view bytes, std::size_t from, std::size_t to);

// What the dictionaries that qpdf may take as the trailer say of encryption, and what
// qpdf takes to decode the cross-reference streams among them.
struct TrailerScan {
  // An Encrypt dictionary, or a name Encrypt in such a dictionary our parser cannot read.
  bool refused = false;
  std::vector<ObjectRef> refs;  // objects that Encrypt entries name: a dictionary is refused
  std::vector<ByteSpan> names;  // the keys of Encrypt entries that are no dictionary
  // The most that the predictors of a cross-reference stream take (predictor_rows_bytes)
  // of those startxref leads to: qpdf decodes them as it opens the file.
  std::uint64_t xref_predictor_bytes = 0;
};

// The dictionaries that startxref leads to through Prev and XRefStm (tables' trailers
// and cross-reference streams). When that chain cannot be followed to its end, qpdf
// rebuilds the table, keeping the trailer it read at startxref if any, else taking the
// first trailer keyword that begins a line (inside a stream too) and reads as a
// dictionary: those are scanned too, up to the first our parser reads. Each byte is
// parsed and scanned at most about once.
TrailerScan scan_trailers(std::string_view bytes);

}  // namespace velmar
