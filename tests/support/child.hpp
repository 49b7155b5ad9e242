// Work done in a forked child process, so that the limits it sets and the memory it
// takes concern that work alone.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/wait.hpp"

namespace velmar::test {

struct ChildOutcome {
  bool exited = false;     // the child ran to its end
  std::string text;        // what the body answered
  long peak_growth_kb = 0; // peak resident size above the child's size at its start
};

// Runs `body` in a child process (which may set limits of its own first) and collects
// its answer and memory peak.
ChildOutcome run_in_child(const std::function<std::string()>& body);

// run_in_child for work that may wait forever or grow without end when it is faulty: the
// child is ended after 30 s and (without the address sanitizer) maps at most 4 GiB.
ChildOutcome run_bounded_in_child(const std::function<std::string()>& body);

// For a test that looks at what a process holds from its start on (the font atlas's first
// build, say), which tests before it in the same process may have changed: in the test
// program as started, runs this test alone in a new process of the same program, adds a
// failure with its output unless it passes there, and answers false; in that new process,
// answers true, and the caller goes on with the test.
bool fresh_process();

// Whether no live process (zombies waiting for their reaper aside) is left in the
// group; waits up to `limit` for killed ones to go.
bool group_gone(pid_t pgid, std::chrono::milliseconds limit = kWaitLimit);

// The live processes (zombies aside) whose command line holds `text`.
std::vector<pid_t> processes_running(std::string_view text);

}  // namespace velmar::test
