// Headless runs of the office converter (LibreOffice), one child process per conversion.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/convert/format.hpp"
#include "core/error.hpp"
#include "core/job_context.hpp"
#include "core/util/fd.hpp"
#include "core/util/process.hpp"

namespace velmar {

// Names looked for in every PATH folder, in order, and the fixed locations tried last.
inline constexpr std::string_view kSofficeNames[] = {"soffice", "soffice.exe", "libreoffice"};
inline const std::filesystem::path kSofficeFixedLocations[] = {"/usr/lib/libreoffice/program/soffice"};

// A run is killed once its processes used this much processor time, or this much wall
// time passed (a busy machine stretches a run's wall time many times over).
inline constexpr std::chrono::milliseconds kOfficeCpuLimit{300'000};
inline constexpr std::chrono::milliseconds kOfficeWallLimit{1'800'000};
// The kept profile is not used where its file system has less room than this (or fewer
// free inodes): the converter could not make or update it there.
inline constexpr std::uint64_t kOfficeProfileMinFree = std::uint64_t{32} << 20;
inline constexpr std::uint64_t kOfficeProfileMinInodes = 1024;
// The work folders of runs, in the temporary folder: "velmar-office-" and six characters.
inline constexpr std::string_view kOfficeWorkPrefix = "velmar-office-";
// Where work folders go when the converter cannot take the temporary folder's path.
inline const std::filesystem::path kOfficeFallbackTemp = "/tmp";
// The sandbox every converter runs in (bubblewrap), and the system folders it sees
// read-only (links among them, as on merged-/usr systems, are made as links).
inline const std::filesystem::path kOfficeSandbox = "/usr/bin/bwrap";
inline const std::filesystem::path kOfficeSandboxSystem[] = {"/usr", "/etc", "/opt", "/var/cache/fontconfig", "/bin",
                                                            "/sbin", "/lib", "/lib32", "/lib64", "/libx32"};
// Where the kept profile is seen inside the sandbox: one path for every run (the
// converter renews a profile whose path changed, which cost 10 s a run), which it can
// always take.
inline const std::filesystem::path kOfficeKeptProfileMount = "/velmar-office-profile";

// The folder runs make their work folders in for the temporary folder `temp`: `temp`,
// unless its path holds what the converter takes apart or decodes (';', '%', bytes that
// are not UTF-8, control characters), then kOfficeFallbackTemp.
std::filesystem::path office_work_parent(const std::filesystem::path& temp);

// The executable: the setting when it names a regular file, else the first regular file
// among the PATH folders and names, else the first fixed location that is one. Only
// absolute folders of PATH are searched; the result is an absolute path.
std::optional<std::filesystem::path> find_soffice(const std::optional<std::string>& setting);
// The same search over a given PATH value and fixed locations.
std::optional<std::filesystem::path> find_soffice(const std::optional<std::string>& setting, std::string_view path_var,
                                                  std::span<const std::filesystem::path> fixed);

// The "file:///" address of a folder for -env:UserInstallation=.
std::string office_profile_url(const std::filesystem::path& folder);

// What the sandbox shows of the user's fonts, read-only: the font folders that exist for
// the environment's HOME, XDG_DATA_HOME and XDG_CONFIG_HOME (absolute values only):
// "<data>/fonts", "~/.fonts", "<config>/fontconfig", the folders and configuration files
// the user's fontconfig files name (<dir> and <include> of "<config>/fontconfig/fonts.conf",
// its "conf.d", "~/.fonts.conf" and "~/.fonts.conf.d", followed through what they
// include), and the targets of links found in those folders. At most
// kOfficeFontFolderEntries entries are looked at and kOfficeFontConfigFiles files read.
std::vector<std::filesystem::path> office_font_folders();
inline constexpr std::size_t kOfficeFontFolderEntries = 20'000;
inline constexpr std::size_t kOfficeFontConfigFiles = 64;

// What the sandbox is given: read-write folders (each at the path given first), the
// user's fonts (office_font_folders) and read-only files (each at its own path), and the
// environment, "NAME=value" each (nothing else of the program's is passed on).
struct OfficeSandboxView {
  std::vector<std::pair<std::filesystem::path, std::filesystem::path>> writable;
  std::vector<std::filesystem::path> fonts;
  std::vector<std::filesystem::path> read_only = {};
  std::vector<std::string> environment = {};
  // The descriptor (in bubblewrap) of a seccomp program for --seccomp; none when negative.
  int seccomp_fd = -1;
};
// The bubblewrap options, up to and including "--", that run `program` in a session of its
// own (no terminal to push input into), ended with the program (--die-with-parent), in
// namespaces of its own (its own process namespace among them) without network,
// capabilities or further user namespaces (--disable-userns where this bubblewrap has it,
// see office_sandbox_blocks_userns), with the system folders read-only, its installation
// folder read-only wherever it is (the folder "program" is in, else its own), fresh /proc,
// /dev and /tmp, and `view`: nothing else of the file system, the user's home included.
std::vector<std::string> office_sandbox_args(const std::filesystem::path& program, const OfficeSandboxView& view);
// Whether the installed bubblewrap has --disable-userns (asked once per run of the program).
bool office_sandbox_blocks_userns();
// A sealed memfd holding a seccomp program that refuses new user namespaces (clone and
// unshare with CLONE_NEWUSER fail with EPERM, clone3 with ENOSYS, so callers fall back to
// clone) and every system call of another ABI; none on processors it is not written for.
// The sandbox takes it besides --disable-userns, and in its place where bubblewrap lacks that.
std::optional<UniqueFd> office_userns_filter();

// The environment the converter gets: PATH, HOME, the XDG data and configuration folders,
// the locale (LANG, LANGUAGE, LC_*) and TZ where the program has them, and TMPDIR=`temp`.
std::vector<std::string> office_environment(const std::filesystem::path& temp);

// The most bytes a converter's result may hold; a larger one fails the conversion.
inline constexpr std::uint64_t kOfficeMaxResult = std::uint64_t{4} << 30;
// The most a profile copied out of the sandbox may hold (bytes, entries, depth).
inline constexpr std::uint64_t kOfficeMaxProfileBytes = std::uint64_t{256} << 20;
inline constexpr std::size_t kOfficeMaxProfileEntries = 10'000;
inline constexpr int kOfficeMaxProfileDepth = 32;

// The converter's profile kept for the program's run in a folder (the cache folder):
// "<folder>/office-profile", a template every conversion gets a copy of and none changes
// (flock on "<folder>/office-profile.lock" while it is made or copied).
inline constexpr std::string_view kOfficeProfileName = "office-profile";

struct OfficeRunOptions {
  // The folder of the kept profile. A conversion that finds it being made or copied by
  // another, cannot have it, or finds its file system full, runs with a fresh profile in
  // its work folder. The kept profile is made afresh (by the converter starting up on it
  // without a document, in the sandbox) at its first use in each run of the program.
  std::optional<std::filesystem::path> profile_home = std::nullopt;
  // Looks at the produced file (the program's own copy of it, beside the output) before it
  // is put onto the output; its error is the result.
  std::function<Status(const std::filesystem::path& produced)> accept = nullptr;
  // Changes the converter's own copy of the input before it starts; its error is the result.
  std::function<Status(const std::filesystem::path& copy)> prepare = nullptr;
  ChildLimits limits = {kOfficeCpuLimit, kOfficeWallLimit};
  // Folders the sandbox shows read-write besides its own, at their own paths (stand-in
  // converters recording what they saw); nothing else of the sandbox changes.
  std::vector<std::filesystem::path> shared = {};
};

// One conversion of `input` (a regular file, else Io "not a regular file", and not one
// saved with a password, else Conversion "<path> is password protected", both before
// anything starts) to `target` into `output`, in a fresh work folder (below
// office_work_parent of the system's temporary folder) that is removed afterwards. The
// converter runs in the sandbox (office_sandbox_args) and sees of the work folder only its
// own copy of the input ("input.<ext>", read-only) and one folder per run, read-write: its
// temporary folder, its output folder and its profile. Its error output goes to a file the
// sandbox does not show. Its result, "input.<target>" in its output folder, is opened
// without following any link and taken only as a regular file with one link of at most
// kOfficeMaxResult bytes, copied onto `output`; anything else fails the run naming why.
// Where the sandbox cannot start, the run fails naming why (Conversion "LibreOffice cannot
// run in its sandbox: …", ToolUnavailable "bubblewrap" when it is missing or cannot be
// run), and no converter runs outside it. A run on the kept profile that ends without a
// result is tried once more on a fresh profile. `extra_arg` goes before --convert-to.
// Progress "LibreOffice" 0/1 at the start and 1/1 on success. A cancel or a limit kills
// every process of the sandbox; so does the end of the program; a converter killed by a
// signal fails naming the signal.
Result<std::filesystem::path> libreoffice_convert(const std::filesystem::path& soffice,
                                                  const std::filesystem::path& input, ConvertFormat target,
                                                  std::optional<std::string_view> extra_arg,
                                                  const std::filesystem::path& output, const JobContext& ctx,
                                                  const OfficeRunOptions& options = {});

// Removes the work folders of runs for `temp_dir` (in it and in its office_work_parent)
// that a killed program left: this user's, not links, no run holding them (see
// sweep_scratch_dirs). Errors are ignored.
void sweep_office_work_dirs(const std::filesystem::path& temp_dir);

}  // namespace velmar
