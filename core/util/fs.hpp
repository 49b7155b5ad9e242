// File helpers: whole-file reads and atomic writes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/error.hpp"
#include "core/util/fd.hpp"

namespace velmar {

// The file's bytes; Io with the path on failure.
Result<std::string> read_file(const std::filesystem::path& path);

// A regular file opened for reading and mapped whole, read-only: the bytes are read
// from the disk as they are touched, not copied up front. unmap() drops the mapping
// (and the pages it brought in) while read_at still reads pieces through the open file.
class MappedFile {
 public:
  // Io with the path when it cannot be opened or mapped, or is not a regular file.
  static Result<MappedFile> open(const std::filesystem::path& path);
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&&) = delete;
  ~MappedFile() { unmap(); }

  // Empty after unmap().
  std::string_view bytes() const { return {data_, size_}; }
  std::uint64_t size() const { return file_size_; }
  void unmap();
  // Drops the pages the mapping holds (a touch can map a whole large page-cache folio);
  // the bytes stay the same and are read again as they are touched.
  void drop_pages() const;
  // A copy of `length` bytes from `offset`; Io when they are not all there (the file
  // shrank since it was opened) or cannot be read.
  Result<std::string> read_at(std::uint64_t offset, std::uint64_t length) const;

 private:
  MappedFile(std::filesystem::path path, UniqueFd fd, const char* data, std::uint64_t size)
      : path_(std::move(path)), fd_(std::move(fd)), data_(data), size_(size), file_size_(size) {}
  std::filesystem::path path_;
  UniqueFd fd_;
  const char* data_ = nullptr;
  std::size_t size_ = 0;
  std::uint64_t file_size_ = 0;
};

// read_file, refusing bytes that are not UTF-8 (Io "stream did not contain valid UTF-8").
Result<std::string> read_text_file(const std::filesystem::path& path);

// Whether read_own_file follows a link at the file's name.
enum class OwnFileLinks : std::uint8_t {
  Follow,  // a file the user may keep elsewhere and link to (settings.toml, templates)
  Refuse,  // a file only the program writes: a link at its name is refused
};

// The cap of read_own_file unless told otherwise: far above any settings, state or record file.
inline constexpr std::uint64_t kMaxOwnFileBytes = std::uint64_t{4} << 20;

// Whether read_own_file takes a file whose length changes while it is read.
enum class OwnFileLength : std::uint8_t {
  Any,     // whatever it holds up to the cap
  Stated,  // exactly the length it had when it was opened, else Io "file changed while it was read"
};

// Io "not a regular file" with std::errc::invalid_argument: a pipe, a device or a socket
// where a file's bytes were to be read.
CoreError not_a_regular_file(const std::filesystem::path& path);

// The bytes of a file in the program's own folders, read bounded: opened without blocking
// (a pipe at its name never holds the open), a regular file only (anything else is Io
// "not a regular file" with std::errc::invalid_argument), at most `cap` bytes (Io "larger
// than the limit of N bytes" with std::errc::file_too_large, by its size before any byte
// is read and also when it grows past the cap while it is read). Io names the path; a
// missing file is Io with std::errc::no_such_file_or_directory.
Result<std::string> read_own_file(const std::filesystem::path& path, OwnFileLinks links,
                                  std::uint64_t cap = kMaxOwnFileBytes, OwnFileLength length = OwnFileLength::Any);
// read_own_file, refusing bytes that are not UTF-8 as read_text_file does.
Result<std::string> read_own_text_file(const std::filesystem::path& path, OwnFileLinks links,
                                       std::uint64_t cap = kMaxOwnFileBytes);

// Whether a written file is flushed to the disk before it is renamed into place.
enum class FileSync : std::uint8_t {
  Durable,  // fsync first: after a crash the name holds the old or the new content
  Fast,     // no fsync: for outputs made in bulk that can be made again (page tools)
};

// Writes to a temporary sibling and renames it over `path`; the temporary file is
// removed on failure. Io names `path`.
Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

// Copies the file `from` to a temporary sibling of `to` and renames it over `to`. Io
// names `to`.
Status copy_file_atomic(const std::filesystem::path& from, const std::filesystem::path& to);

// Like write_file_atomic, but never replaces anything: when the name is taken (a
// dangling link included) it fails with Io and std::errc::file_exists.
Status write_file_atomic_new(const std::filesystem::path& path, std::string_view bytes);

// Appends bytes to the file being written; answers the write's error.
using WriteFn = std::function<std::error_code(std::string_view)>;

// A fresh temporary sibling of a file being written, "<name>.tmp-XXXXXX": created
// exclusively (never through a link, never over a taken name), open for writing and
// locked, so that sweep_temp_files leaves it alone while its writer lives. Removed when
// dropped unless it was placed.
class TempFile {
 public:
  // The parent folder must exist. Io names `path`.
  static Result<TempFile> create(const std::filesystem::path& path);
  TempFile(TempFile&& other) noexcept : path_(std::exchange(other.path_, {})), fd_(std::move(other.fd_)) {}
  TempFile& operator=(TempFile&&) = delete;
  ~TempFile();

  const std::filesystem::path& path() const { return path_; }
  int fd() const { return fd_.get(); }
  // Appends bytes; the write's error.
  std::error_code write(std::string_view bytes) const { return write_all(fd_.get(), bytes); }

  enum class Replace : std::uint8_t { Yes, No };
  // Gives the file `mode`, flushes it (Durable), renames it onto `to` and closes it. With
  // Replace::No a taken name (a dangling link included) fails with std::errc::file_exists
  // and the file stays temporary. Io names `to`.
  Status place(const std::filesystem::path& to, FileSync sync = FileSync::Durable, Replace replace = Replace::Yes,
               mode_t mode = 0644);

 private:
  TempFile(std::filesystem::path path, UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
  std::filesystem::path path_;  // empty once placed
  UniqueFd fd_;
};

// Whether a file name is one TempFile makes ("settings.toml.tmp-a1B2c3").
bool is_temp_file_name(std::string_view name);

// Removes the temporary files TempFile left directly in `folder` whose writer has gone
// (no lock held, untouched for a minute); errors are ignored.
void sweep_temp_files(const std::filesystem::path& folder);

struct FileLock {
  UniqueFd fd;          // holds the lock; closing it releases it
  bool waited = false;  // another holder had it when the call began
};

// Opens the lock file (created 0600 when missing, never through a link) and locks it
// exclusively (flock), waiting while another open of it holds the lock. Io names it.
// With `stop`, the wait tries again every 50 ms and ends with Cancelled once stop()
// answers true; with `limit` too, a wait longer than it ends with Io naming the lock
// ("held by another process for over N s", std::errc::timed_out).
Result<FileLock> take_file_lock(const std::filesystem::path& path, const std::function<bool()>& stop = {},
                                std::optional<std::chrono::milliseconds> limit = std::nullopt);

// Like write_file_atomic, but the bytes come from `produce`, which writes them through
// the function it is handed; a failure of `produce` (its own error, passed on unchanged)
// removes the temporary file and leaves `path` as it was.
Status write_file_atomic_with(const std::filesystem::path& path, const std::function<Status(const WriteFn&)>& produce,
                              FileSync sync = FileSync::Durable);

// The scratch folders jobs make in the user's folders, beside the outputs they are for.
enum class OutputScratch : std::uint8_t { tool, ocr, convert };

// How long an output scratch folder no job holds stays untouched before a sweep removes it.
inline constexpr std::chrono::seconds kScratchQuiet{60};

// A folder made fresh (mkdtemp) below `parent` for one piece of work, locked (flock on
// the folder, where the file system has locks) while the object lives and removed with
// everything in it when it goes.
class ScratchDir {
 public:
  // parent/<prefix>XXXXXX; the parent must exist. Io names the parent.
  static Result<ScratchDir> create(const std::filesystem::path& parent, std::string_view prefix);
  // A scratch folder of `kind` in `parent`, a folder of the user's, after sweeping the
  // ones there that killed jobs left behind (sweep_output_scratch).
  static Result<ScratchDir> create_for_output(const std::filesystem::path& parent, OutputScratch kind);
  ScratchDir(ScratchDir&& other) noexcept : path_(std::exchange(other.path_, {})), lock_(std::move(other.lock_)) {}
  ScratchDir& operator=(ScratchDir&&) = delete;
  ~ScratchDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  ScratchDir(std::filesystem::path path, UniqueFd lock) : path_(std::move(path)), lock_(std::move(lock)) {}
  std::filesystem::path path_;
  UniqueFd lock_;
};

// Whether a file name is `prefix` and the six random characters create puts after it.
bool is_scratch_name(std::string_view name, std::string_view prefix);
// Whether a file name is one create_for_output makes (".velmar-tool-a1B2c3").
bool is_output_scratch_name(std::string_view name);

// Removes the scratch folders directly in `folder` whose names `ours` accepts, that no
// ScratchDir holds and that were untouched for `quiet`: only folders of this user, not
// links, on the file system of `folder`; nothing inside them is followed nor, as with
// remove_tree, anything on another file system removed. Errors are ignored.
void sweep_scratch_dirs(const std::filesystem::path& folder, const std::function<bool(std::string_view)>& ours,
                        std::chrono::seconds quiet);
// sweep_scratch_dirs of the output scratch folders.
void sweep_output_scratch(const std::filesystem::path& folder, std::chrono::seconds quiet = kScratchQuiet);

// Removes `path` (not followed when it is a link) and, when it is a folder, everything
// below it on its file system, as rm --one-file-system does: a folder on another device or
// a mount point stays, and so do the folders holding it. A tree of any depth is removed
// with a few descriptors open. Errors are ignored.
void remove_tree(const std::filesystem::path& path);

// Renames `from` (a file or a folder) to `to` without replacing anything: a taken name
// (a dangling link included) fails with Io std::errc::file_exists. Io names `to`.
Status rename_new(const std::filesystem::path& from, const std::filesystem::path& to);

// Opens `relative` (a relative path) below the open folder `dir` without following a
// link on any of its parts and without leaving `dir` (openat2 with RESOLVE_BENEATH and
// RESOLVE_NO_SYMLINKS where the kernel has it, else each part opened O_NOFOLLOW, ".."
// refused). `flags` are open's; O_NOFOLLOW and O_CLOEXEC are always added. The error is
// the system's (ELOOP for a link).
std::expected<UniqueFd, std::error_code> open_beneath(int dir, const std::filesystem::path& relative, int flags);

}  // namespace velmar
