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

Status write_file_atomic(const fs::path& path, std::string_view bytes) {
  fs::path tmp = path;
  tmp += ".tmp-XXXXXX";
  std::string templ = tmp.native();
  Fd f{::mkostemp(templ.data(), O_CLOEXEC)};
  if (f.fd < 0) return fail(CoreError::io(path, last_error()));
  auto abandon = [&](std::error_code ec) {
    ::close(f.fd);
    f.fd = -1;
    ::unlink(templ.c_str());
    return fail(CoreError::io(path, ec));
  };
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(f.fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon(last_error());
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::fchmod(f.fd, 0644) != 0 || ::fsync(f.fd) != 0) return abandon(last_error());
  if (::close(f.fd) != 0) {
    f.fd = -1;
    std::error_code ec = last_error();
    ::unlink(templ.c_str());
    return fail(CoreError::io(path, ec));
  }
  f.fd = -1;
  if (::rename(templ.c_str(), path.c_str()) != 0) {
    std::error_code ec = last_error();
    ::unlink(templ.c_str());
    return fail(CoreError::io(path, ec));
  }
  return {};
}

}  // namespace velmar
