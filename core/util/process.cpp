#include "core/util/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <linux/keyctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>

#include "core/util/proc.hpp"

extern char** environ;

namespace velmar {

namespace {

struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

// The inherited environment with `changes` ("NAME=value") put in.
std::vector<std::string> changed_environment(const std::vector<std::string>& changes) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const auto same_name = [&](const std::string& c) {
      const std::size_t eq = c.find('=');
      return eq != std::string::npos && entry.starts_with(std::string_view(c).substr(0, eq + 1));
    };
    if (std::none_of(changes.begin(), changes.end(), same_name)) env.emplace_back(entry);
  }
  env.insert(env.end(), changes.begin(), changes.end());
  return env;
}

std::vector<char*> c_strings(const std::vector<std::string>& list) {
  std::vector<char*> out;
  out.reserve(list.size() + 1);
  for (const auto& a : list) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

// The signals a started program gets at their defaults.
sigset_t default_signals() {
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int s : {SIGPIPE, SIGCHLD, SIGINT, SIGTERM}) sigaddset(&defaults, s);
  return defaults;
}

// Starts argv as start_program does, in a forked copy of the program that joins a fresh
// session keyring first. Only system calls run in the copy, because the program may have
// other threads; an exec that fails reports its error through a pipe.
std::expected<pid_t, std::error_code> start_in_fresh_keyring(char* const* argv, char* const* envp, int stdin_fd,
                                                             int stdout_fd, int stderr_fd, int held_fd, pid_t group) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(last_error());
  UniqueFd report_read(report[0]), report_write(report[1]);
  const sigset_t defaults = default_signals();
  const pid_t pid = ::_Fork();
  if (pid < 0) return std::unexpected(last_error());
  if (pid == 0) {
    const auto give_up = [&] {
      const int e = errno;
      (void)!::write(report_write.get(), &e, sizeof e);
      ::_exit(127);
    };
    // Where a filter forbids keyrings (EPERM, ENOSYS: some containers), the child cannot
    // reach any key either.
    if (::syscall(SYS_keyctl, KEYCTL_JOIN_SESSION_KEYRING, nullptr) < 0 && errno != EPERM && errno != ENOSYS)
      give_up();
    if (group >= 0 && ::setpgid(0, group) != 0) give_up();
    // Moved out of the way of 0-3 before they are put there.
    const auto above = [&](int fd, int null_flags) {
      const int moved = fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 10) : ::open("/dev/null", null_flags | O_CLOEXEC);
      if (moved < 0) give_up();
      return moved;
    };
    const int in = above(stdin_fd, O_RDONLY), out = above(stdout_fd, O_WRONLY), err = above(stderr_fd, O_WRONLY);
    const int held = held_fd >= 0 ? above(held_fd, 0) : -1;
    if (::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 || (held >= 0 && ::dup2(held, 3) < 0)) give_up();
    // Everything else closes on exec, the report pipe with it.
    ::close_range(held >= 0 ? 4 : 3, ~0U, CLOSE_RANGE_CLOEXEC);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int s = 1; s < NSIG; ++s)
      if (sigismember(&defaults, s) == 1) ::sigaction(s, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(argv[0], argv, envp);
    give_up();
  }
  report_write.reset();
  int error = 0;
  ssize_t n;
  while ((n = ::read(report_read.get(), &error, sizeof error)) < 0 && errno == EINTR) {
  }
  if (n == static_cast<ssize_t>(sizeof error)) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(std::error_code(error, std::generic_category()));
  }
  return pid;
}

// Starts argv as spawn_program does; `held_fd` (when not negative) becomes descriptor 3
// and `environment` (when not empty) changes the inherited one. `group`: -1 the
// caller's, else that group. With `fresh_keyring`, in a session keyring of its own.
std::expected<pid_t, std::error_code> start_program(const std::vector<std::string>& argv, int stdin_fd, int stdout_fd,
                                                    int stderr_fd, int held_fd, pid_t group,
                                                    const std::vector<std::string>& environment = {},
                                                    bool fresh_keyring = false) {
  if (argv.empty() || !std::filesystem::path(argv[0]).is_absolute())
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  if (fresh_keyring) {
    std::vector<char*> args = c_strings(argv);
    const std::vector<std::string> env =
        environment.empty() ? std::vector<std::string>{} : changed_environment(environment);
    std::vector<char*> envp = c_strings(env);
    return start_in_fresh_keyring(args.data(), environment.empty() ? environ : envp.data(), stdin_fd, stdout_fd,
                                  stderr_fd, held_fd, group);
  }
  SpawnSetup s;
  auto to = [&](int fd, int target) {
    return fd >= 0 ? posix_spawn_file_actions_adddup2(&s.actions, fd, target)
                   : posix_spawn_file_actions_addopen(&s.actions, target, "/dev/null", O_WRONLY, 0);
  };
  int rc = stdin_fd >= 0 ? posix_spawn_file_actions_adddup2(&s.actions, stdin_fd, 0)
                         : posix_spawn_file_actions_addopen(&s.actions, 0, "/dev/null", O_RDONLY, 0);
  if (rc == 0) rc = to(stdout_fd, 1);
  if (rc == 0) rc = to(stderr_fd, 2);
  if (rc == 0 && held_fd >= 0) rc = posix_spawn_file_actions_adddup2(&s.actions, held_fd, 3);
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&s.actions, held_fd >= 0 ? 4 : 3);
  // No blocked signals, default dispositions for what we might ignore.
  sigset_t none;
  sigemptyset(&none);
  const sigset_t defaults = default_signals();
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (group >= 0) {
    flags |= POSIX_SPAWN_SETPGROUP;
    if (rc == 0) rc = posix_spawnattr_setpgroup(&s.attr, group);
  }
  if (rc == 0) rc = posix_spawnattr_setsigmask(&s.attr, &none);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&s.attr, &defaults);
  if (rc == 0) rc = posix_spawnattr_setflags(&s.attr, flags);
  if (rc != 0) return std::unexpected(std::error_code(rc, std::generic_category()));

  std::vector<char*> args = c_strings(argv);
  const std::vector<std::string> env = environment.empty() ? std::vector<std::string>{} : changed_environment(environment);
  std::vector<char*> envp = c_strings(env);
  pid_t pid = -1;
  rc = ::posix_spawn(&pid, argv[0].c_str(), &s.actions, &s.attr, args.data(), environment.empty() ? environ : envp.data());
  if (rc != 0) return std::unexpected(std::error_code(rc, std::generic_category()));
  return pid;
}

// The guard of a child's group, in a forked copy of the program: it leads the group and
// kills it once the read end of `alive` sees its end of file, which happens when the
// program closes the other end or ends, however it ends (a kill -9 included). Only system
// calls run here, because the program may have other threads. It watches a descriptor,
// not its parent, because a parent-death signal fires when the creating thread ends.
[[noreturn]] void guard_group(int alive) {
  sigset_t all;
  sigfillset(&all);
  ::sigprocmask(SIG_BLOCK, &all, nullptr);
  ::setpgid(0, 0);
  ::dup2(alive, 0);
  ::close_range(1, ~0U, 0);  // the write end too
  char byte;
  while (::read(0, &byte, 1) < 0 && errno == EINTR) {
  }
  ::kill(0, SIGKILL);
  ::_exit(0);
}

void reap(pid_t& pid) {
  if (pid <= 0) return;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  pid = -1;
}

struct GroupScan {
  unsigned long long cpu_ticks = 0;  // used by its processes and the ended children they reaped
  int live = 0;                      // processes that are not zombies
  std::vector<pid_t> strays;         // live descendants outside the group
};

// The processes of a group and every process descended from one of them (a child that
// left for a session of its own, one in a process namespace a member leads), as /proc
// shows them now.
GroupScan scan_group(pid_t group) {
  const std::vector<ProcessStat> all = list_processes();
  std::unordered_map<pid_t, const ProcessStat*> by_pid;
  for (const ProcessStat& p : all) by_pid.emplace(p.pid, &p);
  std::unordered_map<pid_t, bool> ours;
  const auto counted = [&](const ProcessStat& start) {
    std::vector<pid_t> chain;
    bool found = false;
    for (const ProcessStat* p = &start; p != nullptr && chain.size() < 4096;) {
      if (auto known = ours.find(p->pid); known != ours.end()) {
        found = known->second;
        break;
      }
      chain.push_back(p->pid);
      if (p->group == group) {
        found = true;
        break;
      }
      const auto up = by_pid.find(p->parent);
      p = p->parent > 1 && up != by_pid.end() ? up->second : nullptr;
    }
    for (pid_t pid : chain) ours[pid] = found;
    return found;
  };
  GroupScan scan;
  for (const ProcessStat& p : all) {
    if (!counted(p)) continue;
    scan.cpu_ticks += p.utime + p.stime + p.cutime + p.cstime;
    if (!p.live()) continue;
    ++scan.live;
    if (p.group != group) scan.strays.push_back(p.pid);
  }
  return scan;
}

}  // namespace

std::expected<pid_t, std::error_code> spawn_program(const std::vector<std::string>& argv, int stdout_fd,
                                                    int stderr_fd, int stdin_fd) {
  return start_program(argv, stdin_fd, stdout_fd, stderr_fd, -1, -1);
}

std::expected<ChildProcess, std::error_code> ChildProcess::spawn(const std::filesystem::path& program,
                                                                 const std::vector<std::string>& args,
                                                                 const ChildSetup& setup) {
  std::vector<std::string> argv{program.native()};
  argv.insert(argv.end(), args.begin(), args.end());
  if (!program.is_absolute()) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(last_error());
  UniqueFd alive_read(ends[0]), alive(ends[1]);
  const pid_t guard = ::_Fork();
  if (guard < 0) return std::unexpected(last_error());
  if (guard == 0) guard_group(alive_read.get());
  // The guard does this too; whichever runs first makes the group.
  ::setpgid(guard, guard);
  alive_read.reset();
  auto pid = start_program(argv, setup.stdin_fd, -1, setup.stderr_fd, setup.held_fd, guard, setup.environment,
                           setup.fresh_keyring);
  if (!pid) {
    ::kill(guard, SIGKILL);
    pid_t g = guard;
    reap(g);
    return std::unexpected(pid.error());
  }
  return ChildProcess(*pid, guard, std::move(alive));
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 || guard_ > 0) kill_and_reap();
}

std::expected<std::optional<int>, std::error_code> ChildProcess::try_wait() {
  if (pid_ <= 0) return std::unexpected(std::make_error_code(std::errc::no_child_process));
  // Look without reaping: until the guard is reaped the group id cannot be taken by
  // anyone else, so what the child left running in the group is ended safely first.
  siginfo_t info{};
  int r;
  do r = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
  while (r < 0 && errno == EINTR);
  if (r < 0) return std::unexpected(last_error());
  if (info.si_pid == 0) return std::optional<int>{};
  const int code = info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
  kill_and_reap();
  return std::optional<int>{code};
}

std::expected<ChildProcess::Outcome, std::error_code> ChildProcess::wait(const ChildLimits& limits,
                                                                         const std::function<bool()>& stop) {
  static const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
  const auto start = std::chrono::steady_clock::now();
  auto counted = start;
  for (;;) {
    auto status = try_wait();
    if (!status) {
      kill_and_reap();
      return std::unexpected(status.error());
    }
    if (*status) return Outcome{End::Exited, **status};
    const auto now = std::chrono::steady_clock::now();
    std::optional<End> over;
    if (stop && stop()) {
      over = End::Stopped;
    } else if (now - start > limits.wall) {
      over = End::OverWall;
    } else if (now - counted >= kChildCpuInterval) {
      counted = now;
      const auto used = std::chrono::milliseconds(scan_group(guard_).cpu_ticks * 1000 / std::max(1L, ticks_per_second));
      if (used > limits.cpu) over = End::OverCpu;
    }
    if (over) {
      kill_and_reap();
      return Outcome{*over, 0};
    }
    std::this_thread::sleep_for(kChildPollInterval);
  }
}

void ChildProcess::kill_and_reap() {
  if (guard_ > 0) {
    // Those that left the group first, while their parents still link them to it.
    for (pid_t stray : scan_group(guard_).strays) ::kill(stray, SIGKILL);
    ::kill(-guard_, SIGKILL);
  }
  reap(pid_);
  // What the child started is not ours to reap; it is waited for until it has died and
  // let go of what it held (descriptors, locks), a bounded while. The unreaped guard
  // keeps the group id meanwhile.
  const auto deadline = std::chrono::steady_clock::now() + kChildKilledWait;
  while (guard_ > 0 && std::chrono::steady_clock::now() < deadline) {
    const GroupScan scan = scan_group(guard_);
    if (scan.live == 0) break;
    for (pid_t stray : scan.strays) ::kill(stray, SIGKILL);
    std::this_thread::sleep_for(kChildPollInterval);
  }
  reap(guard_);
  alive_.reset();
}

}  // namespace velmar
