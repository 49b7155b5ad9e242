// Child processes started with an argument vector (never a shell), each in a process
// group of its own that it, everything it starts and a guard share, so that they can be
// ended together and end with the program.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/util/fd.hpp"

namespace velmar {

// Starts argv (argv[0] an absolute path; no search) with the environment and working
// folder inherited and signals at their defaults. Standard input reads `stdin_fd`, or
// /dev/null when it is negative; standard output and error go to the given descriptors,
// or /dev/null when negative. No other descriptor is passed on. The child stays in the
// caller's process group.
std::expected<pid_t, std::error_code> spawn_program(const std::vector<std::string>& argv, int stdout_fd,
                                                    int stderr_fd, int stdin_fd = -1);

// What a child may spend: processor time counted over its whole process group, and a
// wall-clock ceiling several times longer, so that a hung child still ends while a busy
// machine that only delays it never stops it.
struct ChildLimits {
  std::chrono::milliseconds cpu;
  std::chrono::milliseconds wall;
};

// How often a waited-for child (exit, stop) and a killed group are looked at, and how
// often a child's group's processor time is counted (a walk over /proc).
inline constexpr std::chrono::milliseconds kChildPollInterval{20};
inline constexpr std::chrono::milliseconds kChildCpuInterval{250};
// How long killing a group waits for its killed processes to die.
inline constexpr std::chrono::milliseconds kChildKilledWait{5000};

// What a ChildProcess starts with besides its program and arguments.
struct ChildSetup {
  int stdin_fd = -1;   // read as standard input; /dev/null when negative
  int stderr_fd = -1;  // standard error; /dev/null when negative
  int held_fd = -1;    // passed on as descriptor 3 when not negative (a lock the child then holds too)
  // "NAME=value" entries that replace or add to the inherited environment.
  std::vector<std::string> environment = {};
  // The child starts in a session keyring of its own (a fresh anonymous one), so that no
  // key of the user's session is within its reach.
  bool fresh_keyring = false;
};

class ChildProcess {
 public:
  // Starts `program` (an absolute path; no search) with `args` after argv[0], the
  // environment (with `setup.environment`) and working folder inherited. Standard output
  // writes to /dev/null; no descriptor but those of `setup` is passed on. The group also
  // holds a guard process that kills it when the program ends, however it ends. The
  // error is the system's.
  static std::expected<ChildProcess, std::error_code> spawn(const std::filesystem::path& program,
                                                            const std::vector<std::string>& args,
                                                            const ChildSetup& setup);
  // spawn with standard error to `stderr_fd` and standard input from `stdin_fd`.
  static std::expected<ChildProcess, std::error_code> spawn(const std::filesystem::path& program,
                                                            const std::vector<std::string>& args, int stderr_fd,
                                                            int stdin_fd = -1) {
    return spawn(program, args, ChildSetup{.stdin_fd = stdin_fd, .stderr_fd = stderr_fd});
  }

  ChildProcess(ChildProcess&& other) noexcept
      : pid_(std::exchange(other.pid_, -1)), guard_(std::exchange(other.guard_, -1)), alive_(std::move(other.alive_)) {}
  ChildProcess& operator=(ChildProcess&&) = delete;
  // Kills the group (kill_and_reap) unless that was done already.
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  // The process group the child and what it starts run in.
  pid_t group() const { return guard_; }

  // Without waiting: nullopt while the child runs; once it has ended, its exit code (or
  // 128 + the signal that ended it), after whatever it left in its group was killed and
  // the child reaped.
  std::expected<std::optional<int>, std::error_code> try_wait();

  enum class End : std::uint8_t { Exited, Stopped, OverCpu, OverWall };
  struct Outcome {
    End end = End::Exited;
    int code = 0;  // with Exited, as try_wait gives it
  };
  // Waits for the child to end, looking every kChildPollInterval. Once `stop` answers
  // true, the group (and every process descended from it, those that left it for a
  // session or group of their own included) used more than `limits.cpu` of processor time, or `limits.wall` has
  // passed, the group is killed and the child reaped. An error of the system kills it too.
  std::expected<Outcome, std::error_code> wait(const ChildLimits& limits, const std::function<bool()>& stop);

  // Sends SIGKILL to the whole group and to every process descended from it, reaps the
  // child and waits (up to kChildKilledWait) until none of them lives; errors are ignored.
  void kill_and_reap();

 private:
  ChildProcess(pid_t pid, pid_t guard, UniqueFd alive) : pid_(pid), guard_(guard), alive_(std::move(alive)) {}
  pid_t pid_ = -1;    // -1 once reaped
  pid_t guard_ = -1;  // leads the group; -1 once reaped
  UniqueFd alive_;    // the guard kills the group when this closes
};

}  // namespace velmar
