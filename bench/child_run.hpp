// Running a benchmark side as a child process: wall time from start to exit and the
// child's own peak memory.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace velmar::bench {

struct Run {
  double ms = -1;
  long peak_kib = 0;
};

// Runs the program to its end; wall time and the child's peak resident size.
inline Run measure(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (pid < 0 || wait4(pid, &status, 0, &usage) < 0) return {};
  auto t1 = std::chrono::steady_clock::now();
  if (!WIFEXITED(status) || (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 3)) return {};
  return {std::chrono::duration<double, std::milli>(t1 - t0).count(), usage.ru_maxrss};
}

}  // namespace velmar::bench
