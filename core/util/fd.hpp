// Owned file descriptors and whole writes.
#pragma once

#include <cerrno>
#include <string_view>
#include <system_error>
#include <utility>

namespace velmar {

// An owned file descriptor, closed with the object (-1 holds nothing).
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1);

 private:
  int fd_;
};

// errno as an error code: the reason of the system call that just failed.
inline std::error_code last_error() { return {errno, std::generic_category()}; }

// Writes every byte (retrying short writes and interruptions); the error of the first
// failing write.
std::error_code write_all(int fd, std::string_view bytes);

}  // namespace velmar
