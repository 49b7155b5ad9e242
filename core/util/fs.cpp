#include "core/util/fs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core/util/utf8.hpp"

namespace velmar {

namespace fs = std::filesystem;

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

Result<std::string> read_file(const fs::path& path) {
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) return fail(CoreError::io(path, last_error()));
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) return fail(CoreError::io(path, last_error()));
  if (S_ISDIR(st.st_mode)) return fail(CoreError::io(path, std::make_error_code(std::errc::is_a_directory)));
  std::string out;
  if (S_ISREG(st.st_mode) && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(CoreError::io(path, last_error()));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

Result<std::string> read_text_file(const fs::path& path) {
  auto bytes = read_file(path);
  if (bytes && !is_valid_utf8(*bytes))
    return fail(CoreError::io(path, std::make_error_code(std::errc::illegal_byte_sequence), "stream did not contain valid UTF-8"));
  return bytes;
}

namespace {

// Fills a fresh temporary sibling of `path` through `produce` and hands its name to
// `place`, which moves it into place; the temporary file is removed on failure.
template <class Place>
Status write_via_temp(const fs::path& path, const std::function<Status(const WriteFn&)>& produce, FileSync sync,
                      Place place) {
  fs::path tmp = path;
  tmp += ".tmp-XXXXXX";
  std::string templ = tmp.native();
  Fd f{::mkostemp(templ.data(), O_CLOEXEC)};
  if (f.fd < 0) return fail(CoreError::io(path, last_error()));
  auto remove_temp = [&] {
    if (f.fd >= 0) ::close(f.fd);
    f.fd = -1;
    ::unlink(templ.c_str());
  };
  auto abandon = [&](std::error_code ec) {
    remove_temp();
    return fail(CoreError::io(path, ec));
  };
  const WriteFn write = [&](std::string_view bytes) -> std::error_code {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
      ssize_t n = ::write(f.fd, p, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        return last_error();
      }
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    return {};
  };
  if (Status s = produce(write); !s) {
    remove_temp();
    return s;
  }
  if (::fchmod(f.fd, 0644) != 0 || (sync == FileSync::Durable && ::fsync(f.fd) != 0)) return abandon(last_error());
  const int fd = f.fd;
  f.fd = -1;
  if (::close(fd) != 0) return abandon(last_error());
  if (std::error_code ec = place(templ); ec) return abandon(ec);
  return {};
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

std::error_code rename_over(const std::string& tmp, const fs::path& path) {
  return ::rename(tmp.c_str(), path.c_str()) == 0 ? std::error_code{} : last_error();
}

std::error_code rename_no_replace(const char* from, const char* to) {
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return std::error_code{};
  if (errno != EINVAL && errno != ENOSYS) return last_error();
  // File systems without RENAME_NOREPLACE: a hard link fails just the same on a taken name.
  if (::link(from, to) != 0) return last_error();
  ::unlink(from);
  return std::error_code{};
}

}  // namespace

Status write_file_atomic(const fs::path& path, std::string_view bytes) {
  return with_path(path, write_via_temp(path, whole(bytes), FileSync::Durable, [&](const std::string& tmp) { return rename_over(tmp, path); }));
}

Status copy_file_atomic(const fs::path& from, const fs::path& to) {
  Fd src{::open(from.c_str(), O_RDONLY | O_CLOEXEC)};
  if (src.fd < 0) return fail(CoreError::io(to, last_error()));
  return write_file_atomic_with(to, [&](const WriteFn& write) -> Status {
    char buf[1 << 16];
    for (;;) {
      ssize_t n = ::read(src.fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return n == 0 ? Status{} : fail(CoreError::io(to, last_error()));
      if (std::error_code ec = write(std::string_view(buf, static_cast<std::size_t>(n))); ec)
        return fail(CoreError::io(to, ec));
    }
  });
}

Status write_file_atomic_with(const fs::path& path, const std::function<Status(const WriteFn&)>& produce,
                              FileSync sync) {
  return write_via_temp(path, produce, sync, [&](const std::string& tmp) { return rename_over(tmp, path); });
}

Status write_file_atomic_new(const fs::path& path, std::string_view bytes) {
  return with_path(path, write_via_temp(path, whole(bytes), FileSync::Durable,
                                        [&](const std::string& tmp) { return rename_no_replace(tmp.c_str(), path.c_str()); }));
}

Result<ScratchDir> ScratchDir::create(const fs::path& parent, std::string_view prefix) {
  std::string templ = (parent / prefix).native() + "XXXXXX";
  if (::mkdtemp(templ.data()) == nullptr) return fail(CoreError::io_errno(parent));
  return ScratchDir(fs::path(std::move(templ)));
}

ScratchDir::~ScratchDir() {
  if (path_.empty()) return;
  std::error_code ec;
  fs::remove_all(path_, ec);
}

Status rename_new(const fs::path& from, const fs::path& to) {
  if (std::error_code ec = rename_no_replace(from.c_str(), to.c_str()); ec) return fail(CoreError::io(to, ec));
  return {};
}

}  // namespace velmar
