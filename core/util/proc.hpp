// Processes as /proc shows them. A process may end at any moment of a scan: its files then
// read as nothing, never as an error, so a scan simply leaves it out.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "core/util/fd.hpp"

namespace velmar {

// The fields of /proc/<pid>/stat the program and its tests read.
struct ProcessStat {
  pid_t pid = 0;
  char state = 0;  // 'R', 'S', 'Z', ...
  pid_t parent = 0;
  pid_t group = 0;
  // Clock ticks: the process's own user and system time, and those of the ended children
  // it reaped.
  unsigned long long utime = 0, stime = 0, cutime = 0, cstime = 0;

  // Not a zombie waiting for its reaper, nor dead.
  bool live() const { return state != 'Z' && state != 'X'; }
};

// One process's folder below /proc, opened once: its files are that process's even when its
// id is taken again later, and read as nothing once it has ended.
class ProcessFolder {
 public:
  explicit ProcessFolder(pid_t pid);
  // Whether the folder was there when opened.
  bool open() const { return dir_.valid(); }
  // The whole of one of its files ("cmdline", "status", ...); none when it cannot be read.
  std::optional<std::string> read(const char* name) const;
  std::optional<ProcessStat> stat() const;

 private:
  pid_t pid_;
  UniqueFd dir_;
};

// Every process /proc lists now, but those that end before their stat is read.
std::vector<ProcessStat> list_processes();

}  // namespace velmar
