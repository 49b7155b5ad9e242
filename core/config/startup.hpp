// The first two start-up steps: the folders and the settings.
#pragma once

#include <optional>
#include <vector>

#include "core/config/paths.hpp"
#include "core/config/settings.hpp"
#include "core/error.hpp"

namespace velmar {

struct StartupState {
  AppPaths paths;
  Settings settings;
  // Remembered failures, to be shown once the window is up: the folders', then the
  // settings file's (the defaults are used then).
  std::vector<CoreError> failures;
  std::optional<CoreError> settings_failure;
};

// Removes what killed writers left in the program's own folders (config, prompts, data,
// pdfium and every folder below the model root): see sweep_temp_files; and the run
// folders of earlier versions (sweep_old_run_folders).
void sweep_stale_temp_files(const AppPaths& paths);

// Finds the folders (falling back to the temporary folder), creates them and loads
// the settings (falling back to the embedded defaults); sweeps stale temporary files
// and the model-check and office work folders a killed program left.
StartupState load_startup_state();

}  // namespace velmar
