// File helpers: whole-file reads and atomic writes.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/error.hpp"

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

// Writes every byte (retrying short writes and interruptions); the error of the first
// failing write.
std::error_code write_all(int fd, std::string_view bytes);

// The file's bytes; Io with the path on failure.
Result<std::string> read_file(const std::filesystem::path& path);

// read_file, refusing bytes that are not UTF-8 (Io "stream did not contain valid UTF-8").
Result<std::string> read_text_file(const std::filesystem::path& path);

// Writes to a temporary sibling and renames it over `path`; the temporary file is
// removed on failure. Io names `path`.
Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

// Like write_file_atomic, but never replaces anything: when the name is taken (a
// dangling link included) it fails with Io and std::errc::file_exists.
Status write_file_atomic_new(const std::filesystem::path& path, std::string_view bytes);

}  // namespace velmar
