#include "core/util/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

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

}  // namespace

std::expected<pid_t, std::error_code> spawn_program(const std::vector<std::string>& argv, int stdout_fd,
                                                    int stderr_fd, bool own_group, int stdin_fd) {
  if (argv.empty() || !std::filesystem::path(argv[0]).is_absolute())
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  SpawnSetup s;
  auto to = [&](int fd, int target) {
    return fd >= 0 ? posix_spawn_file_actions_adddup2(&s.actions, fd, target)
                   : posix_spawn_file_actions_addopen(&s.actions, target, "/dev/null", O_WRONLY, 0);
  };
  int rc = stdin_fd >= 0 ? posix_spawn_file_actions_adddup2(&s.actions, stdin_fd, 0)
                         : posix_spawn_file_actions_addopen(&s.actions, 0, "/dev/null", O_RDONLY, 0);
  if (rc == 0) rc = to(stdout_fd, 1);
  if (rc == 0) rc = to(stderr_fd, 2);
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&s.actions, 3);
  // No blocked signals, default dispositions for what we might ignore.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGCHLD);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (own_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    if (rc == 0) rc = posix_spawnattr_setpgroup(&s.attr, 0);
  }
  if (rc == 0) rc = posix_spawnattr_setsigmask(&s.attr, &none);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&s.attr, &defaults);
  if (rc == 0) rc = posix_spawnattr_setflags(&s.attr, flags);
  if (rc != 0) return std::unexpected(std::error_code(rc, std::generic_category()));

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  rc = ::posix_spawn(&pid, argv[0].c_str(), &s.actions, &s.attr, args.data(), environ);
  if (rc != 0) return std::unexpected(std::error_code(rc, std::generic_category()));
  return pid;
}

std::expected<ChildProcess, std::error_code> ChildProcess::spawn(const std::filesystem::path& program,
                                                                 const std::vector<std::string>& args,
                                                                 int stderr_fd, int stdin_fd) {
  std::vector<std::string> argv{program.native()};
  argv.insert(argv.end(), args.begin(), args.end());
  auto pid = spawn_program(argv, -1, stderr_fd, true, stdin_fd);
  if (!pid) return std::unexpected(pid.error());
  return ChildProcess(*pid);
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) kill_and_reap();
}

std::expected<std::optional<int>, std::error_code> ChildProcess::try_wait() {
  if (pid_ <= 0) return std::unexpected(std::make_error_code(std::errc::no_child_process));
  // Look without reaping: while the ended child is a zombie its group id cannot be
  // taken by anyone else, so what it left running in the group is ended safely first.
  siginfo_t info{};
  int r;
  do r = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
  while (r < 0 && errno == EINTR);
  if (r < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  if (info.si_pid == 0) return std::optional<int>{};
  const int code = info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
  kill_and_reap();
  return std::optional<int>{code};
}

void ChildProcess::kill_and_reap() {
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

}  // namespace velmar
