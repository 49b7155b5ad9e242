// Child processes started with an argument vector (never a shell), each in its own
// process group, so that it and everything it starts can be ended together.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace velmar {

// Starts argv (argv[0] an absolute path; no search) with the environment and working
// folder inherited and signals at their defaults. Standard input reads `stdin_fd`, or
// /dev/null when it is negative; standard output and error go to the given descriptors,
// or /dev/null when negative. No other descriptor is passed on. With `own_group` the
// child leads a new process group.
std::expected<pid_t, std::error_code> spawn_program(const std::vector<std::string>& argv, int stdout_fd,
                                                    int stderr_fd, bool own_group, int stdin_fd = -1);

class ChildProcess {
 public:
  // Starts `program` (an absolute path; no search) with `args` after argv[0], the
  // environment and working folder inherited. Standard input reads `stdin_fd` (or
  // /dev/null when it is negative), standard output writes to /dev/null; standard error
  // goes to `stderr_fd` (inherited) or /dev/null when it is negative. No other
  // descriptor is passed on. The error is the system's.
  static std::expected<ChildProcess, std::error_code> spawn(const std::filesystem::path& program,
                                                            const std::vector<std::string>& args, int stderr_fd,
                                                            int stdin_fd = -1);

  ChildProcess(ChildProcess&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}
  ChildProcess& operator=(ChildProcess&&) = delete;
  // Kills the group and reaps the child unless that was done already.
  ~ChildProcess();

  pid_t pid() const { return pid_; }

  // Without waiting: nullopt while the child runs; once it has ended, its exit code (or
  // 128 + the signal that ended it), after whatever it left in its group was killed and
  // the child reaped.
  std::expected<std::optional<int>, std::error_code> try_wait();

  // Sends SIGKILL to the whole group and reaps the child; errors are ignored.
  void kill_and_reap();

 private:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  pid_t pid_ = -1;  // -1 once reaped
};

}  // namespace velmar
