#include "core/convert/office.hpp"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <dirent.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <cstdlib>
#include <mutex>
#include <set>
#include <utility>

#include <fmt/format.h>
#include <pugixml.hpp>

#include "core/convert/docx.hpp"
#include "core/util/fd.hpp"
#include "core/util/fs.hpp"
#include "core/util/utf8.hpp"

namespace velmar {

namespace fs = std::filesystem;

namespace {

bool is_regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

fs::path absolute_path(const fs::path& p) {
  std::error_code ec;
  fs::path a = fs::absolute(p, ec);
  return ec ? p : a;
}

// The value after --convert-to; none for the image formats.
std::optional<std::string_view> office_filter(ConvertFormat target) {
  switch (target) {
    case ConvertFormat::Pdf: return "pdf";
    case ConvertFormat::Txt: return "txt:Text (encoded):UTF8";
    case ConvertFormat::Docx: return "docx:MS Word 2007 XML";
    case ConvertFormat::Doc: return "doc:MS Word 97";
    case ConvertFormat::Odt: return "odt";
    case ConvertFormat::Rtf: return "rtf";
    case ConvertFormat::Png:
    case ConvertFormat::Jpg:
    case ConvertFormat::Tiff: break;
  }
  return std::nullopt;
}

// The warning every run of the converter writes where no Java is set up.
constexpr std::string_view kJavaWarning = "Warning: failed to launch javaldx - java may not function correctly";

// Whether the converter reads a path as it is written: paths holding ';' or '%', bytes
// that are not UTF-8 or control characters it takes apart or decodes.
bool converter_can_take(std::string_view path) {
  return is_valid_utf8(path) && std::none_of(path.begin(), path.end(), [](char c) {
           const auto u = static_cast<unsigned char>(c);
           return c == ';' || c == '%' || u < 0x20 || u == 0x7F;
         });
}

// The name the input is handed on as: "input" and its extension where that is plain ASCII.
std::string staged_name(const fs::path& input) {
  const std::string ext = input.extension().native();
  const bool plain = ext.size() > 1 && ext.size() <= 16 && std::all_of(ext.begin() + 1, ext.end(), [](char c) {
                       return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
                     });
  return "input" + (plain ? ext : std::string());
}

// Puts a copy of the input at `staged` in the work folder (never a link to the user's
// file: the sandbox shows the copy read-only). Io with the input when it cannot be read,
// with the temporary folder when the copy cannot be written there.
Status stage_input(const fs::path& input, const fs::path& staged) {
  if (const UniqueFd readable(::open(input.c_str(), O_RDONLY | O_CLOEXEC)); !readable.valid())
    return fail(CoreError::io_errno(input));
  // What fails now is the writing (a full disk): the temporary folder is named, not the
  // work folder that goes with the run.
  if (auto copied = copy_file_atomic(input, staged); !copied)
    return fail(CoreError::io(staged.parent_path().parent_path(), copied.error().code()));
  return {};
}

// A profile that loads nothing a document only links to (pictures, linked sections,
// remote or local): documents in the work folder are no trusted location.
constexpr std::string_view kProfileSettings =
    R"(<?xml version="1.0" encoding="UTF-8"?>)"
    "\n"
    R"(<oor:items xmlns:oor="http://openoffice.org/2001/registry" xmlns:xs="http://www.w3.org/2001/XMLSchema")"
    R"( xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">)"
    "\n"
    R"(<item oor:path="/org.openoffice.Office.Common/Security/Scripting">)"
    R"(<prop oor:name="BlockUntrustedRefererLinks" oor:op="fuse"><value>true</value></prop></item>)"
    "\n"
    R"(</oor:items>)"
    "\n";

// Makes a profile folder holding only the settings above.
Status make_profile(const fs::path& profile) {
  const fs::path user = profile / "user";
  std::error_code ec;
  fs::create_directories(user, ec);
  if (ec) return fail(CoreError::io(user, ec));
  return write_file_atomic(user / "registrymodifications.xcu", kProfileSettings);
}

// Copies at most `cap` bytes from `from` to `to` (descriptors); EFBIG when there are more.
std::error_code copy_bytes(int from, int to, std::uint64_t cap) {
  char buf[1 << 16];
  for (std::uint64_t total = 0;;) {
    const ssize_t n = ::read(from, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return last_error();
    if (n == 0) return {};
    total += static_cast<std::uint64_t>(n);
    if (total > cap) return std::make_error_code(std::errc::file_too_large);
    if (std::error_code ec = write_all(to, std::string_view(buf, static_cast<std::size_t>(n))); ec) return ec;
  }
}

// What a copied tree may still hold.
struct TreeBudget {
  std::uint64_t bytes = kOfficeMaxProfileBytes;
  std::size_t entries = kOfficeMaxProfileEntries;
};

// Copies what is below the open folder `from` into the folder `to` (made 0700, not there
// before): folders and regular files only, none followed through a link, pipes opened
// without blocking; links, devices and the rest are left out. Io names `to`.
Status copy_tree(int from, const fs::path& to, TreeBudget& budget, int depth = 0) {
  if (depth > kOfficeMaxProfileDepth || budget.entries == 0)
    return fail(CoreError::io(to, std::make_error_code(std::errc::file_too_large), "too many entries in the profile"));
  if (::mkdir(to.c_str(), 0700) != 0) return fail(CoreError::io_errno(to));
  UniqueFd listing_fd(::fcntl(from, F_DUPFD_CLOEXEC, 0));
  DIR* listing = listing_fd.valid() ? ::fdopendir(listing_fd.release()) : nullptr;
  if (listing == nullptr) return fail(CoreError::io_errno(to));
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(listing))
    if (std::string_view n = e->d_name; n != "." && n != "..") names.emplace_back(n);
  ::closedir(listing);
  for (const std::string& name : names) {
    if (budget.entries-- == 0)
      return fail(CoreError::io(to, std::make_error_code(std::errc::file_too_large), "too many entries in the profile"));
    UniqueFd entry(::openat(from, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!entry.valid() || ::fstat(entry.get(), &st) != 0) continue;  // a link, or gone
    if (S_ISDIR(st.st_mode)) {
      if (auto copied = copy_tree(entry.get(), to / name, budget, depth + 1); !copied) return copied;
    } else if (S_ISREG(st.st_mode) && st.st_nlink == 1) {
      if (static_cast<std::uint64_t>(st.st_size) > budget.bytes)
        return fail(CoreError::io(to, std::make_error_code(std::errc::file_too_large), "profile too large"));
      const fs::path target = to / name;
      const UniqueFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
      if (!out.valid()) return fail(CoreError::io_errno(target));
      if (std::error_code ec = copy_bytes(entry.get(), out.get(), budget.bytes); ec)
        return fail(CoreError::io(target, ec));
      budget.bytes -= std::min<std::uint64_t>(budget.bytes, static_cast<std::uint64_t>(st.st_size));
    }
  }
  return {};
}

// copy_tree of the folder `from`.
Status copy_folder(const fs::path& from, const fs::path& to) {
  const UniqueFd dir(::open(from.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir.valid()) return fail(CoreError::io_errno(from));
  TreeBudget budget;
  return copy_tree(dir.get(), to, budget);
}

// Whether the file system of `folder` has room for a profile.
bool has_profile_room(const fs::path& folder) {
  struct statvfs st {};
  if (::statvfs(folder.c_str(), &st) != 0) return false;
  // Some file systems count no inodes (f_files 0): only their bytes are looked at.
  return std::uint64_t{st.f_bavail} * st.f_frsize >= kOfficeProfileMinFree &&
         (st.f_files == 0 || std::uint64_t{st.f_favail} >= kOfficeProfileMinInodes);
}

// The kept profile: a template outside the sandbox that every conversion gets a copy of,
// so no conversion changes what the next one starts from.
class KeptProfile {
 public:
  // Copies the template in `home` to `to` (a folder not there yet), making the template
  // first with `make` (which fills the folder it is handed) when this run of the program
  // has not made it yet. False, and nothing at `to`, when the template is being made or
  // copied by another conversion, its file system has no room, or it could not be made
  // (then it is not tried again in this run of the program).
  static bool copy_to(const fs::path& home, const fs::path& to, const std::function<Status(const fs::path&)>& make) {
    std::error_code ec;
    fs::create_directories(home, ec);
    if (ec || !has_profile_room(home)) return false;
    // A template in use is not waited for: the stop answers at once when the lock is held.
    auto lock = take_file_lock(home / fmt::format("{}.lock", kOfficeProfileName), [] { return true; });
    if (!lock) return false;
    const fs::path templ = home / kOfficeProfileName, made = home / fmt::format("{}.new", kOfficeProfileName);
    {
      std::lock_guard guard(mutex_);
      if (tried_.contains(templ) && !fresh_.contains(templ)) return false;
      tried_.insert(templ);
    }
    if (!is_fresh(templ)) {
      remove_tree(templ);
      remove_tree(made);
      if (fs::exists(fs::symlink_status(templ, ec)) || !make(made) || !rename_new(made, templ)) {
        remove_tree(made);
        return false;
      }
      std::lock_guard guard(mutex_);
      fresh_.insert(templ);
    }
    if (copy_folder(templ, to)) return true;
    remove_tree(to);
    return false;
  }

 private:
  static bool is_fresh(const fs::path& templ) {
    std::lock_guard guard(mutex_);
    return fresh_.contains(templ);
  }
  // The templates this run of the program made, and those it tried to.
  static inline std::mutex mutex_;
  static inline std::set<fs::path> fresh_, tried_;
};

}  // namespace

std::optional<fs::path> find_soffice(const std::optional<std::string>& setting, std::string_view path_var,
                                     std::span<const fs::path> fixed) {
  if (setting) {
    const std::string_view candidate = trim(*setting);
    if (!candidate.empty() && is_regular(fs::path(candidate))) return absolute_path(fs::path(candidate));
  }
  for (std::size_t begin = 0; !path_var.empty() && begin <= path_var.size();) {
    std::size_t end = path_var.find(':', begin);
    if (end == std::string_view::npos) end = path_var.size();
    const fs::path folder(path_var.substr(begin, end - begin));
    begin = end + 1;
    // Relative entries (an empty one means the working folder) are never searched.
    if (!folder.is_absolute()) continue;
    for (std::string_view name : kSofficeNames)
      if (fs::path p = folder / name; is_regular(p)) return p;
  }
  for (const fs::path& p : fixed)
    if (is_regular(p)) return p;
  return std::nullopt;
}

std::optional<fs::path> find_soffice(const std::optional<std::string>& setting) {
  const char* path = std::getenv("PATH");
  return find_soffice(setting, path ? std::string_view(path) : std::string_view(), kSofficeFixedLocations);
}

std::string office_profile_url(const fs::path& folder) {
  std::string_view text = folder.native();
  while (!text.empty() && text.front() == '/') text.remove_prefix(1);
  std::string url = "file:///";
  for (unsigned char c : text) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '/' || c == ':' || c == '_' || c == '~';
    if (plain)
      url += static_cast<char>(c);
    else
      url += fmt::format("%{:02X}", c);
  }
  return url;
}

namespace {

// An absolute path from the environment, else nullopt.
std::optional<fs::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value != '/') return std::nullopt;
  return fs::path(value);
}

bool is_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

bool is_below(const fs::path& p, const fs::path& folder) {
  const auto [end, _] = std::mismatch(folder.begin(), folder.end(), p.begin(), p.end());
  return end == folder.end();
}

// The user's fonts as fontconfig finds them: folders, the configuration files and
// folders read, and where their links lead, each once.
class FontView {
 public:
  FontView(std::optional<fs::path> home, std::optional<fs::path> data, std::optional<fs::path> config)
      : home_(std::move(home)), data_(std::move(data)), config_(std::move(config)) {}

  // A font folder: shown, and its links' targets too.
  void folder(const fs::path& p) {
    if (!is_folder(p) || !add(p)) return;
    std::error_code ec;
    fs::recursive_directory_iterator it(p, fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end && entries_ < kOfficeFontFolderEntries; it.increment(ec)) {
      ++entries_;
      std::error_code lec;
      if (!it->is_symlink(lec)) continue;
      const fs::path target = fs::canonical(it->path(), lec);
      if (lec) continue;
      if (is_folder(target))
        folder(target);
      else
        add(target);
    }
  }
  // A configuration file or a folder of them ("*.conf"): shown, and what it names followed.
  void config(const fs::path& p, int depth = 0) {
    std::error_code ec;
    if (depth > 8 || files_ >= kOfficeFontConfigFiles || !fs::exists(p, ec)) return;
    if (is_folder(p)) {
      std::vector<fs::path> confs;
      for (fs::directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == ".conf") confs.push_back(it->path());
      std::sort(confs.begin(), confs.end());
      add(p);
      for (const fs::path& c : confs) config(c, depth + 1);
      return;
    }
    ++files_;
    auto text = read_own_file(p, OwnFileLinks::Follow, kMaxOwnFileBytes);
    pugi::xml_document doc;
    if (!text || !doc.load_buffer(text->data(), text->size(), pugi::parse_default)) return;
    add(p);
    for (const pugi::xpath_node& n : doc.select_nodes("//dir | //include")) {
      const pugi::xml_node node = n.node();
      const fs::path named = resolve(trim(node.text().get()), node.attribute("prefix").value(),
                                     std::string_view(node.name()) == "dir" ? data_ : config_, p.parent_path());
      if (named.empty()) continue;
      if (std::string_view(node.name()) == "dir")
        folder(named);
      else
        config(named, depth + 1);
    }
  }
  std::vector<fs::path> take() { return std::move(out_); }

 private:
  // A path of a <dir> or <include>: "~/" from the home, prefix "xdg" from the XDG folder,
  // another relative one from the folder of the file naming it.
  fs::path resolve(std::string_view text, std::string_view prefix, const std::optional<fs::path>& xdg,
                   const fs::path& here) const {
    if (text.empty()) return {};
    if (text.starts_with("~")) {
      if (!home_) return {};
      text.remove_prefix(1);
      while (text.starts_with("/")) text.remove_prefix(1);
      return *home_ / text;
    }
    if (text.starts_with("/")) return fs::path(text);
    if (prefix == "xdg") return xdg ? *xdg / text : fs::path();
    return here / text;
  }
  // False when it was there already or is seen through the system folders anyway.
  bool add(const fs::path& p) {
    std::error_code ec;
    const fs::path real = fs::weakly_canonical(p, ec);
    for (const fs::path& system : kOfficeSandboxSystem)
      if (!ec && is_below(real, system) && !fs::is_symlink(fs::symlink_status(system, ec))) return false;
    if (std::find(out_.begin(), out_.end(), p) != out_.end()) return false;
    out_.push_back(p);
    return true;
  }
  std::optional<fs::path> home_, data_, config_;
  std::vector<fs::path> out_;
  std::size_t entries_ = 0, files_ = 0;
};

}  // namespace

std::vector<fs::path> office_font_folders() {
  const std::optional<fs::path> home = absolute_env("HOME");
  std::optional<fs::path> data = absolute_env("XDG_DATA_HOME"), config = absolute_env("XDG_CONFIG_HOME");
  if (!data && home) data = *home / ".local/share";
  if (!config && home) config = *home / ".config";
  FontView view(home, data, config);
  if (data) view.folder(*data / "fonts");
  if (home) view.folder(*home / ".fonts");
  if (config) {
    view.folder(*config / "fontconfig");
    view.config(*config / "fontconfig" / "fonts.conf");
    view.config(*config / "fontconfig" / "conf.d");
  }
  if (home) {
    view.config(*home / ".fonts.conf");
    view.config(*home / ".fonts.conf.d");
  }
  return view.take();
}

bool office_sandbox_blocks_userns() {
  static const bool has = [] {
    const std::string help = "--disable-userns";
    UniqueFd out(::memfd_create("bwrap-help", MFD_CLOEXEC));
    if (!out.valid()) return false;
    auto pid = spawn_program({kOfficeSandbox.native(), "--help"}, out.get(), -1);
    if (!pid) return false;
    int status = 0;
    while (::waitpid(*pid, &status, 0) < 0 && errno == EINTR) {
    }
    std::string text(1 << 16, '\0');
    const ssize_t n = ::pread(out.get(), text.data(), text.size(), 0);
    return n > 0 && text.substr(0, static_cast<std::size_t>(n)).find(help) != std::string::npos;
  }();
  return has;
}

std::optional<UniqueFd> office_userns_filter() {
#if defined(__x86_64__)
  constexpr std::uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
  constexpr std::uint32_t kArch = AUDIT_ARCH_AARCH64;
#else
  return std::nullopt;
#endif
#if defined(__x86_64__) || defined(__aarch64__)
  const auto errno_ret = [](int e) { return SECCOMP_RET_ERRNO | (static_cast<std::uint32_t>(e) & SECCOMP_RET_DATA); };
  const sock_filter program[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, errno_ret(EPERM)),  // another ABI (i386 on x86_64)
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 0x40000000, 0, 1),  // x32's numbers
      BPF_STMT(BPF_RET | BPF_K, errno_ret(EPERM)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone3, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, errno_ret(ENOSYS)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone, 1, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_unshare, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),  // the flags' low half
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, CLONE_NEWUSER, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, errno_ret(EPERM)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  UniqueFd fd(::memfd_create("velmar-userns-filter", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!fd.valid() ||
      write_all(fd.get(), std::string_view(reinterpret_cast<const char*>(program), sizeof program)) ||
      ::lseek(fd.get(), 0, SEEK_SET) != 0 ||
      ::fcntl(fd.get(), F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL) != 0)
    return std::nullopt;
  return fd;
#endif
}

std::vector<std::string> office_environment(const fs::path& temp) {
  static constexpr const char* kPassed[] = {
      "PATH",        "HOME",       "XDG_DATA_HOME", "XDG_CONFIG_HOME", "LANG",           "LANGUAGE",
      "LC_ALL",      "LC_CTYPE",   "LC_NUMERIC",    "LC_TIME",         "LC_COLLATE",     "LC_MONETARY",
      "LC_MESSAGES", "LC_PAPER",   "LC_NAME",       "LC_ADDRESS",      "LC_TELEPHONE",   "LC_MEASUREMENT",
      "LC_IDENTIFICATION", "TZ"};
  std::vector<std::string> env;
  for (const char* name : kPassed)
    if (const char* value = std::getenv(name)) env.push_back(fmt::format("{}={}", name, value));
  env.push_back("TMPDIR=" + temp.native());
  return env;
}

std::vector<std::string> office_sandbox_args(const fs::path& program, const OfficeSandboxView& view) {
  std::vector<std::string> args = {"--new-session", "--die-with-parent", "--unshare-all", "--unshare-user"};
  if (office_sandbox_blocks_userns()) args.emplace_back("--disable-userns");
  if (view.seccomp_fd >= 0) args.insert(args.end(), {"--seccomp", std::to_string(view.seccomp_fd)});
  args.insert(args.end(), {"--cap-drop", "ALL", "--clearenv"});
  for (const std::string& entry : view.environment)
    if (const std::size_t eq = entry.find('='); eq != std::string::npos)
      args.insert(args.end(), {"--setenv", entry.substr(0, eq), entry.substr(eq + 1)});
  bool program_seen = false;
  std::error_code ec;
  const fs::path real_program = fs::weakly_canonical(program, ec);
  for (const fs::path& system : kOfficeSandboxSystem) {
    const fs::file_status st = fs::symlink_status(system, ec);
    if (fs::is_symlink(st)) {
      args.insert(args.end(), {"--symlink", fs::read_symlink(system, ec).native(), system.native()});
    } else if (fs::is_directory(st)) {
      args.insert(args.end(), {"--ro-bind", system.native(), system.native()});
      program_seen = program_seen || is_below(real_program, system);
    }
  }
  args.insert(args.end(), {"--proc", "/proc", "--dev", "/dev", "--tmpfs", "/tmp"});
  // After the fresh /tmp, so that an installation there is seen too.
  if (!program_seen) {
    // LibreOffice's own layout: <installation>/program/soffice.
    fs::path installation = real_program.parent_path();
    if (installation.filename() == "program") installation = installation.parent_path();
    args.insert(args.end(), {"--ro-bind", installation.native(), installation.native()});
  }
  for (const fs::path& font : view.fonts) args.insert(args.end(), {"--ro-bind-try", font.native(), font.native()});
  for (const fs::path& file : view.read_only) args.insert(args.end(), {"--ro-bind", file.native(), file.native()});
  for (const auto& [folder, seen_at] : view.writable) args.insert(args.end(), {"--bind", folder.native(), seen_at.native()});
  args.emplace_back("--");
  return args;
}

namespace {

// The status LibreOffice ends with when it stops itself on SIGTERM, SIGINT or SIGQUIT.
constexpr int kOfficeTerminatedStatus = 255;
// The first line bubblewrap writes when it cannot set the sandbox up.
constexpr std::string_view kSandboxErrorHead = "bwrap: ";
// How much of the converter's error output is read.
constexpr std::size_t kOfficeLogRead = 64 << 10;

// The converter's error output (the first kOfficeLogRead bytes of the open file) without
// the Java warning, trimmed; text that is not UTF-8 counts as empty.
std::string log_text(int log) {
  std::string bytes(kOfficeLogRead, '\0');
  const ssize_t n = ::pread(log, bytes.data(), bytes.size(), 0);
  bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  if (!is_valid_utf8(bytes)) return {};
  std::string text;
  for (std::size_t begin = 0; begin < bytes.size();) {
    std::size_t end = bytes.find('\n', begin);
    if (end == std::string::npos) end = bytes.size();
    const std::string_view line = std::string_view(bytes).substr(begin, end - begin);
    if (trim(line) != kJavaWarning) (text += line) += '\n';
    begin = end + 1;
  }
  return std::string(trim(text));
}

// What every run of one conversion shares.
struct Conversion {
  fs::path program;
  fs::path work;  // the work folder: the program's; the sandbox sees only what is given below
  int work_fd;
  fs::path staged;  // the input's copy, seen read-only
  std::vector<fs::path> fonts, shared;
  const JobContext& ctx;
  ChildLimits limits;
};

// One run of the converter, in its own folder of the work folder: the result it made (open,
// checked), or its failure and whether a run on a fresh profile may do better (it ended on
// its own without a result).
struct ConverterRun {
  Result<UniqueFd> produced = UniqueFd();
  bool retry = false;
};

// How a run gets its profile, made in its folder before it starts.
enum class RunProfile : std::uint8_t { Fresh, Kept, Template };

// Runs the converter with `tail` after its profile and fixed options, in the folder `name`
// of the work folder ("<name>/out" its output folder, "<name>/profile" its profile, seen at
// kOfficeKeptProfileMount unless fresh); `profile` fills that profile first. `result`: the
// name of the file expected in the output folder, none for a run that makes none.
ConverterRun run_converter(const Conversion& c, const std::string& name, RunProfile kind,
                           const std::function<Status(const fs::path&)>& profile, std::vector<std::string> tail,
                           std::optional<std::string> result, const std::string& what) {
  const fs::path box = c.work / name, out = box / "out", profile_path = box / "profile";
  if (::mkdirat(c.work_fd, name.c_str(), 0700) != 0 || ::mkdir(out.c_str(), 0700) != 0)
    return {fail(CoreError::io_errno(box))};
  if (auto made = profile(profile_path); !made) return {fail(made.error())};
  const fs::path profile_seen = kind == RunProfile::Fresh ? profile_path : kOfficeKeptProfileMount;
  // The error output goes to a file of the program's, outside what the sandbox shows.
  const std::string log_name = name + ".log";
  const UniqueFd log(
      ::openat(c.work_fd, log_name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  if (!log.valid()) return {fail(CoreError::io_errno(c.work / log_name))};

  // Descriptor 3 in bubblewrap, the one a child is handed besides its standard ones.
  const std::optional<UniqueFd> filter = office_userns_filter();
  OfficeSandboxView view{{{box, box}}, c.fonts, {c.staged}, office_environment(box), filter ? 3 : -1};
  if (kind != RunProfile::Fresh) view.writable.emplace_back(profile_path, profile_seen);
  for (const fs::path& folder : c.shared) view.writable.emplace_back(folder, folder);
  std::vector<std::string> args = office_sandbox_args(c.program, view);
  // Absolute paths only, so that no file name can be taken for an option.
  args.insert(args.end(), {c.program.native(), "-env:UserInstallation=" + office_profile_url(profile_seen),
                           "--headless", "--norestore", "--nolockcheck"});
  args.insert(args.end(), tail.begin(), tail.end());
  auto child = ChildProcess::spawn(
      kOfficeSandbox, args,
      {.stderr_fd = log.get(), .held_fd = filter ? filter->get() : -1, .fresh_keyring = true});
  if (!child)
    return {fail(CoreError::tool_unavailable(
        "bubblewrap", fmt::format("{}: {}", path_display(kOfficeSandbox), child.error().message())))};
  const auto end = child->wait(c.limits, [&] { return c.ctx.cancel.is_cancelled(); });
  if (!end) return {fail(CoreError::conversion(end.error().message()))};
  const auto seconds = [](std::chrono::milliseconds limit) { return std::chrono::duration<double>(limit).count(); };
  switch (end->end) {
    case ChildProcess::End::Exited: break;
    case ChildProcess::End::Stopped: return {fail(CoreError::cancelled())};
    case ChildProcess::End::OverCpu:
      return {fail(CoreError::conversion(
          fmt::format("LibreOffice did not finish within {:g} s of processor time", seconds(c.limits.cpu))))};
    case ChildProcess::End::OverWall:
      return {fail(CoreError::conversion(fmt::format("LibreOffice timed out after {:g} s", seconds(c.limits.wall))))};
  }
  if (end->code != 0) {
    // The sandbox's own failure (no user namespaces, say) is no failure of the converter.
    if (std::string text = log_text(log.get()); text.starts_with(kSandboxErrorHead))
      return {fail(CoreError::conversion(fmt::format("LibreOffice cannot run in its sandbox: {}", text)))};
  }
  if (end->code == kOfficeTerminatedStatus)
    return {fail(CoreError::conversion("LibreOffice was stopped by a termination signal (SIGTERM, SIGINT or SIGQUIT)"))};
  // The converter's launcher ends with 128 and the signal when its program was killed; a
  // run that crashed or aborted (on a profile turned read-only, say) may do better on a
  // fresh profile.
  if (const int signal = end->code - 128; signal > 0 && signal < NSIG)
    return {
        fail(CoreError::conversion(fmt::format("LibreOffice was killed by signal {} ({})", signal, ::strsignal(signal)))),
        true};
  const auto could_not = [&] {
    return ConverterRun{fail(CoreError::conversion(fmt::format("{}: {}", what, log_text(log.get())))), true};
  };
  if (!result) return end->code == 0 ? ConverterRun{} : could_not();
  // Whatever the converter left is opened as found, no link followed on the way.
  auto opened = open_beneath(c.work_fd, fs::path(name) / "out" / *result, O_RDONLY | O_NONBLOCK);
  if (!opened && opened.error() == std::errc::no_such_file_or_directory) return could_not();
  const auto refused = [&](std::string_view why) {
    return ConverterRun{fail(CoreError::conversion(fmt::format("LibreOffice's result is refused: {}", why)))};
  };
  if (!opened && opened.error() == std::errc::too_many_symbolic_link_levels)
    return refused("a link stands where it or its folder should be");
  if (!opened && opened.error() == std::errc::not_a_directory) return refused("its folder is not a folder");
  if (!opened) return {fail(CoreError::io(out / *result, opened.error()))};
  struct stat st {};
  if (::fstat(opened->get(), &st) != 0) return {fail(CoreError::io_errno(out / *result))};
  if (!S_ISREG(st.st_mode)) return refused("it is not a regular file");
  if (st.st_nlink != 1) return refused("it has other names (hard links)");
  if (static_cast<std::uint64_t>(st.st_size) > kOfficeMaxResult)
    return refused(fmt::format("it is larger than the limit of {} bytes", kOfficeMaxResult));
  if (end->code != 0) return could_not();
  return {std::move(*opened)};
}

}  // namespace

fs::path office_work_parent(const fs::path& temp) {
  return converter_can_take(temp.native()) ? temp : kOfficeFallbackTemp;
}

Result<fs::path> libreoffice_convert(const fs::path& soffice, const fs::path& input, ConvertFormat target,
                                     std::optional<std::string_view> extra_arg, const fs::path& output,
                                     const JobContext& ctx, const OfficeRunOptions& options) {
  const auto filter = office_filter(target);
  if (!filter) return fail(CoreError::conversion(fmt::format("LibreOffice cannot produce {}", target.name())));
  // A pipe or a device would keep the converter reading until its limit.
  struct stat st {};
  if (::stat(input.c_str(), &st) != 0) return fail(CoreError::io_errno(input));
  if (!S_ISREG(st.st_mode))
    return fail(not_a_regular_file(input));
  // The converter would fail on it with a log of its own.
  if (document_password_protected(input)) return fail(password_protected_error(input));

  const fs::path program = absolute_path(soffice);
  if (!is_regular(kOfficeSandbox))
    return fail(CoreError::tool_unavailable(
        "bubblewrap", fmt::format("{} is missing: office conversions run in its sandbox", path_display(kOfficeSandbox))));
  if (::access(kOfficeSandbox.c_str(), X_OK) != 0)
    return fail(CoreError::tool_unavailable("bubblewrap", fmt::format("{}: {}", path_display(kOfficeSandbox),
                                                                      std::strerror(errno))));
  if (::access(program.c_str(), X_OK) != 0)
    return fail(CoreError::tool_unavailable("LibreOffice", fmt::format("{}: {}", path_display(program),
                                                                       std::strerror(errno))));

  const char* tmpdir = std::getenv("TMPDIR");
  const fs::path temp = absolute_path(tmpdir && *tmpdir ? fs::path(tmpdir) : fs::path("/tmp"));
  auto work = ScratchDir::create(office_work_parent(temp), kOfficeWorkPrefix);
  if (!work) return fail(work.error());
  const UniqueFd work_fd(::open(work->path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!work_fd.valid()) return fail(CoreError::io_errno(work->path()));

  // The converter is handed a copy of the input under a plain name in the work folder.
  const fs::path staged = work->path() / staged_name(input);
  if (auto put = stage_input(input, staged); !put) return fail(put.error());
  if (options.prepare)
    if (auto prepared = options.prepare(staged); !prepared) return fail(prepared.error());

  const Conversion conversion{program, work->path(), work_fd.get(), staged, office_font_folders(), options.shared,
                              ctx, options.limits};
  const std::string result = "input." + std::string(target.name());
  std::vector<std::string> tail;
  if (extra_arg) tail.emplace_back(*extra_arg);
  const auto convert_in = [&](const std::string& name) {
    std::vector<std::string> t = tail;
    t.insert(t.end(), {"--convert-to", std::string(*filter), "--outdir", (work->path() / name / "out").native(),
                       staged.native()});
    return t;
  };
  const std::string could_not =
      fmt::format("LibreOffice could not convert {} to {}", path_display(input), target.name());
  ctx.report(0, 1, "LibreOffice", kProgressSteps);
  std::optional<ConverterRun> done;
  // The kept profile's template is made by the converter starting up on it, with no
  // document, in a sandbox of its own.
  const auto make_template = [&](const fs::path& made) -> Status {
    const auto own = [](const fs::path& p) { return make_profile(p); };
    auto started = run_converter(conversion, "template", RunProfile::Template, own, {"--terminate_after_init"},
                                 std::nullopt, "LibreOffice could not make its profile");
    if (!started.produced) return fail(started.produced.error());
    return copy_folder(work->path() / "template" / "profile", made);
  };
  if (options.profile_home) {
    const fs::path home = absolute_path(*options.profile_home);
    bool copied = false;
    const auto kept = [&](const fs::path& p) -> Status {
      copied = KeptProfile::copy_to(home, p, make_template);
      return copied ? Status{} : fail(CoreError::io(p, std::make_error_code(std::errc::resource_unavailable_try_again)));
    };
    done = run_converter(conversion, "run", RunProfile::Kept, kept, convert_in("run"), result, could_not);
    if (!copied) done.reset();  // no copy of the kept profile to be had: a fresh profile below
  }
  // A run on the kept profile that failed (its disk filled, it aborted) gets one more try
  // on a fresh one.
  if (!done || done->retry)
    done = run_converter(conversion, "run-fresh", RunProfile::Fresh, make_profile, convert_in("run-fresh"), result,
                         could_not);
  if (!done->produced) return fail(done->produced.error());
  // The result is copied beside the output, looked at there, then put in place.
  auto copy = TempFile::create(output);
  if (!copy) return fail(copy.error());
  if (std::error_code ec = copy_bytes(done->produced->get(), copy->fd(), kOfficeMaxResult); ec)
    return fail(CoreError::io(output, ec));
  if (options.accept)
    if (auto accepted = options.accept(copy->path()); !accepted) return fail(accepted.error());
  if (auto placed = copy->place(output); !placed) return fail(placed.error());
  ctx.report(1, 1, "LibreOffice", kProgressSteps);
  return output;
}

void sweep_office_work_dirs(const fs::path& temp_dir) {
  const auto ours = [](std::string_view name) { return is_scratch_name(name, kOfficeWorkPrefix); };
  sweep_scratch_dirs(temp_dir, ours, kScratchQuiet);
  // Work folders of conversions into text lie in the temporary folder whatever its path.
  if (const fs::path parent = office_work_parent(temp_dir); parent != temp_dir)
    sweep_scratch_dirs(parent, ours, kScratchQuiet);
}

}  // namespace velmar
