#include "core/util/fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <linux/openat2.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/util/temp_name.hpp"
#include "core/util/utf8.hpp"

namespace velmar {

namespace fs = std::filesystem;

namespace {

// Reserves `size` bytes and has the kernel back the whole pages of the new buffer at
// once: a large file read into fresh memory otherwise takes a page fault every 4 KiB,
// each dear in a virtual machine (a fifth of a 1,000-page delete's faults).
void reserve_populated(std::string& out, std::size_t size) {
  out.reserve(size);
  constexpr std::uintptr_t kPage = 4096;
  const auto start = reinterpret_cast<std::uintptr_t>(out.data());
  const std::uintptr_t begin = (start + kPage - 1) & ~(kPage - 1);
  const std::uintptr_t end = (start + size) & ~(kPage - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);  // a hint only
}

}  // namespace

Result<std::string> read_file(const fs::path& path) {
  UniqueFd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!f.valid()) return fail(CoreError::io(path, last_error()));
  struct stat st {};
  if (::fstat(f.get(), &st) != 0) return fail(CoreError::io(path, last_error()));
  if (S_ISDIR(st.st_mode)) return fail(CoreError::io(path, std::make_error_code(std::errc::is_a_directory)));
  std::string out;
  if (S_ISREG(st.st_mode) && st.st_size > 0) reserve_populated(out, static_cast<std::size_t>(st.st_size));
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(f.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(CoreError::io(path, last_error()));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

Result<MappedFile> MappedFile::open(const fs::path& path) {
  UniqueFd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!f.valid()) return fail(CoreError::io(path, last_error()));
  struct stat st {};
  if (::fstat(f.get(), &st) != 0) return fail(CoreError::io(path, last_error()));
  if (!S_ISREG(st.st_mode)) return fail(CoreError::io(path, std::make_error_code(std::errc::invalid_argument)));
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > SIZE_MAX) return fail(CoreError::io(path, std::make_error_code(std::errc::file_too_large)));
  const char* data = nullptr;
  if (size > 0) {
    void* m = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_PRIVATE, f.get(), 0);
    if (m == MAP_FAILED) return fail(CoreError::io(path, last_error()));
    data = static_cast<const char*>(m);
  }
  return MappedFile(path, std::move(f), data, size);
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(std::move(other.fd_)),
      data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      file_size_(other.file_size_) {}

void MappedFile::unmap() {
  if (data_) ::munmap(const_cast<char*>(data_), size_);
  data_ = nullptr;
  size_ = 0;
}

void MappedFile::drop_pages() const {
  if (data_) ::madvise(const_cast<char*>(data_), size_, MADV_DONTNEED);
}

Result<std::string> MappedFile::read_at(std::uint64_t offset, std::uint64_t length) const {
  if (offset > file_size_ || length > file_size_ - offset)
    return fail(CoreError::io(path_, std::make_error_code(std::errc::invalid_argument)));
  std::string out(static_cast<std::size_t>(length), '\0');
  for (std::size_t done = 0; done < out.size();) {
    ssize_t n = ::pread(fd_.get(), out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(CoreError::io(path_, last_error()));
    if (n == 0) return fail(CoreError::io(path_, std::make_error_code(std::errc::io_error), "the file became shorter"));
    done += static_cast<std::size_t>(n);
  }
  return out;
}

namespace {

Result<std::string> as_text(const fs::path& path, Result<std::string> bytes) {
  if (bytes && !is_valid_utf8(*bytes))
    return fail(CoreError::io(path, std::make_error_code(std::errc::illegal_byte_sequence), "stream did not contain valid UTF-8"));
  return bytes;
}

CoreError too_large(const fs::path& path, std::uint64_t cap) {
  return CoreError::io(path, std::make_error_code(std::errc::file_too_large), fmt::format("larger than the limit of {} bytes", cap));
}

}  // namespace

CoreError not_a_regular_file(const fs::path& path) {
  return CoreError::io(path, std::make_error_code(std::errc::invalid_argument), "not a regular file");
}

Result<std::string> read_text_file(const fs::path& path) { return as_text(path, read_file(path)); }

Result<std::string> read_own_file(const fs::path& path, OwnFileLinks links, std::uint64_t cap, OwnFileLength length) {
  const int follow = links == OwnFileLinks::Refuse ? O_NOFOLLOW : 0;
  UniqueFd f(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | follow));
  if (!f.valid()) return fail(CoreError::io(path, last_error()));
  struct stat st {};
  if (::fstat(f.get(), &st) != 0) return fail(CoreError::io(path, last_error()));
  if (S_ISDIR(st.st_mode)) return fail(CoreError::io(path, std::make_error_code(std::errc::is_a_directory)));
  if (!S_ISREG(st.st_mode))
    return fail(not_a_regular_file(path));
  const auto stated = static_cast<std::uint64_t>(st.st_size);
  if (stated > cap) return fail(too_large(path, cap));
  const bool fixed = length == OwnFileLength::Stated;
  const std::uint64_t most = fixed ? stated : cap;
  const auto changed = [&] {
    return CoreError::io(path, std::make_error_code(std::errc::io_error), "file changed while it was read");
  };
  // Read straight into the result; past the stated length (a file that grows, or one
  // whose size tells nothing) it grows in steps up to `most`.
  std::string out(static_cast<std::size_t>(stated), '\0');
  std::size_t got = 0;
  for (;;) {
    if (got == out.size()) {
      // Full: one byte more tells whether the file goes on.
      char past = 0;
      const ssize_t n = ::read(f.get(), &past, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(CoreError::io(path, last_error()));
      if (n == 0) break;
      if (got >= most) return fail(fixed ? changed() : too_large(path, cap));
      out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(most, std::max<std::uint64_t>(2 * got, 1 << 14))));
      out[got++] = past;
      continue;
    }
    const ssize_t n = ::read(f.get(), out.data() + got, out.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(CoreError::io(path, last_error()));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (fixed && got != stated) return fail(changed());
  out.resize(got);
  return out;
}

Result<std::string> read_own_text_file(const fs::path& path, OwnFileLinks links, std::uint64_t cap) {
  return as_text(path, read_own_file(path, links, cap));
}

namespace {

std::error_code rename_no_replace(const char* from, const char* to) {
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return std::error_code{};
  if (errno != EINVAL && errno != ENOSYS) return last_error();
  // File systems without RENAME_NOREPLACE: a hard link fails just the same on a taken name.
  if (::link(from, to) != 0) return last_error();
  ::unlink(from);
  return std::error_code{};
}

}  // namespace

Result<TempFile> TempFile::create(const fs::path& path) {
  std::string templ = path.native();
  templ += kTempTag;
  templ.append(kTempRandom, 'X');
  // mkostemp opens with O_CREAT|O_EXCL: a link or any entry at the name is never opened.
  UniqueFd fd(::mkostemp(templ.data(), O_CLOEXEC));
  if (!fd.valid()) return fail(CoreError::io(path, last_error()));
  TempFile file(fs::path(std::move(templ)), std::move(fd));
  if (::flock(file.fd(), LOCK_EX | LOCK_NB) != 0) return fail(CoreError::io(path, last_error()));
  return file;
}

TempFile::~TempFile() {
  if (path_.empty()) return;
  ::unlink(path_.c_str());
}

Status TempFile::place(const fs::path& to, FileSync sync, Replace replace, mode_t mode) {
  if (::fchmod(fd(), mode) != 0 || (sync == FileSync::Durable && ::fsync(fd()) != 0))
    return fail(CoreError::io(to, last_error()));
  // Renamed while still open and locked, so the sweep never takes it on the way.
  const std::error_code ec = replace == Replace::Yes
                                 ? (::rename(path_.c_str(), to.c_str()) == 0 ? std::error_code{} : last_error())
                                 : rename_no_replace(path_.c_str(), to.c_str());
  if (ec) return fail(CoreError::io(to, ec));
  path_.clear();
  fd_.reset();
  return {};
}

Result<FileLock> take_file_lock(const fs::path& path, const std::function<bool()>& stop,
                                std::optional<std::chrono::milliseconds> limit) {
  FileLock lock{UniqueFd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600))};
  if (!lock.fd.valid()) return fail(CoreError::io_errno(path));
  if (::flock(lock.fd.get(), LOCK_EX | LOCK_NB) == 0) return lock;
  if (errno != EWOULDBLOCK) return fail(CoreError::io_errno(path));
  lock.waited = true;
  if (!stop && !limit) {
    while (::flock(lock.fd.get(), LOCK_EX) != 0)
      if (errno != EINTR) return fail(CoreError::io_errno(path));
    return lock;
  }
  // flock cannot be woken: a wait that must see `stop` or end tries again at intervals.
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    if (stop && stop()) return fail(CoreError::cancelled());
    if (limit && std::chrono::steady_clock::now() - start >= *limit)
      return fail(CoreError::io(path, std::make_error_code(std::errc::timed_out),
                                fmt::format("held by another process for over {} s",
                                            std::chrono::ceil<std::chrono::seconds>(*limit).count())));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (::flock(lock.fd.get(), LOCK_EX | LOCK_NB) == 0) return lock;
    if (errno != EWOULDBLOCK && errno != EINTR) return fail(CoreError::io_errno(path));
  }
}

bool is_temp_file_name(std::string_view name) {
  if (name.size() < kTempTag.size() + kTempRandom + 1) return false;
  return temp_tag_length(name.substr(name.size() - kTempRandom - kTempTag.size())) > 0;
}

void sweep_temp_files(const fs::path& folder) {
  constexpr auto kQuiet = std::chrono::minutes(1);
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path& p = it->path();
    if (!is_temp_file_name(p.filename().native())) continue;
    UniqueFd fd(::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat opened {}, named {};
    if (!fd.valid() || ::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) continue;
    const auto touched = std::chrono::system_clock::time_point(std::chrono::seconds(opened.st_mtim.tv_sec));
    if (std::chrono::system_clock::now() - touched < kQuiet) continue;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;  // its writer is still at work
    if (::lstat(p.c_str(), &named) != 0 || named.st_ino != opened.st_ino || named.st_dev != opened.st_dev) continue;
    ::unlink(p.c_str());
  }
}

namespace {

// Fills a fresh temporary sibling of `path` through `produce` and places it; the
// temporary file is removed on failure.
Status write_via_temp(const fs::path& path, const std::function<Status(const WriteFn&)>& produce, FileSync sync,
                      TempFile::Replace replace) {
  auto tmp = TempFile::create(path);
  if (!tmp) return fail(tmp.error());
  const WriteFn write = [&](std::string_view bytes) { return tmp->write(bytes); };
  if (Status s = produce(write); !s) return s;
  return tmp->place(path, sync, replace);
}

// A producer that writes `bytes` at once.
std::function<Status(const WriteFn&)> whole(std::string_view bytes) {
  return [bytes](const WriteFn& write) -> Status {
    if (std::error_code ec = write(bytes); ec) return fail(CoreError::io({}, ec));
    return {};
  };
}

// A write error of `whole` carries no path: give it `path`.
Status with_path(const fs::path& path, Status s) {
  if (!s && s.error().is(CoreError::Kind::Io) && s.error().path().empty())
    return fail(CoreError::io(path, s.error().code()));
  return s;
}

}  // namespace

Status write_file_atomic(const fs::path& path, std::string_view bytes) {
  return with_path(path, write_via_temp(path, whole(bytes), FileSync::Durable, TempFile::Replace::Yes));
}

Status copy_file_atomic(const fs::path& from, const fs::path& to) {
  UniqueFd src(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!src.valid()) return fail(CoreError::io(to, last_error()));
  return write_file_atomic_with(to, [&](const WriteFn& write) -> Status {
    char buf[1 << 16];
    for (;;) {
      ssize_t n = ::read(src.get(), buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return n == 0 ? Status{} : fail(CoreError::io(to, last_error()));
      if (std::error_code ec = write(std::string_view(buf, static_cast<std::size_t>(n))); ec)
        return fail(CoreError::io(to, ec));
    }
  });
}

Status write_file_atomic_with(const fs::path& path, const std::function<Status(const WriteFn&)>& produce,
                              FileSync sync) {
  return write_via_temp(path, produce, sync, TempFile::Replace::Yes);
}

Status write_file_atomic_new(const fs::path& path, std::string_view bytes) {
  return with_path(path, write_via_temp(path, whole(bytes), FileSync::Durable, TempFile::Replace::No));
}

namespace {

constexpr std::string_view kOutputScratchPrefixes[] = {".velmar-tool-", ".velmar-ocr-", ".velmar-convert-"};

// The names in the open folder `dir` that `keep` accepts ("." and ".." left out).
std::vector<std::string> entry_names(int dir, const std::function<bool(std::string_view)>& keep) {
  std::vector<std::string> names;
  DIR* listing = ::fdopendir(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
  if (listing == nullptr) return names;
  while (const dirent* e = ::readdir(listing))
    if (std::string_view n = e->d_name; n != "." && n != ".." && keep(n)) names.emplace_back(n);
  ::closedir(listing);
  return names;
}

// Where an entry of an open folder is: its device, its inode and whether it is a folder
// another file system (or a bind mount) is mounted on. None when it cannot be looked at.
struct Place {
  dev_t dev;
  ino_t ino;
  bool folder;
  bool mount_root;
};

// The entry `name` of the open folder `dir`, or with an empty name the folder itself.
std::optional<Place> place_of(int dir, const char* name) {
  struct statx st {};
  const int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (*name ? 0 : AT_EMPTY_PATH);
  if (::statx(dir, name, flags, STATX_TYPE | STATX_INO, &st) != 0) return std::nullopt;
  const bool mount_root = (st.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (st.stx_attributes & STATX_ATTR_MOUNT_ROOT);
  return Place{makedev(st.stx_dev_major, st.stx_dev_minor), st.stx_ino, S_ISDIR(st.stx_mode), mount_root};
}

// Whether `inner` is on the file system of `outer` and no mount point.
bool on_file_system_of(const Place& outer, const Place& inner) { return inner.dev == outer.dev && !inner.mount_root; }

// Removes everything inside the open folder `dir` that is on its file system, as
// rm --one-file-system does: a folder on another device or a mount point stays, and so do
// the folders holding it. Links are not followed. The walk holds one descriptor besides
// `dir` at any depth: it climbs back through "..", checked against the folder it came
// from. Errors are ignored.
void remove_contents(int dir) {
  const auto top = place_of(dir, "");
  if (!top) return;
  // The folders from `dir` down to the current one, each with the subfolders left to visit.
  struct Level {
    std::string name;  // in the folder above
    Place place;
    std::vector<std::string> folders;
  };
  std::vector<Level> levels;
  levels.push_back({"", *top, {}});
  UniqueFd cur(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
  bool listed = false;  // whether the deepest level's files are gone and its folders known
  while (cur.valid()) {
    Level& level = levels.back();
    if (!listed) {
      for (const std::string& n : entry_names(cur.get(), [](std::string_view) { return true; })) {
        const auto p = place_of(cur.get(), n.c_str());
        if (!p) continue;
        if (!p->folder)
          ::unlinkat(cur.get(), n.c_str(), 0);
        else if (on_file_system_of(*top, *p))
          level.folders.push_back(n);
      }
      listed = true;
    }
    if (!level.folders.empty()) {
      const std::string name = std::move(level.folders.back());
      level.folders.pop_back();
      UniqueFd sub(::openat(cur.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      const auto p = sub.valid() ? place_of(sub.get(), "") : std::nullopt;
      if (!p || !on_file_system_of(*top, *p)) continue;
      levels.push_back({name, *p, {}});
      cur = std::move(sub);
      listed = false;
      continue;
    }
    if (levels.size() == 1) return;
    const std::string name = std::move(level.name);
    levels.pop_back();
    // Back up only into the folder the walk came down from.
    UniqueFd up(levels.size() == 1 ? ::fcntl(dir, F_DUPFD_CLOEXEC, 0)
                                   : ::openat(cur.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const auto p = up.valid() ? place_of(up.get(), "") : std::nullopt;
    if (!p || p->dev != levels.back().place.dev || p->ino != levels.back().place.ino) return;
    ::unlinkat(up.get(), name.c_str(), AT_REMOVEDIR);
    cur = std::move(up);
  }
}

}  // namespace

Result<ScratchDir> ScratchDir::create(const fs::path& parent, std::string_view prefix) {
  std::string templ = (parent / prefix).native() + "XXXXXX";
  if (::mkdtemp(templ.data()) == nullptr) return fail(CoreError::io_errno(parent));
  // Where the file system takes no lock (some network mounts), the sweep cannot take one
  // either and leaves the folder alone: the work goes on without it.
  UniqueFd lock(::open(templ.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (lock.valid()) ::flock(lock.get(), LOCK_EX | LOCK_NB);
  return ScratchDir(fs::path(std::move(templ)), std::move(lock));
}

Result<ScratchDir> ScratchDir::create_for_output(const fs::path& parent, OutputScratch kind) {
  sweep_output_scratch(parent);
  return create(parent, kOutputScratchPrefixes[static_cast<std::size_t>(kind)]);
}

ScratchDir::~ScratchDir() {
  if (!path_.empty()) remove_tree(path_);
}

bool is_scratch_name(std::string_view name, std::string_view prefix) {
  return name.starts_with(prefix) && is_random_part(name.substr(prefix.size()));
}

bool is_output_scratch_name(std::string_view name) {
  return std::any_of(std::begin(kOutputScratchPrefixes), std::end(kOutputScratchPrefixes),
                     [name](std::string_view prefix) { return is_scratch_name(name, prefix); });
}

void sweep_scratch_dirs(const fs::path& folder, const std::function<bool(std::string_view)>& ours,
                        std::chrono::seconds quiet) {
  UniqueFd parent(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const auto outer = parent.valid() ? place_of(parent.get(), "") : std::nullopt;
  if (!outer) return;
  for (const std::string& name : entry_names(parent.get(), ours)) {
    // Opened without following a link; a folder of another user or touched lately stays.
    UniqueFd dir(::openat(parent.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat opened {}, named {};
    if (!dir.valid() || ::fstat(dir.get(), &opened) != 0 || !S_ISDIR(opened.st_mode) || opened.st_uid != ::geteuid())
      continue;
    const auto touched = std::chrono::system_clock::time_point(std::chrono::seconds(opened.st_mtim.tv_sec));
    if (std::chrono::system_clock::now() - touched < quiet) continue;
    if (::flock(dir.get(), LOCK_EX | LOCK_NB) != 0) continue;  // its job is still at work
    if (::fstatat(parent.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_ino != opened.st_ino ||
        named.st_dev != opened.st_dev)
      continue;
    if (const auto p = place_of(dir.get(), ""); !p || !on_file_system_of(*outer, *p)) continue;
    remove_contents(dir.get());
    ::unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR);
  }
}

void remove_tree(const fs::path& path) {
  const fs::path parent_path = path.has_parent_path() ? path.parent_path() : fs::path(".");
  UniqueFd parent(::open(parent_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const auto outer = parent.valid() ? place_of(parent.get(), "") : std::nullopt;
  const std::string name = path.filename().native();
  const auto p = outer ? place_of(parent.get(), name.c_str()) : std::nullopt;
  if (!p) return;
  if (!p->folder) {
    ::unlinkat(parent.get(), name.c_str(), 0);
    return;
  }
  if (!on_file_system_of(*outer, *p)) return;
  UniqueFd dir(::openat(parent.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir.valid()) return;
  remove_contents(dir.get());
  ::unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR);
}

void sweep_output_scratch(const fs::path& folder, std::chrono::seconds quiet) {
  sweep_scratch_dirs(folder, is_output_scratch_name, quiet);
}

Status rename_new(const fs::path& from, const fs::path& to) {
  if (std::error_code ec = rename_no_replace(from.c_str(), to.c_str()); ec) return fail(CoreError::io(to, ec));
  return {};
}

std::expected<UniqueFd, std::error_code> open_beneath(int dir, const fs::path& relative, int flags) {
  flags |= O_NOFOLLOW | O_CLOEXEC;
  if (relative.is_absolute() || relative.empty()) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  static std::atomic<bool> has_openat2{true};
  if (has_openat2.load(std::memory_order_relaxed)) {
    struct open_how how {};
    how.flags = static_cast<std::uint64_t>(flags);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const long fd = ::syscall(SYS_openat2, dir, relative.c_str(), &how, sizeof how);
    if (fd >= 0) return UniqueFd(static_cast<int>(fd));
    if (errno != ENOSYS) return std::unexpected(last_error());
    has_openat2.store(false, std::memory_order_relaxed);
  }
  // Part by part: every folder on the way opened without following a link.
  UniqueFd cur(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
  if (!cur.valid()) return std::unexpected(last_error());
  std::vector<fs::path> parts(relative.begin(), relative.end());
  while (!parts.empty() && parts.back().empty()) parts.pop_back();  // a trailing '/'
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string& part = parts[i].native();
    if (part == "..") return std::unexpected(std::make_error_code(std::errc::operation_not_permitted));
    if (part == "." || part.empty()) continue;
    const bool last = i + 1 == parts.size();
    UniqueFd next(::openat(cur.get(), part.c_str(), last ? flags : O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.valid()) {
      // A link on the way fails as openat2 fails on it, not as a file that is no folder.
      struct stat st {};
      if (errno == ENOTDIR && ::fstatat(cur.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        return std::unexpected(std::make_error_code(std::errc::too_many_symbolic_link_levels));
      return std::unexpected(last_error());
    }
    cur = std::move(next);
  }
  return cur;
}

}  // namespace velmar
