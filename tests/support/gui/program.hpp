// The program itself in a real window: started with its own home folder, found by its
// title and photographed.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/files.hpp"

extern char** environ;

namespace velmar::test {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The program started with its own home folder and no other per-user folders.
class Program {
 public:
  // Copies this process's environment without HOME, the XDG_ variables and VELMAR_RESOURCES, adds
  // the given home and spawns the built executable. It does not wait for a window; pid is -1 when
  // the spawn failed.
  explicit Program(const fs::path& home) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      if (entry.rfind("HOME=", 0) == 0 || entry.rfind("XDG_", 0) == 0 || entry.rfind("VELMAR_RESOURCES=", 0) == 0)
        continue;
      env.push_back(entry);
    }
    env.push_back("HOME=" + home.string());
    std::vector<char*> envp;
    // The pointers lead into the strings of `env`, which must not grow or change from here until
    // the spawn.
    for (std::string& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string exe = (build_dir() / "velmar-dazezaz").string();
    char* argv[] = {exe.data(), nullptr};
    started = Clock::now();
    if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, envp.data()) != 0) pid = -1;
  }
  ~Program() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      // Collects the ended child, so no zombie stays behind and the home folder is no longer in
      // use by it afterwards.
      waitpid(pid, nullptr, 0);
    }
  }
  // utime + stime in clock ticks.
  long cpu_ticks() const {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    // The second field is the process name in parentheses and may itself hold spaces or
    // parentheses, so counting starts after the last one, at field 3.
    std::istringstream rest(text.substr(text.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
      if (i == 14) utime = std::stol(field);
      if (i == 15) stime = std::stol(field);
    }
    return utime + stime;
  }

  pid_t pid = -1;
  Clock::time_point started;
};

inline std::optional<std::string> find_window(const std::string& title = "Velmar Dazezaz") {
  // xdotool takes the name as a regular expression; the anchors keep out windows whose title
  // merely contains this one.
  auto found = run_command({"xdotool", "search", "--name", "^" + title + "$"});
  if (found.status != 0 || found.out.empty()) return std::nullopt;
  return found.out.substr(0, found.out.find('\n'));
}

inline void save_png(const std::string& window, const fs::path& file) {
  fs::create_directories(file.parent_path());
  run_command({"import", "-window", window, file.string()});
}

}  // namespace velmar::test
