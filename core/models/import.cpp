/*
 * Installs models into a store from single files, folders and ZIP archives, moving nothing to its
 * final path before it has passed its checks. Pack members are filtered by name and go through a
 * Staging: each is streamed to a temporary file and proved loadable, and only when the whole pack
 * is staged does install move the files. A single file takes the same streaming and checks without
 * the staging. Every source reaches stream_member as a read callback with an optional length, so
 * size limits, truncation and cancellation are handled in one place.
 */
#include "core/models/import.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_set>

#include "core/util/fd.hpp"
#include "core/util/fs.hpp"
#include "core/util/utf8.hpp"
#include "core/util/zip_library.hpp"

namespace velmar {

namespace fs = std::filesystem;

namespace {

// The component table: a count of 1 to 64 and one 64-bit offset per component.
constexpr std::int32_t kMaxComponents = 64;
// 4 + 8 * 64 = 516 bytes, the longest table there can be and so all of a model's start that needs
// keeping.
constexpr std::size_t kTableBytes = 4 + 8 * kMaxComponents;

// Builds the value from its most significant byte down, starting at the far end when the data is
// little-endian: the hex bytes 18 00 00 00 give 24. The shifts are done unsigned, and the last
// cast turns eight FF bytes into -1.
template <class T>
T decode(const unsigned char* p, bool big_endian) {
  std::make_unsigned_t<T> v = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    const std::size_t at = big_endian ? i : sizeof(T) - 1 - i;
    v = static_cast<std::make_unsigned_t<T>>((v << 8) | p[at]);
  }
  return static_cast<T>(v);
}

CoreError archive_error(const fs::path& pack, std::string_view message) {
  return CoreError::config(fmt::format("{}: {}", path_display(pack), message));
}

// Reads up to `size` bytes of a member into `buf`: the count, 0 at its end.
using ReadFn = std::function<Result<std::size_t>(char* buf, std::size_t size)>;

// Streams one member of `length` bytes (unknown: at most kMaxPackEntryBytes) into `out`,
// its component table checked from the first bytes, the cancel token between blocks.
// A stated length over kMaxPackEntryBytes is refused before any byte moves. More bytes
// than `length` give `too_long`, fewer a truncated model. The bytes moved.
Result<std::uint64_t> stream_member(const ReadFn& read, std::optional<std::uint64_t> length, const TempFile& out,
                                    const fs::path& shown, const CancelToken& cancel,
                                    const std::function<CoreError()>& too_long) {
  if (length.value_or(0) > kMaxPackEntryBytes) return fail(model_too_large(shown));
  const std::uint64_t limit = length.value_or(kMaxPackEntryBytes);
  std::array<char, 1 << 16> buf;
  std::string head;
  std::uint64_t total = 0;
  bool checked = false;
  for (;;) {
    if (auto c = cancel.check(); !c) return fail(c.error());
    auto n = read(buf.data(), buf.size());
    if (!n) return fail(n.error());
    if (*n == 0) break;
    total += *n;
    // Tested before the write, so the temporary file never receives more than `limit` bytes.
    if (total > limit) return fail(too_long());
    const std::string_view chunk(buf.data(), *n);
    if (!checked) {
      // Short reads add up: after a first read of 100 bytes the next adds at most 416, and once
      // 516 are held nothing more is kept.
      head.append(chunk.substr(0, kTableBytes - std::min(head.size(), kTableBytes)));
      // A model shorter than 516 bytes is complete when its stated length has arrived, so its
      // table is checked then. With no length known the cap stands in for it, which leaves the
      // offsets to be tested again at the end.
      if (head.size() == kTableBytes || total == limit) {
        if (auto s = check_model_head(head, length.value_or(limit), shown); !s) return fail(s.error());
        checked = true;
      }
    }
    if (std::error_code ec = out.write(chunk); ec) return fail(CoreError::io(out.path(), ec));
  }
  // Covers a source that ended before the check above could run, the empty one included, and a
  // source of unknown length, whose offsets can be held against the real total only now.
  if (!checked || !length)
    if (auto s = check_model_head(head, length.value_or(total), shown); !s) return fail(s.error());
  if (total < limit && length) return fail(not_a_model_file(shown, "file is truncated"));
  return total;
}

// Reads from a descriptor; errors name `path`.
ReadFn read_fd(int fd, const fs::path& path) {
  // A read interrupted by a signal is repeated. The callback holds the bare descriptor number, so
  // the SourceFile that owns it has to outlive the callback.
  return [fd, path](char* buf, std::size_t size) -> Result<std::size_t> {
    for (;;) {
      const ssize_t n = ::read(fd, buf, size);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return fail(CoreError::io_errno(path));
    }
  };
}

// A model file opened for copying, with its length (none for a pipe or device).
struct SourceFile {
  UniqueFd fd;
  std::optional<std::uint64_t> length;
  fs::path path;

  static Result<SourceFile> open(const fs::path& path) {
    SourceFile f{UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), std::nullopt, path};
    struct stat st {};
    // The fstat is skipped when open failed, so errno still belongs to the call that went wrong.
    if (!f.fd.valid() || ::fstat(f.fd.get(), &st) != 0) return fail(CoreError::io_errno(path));
    if (S_ISREG(st.st_mode)) f.length = static_cast<std::uint64_t>(st.st_size);
    return f;
  }
  ReadFn reader() const { return read_fd(fd.get(), path); }
  // The too_long error for a regular file: bytes past the length that fstat gave mean it grew
  // during the copy.
  std::function<CoreError()> grew() const {
    return [p = path] { return CoreError::io(p, std::make_error_code(std::errc::io_error), "file changed while it was read"); };
  }
};

struct StagedFile {
  std::string name;
  fs::path shown;  // the member, for errors
  TempFile part;
  fs::path final_path;
  std::uint64_t size = 0;
};

// The staged files of one pack import; whatever is still staged goes when it ends.
class Staging {
 public:
  Staging(const ModelStore& store, const fs::path& pack, const CancelToken& cancel)
      : store_(store), pack_(pack), cancel_(cancel) {}

  // The model name a pack member installs as; none when the member is no model or its
  // name was taken by an earlier member (the first of a name wins).
  std::optional<std::string> wanted(const fs::path& member) const {
    // The extension has to match in exact case here, unlike in has_model_extension.
    if (member.extension() != kModelExtension) return std::nullopt;
    const std::string stem = member.stem().native();
    if (stem.empty() || !is_valid_utf8(stem)) return std::nullopt;
    const fs::path parent = member.parent_path();
    // Only the folder directly above counts: a/script/Latin.traineddata becomes script/Latin,
    // while a/b/eng.traineddata becomes eng.
    std::string name = !parent.empty() && parent.filename() == "script" ? "script/" + stem : stem;
    if (names_.contains(name)) return std::nullopt;
    return name;
  }

  // Streams one member (see stream_member) into the staging of `name` and proves it
  // loads, before the next member is written.
  Status add(std::string name, const fs::path& shown, std::optional<std::uint64_t> length, const ReadFn& read,
             const std::function<CoreError()>& too_long) {
    if (files_.size() >= kMaxPackModels)
      return fail(archive_error(pack_, fmt::format("holds more than {} models", kMaxPackModels)));
    const auto too_much = [&] { return fail(archive_error(pack_, fmt::format("models add up to more than {} bytes", kMaxPackBytes))); };
    // The subtraction cannot wrap, as total_ stays at or below kMaxPackBytes: each size is tested
    // against the room left before it is added.
    if (length.value_or(0) > kMaxPackBytes - total_) return too_much();
    auto final_path = store_.model_path(kPackFolder, name);
    if (!final_path) return fail(final_path.error());
    if (auto s = ensure_parent_dir(*final_path); !s) return s;
    auto part = TempFile::create(*final_path);
    if (!part) return fail(part.error());
    auto size = stream_member(read, length, *part, shown, cancel_, too_long);
    if (!size) return fail(size.error());
    if (*size > kMaxPackBytes - total_) return too_much();
    if (auto s = store_.check_new_model(part->path(), shown, cancel_); !s) return fail(s.error());
    total_ += *size;
    names_.insert(name);
    files_.push_back({std::move(name), shown, *std::move(part), *std::move(final_path), *size});
    return {};
  }

  // Moves the staged files into place in staging order.
  Result<std::vector<InstalledModel>> install() {
    if (files_.empty()) return fail(CoreError::config(fmt::format("{} contains no traineddata files", path_display(pack_))));
    // The last look at the token: no move below is interrupted by a cancel, so one cannot leave a
    // pack partly installed.
    if (auto c = cancel_.check(); !c) return fail(c.error());
    std::vector<InstalledModel> models;
    for (StagedFile& f : files_) {
      if (auto s = f.part.place(f.final_path); !s) return fail(s.error());
      models.push_back({f.name, std::string(kPackFolder), f.final_path, f.size, false});
    }
    return models;
  }

 private:
  const ModelStore& store_;
  const fs::path& pack_;
  const CancelToken& cancel_;
  std::vector<StagedFile> files_;
  std::unordered_set<std::string> names_;
  std::uint64_t total_ = 0;
};

// Takes files in the order collect_files lists them, which decides the winner between two of the
// same name. Files that are no model are passed over without being opened.
Status stage_folder(const fs::path& folder, Staging& staging, const CancelToken& cancel) {
  std::vector<fs::path> files;
  if (auto s = collect_files(folder, files); !s) return s;
  for (const fs::path& file : files) {
    auto name = staging.wanted(file);
    if (!name) continue;
    auto source = SourceFile::open(file);
    if (!source) return fail(source.error());
    if (auto s = staging.add(*std::move(name), file, source->length, source->reader(), source->grew()); !s) return s;
    if (auto c = cancel.check(); !c) return c;
  }
  return {};
}

// An archive member's name as a relative path; none for absolute names, names with a
// ".." component and folders. Backslashes count as separators.
std::optional<fs::path> member_path(std::string_view raw) {
  if (raw.empty()) return std::nullopt;
  std::string name(raw);
  // Done before the tests below, so that ..\x and \x are caught like ../x and /x.
  std::replace(name.begin(), name.end(), '\\', '/');
  if (name.front() == '/' || name.back() == '/') return std::nullopt;
  if (name.size() >= 2 && name[1] == ':') return std::nullopt;  // a drive letter
  fs::path out;
  // Rebuilds the path from its parts, dropping empty and "." ones: a//./b.traineddata becomes
  // a/b.traineddata. The result serves only to pick the model's name; where the file goes is
  // decided by the store from that name.
  for (std::string_view rest = name; !rest.empty();) {
    const std::size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") out /= part;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// Unix archivers keep the file mode in the upper 16 bits of the external attributes: 0xA1FF0000
// gives 0xA1FF, octal 120777, a symbolic link. An entry from another system, or one whose
// attributes cannot be read, counts as a plain file.
bool is_link_or_folder(const ZipLibrary& zip, zip_t* za, zip_uint64_t index) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip.zip_file_get_external_attributes(za, index, 0, &opsys, &attributes) != 0 || opsys != ZIP_OPSYS_UNIX)
    return false;
  const mode_t mode = static_cast<mode_t>(attributes >> 16);
  return S_ISLNK(mode) || S_ISDIR(mode);
}

struct ZipCloser {
  const ZipLibrary* zip;
  void operator()(zip_t* za) const { zip->zip_discard(za); }
};
struct ZipFileCloser {
  const ZipLibrary* zip;
  void operator()(zip_file_t* f) const { zip->zip_fclose(f); }
};

// Used when opening failed and there is no archive handle to ask for a message. The text is copied
// out before zip_error_fini, which frees the storage it may lie in.
std::string zip_code_message(const ZipLibrary& zip, int code) {
  zip_error_t e;
  zip.zip_error_init_with_code(&e, code);
  std::string text = zip.zip_error_strerror(&e);
  zip.zip_error_fini(&e);
  return text;
}

// Refuses an archive before anything is written: too many entries, or entries whose
// compressed data overlap (together they claim more bytes than the archive has).
Status check_archive(const ZipLibrary& zip, const fs::path& pack, zip_t* za, zip_int64_t count,
                     std::uint64_t archive_size) {
  if (count < 0) return fail(archive_error(pack, zip.zip_strerror(za)));
  if (static_cast<std::uint64_t>(count) > kMaxPackEntries)
    return fail(archive_error(pack, fmt::format("holds more than {} entries", kMaxPackEntries)));
  std::uint64_t compressed = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zip.zip_stat_init(&st);
    if (zip.zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st) != 0)
      return fail(archive_error(pack, zip.zip_strerror(za)));
    // With an archive of 1000 bytes, two entries stating 600 compressed bytes each reach 1200 and
    // are refused at the second. Entries that state no compressed size add nothing.
    if (st.valid & ZIP_STAT_COMP_SIZE) compressed += st.comp_size;
    if (compressed > archive_size) return fail(archive_error(pack, "entries overlap"));
  }
  return {};
}

// Stages one member. A member may inflate to no more than its header states (libzip
// does not stop there), and never past the size cap.
Status stage_member(const ZipLibrary& zip, const fs::path& pack, zip_t* za, zip_uint64_t index, std::string_view raw,
                    std::string name, Staging& staging) {
  zip_stat_t st;
  zip.zip_stat_init(&st);
  // The stated size is the limit the inflated bytes are held to, so a member without one is
  // refused.
  if (zip.zip_stat_index(za, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
    return fail(archive_error(pack, zip.zip_strerror(za)));
  std::unique_ptr<zip_file_t, ZipFileCloser> member(zip.zip_fopen_index(za, index, 0), {&zip});
  if (!member) return fail(archive_error(pack, zip.zip_strerror(za)));
  const ReadFn read = [&](char* buf, std::size_t size) -> Result<std::size_t> {
    const zip_int64_t n = zip.zip_fread(member.get(), buf, size);
    if (n < 0) return fail(archive_error(pack, fmt::format("{}: {}", raw, zip.zip_file_strerror(member.get()))));
    return static_cast<std::size_t>(n);
  };
  const auto too_long = [&] {
    return archive_error(pack, fmt::format("{} inflates past its stated size of {} bytes", raw, st.size));
  };
  return staging.add(std::move(name), pack / std::string(raw), st.size, read, too_long);
}

Status stage_archive(const fs::path& pack, Staging& staging, const CancelToken& cancel) {
  const auto lib = bound_library<ZipLibrary>();
  if (!lib) return fail(archive_error(pack, lib.error()));
  const ZipLibrary& zip = **lib;
  UniqueFd fd(::open(pack.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return fail(CoreError::io_errno(pack));
  struct stat pack_st {};
  if (::fstat(fd.get(), &pack_st) != 0) return fail(CoreError::io_errno(pack));
  int code = 0;
  std::unique_ptr<zip_t, ZipCloser> za(zip.zip_fdopen(fd.get(), ZIP_RDONLY, &code), {&zip});
  if (!za) return fail(archive_error(pack, zip_code_message(zip, code)));
  fd.release();  // the archive owns it now
  const zip_int64_t count = zip.zip_get_num_entries(za.get(), 0);
  if (auto s = check_archive(zip, pack, za.get(), count, static_cast<std::uint64_t>(pack_st.st_size)); !s) return s;
  for (zip_int64_t i = 0; i < count; ++i) {
    if (auto c = cancel.check(); !c) return c;
    const auto index = static_cast<zip_uint64_t>(i);
    const char* raw = zip.zip_get_name(za.get(), index, ZIP_FL_ENC_RAW);
    if (raw == nullptr) return fail(archive_error(pack, zip.zip_strerror(za.get())));
    auto member = member_path(raw);
    // Such members are passed over and do not fail the pack. A link's data is the path it points
    // to, not a model.
    if (!member || is_link_or_folder(zip, za.get(), index)) continue;
    auto name = staging.wanted(*member);
    if (!name) continue;
    if (auto s = stage_member(zip, pack, za.get(), index, raw, *std::move(name), staging); !s) return s;
  }
  return {};
}

}  // namespace

bool has_model_extension(const fs::path& path) {
  std::string ext = path.extension().native();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext == kModelExtension;
}

Status check_model_head(std::string_view head_bytes, std::uint64_t length, const fs::path& shown) {
  const auto* head = reinterpret_cast<const unsigned char*>(head_bytes.data());
  const std::size_t got = head_bytes.size();
  if (got < 4) return fail(not_a_model_file(shown, "file is too small"));
  bool big_endian = false;
  // A count from 1 to 64 read in the wrong byte order is at least 16777216, so at most one order
  // can fit: 24 stored big-endian reads as 402653184 at first, and the second try finds it.
  std::int32_t count = decode<std::int32_t>(head, false);
  if (count < 1 || count > kMaxComponents) {
    big_endian = true;
    count = decode<std::int32_t>(head, true);
  }
  if (count < 1 || count > kMaxComponents) return fail(not_a_model_file(shown, "missing component table"));
  // For 24 components the table ends at 4 + 8 * 24 = 196, the lowest offset a component may have.
  const auto table_end = static_cast<std::int64_t>(4 + 8 * count);
  if (got < static_cast<std::size_t>(table_end)) return fail(not_a_model_file(shown, "truncated component table"));
  bool any = false;
  for (std::int32_t i = 0; i < count; ++i) {
    const auto offset = decode<std::int64_t>(head + 4 + 8 * i, big_endian);
    // -1 marks a component the model does not have.
    if (offset == -1) continue;
    // The lower bound comes first, so the cast never sees a negative offset. With 24 components
    // and 1000 bytes, offsets from 196 to 999 pass.
    if (offset < table_end || static_cast<std::uint64_t>(offset) >= length)
      return fail(not_a_model_file(shown, "component offsets are out of range"));
    any = true;
  }
  if (!any) return fail(not_a_model_file(shown, "component offsets are out of range"));
  return {};
}

Result<std::vector<InstalledModel>> ModelStore::import_pack(const fs::path& pack, const CancelToken& cancel) const {
  Staging staging(*this, pack, cancel);
  std::error_code ec;
  // A path that does not exist or cannot be examined is no directory here and goes to
  // stage_archive, whose open reports the error. Whichever way fails, `staging` drops its files
  // and nothing has been installed.
  const Status staged = fs::is_directory(pack, ec) ? stage_folder(pack, staging, cancel) : stage_archive(pack, staging, cancel);
  if (!staged) return fail(staged.error());
  return staging.install();
}

Result<InstalledModel> ModelStore::import_custom(const fs::path& file, std::string_view name, const CancelToken& cancel) const {
  auto final_path = model_path(kCustomFolder, name);
  if (!final_path) return fail(final_path.error());
  if (auto s = ensure_parent_dir(*final_path); !s) return fail(s.error());
  auto part = TempFile::create(*final_path);
  if (!part) return fail(part.error());
  auto source = SourceFile::open(file);
  if (!source) return fail(source.error());
  auto size = stream_member(source->reader(), source->length, *part, file, cancel, source->grew());
  if (!size) return fail(size.error());
  // Proves the copy and not the source, so the bytes checked are the bytes installed.
  if (auto s = check_new_model(part->path(), file, cancel); !s) return fail(s.error());
  if (auto s = part->place(*final_path); !s) return fail(s.error());
  return InstalledModel{std::string(name), std::string(kCustomFolder), *std::move(final_path), *size, true};
}

// Paths are handled one at a time, so when one fails the models of the paths before it are already
// installed, though the error does not list them.
Result<std::vector<std::vector<InstalledModel>>> import_models(const std::vector<fs::path>& paths, const CancelToken& cancel,
                                                               const ModelStore& store) {
  std::vector<std::vector<InstalledModel>> installed;
  for (const fs::path& path : paths) {
    if (auto s = cancel.check(); !s) return fail(s.error());
    if (has_model_extension(path)) {
      auto model = store.import_custom(path, utf8_lossy(path.stem().native()), cancel);
      if (!model) return fail(model.error());
      installed.push_back({*std::move(model)});
    } else {
      auto models = store.import_pack(path, cancel);
      if (!models) return fail(models.error());
      installed.push_back(*std::move(models));
    }
  }
  return installed;
}

}  // namespace velmar
