/*
 * Gets folders and settings ready at start-up without stopping on a failure: folders are settled
 * first because both the sweeps and the settings load work from their paths.
 */
#include "core/config/startup.hpp"

#include "core/convert/office.hpp"
#include "core/models/model_check.hpp"
#include "core/models/ocr_dir.hpp"
#include "core/util/fs.hpp"

namespace velmar {

namespace fs = std::filesystem;

void sweep_stale_temp_files(const AppPaths& paths) {
  for (const fs::path& dir : {paths.config_dir, paths.prompts_dir(), paths.data_dir, paths.pdfium_dir()}) sweep_temp_files(dir);
  const fs::path models = paths.data_dir / "tessdata";
  sweep_temp_files(models);
  std::error_code ec;
  // A missing or unreadable model root sets ec, so the loop body never runs.
  for (fs::recursive_directory_iterator it(models, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    // is_directory follows links, so the second test keeps the sweep out of linked folders;
    // type_ec is separate so that a failed query skips one entry, not the walk.
    if (it->is_directory(type_ec) && !it->is_symlink(type_ec)) sweep_temp_files(it->path());
  }
  sweep_old_run_folders(models);
}

StartupState load_startup_state() {
  StartupState state;
  auto discovered = AppPaths::discover();
  state.paths = discovered ? *std::move(discovered) : AppPaths::temp_fallback();
  if (auto made = state.paths.ensure_dirs(); !made) state.failures.push_back(made.error());
  sweep_stale_temp_files(state.paths);
  std::error_code ec;
  if (const fs::path temp = fs::temp_directory_path(ec); !ec) {
    sweep_model_check_dirs(temp);
    sweep_office_work_dirs(temp);
  }
  // A missing settings file also succeeds here, leaving settings_failure empty.
  if (auto loaded = Settings::load(state.paths)) {
    state.settings = *std::move(loaded);
  } else {
    state.settings = Settings::embedded_defaults();
    state.settings_failure = loaded.error();
  }
  return state;
}

}  // namespace velmar
