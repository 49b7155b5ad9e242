// Child processes of the platform layer: started with an argument vector (never a
// shell), by absolute path, with no inherited descriptors, and always reaped.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace velmar {

// The program's absolute path from the absolute folders of PATH.
std::optional<std::filesystem::path> find_program(std::string_view name);

struct ProcessOutput {
  int exit_status = -1;  // -1 when the process ended by a signal
  std::string out;       // its standard output
};

// Runs argv (argv[0] an absolute path) and waits for it; standard input and error are
// /dev/null. Io when it cannot be started.
Result<ProcessOutput> run_process(const std::vector<std::string>& argv);

// Starts argv without waiting for it; the process is reaped in the background.
Status start_process(const std::vector<std::string>& argv);

}  // namespace velmar
