/*
 * Keeps a PDF document in memory as a map from reference to object, and converts streams and text
 * strings to and from their stored form. Lookups start at Document::get; resolve follows
 * references on top of it, and the dictionary and catalogue helpers build on resolve. New numbers
 * come from max_number_, which the methods that bring in or renumber objects keep up to date.
 * Passes over the whole document treat the trailer as the root, and pruning and filling follow
 * references from there. Compression runs through ZlibDeflater, whose working memory is shared by
 * the whole process.
 */
#include "core/pdf/object.hpp"

#include <fmt/format.h>
#include <zlib.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <unordered_set>

#include "core/util/utf8.hpp"

namespace velmar {

// Gives the bytes of two rows, each rounded up to whole bytes plus one: 100 columns of 3 colours
// at 8 bits are 2400 bits, so 300 bytes, and 2 * 301 = 602. A predictor below 2 or a size that is
// not positive gives 0. A product beyond 64 bits gives UINT64_MAX, so it cannot wrap round to a
// small number.
std::uint64_t predictor_rows_bytes(std::int64_t predictor, std::int64_t columns, std::int64_t colors,
                                   std::int64_t bits) {
  if (predictor < 2 || columns <= 0 || colors <= 0 || bits <= 0) return 0;
  std::uint64_t row_bits = 0;
  if (__builtin_mul_overflow(static_cast<std::uint64_t>(columns), static_cast<std::uint64_t>(colors), &row_bits) ||
      __builtin_mul_overflow(row_bits, static_cast<std::uint64_t>(bits), &row_bits))
    return UINT64_MAX;
  // 10 columns of one colour at 1 bit are 10 bits: the division gives 1 and the remainder adds 1,
  // so the row takes 2 bytes.
  const std::uint64_t row = row_bits / 8 + (row_bits % 8 != 0);
  return row > UINT64_MAX / 2 - 1 ? UINT64_MAX : 2 * (row + 1);
}

// --- Dict ---

Dict::Dict(const Dict& other) : entries_(other.entries_) {
  // The index holds positions and has a single owner, so a copy builds its own, and only if the
  // source had one.
  if (other.index_) rebuild_index();
}

Dict& Dict::operator=(const Dict& other) {
  if (this != &other) {
    entries_ = other.entries_;
    index_.reset();
    if (other.index_) rebuild_index();
  }
  return *this;
}

Dict::~Dict() = default;

void Dict::rebuild_index() {
  index_ = std::make_unique<std::unordered_map<std::string, std::size_t>>();
  index_->reserve(entries_.size());
  // emplace keeps the first position of a repeated key, which is also the entry the linear scan in
  // find returns.
  for (std::size_t i = 0; i < entries_.size(); ++i) index_->emplace(entries_[i].first, i);
}

std::size_t Dict::find(std::string_view key) const {
  if (index_) {
    auto it = index_->find(std::string(key));
    return it == index_->end() ? npos : it->second;
  }
  for (std::size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].first == key) return i;
  return npos;
}

const Object* Dict::get(std::string_view key) const {
  std::size_t i = find(key);
  return i == npos ? nullptr : &entries_[i].second;
}

Object* Dict::get(std::string_view key) {
  std::size_t i = find(key);
  return i == npos ? nullptr : &entries_[i].second;
}

void Dict::set(std::string_view key, Object value) {
  if (std::size_t i = find(key); i != npos) {
    entries_[i].second = std::move(value);
    return;
  }
  entries_.emplace_back(std::string(key), std::move(value));
  // Appending moves no earlier entry to another position, so one insertion keeps the index right.
  // A dictionary without an index gets one when it first grows past kIndexedFrom.
  if (index_) {
    index_->emplace(entries_.back().first, entries_.size() - 1);
  } else if (entries_.size() > kIndexedFrom) {
    rebuild_index();
  }
}

bool Dict::remove(std::string_view key) {
  std::size_t i = find(key);
  if (i == npos) return false;
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
  // Later entries have moved down by one: after removing the first of three, the last sits at
  // position 1 instead of 2, and the old index would point past it.
  if (index_) rebuild_index();
  return true;
}

// The order of entries does not count; sizes must match and each key here must have an equal value
// there.
bool Dict::operator==(const Dict& other) const {
  if (entries_.size() != other.entries_.size()) return false;
  for (const auto& [k, v] : entries_) {
    const Object* o = other.get(k);
    if (!o || !(*o == v)) return false;
  }
  return true;
}

// --- Object ---

std::string_view kind_name(ObjectKind kind) {
  switch (kind) {
    case ObjectKind::Null: return "null";
    case ObjectKind::Bool: return "a boolean";
    case ObjectKind::Integer: return "an integer";
    case ObjectKind::Real: return "a real number";
    case ObjectKind::Name: return "a name";
    case ObjectKind::String: return "a string";
    case ObjectKind::Array: return "an array";
    case ObjectKind::Dict: return "a dictionary";
    case ObjectKind::Stream: return "a stream";
    case ObjectKind::Ref: return "a reference";
  }
  return "an unknown object";
}

// A stream answers with its own dictionary, so code that wants a plain dictionary must also test
// as_stream, as expect_dict, resolve_dict and dict_entry do.
const Dict* Object::as_dict() const {
  if (auto* d = std::get_if<Dict>(&v_)) return d;
  if (auto* s = std::get_if<Stream>(&v_)) return &s->dict;
  return nullptr;
}

Dict* Object::as_dict() {
  if (auto* d = std::get_if<Dict>(&v_)) return d;
  if (auto* s = std::get_if<Stream>(&v_)) return &s->dict;
  return nullptr;
}

// Integers beyond 16,777,216 may be rounded, as a float has 24 bits of precision: 16,777,217 comes
// back as 16,777,216.
std::optional<float> Object::as_number() const {
  if (auto* i = as_int()) return static_cast<float>(*i);
  if (auto* r = as_real()) return *r;
  return std::nullopt;
}

bool Object::is_name(std::string_view n) const {
  auto* nm = as_name();
  return nm && nm->bytes == n;
}

// --- Document ---

const Object* Document::get(ObjectRef ref) const {
  auto it = objects_.find(ref);
  return it == objects_.end() ? nullptr : &it->second;
}

Object* Document::get(ObjectRef ref) {
  auto it = objects_.find(ref);
  return it == objects_.end() ? nullptr : &it->second;
}

// Resolves chains of up to kMaxReferenceHops references, so an object that refers to itself ends
// in nullptr instead of an endless loop. A missing target gives nullptr too. An `obj` that is no
// reference is returned itself, so the result lives no longer than the caller's object.
const Object* Document::resolve(const Object& obj) const {
  const Object* cur = &obj;
  for (int hop = 0; hop <= kMaxReferenceHops; ++hop) {
    const ObjectRef* r = cur->as_ref();
    if (!r) return cur;
    cur = get(*r);
    if (!cur) return nullptr;
  }
  return nullptr;
}

// An `obj` that is no reference comes back with its const taken off, so write through the result
// only where the caller's object may change.
Object* Document::resolve(const Object& obj) { return const_cast<Object*>(std::as_const(*this).resolve(obj)); }

const Object* Document::resolve_entry(const Dict& dict, std::string_view key) const {
  const Object* o = dict.get(key);
  return o ? resolve(*o) : nullptr;
}

// Each call uses up a number, even if nothing is stored under it. remove does not lower
// max_number_, so references left behind by a removed object do not suddenly name a new one.
ObjectRef Document::next_ref() { return ObjectRef{++max_number_, 0}; }

ObjectRef Document::add(Object obj) {
  ObjectRef r = next_ref();
  objects_[r] = std::move(obj);
  return r;
}

void Document::set(ObjectRef ref, Object obj) {
  objects_[ref] = std::move(obj);
  // Setting object 40 when the highest is 12 makes the next new number 41.
  if (ref.num > max_number_) max_number_ = ref.num;
}

bool Document::remove(ObjectRef ref) { return objects_.erase(ref) > 0; }

const Dict* Document::catalog() const {
  const Object* root = trailer.get("Root");
  const Object* cat = root ? resolve(*root) : nullptr;
  return cat ? cat->as_dict() : nullptr;
}

Dict* Document::catalog() { return const_cast<Dict*>(std::as_const(*this).catalog()); }

// Lists each object once, in the order met. `seen` ends cycles, such as a page and its parent
// naming each other, and references to absent objects are left out, so objects_.at below always
// finds its entry.
std::vector<ObjectRef> Document::reachable() const {
  std::vector<ObjectRef> order;
  std::unordered_set<ObjectRef, ObjectRefHash> seen;
  auto meet = [&](const ObjectRef& r) {
    if (objects_.count(r) && seen.insert(r).second) order.push_back(r);
  };
  for (const auto& [k, v] : trailer.entries()) visit_refs(v, meet);
  // `order` doubles as the work queue (breadth first).
  std::size_t next = 0;
  while (next < order.size()) {
    const ObjectRef r = order[next++];
    visit_refs(objects_.at(r), meet);
  }
  return order;
}

// Pointers to the objects erased here become invalid; those to the remaining ones stay good, as
// map nodes do not move.
std::size_t Document::prune_unreachable() {
  std::vector<ObjectRef> keep = reachable();
  std::unordered_set<ObjectRef, ObjectRefHash> live(keep.begin(), keep.end());
  std::size_t removed = 0;
  for (auto it = objects_.begin(); it != objects_.end();) {
    if (live.count(it->first)) {
      ++it;
    } else {
      it = objects_.erase(it);
      ++removed;
    }
  }
  return removed;
}

namespace {

// Rewrites every reference through `to`; one it answers nullopt for becomes null.
template <class Fn>
void rewrite_refs(Object& obj, const Fn& to) {
  auto& v = obj.value();
  if (auto* r = std::get_if<ObjectRef>(&v)) {
    if (std::optional<ObjectRef> n = to(*r)) *r = *n;
    else obj = Object{};
  } else if (auto* a = std::get_if<Array>(&v)) {
    for (auto& e : *a) rewrite_refs(e, to);
  } else if (Dict* d = obj.as_dict()) {
    for (auto& e : d->entries_mut()) rewrite_refs(e.second, to);
  }
}

template <class Fn>
void rewrite_all_refs(std::map<ObjectRef, Object>& objects, Dict& trailer, const Fn& to) {
  for (auto& [r, o] : objects) rewrite_refs(o, to);
  // The trailer goes through the same rewrite, or Root would still name the catalogue's old
  // number.
  for (auto& e : trailer.entries_mut()) rewrite_refs(e.second, to);
}

}  // namespace

// Gives the objects consecutive numbers in map order, all with generation 0: objects 3, 7 and 12
// with `first` 1 become 1, 2 and 3, and the next new one is 4. The mapping is complete before any
// reference is rewritten, because objects may refer to later ones. References to absent objects
// become null.
void Document::renumber(std::uint32_t first) {
  std::unordered_map<ObjectRef, ObjectRef, ObjectRefHash> map;
  map.reserve(objects_.size());
  std::uint32_t n = first;
  for (const auto& entry : objects_) map.emplace(entry.first, ObjectRef{n++, 0});
  rewrite_all_refs(objects_, trailer, [&](ObjectRef r) -> std::optional<ObjectRef> {
    auto it = map.find(r);
    if (it == map.end()) return std::nullopt;
    return it->second;
  });
  std::map<ObjectRef, Object> moved;
  // New numbers rise in the same order as the old keys, so each entry belongs at the end, which
  // makes the hint exact. Pointers obtained from get before this call no longer hold.
  for (auto& [r, o] : objects_) moved.emplace_hint(moved.end(), map.at(r), std::move(o));
  objects_ = std::move(moved);
  max_number_ = n - 1;
}

// Only the references go; the objects they named stay in the map until removed or pruned. In an
// array a null takes the place, so the other elements keep their positions.
void Document::drop_references_if(const std::function<bool(ObjectRef)>& gone) {
  rewrite_all_refs(objects_, trailer, [&](ObjectRef r) -> std::optional<ObjectRef> {
    if (gone(r)) return std::nullopt;
    return r;
  });
}

// Where both documents use the same reference, the object of `other` replaces the one here, so
// callers that need both must first give them separate ranges, for instance with renumber. The
// trailer of `other` is not taken over, and `other` is left without objects.
void Document::absorb(Document& other) {
  for (auto& [r, o] : other.objects_) objects_[r] = std::move(o);
  other.objects_.clear();
  max_number_ = std::max(max_number_, other.max_number_);
}

// Walks from this trailer and copies from `source` what is missing here. An object already present
// is kept, but its references are followed too, so gaps behind it are filled. A reference that
// neither document can answer stays as it is.
void Document::fill_reachable_from(const Document& source) {
  std::vector<ObjectRef> work;
  std::unordered_set<ObjectRef, ObjectRefHash> seen;
  auto meet = [&](const ObjectRef& r) {
    if (seen.insert(r).second) work.push_back(r);
  };
  for (const auto& e : trailer.entries()) visit_refs(e.second, meet);
  while (!work.empty()) {
    const ObjectRef r = work.back();
    work.pop_back();
    const Object* have = get(r);
    if (!have) {
      const Object* src = source.get(r);
      if (!src) continue;
      have = &(objects_[r] = *src);
    }
    visit_refs(*have, meet);
  }
  // Raised to the source's highest number even if that object was not copied, so new objects here
  // do not take a number the source uses.
  max_number_ = std::max(max_number_, source.max_number_);
}

// Streams marked in_source are passed over. A stream that fails to compress keeps its data, and
// the loop goes on to the next.
void Document::compress_streams() {
  for (auto& [r, o] : objects_)
    if (Stream* s = o.as_stream(); s && !s->in_source) flate_compress_stream(*s);
}

std::string ref_text(ObjectRef ref) { return fmt::format("{} {} R", ref.num, ref.gen); }

Result<Dict*> expect_dict(Document& doc, ObjectRef ref, std::string_view what) {
  auto d = expect_dict(std::as_const(doc), ref, what);
  if (!d) return fail(d.error());
  return const_cast<Dict*>(*d);
}

// The object under `ref` must itself be the dictionary: a reference stored there is not followed
// but reported as the wrong kind.
Result<const Dict*> expect_dict(const Document& doc, ObjectRef ref, std::string_view what) {
  const Object* o = doc.get(ref);
  if (!o) return fail(CoreError::pdf(fmt::format("{} {} does not exist", what, ref_text(ref))));
  if (!o->as_dict() || o->as_stream())
    return fail(CoreError::pdf(
        fmt::format("expected a dictionary for {} {}, found {}", what, ref_text(ref), kind_name(o->kind()))));
  return o->as_dict();
}

// Returns a copy, empty when the object is absent, a stream or of another kind, so callers can
// merge without testing. Changes to it reach the document only when it is set back.
Dict resolve_dict(const Document& doc, const Object* obj) {
  const Object* o = obj ? doc.resolve(*obj) : nullptr;
  const Dict* d = o && !o->as_stream() ? o->as_dict() : nullptr;
  return d ? *d : Dict{};
}

// Unlike resolve_dict this points into the document, so writes take effect at once, also for other
// holders of the same reference.
Dict* dict_entry(Document& doc, Dict& holder, std::string_view key) {
  Object* v = holder.get(key);
  Object* d = v ? doc.resolve(*v) : nullptr;
  return d && !d->as_stream() ? d->as_dict() : nullptr;
}

// --- zlib ---

namespace {

// The blocks of ended deflate streams (state, window, hash chains and pending buffer:
// about 260 KB at zlib's default memory level), kept for the next stream. Freed each
// time, they went back to the system from the heap's top and the next stream faulted
// them in afresh while clearing its hash table.
class DeflateBlocks {
 public:
  // Reuses a free block of exactly the same size, with its old contents. Otherwise it allocates
  // outside the lock and records the block while there is space in the list; a block beyond kKept
  // is not recorded, which is how give knows to free it. Null means that memory ran out.
  void* take(std::size_t size) {
    {
      std::lock_guard guard(lock_);
      for (Block& b : blocks_)
        if (!b.used && b.size == size) {
          b.used = true;
          return b.address;
        }
    }
    void* p = std::malloc(size);
    std::lock_guard guard(lock_);
    if (p && blocks_.size() < kKept) blocks_.push_back({p, size, true});
    return p;
  }
  // A recorded block is only marked free and stays allocated, so its address cannot turn up again
  // as that of an unrecorded one.
  void give(void* p) {
    {
      std::lock_guard guard(lock_);
      for (Block& b : blocks_)
        if (b.address == p) {
          b.used = false;
          return;
        }
    }
    std::free(p);
  }

 private:
  static constexpr std::size_t kKept = 10;  // two streams' blocks
  struct Block {
    void* address;
    std::size_t size;
    bool used;
  };
  std::mutex lock_;
  std::vector<Block> blocks_;
};

// Never destroyed: a stream may end while the process exits.
DeflateBlocks& deflate_blocks() {
  static auto* blocks = new DeflateBlocks;
  return *blocks;
}

voidpf take_deflate_block(voidpf, uInt items, uInt size) {
  // Both factors are 32-bit, so one is widened before multiplying to keep the product from
  // wrapping.
  return deflate_blocks().take(std::size_t{items} * size);
}
void give_deflate_block(voidpf, voidpf address) { deflate_blocks().give(address); }

}  // namespace

struct ZlibDeflater::State {
  z_stream zs{};
  bool open = false;
  int failure = Z_OK;  // the first failure; Z_STREAM_ERROR once finished
};

ZlibDeflater::ZlibDeflater(int level) : state_(std::make_unique<State>()) {
  // The allocators must be set before deflateInit, which would otherwise put in zlib's own. A
  // failure to start is kept in the state and returned by the first write or finish.
  state_->zs.zalloc = take_deflate_block;
  state_->zs.zfree = give_deflate_block;
  state_->failure = deflateInit(&state_->zs, level);
  state_->open = state_->failure == Z_OK;
}

ZlibDeflater::~ZlibDeflater() {
  if (state_->open) deflateEnd(&state_->zs);
}

// Feeds `piece` in steps of at most 1 GiB, so 2.5 GiB goes in as three, and only the last step of
// the last piece asks zlib to finish. The first failure stays in the state, and later calls return
// it again.
Status ZlibDeflater::run(std::string_view piece, bool last) {
  // The output grows by at least kStep, else by as much as it holds; zlib counts in 32 bits.
  constexpr std::size_t kStep = 16 << 10, kMostAtOnce = std::size_t{1} << 30;
  z_stream& zs = state_->zs;
  int& failure = state_->failure;
  const auto failed = [&] { return fail(CoreError::pdf(fmt::format("zlib compression failed ({})", failure))); };
  // The body runs at least once, because finishing with an empty piece must still write the
  // stream's end.
  do {
    if (failure != Z_OK) return failed();
    const std::size_t take = std::min(piece.size(), kMostAtOnce);
    const int flush = last && take == piece.size() ? Z_FINISH : Z_NO_FLUSH;
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
    zs.avail_in = static_cast<uInt>(take);
    piece.remove_prefix(take);
    for (bool done = false; !done;) {
      // Room starts at 16 KiB; full buffers then grow to 32, 64 and 128 KiB, which keeps repeated
      // copying low. One step adds no more than 1 GiB.
      const std::size_t used = out_.size(), room = std::min(std::max(used, kStep), kMostAtOnce);
      out_.resize_and_overwrite(used + room, [&](char* p, std::size_t n) {
        zs.next_out = reinterpret_cast<Bytef*>(p + used);
        zs.avail_out = static_cast<uInt>(n - used);
        const int r = deflate(&zs, flush);
        // Finishing ends with the stream's end; otherwise all input is in once room is left.
        if (r == Z_STREAM_END) done = true;
        else if (r == Z_OK) done = flush == Z_NO_FLUSH && zs.avail_in == 0 && zs.avail_out > 0;
        else if (r == Z_BUF_ERROR && flush == Z_NO_FLUSH) done = true;  // nothing left to take
        else failure = r;
        // This becomes the string's new length: the output so far, without the unused room.
        return n - zs.avail_out;
      });
      if (failure != Z_OK) return failed();
    }
  } while (!piece.empty());
  return {};
}

Status ZlibDeflater::write(std::string_view piece) { return run(piece, false); }

// Ends the stream and hands over the output; the object takes no more data after that. With `open`
// cleared, the destructor does not end the stream a second time. Spare capacity is given back only
// when it is large: for 100,000 bytes of output, above 12,500 + 4,096 = 16,596.
Result<std::string> ZlibDeflater::finish(std::string_view last) {
  if (auto s = run(last, true); !s) return fail(s.error());
  deflateEnd(&state_->zs);
  state_->open = false;
  state_->failure = Z_STREAM_ERROR;  // nothing more goes in
  // What the steps took beyond the size goes back.
  if (out_.capacity() - out_.size() > out_.size() / 8 + 4096) out_.shrink_to_fit();
  return std::move(out_);
}

Result<std::string> zlib_compress(std::string_view data, int level) { return ZlibDeflater(level).finish(data); }

// Decodes through a 32 KiB buffer. Bytes after the end of the zlib stream are ignored, and input
// that stops early with room left in the buffer gives what was decoded up to there.
Result<std::string> zlib_decompress(std::string_view data, std::size_t max_out) {
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return fail(CoreError::pdf("zlib cannot start"));
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  std::string out;
  char buf[1 << 15];
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) {
      inflateEnd(&zs);
      return fail(CoreError::pdf(fmt::format("zlib data is damaged ({})", rc)));
    }
    out.append(buf, sizeof buf - zs.avail_out);
    // Tested after each piece, so the output passes `max_out` by at most one buffer before the
    // call fails; exactly `max_out` bytes are allowed.
    if (out.size() > max_out) {
      inflateEnd(&zs);
      return fail(CoreError::pdf("decompressed data is too large"));
    }
    if (rc == Z_OK && zs.avail_in == 0 && zs.avail_out != 0) break;  // truncated input
  }
  inflateEnd(&zs);
  return out;
}

// Decodes into the same buffer over and over and keeps nothing, so memory use does not grow with
// the output. Data that merely ends early passes, and so does empty input; only an error in the
// coded data fails.
Status zlib_check(std::string_view data) {
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return fail(CoreError::pdf("zlib cannot start"));
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  char buf[1 << 15];
  int rc = Z_OK;
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    if (rc == Z_OK && zs.avail_in == 0 && zs.avail_out != 0) break;  // ends early
  }
  inflateEnd(&zs);
  if (rc == Z_OK || rc == Z_STREAM_END || rc == Z_BUF_ERROR) return {};
  return fail(CoreError::pdf(fmt::format("zlib data is damaged ({})", rc)));
}

// False covers both an unchanged stream and a failed compression; flate_compress_stream_checked
// tells them apart.
bool flate_compress_stream(Stream& stream, int level) {
  auto changed = flate_compress_stream_checked(stream, level);
  return changed && *changed;
}

Result<bool> flate_compress_stream_checked(Stream& stream, int level) {
  if (!stream.compressible || stream.dict.contains("Filter")) return false;
  auto packed = zlib_compress(stream.data, level);
  if (!packed) return fail(packed.error());
  // The packed data must save more than 19 bytes, or the stream stays as it was: 100 bytes are
  // replaced only by 80 or fewer. Data, Filter and Length change together after this test.
  if (packed->size() + 19 >= stream.data.size()) return false;
  stream.data = std::move(*packed);
  stream.dict.set("Filter", name("FlateDecode"));
  stream.dict.set("Length", static_cast<std::int64_t>(stream.data.size()));
  return true;
}

// --- text strings ---

namespace {

// PDFDocEncoding 0x18-0x1F and 0x80-0x9F where they differ from Latin-1 (0 = undefined).
constexpr std::array<char16_t, 8> kDoc18{0x02D8, 0x02C7, 0x02C6, 0x02D9, 0x02DD, 0x02DB, 0x02DA, 0x02DC};
constexpr std::array<char16_t, 32> kDoc80{0x2022, 0x2020, 0x2021, 0x2026, 0x2014, 0x2013, 0x0192, 0x2044,
                                          0x2039, 0x203A, 0x2212, 0x2030, 0x201E, 0x201C, 0x201D, 0x2018,
                                          0x2019, 0x201A, 0x2122, 0xFB01, 0xFB02, 0x0141, 0x0152, 0x0160,
                                          0x0178, 0x017D, 0x0131, 0x0142, 0x0153, 0x0161, 0x017E, 0xFFFD};

}  // namespace

// The leading bytes choose the encoding: FE FF means big-endian UTF-16, EF BB BF means UTF-8, and
// anything else is read byte by byte as PDFDocEncoding. An odd last byte of UTF-16 is dropped.
std::string text_string_to_utf8(std::string_view b) {
  std::string out;
  if (b.size() >= 2 && static_cast<unsigned char>(b[0]) == 0xFE && static_cast<unsigned char>(b[1]) == 0xFF) {
    for (std::size_t i = 2; i + 1 < b.size(); i += 2) {
      char32_t u = (static_cast<unsigned char>(b[i]) << 8) | static_cast<unsigned char>(b[i + 1]);
      if (u >= 0xD800 && u < 0xDC00 && i + 3 < b.size()) {
        char32_t lo = (static_cast<unsigned char>(b[i + 2]) << 8) | static_cast<unsigned char>(b[i + 3]);
        if (lo >= 0xDC00 && lo < 0xE000) {
          // For D83D DE00 this is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra step skips
          // the low half, which has been used.
          u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
          i += 2;
        }
      }
      append_utf8(out, u);
    }
    return out;
  }
  if (b.size() >= 3 && b.substr(0, 3) == "\xEF\xBB\xBF") return utf8_lossy(b.substr(3));
  for (unsigned char c : b) {
    char32_t u = c;
    if (c >= 0x18 && c <= 0x1F) u = kDoc18[c - 0x18];
    else if (c >= 0x80 && c <= 0x9F) u = kDoc80[c - 0x80];
    else if (c == 0xAD) u = 0xFFFD;
    append_utf8(out, u);
  }
  return out;
}

// Printable ASCII is stored as it is, since it reads the same in PDFDocEncoding. One character
// outside 0x20 to 0x7E, a line break included, switches the whole string to UTF-16 with its marker
// in front.
String utf8_to_text_string(std::string_view text) {
  bool ascii = true;
  for (unsigned char c : text)
    if (c < 0x20 || c > 0x7E) ascii = false;
  if (ascii) return String{std::string(text), false};
  std::string out = "\xFE\xFF";
  std::string valid = utf8_lossy(text);
  std::size_t pos = 0;
  auto unit = [&](char32_t u) {
    out += static_cast<char>(u >> 8);
    out += static_cast<char>(u & 0xFF);
  };
  while (pos < valid.size()) {
    char32_t c = next_char(valid, pos);
    if (c >= 0x10000) {
      // Splits into a surrogate pair: 0x1F600 less 0x10000 is 0xF600, whose upper bits 0x3D give
      // D83D and lower ten bits 0x200 give DE00.
      c -= 0x10000;
      unit(0xD800 + (c >> 10));
      unit(0xDC00 + (c & 0x3FF));
    } else {
      unit(c);
    }
  }
  return String{std::move(out), true};
}

}  // namespace velmar
