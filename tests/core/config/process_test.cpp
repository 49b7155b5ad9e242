#include "core/util/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <thread>

#include "core/util/fd.hpp"
#include "core/util/proc.hpp"
#include "tests/support/child.hpp"
#include "tests/support/files.hpp"
#include "tests/support/wait.hpp"

namespace velmar {
namespace {

using namespace std::chrono_literals;
using End = ChildProcess::End;

struct Pipe {
  UniqueFd read, write;
  Pipe() {
    int ends[2];
    EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    read = UniqueFd(ends[0]);
    write = UniqueFd(ends[1]);
  }
};

// What arrives on `fd` up to the first line feed, waiting up to the deadline; empty at
// the end of the file.
std::string read_line(int fd) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + test::kWaitLimit;
  ::fcntl(fd, F_SETFL, O_NONBLOCK);
  while (std::chrono::steady_clock::now() < deadline) {
    char c;
    const ssize_t n = ::read(fd, &c, 1);
    if (n == 0) break;
    if (n < 0) {
      std::this_thread::sleep_for(5ms);
      continue;
    }
    if (c == '\n') break;
    line += c;
  }
  return line;
}

// A child started on a thread that has ended since still answers: it ends with the
// program, not with the thread that made it.
TEST(ChildProcessGuard, OutlivesTheThreadThatStartedIt) {
  Pipe in, err;
  std::optional<ChildProcess> child;
  std::thread([&] {
    auto spawned = ChildProcess::spawn("/bin/sh", {"-c", "read line; echo \"got $line\" >&2"}, err.write.get(),
                                       in.read.get());
    ASSERT_TRUE(spawned) << spawned.error().message();
    child.emplace(std::move(*spawned));
  }).join();
  ASSERT_TRUE(child);
  in.read.reset();
  err.write.reset();
  ASSERT_FALSE(write_all(in.write.get(), "hello\n"));
  EXPECT_EQ(read_line(err.read.get()), "got hello");
}

// A program killed with SIGKILL takes its child and everything the child started with it.
TEST(ChildProcessGuard, GroupEndsWhenTheProgramIsKilled) {
  Pipe report, sleeps;
  const pid_t program = ::fork();
  ASSERT_GE(program, 0);
  if (program == 0) {
    auto child = ChildProcess::spawn("/bin/sh", {"-c", "sleep 600 & echo $! >&2; sleep 600 & echo $! >&2; wait"},
                                     sleeps.write.get());
    (void)write_all(report.write.get(), child ? std::to_string(child->group()) + "\n" : "\n");
    ::pause();
    ::_exit(0);
  }
  report.write.reset();
  sleeps.write.reset();
  const std::string group = read_line(report.read.get());
  ASSERT_FALSE(group.empty());
  // Both sleeps have started.
  ASSERT_FALSE(read_line(sleeps.read.get()).empty());
  ASSERT_FALSE(read_line(sleeps.read.get()).empty());
  ASSERT_EQ(::kill(program, SIGKILL), 0);
  ASSERT_EQ(::waitpid(program, nullptr, 0), program);
  EXPECT_TRUE(test::group_gone(std::stoi(group)));
}

TEST(ChildProcessGuard, SetupReachesTheChild) {
  test::TempDir dir;
  ::setenv("VELMAR_TEST_CHANGED", "old", 1);
  ::setenv("VELMAR_TEST_KEPT", "kept", 1);
  const std::string lock = (dir / "held.lock").string();
  UniqueFd held(::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(held.valid());
  ASSERT_EQ(::flock(held.get(), LOCK_EX | LOCK_NB), 0);
  Pipe err;
  auto child = ChildProcess::spawn(
      "/bin/sh", {"-c", "echo \"$VELMAR_TEST_CHANGED $VELMAR_TEST_KEPT\" >&2; sleep 600"},
      {.stderr_fd = err.write.get(), .held_fd = held.get(), .environment = {"VELMAR_TEST_CHANGED=new"}});
  ASSERT_TRUE(child) << child.error().message();
  err.write.reset();
  EXPECT_EQ(read_line(err.read.get()), "new kept");
  held.reset();
  // The child holds the lock now.
  const UniqueFd other(::open(lock.c_str(), O_RDWR | O_CLOEXEC));
  EXPECT_NE(::flock(other.get(), LOCK_EX | LOCK_NB), 0);
  child->kill_and_reap();
  EXPECT_EQ(::flock(other.get(), LOCK_EX | LOCK_NB), 0);
  ::unsetenv("VELMAR_TEST_CHANGED");
  ::unsetenv("VELMAR_TEST_KEPT");
}

// Processor time counts over the whole group; wall time alone ends only at the ceiling.
TEST(ChildProcessWait, LimitsCountProcessorTimeUnderAWallCeiling) {
  struct Case {
    const char* name;
    std::string script;
    ChildLimits limits;
    bool stop;
    End end;
    int code;
  };
  const Case cases[] = {
      {"exit code", "exit 3", {60s, test::kSlowWaitLimit}, false, End::Exited, 3},
      // Waiting costs no processor time: a run longer than its processor limit ends well.
      {"sleeps past the processor limit", "sleep 3; exit 0", {1s, test::kSlowWaitLimit}, false, End::Exited, 0},
      // The spinning is a grandchild's, the child only waits.
      {"spinning grandchild", "(while :; do :; done) & wait", {1s, test::kSlowWaitLimit}, false, End::OverCpu, 0},
      {"hung", "sleep 600", {60s, 2s}, false, End::OverWall, 0},
      {"stopped", "sleep 600", {60s, test::kSlowWaitLimit}, true, End::Stopped, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto child = ChildProcess::spawn("/bin/sh", {"-c", c.script}, -1);
    ASSERT_TRUE(child) << child.error().message();
    const pid_t group = child->group();
    auto outcome = child->wait(c.limits, [&] { return c.stop; });
    ASSERT_TRUE(outcome) << outcome.error().message();
    EXPECT_EQ(outcome->end, c.end);
    EXPECT_EQ(outcome->code, c.code);
    EXPECT_TRUE(test::group_gone(group));
    EXPECT_EQ(child->pid(), -1);  // reaped
  }
}

// A process read through /proc while it lives, as a zombie and once reaped: a process that
// ends mid-scan is left out, never an error.
TEST(ProcessFolder, AnEndedProcessReadsAsNothing) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::setpgid(0, 0);
    ::pause();
    ::_exit(0);
  }
  const ProcessFolder folder(pid);
  ASSERT_TRUE(folder.open());
  auto listed = [pid] {
    for (const ProcessStat& p : list_processes())
      if (p.pid == pid) return true;
    return false;
  };
  ASSERT_TRUE(test::wait_until([&] {
    const auto s = folder.stat();
    return s && s->group == pid;
  }));
  std::optional<ProcessStat> alive = folder.stat();
  ASSERT_TRUE(alive);
  EXPECT_EQ(alive->pid, pid);
  EXPECT_EQ(alive->parent, ::getpid());
  EXPECT_TRUE(alive->live());
  EXPECT_TRUE(listed());
  EXPECT_TRUE(folder.read("cmdline"));

  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  ASSERT_TRUE(test::wait_until([&] {
    const auto s = folder.stat();
    return s && s->state == 'Z';
  }));
  EXPECT_FALSE(folder.stat()->live());

  ASSERT_EQ(::waitpid(pid, nullptr, 0), pid);
  for (const char* name : {"stat", "cmdline", "status"}) EXPECT_FALSE(folder.read(name)) << name;
  EXPECT_FALSE(folder.stat());
  EXPECT_FALSE(ProcessFolder(pid).open());
  EXPECT_FALSE(listed());
  // This process is listed with its own parent.
  const std::optional<ProcessStat> self = ProcessFolder(::getpid()).stat();
  ASSERT_TRUE(self);
  EXPECT_EQ(self->parent, ::getppid());
}

}  // namespace
}  // namespace velmar
