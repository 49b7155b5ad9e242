// Stand-in desktop programs for the tests: a script first in PATH that records its
// arguments (NUL-separated) and, for dialogs, waits until released, prints the answer
// and exits with the given status.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "tests/support/files.hpp"
#include "tests/support/wait.hpp"

namespace velmar::test {

class StandInProgram {
 public:
  // `only`: PATH holds just the stand-in's folder (the script itself needs nothing else).
  StandInProgram(const std::string& name, bool waits, bool only = false) : old_path_(std::getenv("PATH")) {
    std::filesystem::create_directories(dir_ / "bin");
    const std::string script = "#!/bin/sh\nPATH=/usr/bin:/bin\n"
                               "printf '%s\\0' \"$@\" > '" + (dir_ / "args.tmp").native() + "'\n"
                               "mv '" + (dir_ / "args.tmp").native() + "' '" + (dir_ / "args").native() + "'\n" +
                               (waits ? "while [ ! -e '" + (dir_ / "go").native() + "' ]; do sleep 0.01; done\n"
                                        "cat '" + (dir_ / "answer").native() + "'\n"
                                        "exit $(cat '" + (dir_ / "status").native() + "')\n"
                                      : "exit 0\n");
    write_bytes(dir_ / "bin" / name, script);
    ::chmod((dir_ / "bin" / name).c_str(), 0755);
    const std::string path = only ? (dir_ / "bin").native() : (dir_ / "bin").native() + ":" + old_path_;
    ::setenv("PATH", path.c_str(), 1);
  }
  ~StandInProgram() { ::setenv("PATH", old_path_.c_str(), 1); }

  // Lets the waiting program print `answer` and exit with `status`.
  void answer(const std::string& answer, int status = 0) {
    write_bytes(dir_ / "answer", answer);
    write_bytes(dir_ / "status", std::to_string(status));
    write_bytes(dir_ / "go", "");
  }
  bool started() const { return std::filesystem::exists(dir_ / "args"); }
  // Where the stand-in called `name` lies.
  std::filesystem::path program(const std::string& name) const { return dir_ / "bin" / name; }
  // The arguments after the program name; empty when it has not run in time.
  std::vector<std::string> args() const {
    if (!wait_until([this] { return started(); }, kWaitLimit, std::chrono::milliseconds(10))) return {};
    std::vector<std::string> out;
    const std::string bytes = read_bytes(dir_ / "args");
    std::size_t pos = 0;
    while (pos < bytes.size()) {
      const std::size_t end = bytes.find('\0', pos);
      out.push_back(bytes.substr(pos, end - pos));
      pos = end + 1;
    }
    return out;
  }

 private:
  std::string old_path_;
  TempDir dir_;
};

}  // namespace velmar::test
