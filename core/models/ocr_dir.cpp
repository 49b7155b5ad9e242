#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "core/models/store.hpp"
#include "core/util/fd.hpp"
#include "core/util/fs.hpp"

namespace velmar {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kRunPrefix = "run-";
// Serialises making a run folder with sweeping stale ones, across processes.
constexpr const char* kActiveLockName = ".lock";

// Run folders whose owner is gone (its lock is free): left by a crash.
void remove_stale_runs(const fs::path& active) {
  std::error_code ec;
  for (fs::directory_iterator it(active, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (!it->path().filename().native().starts_with(kRunPrefix)) continue;
    UniqueFd fd(::open(it->path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0 || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
    std::error_code rm_ec;
    fs::remove_all(it->path(), rm_ec);
  }
}

// Takes the lock of "active" (made when missing); Io names the folder.
Result<UniqueFd> lock_active(const fs::path& active) {
  std::error_code ec;
  fs::create_directories(active, ec);
  if (ec) return fail(CoreError::io(active, ec));
  auto lock = take_file_lock(active / kActiveLockName);
  if (!lock) return fail(lock.error());
  return std::move(lock->fd);
}

// Hard link at `target` to the model file, else a copy.
Status link_model(const InstalledModel& model, const fs::path& target) {
  if (auto s = ensure_parent_dir(target); !s) return s;
  std::error_code ec;
  if (fs::exists(fs::symlink_status(target, ec)) && ::unlink(target.c_str()) != 0) return fail(CoreError::io_errno(target));
  const fs::path real = fs::canonical(model.path, ec);
  if (ec) return fail(CoreError::io(model.path, ec));
  if (::link(real.c_str(), target.c_str()) == 0) return {};
  fs::copy_file(real, target, fs::copy_options::overwrite_existing, ec);
  if (ec) return fail(CoreError::io(target, ec));
  return {};
}

// The line of the checked-models list for a model file as it is now (links followed);
// none when it cannot be read or its path cannot stand on a line.
std::optional<std::string> checked_line(const fs::path& model) {
  struct stat st {};
  if (::stat(model.c_str(), &st) != 0 || model.native().find('\n') != std::string::npos) return std::nullopt;
  const std::int64_t mtime = std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec;
  return fmt::format("{} {} {}", st.st_size, mtime, model.native());
}

// The lines of a text file; none when it cannot be read.
std::vector<std::string> read_lines(const fs::path& file) {
  std::vector<std::string> lines;
  auto text = read_text_file(file);
  if (!text) return lines;
  std::istringstream in(*text);
  for (std::string line; std::getline(in, line);) lines.push_back(std::move(line));
  return lines;
}

}  // namespace

Status ModelStore::check_before_first_use(const InstalledModel& model, const CancelToken& cancel) const {
  const auto line = checked_line(model.path);
  std::vector<std::string> lines = checked_models.empty() ? std::vector<std::string>() : read_lines(checked_models);
  if (line && std::find(lines.begin(), lines.end(), *line) != lines.end()) return {};
  if (auto checked = check_new_model(model.path, model.path, cancel); !checked) {
    if (!checked.error().is(CoreError::Kind::Config)) return fail(checked.error());
    return fail(CoreError::ocr(fmt::format("broken model {}: {}", model.code, checked.error().text())));
  }
  // Not remembered (a failed write, a model changed meanwhile): checked again next time.
  if (!line || checked_models.empty() || checked_line(model.path) != line) return {};
  const std::string tail = " " + model.path.native();
  std::erase_if(lines, [&](const std::string& l) { return l.ends_with(tail); });
  lines.push_back(*line);
  if (ensure_parent_dir(checked_models)) (void)write_file_atomic(checked_models, fmt::format("{}\n", fmt::join(lines, "\n")));
  return {};
}

OcrModelDir& OcrModelDir::operator=(OcrModelDir&& other) noexcept {
  if (this != &other) {
    release();
    path_ = std::move(other.path_);
    lock_ = std::move(other.lock_);
  }
  return *this;
}

void OcrModelDir::release() {
  if (!lock_.valid()) return;
  std::error_code ec;
  fs::remove_all(path_, ec);
  lock_.reset();
}

Result<OcrModelDir> ModelStore::prepare_ocr_dir(std::string_view variant, const std::vector<std::string>& codes,
                                                const CancelToken& cancel) const {
  std::vector<InstalledModel> models;
  for (const std::string& code : codes) {
    auto m = find_installed(code, variant);
    if (!m) return fail(CoreError::model_not_installed(code));
    models.push_back(*std::move(m));
  }
  // The engine runs in this process: a model that makes it abort must never reach it.
  for (const InstalledModel& m : models)
    if (auto s = check_before_first_use(m, cancel); !s) return fail(s.error());
  const fs::path active = root / kActiveFolder;
  const bool one_folder = std::all_of(models.begin(), models.end(), [&](const InstalledModel& m) { return m.source == models.front().source; });
  if (one_folder) {
    std::error_code ec;
    if (fs::is_directory(active, ec))
      if (auto lock = lock_active(active)) remove_stale_runs(active);
    return OcrModelDir(root / (models.empty() ? variant : std::string_view(models.front().source)));
  }

  // Each run links its models into a folder of its own, locked while the run lives.
  auto lock = lock_active(active);
  if (!lock) return fail(lock.error());
  remove_stale_runs(active);
  std::string name = (active / kRunPrefix).native() + "XXXXXX";
  if (::mkdtemp(name.data()) == nullptr) return fail(CoreError::io_errno(active));
  const fs::path run = name;
  UniqueFd fd(::open(run.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid() || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    const CoreError e = CoreError::io_errno(run);
    std::error_code ec;
    fs::remove(run, ec);
    return fail(e);
  }
  OcrModelDir dir(run, std::move(fd));
  for (const InstalledModel& m : models) {
    auto target = join_model_name(run, m.code);
    if (!target) return fail(target.error());
    if (auto s = link_model(m, *target); !s) return fail(s.error());
  }
  return dir;
}

}  // namespace velmar
