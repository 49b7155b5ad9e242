/*
 * Shows a native file dialog by running zenity or, when that is not found, kdialog, and reads the
 * chosen paths from its output. One function per program turns the dialog description into
 * arguments, and chosen_paths undoes the separator those arguments asked for, so the two sides
 * must change together. The parent window id is shared state, set apart from the dialog calls and
 * read when the arguments are built.
 */
#include "app/platform/dialogs.hpp"

#include <atomic>
#include <cstdlib>
#include <string_view>

#include <fmt/format.h>

#include "app/platform/paths.hpp"
#include "app/platform/process.hpp"

namespace velmar {
namespace {

namespace fs = std::filesystem;

// Zero means no parent, and the attach argument is then left out. Atomic, so that setting and
// reading may happen on different threads.
std::atomic<std::uint64_t> g_parent{0};

// Between zenity's paths: absolute paths from the dialog never hold two slashes in a row.
constexpr std::string_view kZenitySeparator = "//";

// "*.[pP][dD][fF]": the dialogs match patterns case-sensitively, the program's kinds do not.
std::string patterns(const DialogFilter& filter) {
  std::string out;
  for (const std::string& ext : filter.extensions) {
    if (!out.empty()) out += ' ';
    out += "*.";
    for (char c : ext) {
      const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
      const char upper = lower >= 'a' && lower <= 'z' ? static_cast<char>(lower - 'a' + 'A') : lower;
      // A character without two cases stays as it is, so "7z" becomes "*.7[zZ]".
      out += lower == upper ? std::string(1, c) : fmt::format("[{}{}]", lower, upper);
    }
  }
  return out;
}

std::vector<std::string> zenity_arguments(const fs::path& program, const FileDialog& dialog, DialogMode mode,
                                          std::uint64_t parent) {
  std::vector<std::string> args = {program.native(), "--file-selection", "--modal"};
  if (parent != 0) args.push_back(fmt::format("--attach={}", parent));
  switch (mode) {
    case DialogMode::open_one:
      break;
    case DialogMode::open_many:
      // Must be the separator that chosen_paths splits at.
      args.insert(args.end(), {"--multiple", std::string("--separator=") + std::string(kZenitySeparator)});
      break;
    case DialogMode::save:
      args.insert(args.end(), {"--save", "--confirm-overwrite"});
      break;
    case DialogMode::folder:
      args.emplace_back("--directory");
      break;
  }
  if (mode == DialogMode::save && !dialog.file_name.empty()) {
    const fs::path start = dialog.start_folder.empty() ? fs::path(dialog.file_name) : dialog.start_folder / dialog.file_name;
    args.push_back("--filename=" + start.native());
  } else if (!dialog.start_folder.empty()) {
    // Appending "" adds a trailing slash, "/docs" becoming "/docs/", so that zenity opens the
    // folder itself instead of selecting it inside its parent.
    args.push_back("--filename=" + (dialog.start_folder / "").native());
  }
  for (const DialogFilter& f : dialog.filters) args.push_back(fmt::format("--file-filter={} | {}", f.name, patterns(f)));
  return args;
}

std::vector<std::string> kdialog_arguments(const fs::path& program, const FileDialog& dialog, DialogMode mode,
                                           std::uint64_t parent) {
  std::vector<std::string> args = {program.native()};
  if (parent != 0) args.insert(args.end(), {"--attach", fmt::format("{}", parent)});
  fs::path start = dialog.start_folder;
  // kdialog takes the start path as a positional argument ahead of the filter, so there has to be
  // one. A HOME that is unset or not absolute falls back to "/".
  if (start.empty()) {
    const char* home = std::getenv("HOME");
    start = home != nullptr && *home == '/' ? fs::path(home) : fs::path("/");
  }
  std::string filter;
  for (const DialogFilter& f : dialog.filters) {
    if (!filter.empty()) filter += '\n';
    // kdialog wants the patterns before the name and a line feed between filters, the reverse of
    // zenity's "name | patterns" with one argument per filter.
    filter += fmt::format("{}|{}", patterns(f), f.name);
  }
  switch (mode) {
    case DialogMode::open_one:
    case DialogMode::open_many:
      if (mode == DialogMode::open_many) args.insert(args.end(), {"--multiple", "--separate-output"});
      args.insert(args.end(), {"--getopenfilename", start.native()});
      break;
    case DialogMode::save:
      args.insert(args.end(), {"--getsavefilename", (start / dialog.file_name).native()});
      break;
    case DialogMode::folder:
      args.insert(args.end(), {"--getexistingdirectory", start.native()});
      // Returns here because a folder choice takes no filter argument.
      return args;
  }
  if (!filter.empty()) args.push_back(filter);
  return args;
}

// The paths of a dialog's answer. A single path is the whole answer but its final line
// feed. Several are split at zenity's separator, or (kdialog, one path a line) at a line
// feed before the "/" of the next absolute path. Whether they exist is the caller's to
// check and report.
std::vector<fs::path> chosen_paths(std::string_view out, DialogMode mode, bool zenity) {
  // Only one line feed is removed, so a file name that itself ends in one keeps it.
  if (out.ends_with('\n')) out.remove_suffix(1);
  std::vector<fs::path> paths;
  if (mode != DialogMode::open_many) {
    if (!out.empty()) paths.push_back(absolute_path(std::string(out)));
  } else {
    // With kdialog, "/a\n/b" has its separator at 2; 2 + 2 - 1 = 3 characters go and "/b" remains.
    // With zenity, "/a///b" loses 2 + 2 = 4 and also leaves "/b".
    const std::string_view separator = zenity ? kZenitySeparator : std::string_view("\n/");
    const std::size_t keep = zenity ? 0 : 1;  // kdialog's "/" starts the next path
    while (!out.empty()) {
      const std::size_t end = out.find(separator);
      // At the last path end is npos, and substr then takes all that is left.
      const std::string_view piece = out.substr(0, end);
      if (!piece.empty()) paths.push_back(absolute_path(std::string(piece)));
      if (end == std::string_view::npos) break;
      out.remove_prefix(end + separator.size() - keep);
    }
  }
  return paths;
}

}  // namespace

void set_dialog_parent(std::uint64_t x11_window) { g_parent.store(x11_window); }

std::vector<fs::path> run_file_dialog(const FileDialog& dialog, DialogMode mode) {
  std::vector<std::string> argv;
  // Kept beyond the branches because the answer must be split by the rules of the program that
  // gave it.
  const auto zenity = find_program("zenity");
  if (zenity) {
    argv = zenity_arguments(*zenity, dialog, mode, g_parent.load());
  } else if (auto kdialog = find_program("kdialog")) {
    argv = kdialog_arguments(*kdialog, dialog, mode, g_parent.load());
  } else {
    return {};
  }
  auto result = run_process(argv);
  // An empty list stands for a cancelled dialog, a failed run and no dialog program alike; callers
  // cannot tell them apart.
  if (!result || result->exit_status != 0) return {};
  return chosen_paths(result->out, mode, zenity.has_value());
}

}  // namespace velmar
