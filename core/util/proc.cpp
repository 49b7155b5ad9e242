/*
 * Reads process details from /proc through a descriptor held on each process's folder. A listing
 * walks the numeric names in /proc, opens each folder and parses its stat text, leaving out those
 * that fail. Each read opens the file anew, so two calls can give different values.
 */
#include "core/util/proc.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string_view>

namespace velmar {

ProcessFolder::ProcessFolder(pid_t pid) : pid_(pid) {
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%d", static_cast<int>(pid));
  dir_.reset(::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

std::optional<std::string> ProcessFolder::read(const char* name) const {
  if (!dir_.valid()) return std::nullopt;
  const UniqueFd fd(::openat(dir_.get(), name, O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    // Only end of file completes the text, so a short read just continues; an empty file gives an
    // empty string.
    if (n == 0) return text;
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    } else if (errno != EINTR) {
      return std::nullopt;  // ESRCH: the process ended after the open
    }
  }
}

std::optional<ProcessStat> ProcessFolder::stat() const {
  const std::optional<std::string> line = read("stat");
  if (!line) return std::nullopt;
  // The name in parentheses may hold anything; the fields follow the last ')'.
  const std::size_t close = line->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  ProcessStat s;
  s.pid = pid_;
  int parent = 0, group = 0;
  // Starred fields are skipped and not counted in the 7. After "5 (a) b)", the text " S 1 5" gives
  // state S, parent 1, group 5.
  if (std::sscanf(line->c_str() + close + 1, " %c %d %d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu %llu %llu", &s.state,
                  &parent, &group, &s.utime, &s.stime, &s.cutime, &s.cstime) != 7)
    return std::nullopt;
  s.parent = parent;
  s.group = group;
  return s;
}

std::vector<ProcessStat> list_processes() {
  std::vector<ProcessStat> out;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return out;
  while (const dirent* e = ::readdir(proc)) {
    const std::string_view name = e->d_name;
    // "42" passes; "self" and "0" do not.
    if (name.empty() || name[0] < '1' || name[0] > '9' || name.find_first_not_of("0123456789") != name.npos) continue;
    if (auto s = ProcessFolder(static_cast<pid_t>(std::stol(e->d_name))).stat()) out.push_back(*s);
  }
  ::closedir(proc);
  return out;
}

}  // namespace velmar
