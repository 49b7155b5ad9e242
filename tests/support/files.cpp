/*
 * Gives tests scratch folders, paths into the source and build trees, whole-file reads and writes,
 * and a way to run other programs. Running a program is the involved part: its input and output
 * are pipes served by one poll loop, and its exit status is collected after the output has ended.
 */
#include "tests/support/files.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "core/util/fs.hpp"

extern char** environ;

namespace velmar::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
  // mkdtemp writes the chosen name over the X's, so it needs a buffer it can change, and path_ is
  // taken from that buffer afterwards.
  std::string templ = (fs::temp_directory_path() / "velmar-test-XXXXXX").native();
  if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
}

TempDir::~TempDir() {
  // Errors go into ec because an exception leaving a destructor would end the program. A folder
  // gets its permissions before the iterator steps into it.
  std::error_code ec;
  // Folders made read-only by a test must become writable again to be removed.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    if (it->is_directory(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

static fs::path env_dir(const char* name, const fs::path& fallback) {
  const char* v = std::getenv(name);
  // A variable set to an empty string counts as unset.
  return v && *v ? fs::path(v) : fallback;
}

fs::path source_dir() { return env_dir("VELMAR_SOURCE_DIR", VELMAR_TEST_SOURCE_DIR); }

fs::path real_pdf(const std::string& name) { return source_dir() / "tests/support/real_pdfs" / name; }
fs::path build_dir() { return env_dir("VELMAR_BUILD_DIR", VELMAR_TEST_BUILD_DIR); }

void write_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!f) throw std::runtime_error("cannot write " + path.string());
}

// A file that cannot be opened reads as an empty string, just like an empty file.
std::string read_bytes(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream os;
  os << f.rdbuf();
  return os.str();
}

CommandResult run_command(const std::vector<std::string>& argv, const std::string& stdin_text, bool with_errors) {
  int in[2], out[2];
  // Close-on-exec keeps the program from inheriting the pipe ends as they are; the copies made by
  // dup2 below stay open. If it held the write end of its own input, it would never see that input
  // end.
  if (::pipe2(in, O_CLOEXEC) != 0) return {};
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return {};
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  if (with_errors) posix_spawn_file_actions_adddup2(&fa, out[1], 2);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  // Searches PATH for a name without a slash, so argv needs at least one element. The program
  // inherits the environment as it is now, with a test's changes.
  int rc = ::posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  // The parent lets go of the program's ends. Its own copy of out[1] would keep the read loop from
  // reaching the end of the output.
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);
  ::close(out[1]);
  CommandResult result;
  if (rc != 0) {
    ::close(in[1]);
    ::close(out[0]);
    return result;
  }
  // Feed stdin and drain stdout together so neither side blocks.
  std::size_t written = 0;
  // From here on -1 means the input is closed. Empty input is closed at once, so a program that
  // reads it sees the end.
  int wfd = in[1];
  if (stdin_text.empty()) {
    ::close(wfd);
    wfd = -1;
  } else {
    ::fcntl(wfd, F_SETFL, O_NONBLOCK);
  }
  ::signal(SIGPIPE, SIG_IGN);
  char buf[65536];
  for (;;) {
    pollfd fds[2] = {{out[0], POLLIN, 0}, {wfd, POLLOUT, 0}};
    ::poll(fds, wfd >= 0 ? 2 : 1, -1);
    if (wfd >= 0 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
      // Being non-blocking, a write takes what fits: of 100000 bytes the pipe may accept 65536,
      // and the other 34464 wait for later rounds.
      ssize_t n = ::write(wfd, stdin_text.data() + written, stdin_text.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      // A program that stopped reading makes the write fail instead of raising SIGPIPE, and the
      // rest of the input is dropped while its output is still collected.
      if (n < 0 || written == stdin_text.size()) {
        ::close(wfd);
        wfd = -1;
      }
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t n = ::read(out[0], buf, sizeof buf);
      // The end of the output ends the loop, not the program's exit: a process it started that
      // still holds the output keeps this waiting.
      if (n <= 0) break;
      result.out.append(buf, static_cast<std::size_t>(n));
    }
  }
  if (wfd >= 0) ::close(wfd);
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // An exit with 3 gives 3; death by a signal gives -1, the same as a program that could not
  // start.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::vector<std::filesystem::path> temp_files_in(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  // A folder that is missing gives an empty list, as the error only ends the loop.
  for (std::filesystem::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (is_temp_file_name(it->path().filename().native())) out.push_back(it->path());
  return out;
}

}  // namespace velmar::test
