// The PDF object model: objects, insertion-ordered dictionaries, streams, references and
// the document that owns them by object number. Documents are plain values: copying one
// copies every object. Reading (pdf_reader.hpp) and writing (pdf_writer.hpp) live apart.
#pragma once

#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "core/error.hpp"

namespace velmar {

// An indirect object's number and generation; ordered by number, then generation.
struct ObjectRef {
  std::uint32_t num = 0;
  std::uint16_t gen = 0;
  auto operator<=>(const ObjectRef&) const = default;
};

struct ObjectRefHash {
  std::size_t operator()(ObjectRef r) const { return std::hash<std::uint64_t>{}((std::uint64_t{r.num} << 16) | r.gen); }
};

class Object;

struct Null {
  bool operator==(const Null&) const = default;
};

// A name without its leading slash, as raw bytes ("Type", "FlateDecode").
struct Name {
  std::string bytes;
  bool operator==(const Name&) const = default;
};

// A string's bytes; `hex` keeps the form it was written in (<...> or (...)).
struct String {
  std::string bytes;
  bool hex = false;
  bool operator==(const String& o) const { return bytes == o.bytes; }
};

using Array = std::vector<Object>;

// A dictionary that keeps insertion order; setting an existing key replaces its value
// in place. Keys are names without the slash. Large dictionaries keep a hash index.
class Dict {
 public:
  using Entry = std::pair<std::string, Object>;

  Dict() = default;
  Dict(const Dict& other);
  Dict(Dict&&) noexcept = default;
  Dict& operator=(const Dict& other);
  Dict& operator=(Dict&&) noexcept = default;
  ~Dict();

  const Object* get(std::string_view key) const;
  Object* get(std::string_view key);
  bool contains(std::string_view key) const { return find(key) != npos; }
  // Replaces the value in place, or appends the key at the end.
  void set(std::string_view key, Object value);
  // True when the key was there.
  bool remove(std::string_view key);

  std::size_t size() const;  // defined below Object, which must be complete
  bool empty() const;
  const std::vector<Entry>& entries() const { return entries_; }
  // Values may be changed through this; keys must not be.
  std::vector<Entry>& entries_mut() { return entries_; }

  // Same keys with equal values; order not considered.
  bool operator==(const Dict& other) const;

  // From this many keys a dictionary also keeps a hash index.
  static constexpr std::size_t kIndexedFrom = 16;

 private:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  std::size_t find(std::string_view key) const;
  void rebuild_index();

  std::vector<Entry> entries_;
  std::unique_ptr<std::unordered_map<std::string, std::size_t>> index_;
};

// A run of bytes in the file a document was read from.
struct ByteSpan {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  bool operator==(const ByteSpan&) const = default;
};

// A stream: its dictionary, its content as stored (still encoded), and whether the
// writer may Flate-compress it. A stream the reader left in its file (ReadOptions) has
// empty `data` and the place of its stored bytes in `in_source`.
struct Stream {
  Dict dict;
  std::string data;
  bool compressible = true;
  std::optional<ByteSpan> in_source = std::nullopt;
  bool operator==(const Stream&) const = default;
};

enum class ObjectKind : std::uint8_t { Null, Bool, Integer, Real, Name, String, Array, Dict, Stream, Ref };

// The name of a kind for messages ("a dictionary", "an array").
std::string_view kind_name(ObjectKind kind);

class Object {
 public:
  using Value = std::variant<Null, bool, std::int64_t, float, Name, String, Array, Dict, Stream, ObjectRef>;

  Object() = default;
  Object(Null) {}
  Object(bool b) : v_(b) {}
  Object(int i) : v_(std::int64_t{i}) {}
  Object(std::int64_t i) : v_(i) {}
  Object(float f) : v_(f) {}
  Object(const char*) = delete;  // would become a bool: say name("...") or literal("...")
  Object(Name n) : v_(std::move(n)) {}
  Object(String s) : v_(std::move(s)) {}
  Object(Array a) : v_(std::move(a)) {}
  Object(Dict d) : v_(std::move(d)) {}
  Object(Stream s) : v_(std::move(s)) {}
  Object(ObjectRef r) : v_(r) {}

  ObjectKind kind() const { return static_cast<ObjectKind>(v_.index()); }
  bool is_null() const { return kind() == ObjectKind::Null; }

  // Typed access: null when the object is of another kind. For a stream, as_dict
  // answers the stream's dictionary.
  const bool* as_bool() const { return std::get_if<bool>(&v_); }
  const std::int64_t* as_int() const { return std::get_if<std::int64_t>(&v_); }
  const float* as_real() const { return std::get_if<float>(&v_); }
  const Name* as_name() const { return std::get_if<Name>(&v_); }
  const String* as_string() const { return std::get_if<String>(&v_); }
  const Array* as_array() const { return std::get_if<Array>(&v_); }
  Array* as_array() { return std::get_if<Array>(&v_); }
  const Dict* as_dict() const;
  Dict* as_dict();
  const Stream* as_stream() const { return std::get_if<Stream>(&v_); }
  Stream* as_stream() { return std::get_if<Stream>(&v_); }
  const ObjectRef* as_ref() const { return std::get_if<ObjectRef>(&v_); }
  // An integer or a real as float.
  std::optional<float> as_number() const;
  // True when the object is a name equal to `n`.
  bool is_name(std::string_view n) const;

  const Value& value() const { return v_; }
  Value& value() { return v_; }

  bool operator==(const Object&) const = default;

 private:
  Value v_;
};

inline std::size_t Dict::size() const { return entries_.size(); }
inline bool Dict::empty() const { return entries_.empty(); }

// Helpers for building objects.
inline Object name(std::string n) { return Name{std::move(n)}; }
inline Object literal(std::string s) { return String{std::move(s), false}; }

// The kind of cross-reference section a document was read with and is written with.
enum class XrefKind : std::uint8_t { Table, Stream };

// How many references a resolution follows before giving up (a -> b -> c ...).
inline constexpr int kMaxReferenceHops = 64;
// The highest object number the writers accept (the limit readers are built for).
inline constexpr std::uint32_t kMaxObjectNumber = 8'388'607;
// How deep arrays and dictionaries may nest inside one object.
inline constexpr int kMaxObjectNesting = 256;
// What the object streams of one read may take, all together: the bytes they decode to
// and the memory of the objects parsed from them. kObjectStreamBudget, and
// kObjectStreamBytesPerFileByte for each byte of the file, up to kObjectStreamCeiling.
// Word processors' tagged tables rewritten with object streams take up to some 90 bytes
// a file byte (a 600-page report 62), long tagged text 26, forms 16.
inline constexpr std::size_t kObjectStreamBudget = std::size_t{128} << 20;
inline constexpr std::size_t kObjectStreamBytesPerFileByte = 256;
inline constexpr std::size_t kObjectStreamCeiling = std::size_t{4} << 30;
inline constexpr std::size_t object_stream_budget(std::size_t file_size) {
  const std::size_t per_byte = (kObjectStreamCeiling - kObjectStreamBudget) / kObjectStreamBytesPerFileByte;
  return kObjectStreamBudget + std::min(file_size, per_byte) * kObjectStreamBytesPerFileByte;
}

// What a predictor (Predictor 2 and above) takes before it decodes a byte: two rows of
// Columns x Colors x BitsPerComponent bits, saturating; 0 without a predictor or with a
// value that is not positive (refused before decoding).
std::uint64_t predictor_rows_bytes(std::int64_t predictor, std::int64_t columns, std::int64_t colors,
                                   std::int64_t bits);
// predictor_rows_bytes of a filter's parameters, whichever reader holds them:
// `entry(key, absent)` answers the integer entry `key` (Predictor, Columns, ...; no
// slash), or `absent` when there is none.
template <class Entry>
std::uint64_t predictor_parms_bytes(const Entry& entry) {
  return predictor_rows_bytes(entry("Predictor", 1), entry("Columns", 1), entry("Colors", 1),
                              entry("BitsPerComponent", 8));
}

// A whole PDF document held in memory.
class Document {
 public:
  Document() = default;
  explicit Document(std::string version) : version(std::move(version)) {}

  std::string version = "1.4";
  // Marker bytes of the comment line after the header (each 128 or above).
  std::string marker = "\xE2\xE3\xCF\xD3";
  // Root, Info, ID and whatever a producer sets; Size, Prev and the cross-reference
  // keys are always written afresh.
  Dict trailer;
  XrefKind xref_kind = XrefKind::Table;
  // Some of its objects were read from object streams.
  bool object_streams = false;

  const std::map<ObjectRef, Object>& objects() const { return objects_; }
  std::size_t object_count() const { return objects_.size(); }

  const Object* get(ObjectRef ref) const;
  Object* get(ObjectRef ref);
  // The object, following references (at most kMaxReferenceHops); null when a
  // reference leads nowhere or loops. A direct object answers itself.
  const Object* resolve(const Object& obj) const;
  Object* resolve(const Object& obj);
  // resolve() of a dictionary entry (null when the key is missing).
  const Object* resolve_entry(const Dict& dict, std::string_view key) const;

  // The highest object number in use or handed out.
  std::uint32_t max_number() const { return max_number_; }
  void set_max_number(std::uint32_t n) { max_number_ = n; }
  // One above the highest number; the number counts as handed out from then on.
  ObjectRef next_ref();
  // Stores the object under the next number.
  ObjectRef add(Object obj);
  // Stores the object under `ref`, replacing one that is there.
  void set(ObjectRef ref, Object obj);
  bool remove(ObjectRef ref);

  // The catalogue from the trailer's Root (null when it is not a dictionary).
  const Dict* catalog() const;
  Dict* catalog();

  // Deletes every object that cannot be reached from the trailer. Answers how many.
  std::size_t prune_unreachable();
  // The references reachable from the trailer, in the order first met.
  std::vector<ObjectRef> reachable() const;

  // Gives the objects consecutive numbers from `first` (generation 0) in ascending order
  // of their old references and rewrites every reference in the objects and the trailer;
  // a reference to an object that does not exist becomes null. max_number() becomes the
  // last number given.
  void renumber(std::uint32_t first);

  // Every reference `gone` answers true for, in the objects and the trailer, becomes null.
  void drop_references_if(const std::function<bool(ObjectRef)>& gone);

  // Moves every object of `other` in (replacing any under the same reference); the
  // highest number becomes the larger of the two. Renumber `other` first
  // (other.renumber(max_number() + 1)) so that nothing collides.
  void absorb(Document& other);

  // Copies into this document every object reachable from its trailer that it lacks,
  // taking them from `source` (same numbering). Used to build a pruned copy cheaply.
  void fill_reachable_from(const Document& source);

  // Flate-compresses every stream the model allows (see flate_compress_stream); streams
  // left in their file are not touched.
  void compress_streams();

 private:
  std::map<ObjectRef, Object> objects_;
  std::uint32_t max_number_ = 0;
};

// "12 0 R", for messages.
std::string ref_text(ObjectRef ref);

// The dictionary stored under `ref` (not a stream's), else Pdf "expected a dictionary for
// {what} {ref}, found {kind}" or "{what} {ref} does not exist".
Result<Dict*> expect_dict(Document& doc, ObjectRef ref, std::string_view what);
Result<const Dict*> expect_dict(const Document& doc, ObjectRef ref, std::string_view what);

// An owned copy of the dictionary the object is or refers to; empty otherwise.
Dict resolve_dict(const Document& doc, const Object* obj);

// The dictionary (not a stream's) that `holder`'s `key` is or refers to, for changing;
// null when there is none.
Dict* dict_entry(Document& doc, Dict& holder, std::string_view key);

// Compresses a stream without a Filter with zlib at `level` and keeps the result only
// when it is more than 19 bytes shorter: then Filter becomes FlateDecode and Length the
// new length. Answers whether it changed the stream; a zlib failure leaves it as it was.
bool flate_compress_stream(Stream& stream, int level = 9);
// The same, answering a zlib failure as Pdf.
Result<bool> flate_compress_stream_checked(Stream& stream, int level = 9);

// zlib (RFC 1950) compression of bytes given piece by piece: write() each piece, then
// finish() for the whole stream. The output grows as deflate fills it (nothing is
// zero-filled first) and, once finished, holds little more than its size.
class ZlibDeflater {
 public:
  explicit ZlibDeflater(int level);
  ~ZlibDeflater();
  ZlibDeflater(const ZlibDeflater&) = delete;
  ZlibDeflater& operator=(const ZlibDeflater&) = delete;
  Status write(std::string_view piece);
  // `last` and the end of the stream; the deflater is used up.
  Result<std::string> finish(std::string_view last = {});

 private:
  struct State;
  Status run(std::string_view piece, bool last);
  std::unique_ptr<State> state_;
  std::string out_;
};

// zlib (RFC 1950) compression and decompression of whole buffers.
Result<std::string> zlib_compress(std::string_view data, int level);
// Fails past `max_out` bytes of output.
Result<std::string> zlib_decompress(std::string_view data, std::size_t max_out = std::size_t{1} << 31);
// Pdf "zlib data is damaged ({code})" when zlib data does not inflate, with its output
// thrown away as it comes; data that only ends early passes, since readers show what it holds.
Status zlib_check(std::string_view data);

// Calls `fn` on every reference inside `obj` (nested arrays, dictionaries, stream
// dictionaries), depth first in stored order. With a non-const object `fn` may change
// the reference.
template <class O, class Fn>
void visit_refs(O& obj, Fn&& fn);

// A text string (a title) as UTF-8: UTF-16BE with its byte-order mark, UTF-8 with its
// mark, else PDFDocEncoding.
std::string text_string_to_utf8(std::string_view bytes);
// The text as a PDF text string: a literal string when it is printable ASCII, else a
// UTF-16BE hexadecimal string with its byte-order mark.
String utf8_to_text_string(std::string_view text);

// --- implementation of the templates ---

template <class O, class Fn>
void visit_refs(O& obj, Fn&& fn) {
  auto& v = obj.value();
  if (auto* r = std::get_if<ObjectRef>(&v)) {
    fn(*r);
  } else if (auto* a = std::get_if<Array>(&v)) {
    for (auto& e : *a) visit_refs(e, fn);
  } else {
    auto* d = obj.as_dict();
    if (!d) return;
    if constexpr (std::is_const_v<O>) {
      for (auto& e : d->entries()) visit_refs(e.second, fn);
    } else {
      for (auto& e : d->entries_mut()) visit_refs(e.second, fn);
    }
  }
}

}  // namespace velmar
