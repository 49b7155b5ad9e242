// Reading a PDF file into the object model. qpdf finds the objects (cross-reference
// tables and streams, object streams, incremental updates, linearized and damaged
// files); each object is then parsed from the file's bytes by our own parser, so that
// dictionaries keep the order of their keys. An object our parser cannot read is taken
// from qpdf's own parse instead. The qpdf side is a module opened on the first read
// (qpdf_reader.hpp).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/pdf/object.hpp"

namespace velmar {

struct ReadError {
  // Unavailable: the reading module cannot be loaded ("cannot load <module>: <why>").
  enum class Kind { Damaged, Encrypted, Unavailable };
  Kind kind = Kind::Damaged;
  std::string text;  // the reader's description (for Damaged and Unavailable)
};

struct ReadOptions {
  // Streams of at least this many stored bytes are left in the file: their data stays
  // empty and Stream::in_source gives the place of their bytes (a stream whose Length
  // is wrong is always copied).
  std::uint64_t leave_streams_from = UINT64_MAX;
  // Called after each stream left in the file, so that a caller reading a file mapping
  // can drop the pages the reading brought in while it goes on.
  std::function<void()> after_stream_left = nullptr;
  // When set, a successful read stores here what its object streams took of their budget
  // (object_stream_budget), for measuring what documents take.
  std::size_t* object_stream_charge = nullptr;
};

// Reads a whole document. Only Root, Info and ID are taken from the trailer. A trailer
// whose Encrypt entry is a dictionary or names one gives Encrypted, and so does a file
// qpdf cannot open without a password. `bytes` need only live for the call.
std::expected<Document, ReadError> read_pdf(std::string_view bytes, const ReadOptions& options = {});

// Parses one direct object from PDF syntax ("<< /A [1 2 0 R] >>"); for tests and for
// callers that build objects from text. Nesting deeper than kMaxObjectNesting fails.
Result<Object> parse_object(std::string_view text);

}  // namespace velmar
