// What the fuzz entry points share: a broken promise ends the run with its description,
// and each process works in a folder of its own, removed at exit.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>

namespace velmar::fuzz {

// Prints "{what_broke} broken: {what}" and aborts, so that the fuzzer keeps the input.
[[noreturn]] inline void broken(const char* what_broke, const std::string& what) {
  std::fprintf(stderr, "%s broken: %s\n", what_broke, what.c_str());
  std::abort();
}

// The folder velmar-fuzz-{pid} in the temporary folder, made on first use and removed
// at exit (never destroyed before that).
inline const std::filesystem::path& work_dir() {
  static const std::filesystem::path* dir = [] {
    auto* d = new std::filesystem::path(std::filesystem::temp_directory_path() / fmt::format("velmar-fuzz-{}", ::getpid()));
    std::filesystem::create_directories(*d);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(work_dir(), ec);
    });
    return d;
  }();
  return *dir;
}

}  // namespace velmar::fuzz
