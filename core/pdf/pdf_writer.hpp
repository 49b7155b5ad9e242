// Writing the PDF object model: object syntax, content-stream encoding, the standard
// writer (every object as an indirect object, then a cross-reference table or stream)
// and the compact writer (object streams and a cross-reference stream).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "core/error.hpp"
#include "core/pdf/object.hpp"

namespace velmar {

// Whole reals from this magnitude on are written with ".0": as bare digits they would
// be integers past the range readers hold.
inline constexpr float kMaxWholeReal = 2147483648.0f;

// The shortest decimal text that reads back as the same float, without exponent
// ("48", "0.5", "-0", "3000000000.0"); not-finite values are written as 0.
std::string format_real(float value);

// Appends the syntax of a direct object. For a stream only its dictionary is written.
void write_object(std::string& out, const Object& obj);
std::string object_text(const Object& obj);

// One content-stream operation: operands, then the operator.
struct ContentOp {
  std::vector<Object> operands;
  std::string op;
};

// Operations separated by "\n" (none after the last); each operand followed by one
// space, then the operator. Streams and references cannot be operands.
Result<std::string> encode_content(const std::vector<ContentOp>& ops);

// Where written bytes go: a function that takes each full buffer (a file), or one string
// that grows (memory). Tracks the byte offset; the first write error sticks.
class PdfSink {
 public:
  using Flush = std::function<std::error_code(std::string_view)>;
  explicit PdfSink(Flush flush, std::size_t buffer_size = 8192);
  explicit PdfSink(std::string& memory);

  // Append to this, then call commit().
  std::string& buffer() { return *buf_; }
  void commit();
  // Appends and commits; a piece of a buffer's size or more goes to a file directly.
  void write(std::string_view bytes);
  std::uint64_t offset() const { return flushed_ + buf_->size(); }
  // Hands over what is buffered; answers the first error.
  std::error_code finish();

 private:
  void flush(std::string_view bytes);
  Flush flush_;
  std::size_t limit_ = 0;
  std::string own_;
  std::string* buf_;
  std::uint64_t flushed_ = 0;
  std::error_code error_;
};

// A linearization parameter dictionary: no Type, a number as Linearized.
bool is_linearization_dict(const Object& obj);

// Cross-reference and object streams and linearization data: they describe a file
// layout that a rewrite does not keep.
bool is_layout_object(const Object& obj);

// The layout objects that no other object and not the trailer names: what the writers
// leave out. One that is named (a page's resource typed ObjStm, an XRef stream listed
// as a page) is content and is written.
std::unordered_set<ObjectRef, ObjectRefHash> layout_objects_left_out(const Document& doc);

// The standard form: header, marker comment, every object in ascending order (the layout
// objects nothing names left out, stream Lengths set to the content), then the cross-reference
// section of the document's kind (one subsection per run of numbers in use, object 0
// heading the first), the trailer (Size, then the trailer's entries except
// cross-reference keys) and startxref. Pdf when an object number is above
// kMaxObjectNumber (nothing is written then) or a stream was left in its file;
// otherwise the sink's first error as Pdf.
Status write_pdf(const Document& doc, PdfSink& sink);

// Gives the stream to write in place of one the reader left in its file
// (Stream::in_source), when the compact writer comes to it.
using StreamLoader = std::function<Result<Stream>(const Stream&)>;

// The standard form written object by object, for documents too large to hold whole
// (page images go to the file as they are made): the header at construction, each
// write() one indirect object (any order, each number once), finish() the
// cross-reference table, the trailer (Size, then the given entries) and startxref.
// Numbers never written are left out of the table (free).
class PdfIncrementalWriter {
 public:
  PdfIncrementalWriter(PdfSink& sink, std::string_view version, std::string_view marker = "\xE2\xE3\xCF\xD3");
  Status write(ObjectRef ref, const Object& obj);
  // The sink's first error as Pdf.
  Status finish(const Dict& trailer);

 private:
  PdfSink& sink_;
  std::map<std::uint32_t, std::uint64_t> offsets_;  // by number
};

// How many objects one object stream of the compact writer holds.
inline constexpr std::size_t kObjectStreamCapacity = 100;

// The compact form: header (the document's version, at least 1.5) and marker comment;
// streams, objects of another generation than 0, the Encrypt dictionary, XRef
// dictionaries and (in a linearized document) the catalogue written directly in
// ascending order; every other object packed in ascending order into object streams of
// kObjectStreamCapacity (zlib level 6) numbered above the highest object; then an
// uncompressed cross-reference stream, W [1 4 2], holding the trailer's entries, and
// "startxref" without a line feed after "%%EOF". The layout objects nothing names (the
// input's own object streams) are dropped. Of objects sharing a number the first is written, a layout object only when
// no other follows it. Streams left in their file are written as `load` gives them, one
// at a time. Pdf when an object number is above kMaxObjectNumber, an offset
// does not fit in 4 bytes, or a stream was left in its file without `load`; a failure
// of `load` passed on; otherwise the sink's first error as Pdf.
Status write_compact_pdf(const Document& doc, PdfSink& sink, const StreamLoader& load = {});

}  // namespace velmar
