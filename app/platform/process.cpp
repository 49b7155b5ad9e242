/*
 * Finds programs in PATH and runs them, either collecting their output or leaving them in the
 * background. Both ways of running go through spawn(), and each started child needs a waitpid:
 * run_process does it itself, start_process leaves it to a detached thread. If that thread cannot
 * be created, the pid goes into a mutex-guarded list that the next start_process sweeps.
 */
#include "app/platform/process.hpp"

#include "core/util/process.hpp"

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velmar {
namespace {

namespace fs = std::filesystem;

// Children whose reaper thread could not be started; swept at the next start.
std::mutex g_unreaped_mutex;
std::vector<pid_t> g_unreaped;

// With WNOHANG a result of 0 means still running, so that pid stays; a reaped child or an error
// removes it.
void sweep_unreaped() {
  std::lock_guard lock(g_unreaped_mutex);
  std::erase_if(g_unreaped, [](pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) != 0; });
}

// Starts argv with standard output on `out_fd` (-1: /dev/null) and standard error on
// /dev/null; every other descriptor of ours is closed in the child.
Result<pid_t> spawn(const std::vector<std::string>& argv, int out_fd) {
  auto pid = spawn_program(argv, out_fd, -1);
  if (!pid) {
    const fs::path program = argv.empty() ? fs::path() : fs::path(argv[0]);
    if (pid.error() == std::errc::invalid_argument)
      return fail(CoreError::io(program, pid.error(), "program path is not absolute"));
    return fail(CoreError::io(program, pid.error()));
  }
  return *pid;
}

// Exit code 3 gives 3; death by a signal or a failed waitpid gives -1.
int wait_exit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

std::optional<fs::path> find_program(std::string_view name) {
  const char* path_env = std::getenv("PATH");
  std::string_view rest = path_env != nullptr ? path_env : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const std::size_t colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    // Empty and relative entries are skipped, so the result does not depend on the working folder:
    // "bin::/usr/bin" searches only /usr/bin.
    if (!dir.empty() && dir.front() == '/') {
      fs::path candidate = fs::path(dir) / name;
      struct stat st {};
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
        return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

Result<ProcessOutput> run_process(const std::vector<std::string>& argv) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(CoreError::io_errno(argv.empty() ? "" : argv[0]));
  // Our write end is closed straight after the spawn; while it stayed open, the read loop would
  // never see the end of the output.
  auto pid = spawn(argv, fds[1]);
  ::close(fds[1]);
  if (!pid) {
    ::close(fds[0]);
    return fail(pid.error());
  }
  ProcessOutput result;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n > 0) {
      result.out.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(fds[0]);
  // Waiting comes after reading, because a child blocked on a full pipe would never exit.
  result.exit_status = wait_exit(*pid);
  return result;
}

Status start_process(const std::vector<std::string>& argv) {
  sweep_unreaped();
  auto pid = spawn(argv, -1);
  if (!pid) return fail(pid.error());
  try {
    std::thread([p = *pid] { wait_exit(p); }).detach();
  } catch (...) {
    // The child is already running, so the start still counts as a success.
    std::lock_guard lock(g_unreaped_mutex);
    g_unreaped.push_back(*pid);
  }
  return {};
}

}  // namespace velmar
