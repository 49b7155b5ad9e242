#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "core/models/checked_models.hpp"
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

// Takes the lock of "active" (made when missing); Io names the folder, Cancelled when the
// token is set while another holds it.
Result<UniqueFd> lock_active(const fs::path& active, const CancelToken& cancel) {
  std::error_code ec;
  fs::create_directories(active, ec);
  if (ec) return fail(CoreError::io(active, ec));
  auto lock = take_file_lock(active / kActiveLockName, [&] { return cancel.is_cancelled(); });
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

// The model's bytes, read once, proven loadable in the check child unless the list shows
// them proven; remembered once they pass. The engine runs in this process and loads
// exactly these bytes: a model that makes it abort must never reach it.
Result<std::shared_ptr<const std::string>> prove_loadable(const ModelStore& store, const InstalledModel& model,
                                                          CheckedModels& checked, const CancelToken& cancel) {
  const auto broken = [&](const CoreError& e) {
    return e.is(CoreError::Kind::Config) ? CoreError::ocr(fmt::format("broken model {}: {}", model.code, e.text())) : e;
  };
  auto bytes = read_model_file(model.path, model.path);
  if (!bytes) return fail(broken(bytes.error()));
  const std::optional<std::string> id = model_content_id(**bytes);
  if (id && checked.proven(model.path, *id)) return bytes;
  if (auto s = store.check_model_bytes(**bytes, model.path, cancel); !s) return fail(broken(s.error()));
  if (id) checked.remember(model.path, *id);
  return bytes;
}

}  // namespace

OcrModelDir& OcrModelDir::operator=(OcrModelDir&& other) noexcept {
  if (this != &other) {
    release();
    path_ = std::move(other.path_);
    models_ = std::move(other.models_);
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
  for (const std::string& code : distinct_codes(codes)) {
    auto m = find_installed(code, variant);
    if (!m) return fail(CoreError::model_not_installed(code));
    models.push_back(*std::move(m));
  }
  CheckedModels checked = checked_models.empty() ? CheckedModels() : CheckedModels::read(checked_models);
  std::vector<ModelData> loaded;
  Status proven;
  for (const InstalledModel& m : models) {
    if (proven = cancel.check(); !proven) break;
    auto bytes = prove_loadable(*this, m, checked, cancel);
    if (!bytes) {
      proven = fail(bytes.error());
      break;
    }
    loaded.push_back({m.code, *std::move(bytes)});
  }
  checked.save(cancel);  // what was proven before a failure stays proven
  if (proven) proven = cancel.check();  // a cancel may have ended the wait for the list's lock
  if (!proven) return fail(proven.error());
  const fs::path active = root / kActiveFolder;
  const bool one_folder = std::all_of(models.begin(), models.end(), [&](const InstalledModel& m) { return m.source == models.front().source; });
  if (one_folder) {
    std::error_code ec;
    if (fs::is_directory(active, ec)) {
      auto lock = lock_active(active, cancel);
      if (lock) remove_stale_runs(active);
      else if (lock.error().is(CoreError::Kind::Cancelled)) return fail(lock.error());
    }
    return OcrModelDir(root / (models.empty() ? variant : std::string_view(models.front().source)), std::move(loaded));
  }

  // Each run links its models into a folder of its own, locked while the run lives.
  auto lock = lock_active(active, cancel);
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
  OcrModelDir dir(run, std::move(fd), std::move(loaded));
  for (const InstalledModel& m : models) {
    auto target = join_model_name(run, m.code);
    if (!target) return fail(target.error());
    if (auto s = link_model(m, *target); !s) return fail(s.error());
  }
  return dir;
}

}  // namespace velmar
