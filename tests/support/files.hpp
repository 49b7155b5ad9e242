// Test helpers: temporary folders, the source tree, running independent tools.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace velmar::test {

// A fresh folder below the system's temporary folder, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& p) const { return path_ / p; }

 private:
  std::filesystem::path path_;
};

std::filesystem::path source_dir();
// A real PDF from other producers' test suites (tests/support/real_pdfs/, README there).
std::filesystem::path real_pdf(const std::string& name);
std::filesystem::path build_dir();

void write_bytes(const std::filesystem::path& path, const std::string& bytes);
std::string read_bytes(const std::filesystem::path& path);
// The temporary files a writer made (TempFile names) at any depth below a folder.
std::vector<std::filesystem::path> temp_files_in(const std::filesystem::path& dir);

struct CommandResult {
  int status = -1;  // exit status, or -1 when the program could not run
  std::string out;  // standard output
};

// Runs a program with an argument vector (no shell) and collects its standard output
// (and its standard error with it when `with_errors`).
CommandResult run_command(const std::vector<std::string>& argv, const std::string& stdin_text = {},
                          bool with_errors = false);

}  // namespace velmar::test
