#include "core/models/ocr_dir.hpp"

#include <algorithm>

#include "core/models/checked_models.hpp"
#include "core/models/store.hpp"
#include "core/util/fs.hpp"

namespace velmar {

namespace fs = std::filesystem;

namespace {

// Earlier versions linked a run's models into active/run-XXXXXX.
constexpr std::string_view kOldRunPrefix = "run-";
constexpr auto kOldRunQuiet = std::chrono::minutes(10);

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

void sweep_old_run_folders(const fs::path& model_root) {
  sweep_scratch_dirs(model_root / kActiveFolder, [](std::string_view name) { return is_scratch_name(name, kOldRunPrefix); },
                     kOldRunQuiet);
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
  // What was proven before a failure stays proven; a list another holds too long ends the run.
  const Status saved = checked.save(cancel, checked_list_lock_wait);
  if (proven) proven = cancel.check();  // a cancel may have ended the wait for the list's lock
  if (proven) proven = saved;
  if (!proven) return fail(proven.error());
  const bool one_folder = std::all_of(models.begin(), models.end(), [&](const InstalledModel& m) { return m.source == models.front().source; });
  const fs::path folder = !one_folder ? root : root / (models.empty() ? variant : std::string_view(models.front().source));
  return OcrModelDir(folder, std::move(loaded));
}

}  // namespace velmar
