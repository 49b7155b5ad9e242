/*
 * Works out the folders the program reads and writes. AppPaths::discover takes each per-user
 * folder from its XDG variable or else from the home folder, which comes from HOME or the password
 * database. temp_fallback builds the same set below the temporary folder. Both go through
 * from_dirs, after which discover puts the resources folder of the environment or the executable
 * in place of data/resources.
 */
#include "core/config/paths.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>

namespace velmar {

namespace fs = std::filesystem;

namespace {

constexpr const char* kAppFolder = "velmar-dazezaz";

std::optional<fs::path> absolute_env(const char* name) {
  const char* v = std::getenv(name);
  // Unset, empty and relative values count alike as absent, so callers move on to their next
  // choice.
  if (v == nullptr || *v == '\0') return std::nullopt;
  fs::path p(v);
  if (!p.is_absolute()) return std::nullopt;
  return p;
}

std::optional<fs::path> home_dir() {
  if (auto h = absolute_env("HOME")) return h;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system sets no limit, hence the fixed size. The strings of pw point
  // into buf, so the path is built while buf is alive.
  std::string buf(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir) {
    fs::path p(found->pw_dir);
    if (p.is_absolute()) return p;
  }
  return std::nullopt;
}

// $VAR when absolute, else $HOME/<fallback>.
std::optional<fs::path> xdg_dir(const char* var, const char* fallback, const std::optional<fs::path>& home) {
  if (auto p = absolute_env(var)) return *p / kAppFolder;
  if (home) return *home / fallback / kAppFolder;
  return std::nullopt;
}


// A folder only this user can write: created 0700 when missing; refused when it is a
// link, owned by someone else or writable by group or others.
bool private_folder(const fs::path& dir) {
  // An existing entry passes on to the checks below, as an earlier run may have made it. lstat
  // looks at the entry itself, so a link to a folder fails S_ISDIR.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

std::optional<fs::path> executable_path() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec || p.empty()) return std::nullopt;
  return p;
}

Result<AppPaths> AppPaths::discover() {
  const auto home = home_dir();
  auto data = xdg_dir("XDG_DATA_HOME", ".local/share", home);
  auto config = xdg_dir("XDG_CONFIG_HOME", ".config", home);
  auto cache = xdg_dir("XDG_CACHE_HOME", ".cache", home);
  // Without a home folder this still succeeds when all three variables hold absolute paths.
  if (!data || !config || !cache) return fail(CoreError::config("cannot resolve user directories"));
  AppPaths paths = from_dirs(std::move(*data), std::move(*config), std::move(*cache));
  paths.resources_dir = resources_dir_from_environment();
  return paths;
}

AppPaths AppPaths::from_dirs(fs::path data, fs::path config, fs::path cache) {
  // Taken before data is moved from in the return.
  fs::path resources = data / "resources";
  return AppPaths{std::move(data), std::move(config), std::move(cache), std::move(resources)};
}

AppPaths AppPaths::temp_fallback() {
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  if (ec || !tmp.is_absolute()) tmp = "/tmp";
  fs::path base = tmp / kAppFolder;
  if (!private_folder(base)) {
    std::string templ = (tmp / "velmar-dazezaz-XXXXXX").native();
    if (::mkdtemp(templ.data()) != nullptr) base = templ;
  }
  return from_dirs(base / "data", base / "config", base / "cache");
}

Status AppPaths::ensure_dirs() const {
  for (const fs::path& dir : {data_dir, config_dir, cache_dir, data_dir / "tessdata", data_dir / "pdfium", prompts_dir()}) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail(CoreError::io(dir, ec));
  }
  return {};
}

fs::path resources_dir_for_exe(const fs::path& exe) {
  const fs::path folder = exe.parent_path();
  // An executable /a/Contents/MacOS/x gives /a/Contents/Resources, and /opt/bin/x gives
  // /opt/bin/resources.
  if (folder.has_parent_path() && folder.filename() == "MacOS" && folder.parent_path().filename() == "Contents")
    return folder.parent_path() / "Resources";
  return folder / "resources";
}

fs::path resources_dir_from_environment() {
  if (const char* v = std::getenv("VELMAR_RESOURCES")) return fs::path(v);
  if (auto exe = executable_path()) return resources_dir_for_exe(*exe);
  return "resources";
}

}  // namespace velmar
