/*
 * Runs work in processes of its own and looks up what is left of others. The forking path sends
 * its result back over a pipe as one long followed by the text, and the bounded variant only wraps
 * the body so that its limits are set after the fork. A test that needs an untouched process goes
 * another way: the program is started again with a filter for that test and a mark in its
 * environment. The lookups go through the process list and skip what is no longer live.
 */
#include "tests/support/child.hpp"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

#include <gtest/gtest.h>

#include "core/util/fd.hpp"
#include "core/util/proc.hpp"
#include "tests/support/files.hpp"

namespace velmar::test {

namespace {

// Takes the second field of statm, which counts pages: 500 pages of 4096 bytes give 2000 KB. If
// nothing can be read, the result is 0.
long resident_kb() {
  long pages = 0, resident = 0;
  std::sscanf(ProcessFolder(::getpid()).read("statm").value_or("").c_str(), "%ld %ld", &pages, &resident);
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

}  // namespace

ChildOutcome run_in_child(const std::function<std::string()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return {};
  }
  if (pid == 0) {
    ::close(fds[0]);
    const long before = resident_kb();
    const std::string text = body();
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const long growth = usage.ru_maxrss - before;
    // The size goes first and the text after it, the order in which the parent takes them apart.
    // _exit then skips the exit handlers and buffered output inherited from the test program.
    const bool sent = ::write(fds[1], &growth, sizeof growth) == sizeof growth && !write_all(fds[1], text);
    ::_exit(sent ? 0 : 1);
  }
  ::close(fds[1]);
  ChildOutcome out;
  std::string got;
  char buf[4096];
  // Reads to the end of the pipe before waiting for the child: an answer larger than the pipe
  // holds would otherwise block the child in its write while the parent waits for its exit.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) != 0;) {
    if (n < 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return out;
  // The length check guards the memcpy below. A child that was killed or exited with 1 leaves the
  // text empty and the growth 0.
  out.exited = WIFEXITED(status) && WEXITSTATUS(status) == 0 && got.size() >= sizeof(long);
  if (!out.exited) return out;
  std::memcpy(&out.peak_growth_kb, got.data(), sizeof(long));
  out.text = got.substr(sizeof(long));
  return out;
}

ChildOutcome run_bounded_in_child(const std::function<std::string()>& body) {
  // Set inside the child, the limits leave the test program alone. The alarm's signal kills the
  // child, so exited stays false.
  return run_in_child([&] {
    ::alarm(30);
#if !defined(VELMAR_ASAN)
    const rlimit room{std::uint64_t{4} << 30, std::uint64_t{4} << 30};
    ::setrlimit(RLIMIT_AS, &room);
#endif
    return body();
  });
}

bool fresh_process() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = std::string(info->test_suite_name()) + "." + info->name();
  const char* mark = std::getenv("VELMAR_FRESH_TEST");
  // The new process finds its own name in the mark and goes on, which stops it from starting yet
  // another one.
  if (mark != nullptr && name == mark) return true;
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  EXPECT_FALSE(ec) << ec.message();
  // The two output flags keep the result line in plain text, since it is searched for literally
  // below.
  const CommandResult run = run_command(
      {"/usr/bin/env", "VELMAR_FRESH_TEST=" + name, self.string(), "--gtest_filter=" + name, "--gtest_brief=0",
       "--gtest_color=no"}, {},
      true);
  // A filter that matched nothing would pass as well: the test must have run and passed.
  EXPECT_TRUE(run.status == 0 && run.out.find("[       OK ] " + name + " (") != std::string::npos)
      << name << " alone in a fresh process:\n"
      << run.out;
  return false;
}

bool group_gone(pid_t pgid, std::chrono::milliseconds limit) {
  auto gone = [pgid] {
    for (const ProcessStat& p : list_processes())
      if (p.group == pgid && p.live()) return false;
    return true;
  };
  // The list is read anew about every 10 ms, and an empty group passes at the first look.
  return wait_until(gone, limit, std::chrono::milliseconds(10));
}

std::vector<pid_t> processes_running(std::string_view text) {
  std::vector<pid_t> out;
  for (const ProcessStat& p : list_processes()) {
    if (!p.live()) continue;
    const std::optional<std::string> cmdline = ProcessFolder(p.pid).read("cmdline");
    if (cmdline && cmdline->find(text) != std::string::npos) out.push_back(p.pid);
  }
  return out;
}

}  // namespace velmar::test
