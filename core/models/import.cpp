#include "core/models/import.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <memory>

#include "core/models/staging.hpp"
#include "core/util/fd.hpp"
#include "core/util/utf8.hpp"

namespace velmar {

namespace fs = std::filesystem;

namespace {

// The component table: a count of 1 to 64 and one 64-bit offset per component.
constexpr std::int32_t kMaxComponents = 64;
constexpr std::size_t kTableBytes = 4 + 8 * kMaxComponents;

std::error_code last_error() { return {errno, std::generic_category()}; }

struct StagedFile {
  std::string name;
  fs::path part_path;
  fs::path final_path;
};

template <class T>
T decode(const unsigned char* p, bool big_endian) {
  std::make_unsigned_t<T> v = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    const std::size_t at = big_endian ? i : sizeof(T) - 1 - i;
    v = static_cast<std::make_unsigned_t<T>>((v << 8) | p[at]);
  }
  return static_cast<T>(v);
}

// A part file being written; every failure names the part file.
class PartWriter {
 public:
  static Result<PartWriter> create(const fs::path& part) {
    UniqueFd fd(::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd.valid()) return fail(CoreError::io_errno(part));
    return PartWriter(part, std::move(fd));
  }
  Status write(std::string_view bytes) {
    if (std::error_code ec = write_all(fd_.get(), bytes); ec) return fail(CoreError::io(part_, ec));
    return {};
  }
  Status finish() {
    if (::close(fd_.release()) != 0) return fail(CoreError::io_errno(part_));
    return {};
  }

 private:
  PartWriter(fs::path part, UniqueFd fd) : part_(std::move(part)), fd_(std::move(fd)) {}
  fs::path part_;
  UniqueFd fd_;
};

// Copies a file into its part file; every failure names the source.
Status copy_into_part(const fs::path& source, const fs::path& part) {
  auto blame_source = [&](const CoreError& e) { return fail(CoreError::io(source, e.code())); };
  UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.valid()) return fail(CoreError::io_errno(source));
  auto out = PartWriter::create(part);
  if (!out) return blame_source(out.error());
  std::array<char, 1 << 16> buf;
  for (;;) {
    const ssize_t n = ::read(in.get(), buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(CoreError::io_errno(source));
    if (n == 0) break;
    if (auto s = out->write({buf.data(), static_cast<std::size_t>(n)}); !s) return blame_source(s.error());
  }
  if (auto s = out->finish(); !s) return blame_source(s.error());
  return {};
}

CoreError not_a_model(const fs::path& path, std::string_view reason) {
  return CoreError::config(fmt::format("{} is not a valid traineddata file: {}", path_display(path), reason));
}

CoreError archive_error(const fs::path& pack, std::string_view message) {
  return CoreError::config(fmt::format("{}: {}", path_display(pack), message));
}

// The staged files of one pack import; whatever is still staged goes when it ends.
class Staging {
 public:
  explicit Staging(const ModelStore& store) : store_(store) {}
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;
  ~Staging() {
    for (const StagedFile& f : files_) remove_file_quiet(f.part_path);
  }

  // The staged file for a pack member's path, or null when the member is no model.
  Result<const StagedFile*> stage(const fs::path& member) {
    if (member.extension() != kModelExtension) return nullptr;
    const std::string stem = member.stem().native();
    if (stem.empty() || !is_valid_utf8(stem)) return nullptr;
    const fs::path parent = member.parent_path();
    std::string name = !parent.empty() && parent.filename() == "script" ? "script/" + stem : stem;
    if (std::any_of(files_.begin(), files_.end(), [&](const StagedFile& f) { return f.name == name; })) return nullptr;
    auto final_path = store_.model_path(kPackFolder, name);
    if (!final_path) return fail(final_path.error());
    if (auto s = ensure_parent_dir(*final_path); !s) return fail(s.error());
    fs::path part = part_path(*final_path);
    files_.push_back({std::move(name), std::move(part), *std::move(final_path)});
    return &files_.back();
  }

  // Validates every staged file, then moves them into place in staging order.
  Result<std::vector<InstalledModel>> install(const fs::path& pack) {
    std::vector<std::uint64_t> sizes;
    for (const StagedFile& f : files_) {
      auto size = validate_traineddata(f.part_path);
      if (!size) return fail(size.error());
      sizes.push_back(*size);
    }
    if (files_.empty()) return fail(CoreError::config(fmt::format("{} contains no traineddata files", path_display(pack))));
    std::vector<StagedFile> files = std::move(files_);
    files_.clear();  // from here on, a part file not yet moved stays
    std::vector<InstalledModel> models;
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (auto s = rename_file(files[i].part_path, files[i].final_path); !s) return fail(s.error());
      models.push_back({files[i].name, std::string(kPackFolder), files[i].final_path, sizes[i], false});
    }
    return models;
  }

 private:
  const ModelStore& store_;
  std::vector<StagedFile> files_;
};

Status stage_folder(const fs::path& folder, Staging& staging) {
  std::vector<fs::path> files;
  if (auto s = collect_files(folder, files); !s) return s;
  for (const fs::path& file : files) {
    auto staged = staging.stage(file);
    if (!staged) return fail(staged.error());
    if (*staged == nullptr) continue;
    if (auto s = copy_into_part(file, (*staged)->part_path); !s) return s;
  }
  return {};
}

// An archive member's name as a relative path; none for absolute names, names with a
// ".." component and folders. Backslashes count as separators.
std::optional<fs::path> member_path(std::string_view raw) {
  if (raw.empty()) return std::nullopt;
  std::string name(raw);
  std::replace(name.begin(), name.end(), '\\', '/');
  if (name.front() == '/' || name.back() == '/') return std::nullopt;
  if (name.size() >= 2 && name[1] == ':') return std::nullopt;  // a drive letter
  fs::path out;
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

bool is_link_or_folder(zip_t* za, zip_uint64_t index) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(za, index, 0, &opsys, &attributes) != 0 || opsys != ZIP_OPSYS_UNIX) return false;
  const mode_t mode = static_cast<mode_t>(attributes >> 16);
  return S_ISLNK(mode) || S_ISDIR(mode);
}

struct ZipCloser {
  void operator()(zip_t* za) const { zip_discard(za); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

std::string zip_code_message(int code) {
  zip_error_t e;
  zip_error_init_with_code(&e, code);
  std::string text = zip_error_strerror(&e);
  zip_error_fini(&e);
  return text;
}

// Streams one member into its part file. A member may inflate to no more than its
// header states (libzip does not stop there), and never past the size cap.
Status extract_member(const fs::path& pack, zip_t* za, zip_uint64_t index, std::string_view name, const fs::path& part) {
  zip_stat_t st;
  zip_stat_init(&st);
  std::uint64_t limit = kMaxPackEntryBytes;
  if (zip_stat_index(za, index, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE)) {
    if (st.size > kMaxPackEntryBytes)
      return fail(archive_error(pack, fmt::format("{} is larger than {} bytes uncompressed", name, kMaxPackEntryBytes)));
    limit = st.size;
  }
  std::unique_ptr<zip_file_t, ZipFileCloser> member(zip_fopen_index(za, index, 0));
  if (!member) return fail(archive_error(pack, zip_strerror(za)));
  auto out = PartWriter::create(part);
  if (!out) return fail(out.error());
  std::array<char, 1 << 16> buf;
  std::uint64_t total = 0;
  for (;;) {
    const zip_int64_t n = zip_fread(member.get(), buf.data(), buf.size());
    if (n < 0) return fail(CoreError::io(part, std::make_error_code(std::errc::io_error), zip_file_strerror(member.get())));
    if (n == 0) break;
    total += static_cast<std::uint64_t>(n);
    if (total > limit) return fail(archive_error(pack, fmt::format("{} inflates past its stated size of {} bytes", name, limit)));
    if (auto s = out->write({buf.data(), static_cast<std::size_t>(n)}); !s) return s;
  }
  return out->finish();
}

Status stage_archive(const fs::path& pack, Staging& staging) {
  UniqueFd fd(::open(pack.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return fail(CoreError::io_errno(pack));
  int code = 0;
  std::unique_ptr<zip_t, ZipCloser> za(zip_fdopen(fd.get(), ZIP_RDONLY, &code));
  if (!za) return fail(archive_error(pack, zip_code_message(code)));
  fd.release();  // the archive owns it now
  const zip_int64_t count = zip_get_num_entries(za.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const char* raw = zip_get_name(za.get(), index, ZIP_FL_ENC_RAW);
    if (raw == nullptr) return fail(archive_error(pack, zip_strerror(za.get())));
    auto member = member_path(raw);
    if (!member || is_link_or_folder(za.get(), index)) continue;
    auto staged = staging.stage(*member);
    if (!staged) return fail(staged.error());
    if (*staged == nullptr) continue;
    if (auto s = extract_member(pack, za.get(), index, raw, (*staged)->part_path); !s) return s;
  }
  return {};
}

}  // namespace

bool has_model_extension(const fs::path& path) {
  std::string ext = path.extension().native();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext == kModelExtension;
}

Result<std::uint64_t> validate_traineddata(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return fail(CoreError::io_errno(path));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(CoreError::io_errno(path));
  const auto length = static_cast<std::uint64_t>(st.st_size);
  std::array<unsigned char, kTableBytes> head{};
  std::size_t got = 0;
  while (got < head.size()) {
    const ssize_t n = ::read(fd.get(), head.data() + got, head.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(CoreError::io(path, last_error()));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got < 4) return fail(not_a_model(path, "file is too small"));
  bool big_endian = false;
  std::int32_t count = decode<std::int32_t>(head.data(), false);
  if (count < 1 || count > kMaxComponents) {
    big_endian = true;
    count = decode<std::int32_t>(head.data(), true);
  }
  if (count < 1 || count > kMaxComponents) return fail(not_a_model(path, "missing component table"));
  const auto table_end = static_cast<std::int64_t>(4 + 8 * count);
  if (got < static_cast<std::size_t>(table_end)) return fail(not_a_model(path, "truncated component table"));
  bool any = false;
  for (std::int32_t i = 0; i < count; ++i) {
    const auto offset = decode<std::int64_t>(head.data() + 4 + 8 * i, big_endian);
    if (offset == -1) continue;
    if (offset < table_end || static_cast<std::uint64_t>(offset) >= length)
      return fail(not_a_model(path, "component offsets are out of range"));
    any = true;
  }
  if (!any) return fail(not_a_model(path, "component offsets are out of range"));
  return length;
}

Result<std::vector<InstalledModel>> ModelStore::import_pack(const fs::path& pack) const {
  Staging staging(*this);
  std::error_code ec;
  const Status staged = fs::is_directory(pack, ec) ? stage_folder(pack, staging) : stage_archive(pack, staging);
  if (!staged) return fail(staged.error());
  return staging.install(pack);
}

Result<InstalledModel> ModelStore::import_custom(const fs::path& file, std::string_view name) const {
  auto valid = validate_traineddata(file);
  if (!valid) return fail(valid.error());
  auto final_path = model_path(kCustomFolder, name);
  if (!final_path) return fail(final_path.error());
  const fs::path part = part_path(*final_path);
  if (auto s = ensure_parent_dir(part); !s) return fail(s.error());
  if (auto s = copy_into_part(file, part); !s) return fail(s.error());
  struct stat st {};
  if (::stat(part.c_str(), &st) != 0) return fail(CoreError::io_errno(file));
  if (auto s = rename_file(part, *final_path); !s) return fail(s.error());
  return InstalledModel{std::string(name), std::string(kCustomFolder), *std::move(final_path), static_cast<std::uint64_t>(st.st_size), true};
}

Result<std::vector<std::vector<InstalledModel>>> import_models(const std::vector<fs::path>& paths, const CancelToken& cancel,
                                                               const ModelStore& store) {
  std::vector<std::vector<InstalledModel>> installed;
  for (const fs::path& path : paths) {
    if (auto s = cancel.check(); !s) return fail(s.error());
    if (has_model_extension(path)) {
      auto model = store.import_custom(path, utf8_lossy(path.stem().native()));
      if (!model) return fail(model.error());
      installed.push_back({*std::move(model)});
    } else {
      auto models = store.import_pack(path);
      if (!models) return fail(models.error());
      installed.push_back(*std::move(models));
    }
  }
  return installed;
}

}  // namespace velmar
