#include "core/util/fs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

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

namespace {

// Writes all of `bytes` to `fd`.
std::error_code write_all(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return {};
}

// Fills a fresh temporary sibling of `path` through `fill(fd)` and hands its name to
// `place`, which moves it into place; the temporary file is removed on failure.
template <class Fill, class Place>
Status write_via_temp(const fs::path& path, Fill fill, Place place) {
  fs::path tmp = path;
  tmp += ".tmp-XXXXXX";
  std::string templ = tmp.native();
  Fd f{::mkostemp(templ.data(), O_CLOEXEC)};
  if (f.fd < 0) return fail(CoreError::io(path, last_error()));
  auto abandon = [&](std::error_code ec) {
    if (f.fd >= 0) ::close(f.fd);
    f.fd = -1;
    ::unlink(templ.c_str());
    return fail(CoreError::io(path, ec));
  };
  if (std::error_code ec = fill(f.fd); ec) return abandon(ec);
  if (::fchmod(f.fd, 0644) != 0 || ::fsync(f.fd) != 0) return abandon(last_error());
  const int fd = f.fd;
  f.fd = -1;
  if (::close(fd) != 0) return abandon(last_error());
  if (std::error_code ec = place(templ); ec) return abandon(ec);
  return {};
}

std::error_code rename_over(const std::string& tmp, const fs::path& path) {
  return ::rename(tmp.c_str(), path.c_str()) == 0 ? std::error_code{} : last_error();
}

}  // namespace

Status write_file_atomic(const fs::path& path, std::string_view bytes) {
  return write_via_temp(
      path, [&](int fd) { return write_all(fd, bytes); }, [&](const std::string& tmp) { return rename_over(tmp, path); });
}

Status copy_file_atomic(const fs::path& from, const fs::path& to) {
  Fd src{::open(from.c_str(), O_RDONLY | O_CLOEXEC)};
  if (src.fd < 0) return fail(CoreError::io(to, last_error()));
  auto copy = [&](int fd) {
    char buf[1 << 16];
    for (;;) {
      ssize_t n = ::read(src.fd, buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        return last_error();
      }
      if (n == 0) return std::error_code{};
      if (auto ec = write_all(fd, std::string_view(buf, static_cast<std::size_t>(n))); ec) return ec;
    }
  };
  return write_via_temp(to, copy, [&](const std::string& tmp) { return rename_over(tmp, to); });
}

Status write_file_atomic_new(const fs::path& path, std::string_view bytes) {
  return write_via_temp(path, [&](int fd) { return write_all(fd, bytes); }, [&](const std::string& tmp) {
    if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return std::error_code{};
    if (errno != EINVAL && errno != ENOSYS) return last_error();
    // File systems without RENAME_NOREPLACE: a hard link fails just the same on a taken name.
    if (::link(tmp.c_str(), path.c_str()) != 0) return last_error();
    ::unlink(tmp.c_str());
    return std::error_code{};
  });
}

}  // namespace velmar
