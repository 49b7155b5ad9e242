// Running a benchmark side as a whole process, as a user runs it: wall time from start to
// exit, the program's own peak memory and processor time; the peak memory of a running
// process.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

extern char** environ;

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

// Runs the program to its end through the whole-process runner (`whole_process`, so the
// peak is the program's alone, never this process's pages): wall time, peak resident size
// and processor time. Exit statuses 0 and 3 (a refusal) count as finished runs.
inline Run measure(const std::vector<std::string>& argv) {
  std::vector<char*> args{const_cast<char*>(VELMAR_WHOLE_PROCESS)};
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return {};
  // The runner's report comes on its standard output; no other descriptor reaches it.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
  pid_t pid = 0;
  const bool started = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  close(ends[1]);
  std::string report;
  char buffer[256];
  for (ssize_t n; started && (n = read(ends[0], buffer, sizeof buffer)) > 0;) report.append(buffer, static_cast<std::size_t>(n));
  close(ends[0]);
  int status = 0;
  if (!started || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  Run run;
  int exit = -1;
  if (std::sscanf(report.c_str(), "%lf %ld %lf %d", &run.ms, &run.peak_kib, &run.cpu_ms, &exit) != 4 ||
      (exit != 0 && exit != 3))
    return {};
  return run;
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
