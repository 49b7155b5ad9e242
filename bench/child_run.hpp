// Running a benchmark side as a child process: wall time from start to exit and the
// child's own peak memory; the peak memory of a running process.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace velmar::bench {

// The peak resident size so far of a process ("self" or its id), in KiB; 0 when unknown.
inline long peak_rss_kib(const std::string& process = "self") {
  std::ifstream status("/proc/" + process + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

struct Run {
  double ms = -1;
  long peak_kib = 0;
  double cpu_ms = -1;  // user and system time of the child
};

// Runs the program to its end; wall time, the child's peak resident size and processor time.
inline Run measure(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    // Only its time and memory count; what it prints goes nowhere.
    if (int null = open("/dev/null", O_WRONLY); null >= 0) dup2(null, 1);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (pid < 0 || wait4(pid, &status, 0, &usage) < 0) return {};
  auto t1 = std::chrono::steady_clock::now();
  if (!WIFEXITED(status) || (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 3)) return {};
  auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  return {std::chrono::duration<double, std::milli>(t1 - t0).count(), usage.ru_maxrss,
          ms(usage.ru_utime) + ms(usage.ru_stime)};
}

// Best time and highest peak of each side over `rounds`, the sides taken in turns; each
// side's command comes from its function of the round. Failed runs give {-1, 0} for both.
inline std::pair<Run, Run> compare_runs(int rounds, const std::function<std::vector<std::string>(int)>& ours,
                                        const std::function<std::vector<std::string>(int)>& theirs) {
  Run best[2] = {{1e300, 0, -1}, {1e300, 0, -1}};
  for (int r = 0; r < rounds; ++r)
    for (int side = 0; side < 2; ++side) {
      Run run = measure(side == 0 ? ours(r) : theirs(r));
      if (run.ms < 0) return {Run{}, Run{}};
      best[side].ms = std::min(best[side].ms, run.ms);
      best[side].peak_kib = std::max(best[side].peak_kib, run.peak_kib);
    }
  return {best[0], best[1]};
}

}  // namespace velmar::bench
