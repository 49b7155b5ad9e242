#include "core/config/startup.hpp"

namespace velmar {

StartupState load_startup_state() {
  StartupState state;
  auto discovered = AppPaths::discover();
  state.paths = discovered ? *std::move(discovered) : AppPaths::temp_fallback();
  if (auto made = state.paths.ensure_dirs(); !made) state.failures.push_back(made.error());
  if (auto loaded = Settings::load(state.paths)) {
    state.settings = *std::move(loaded);
  } else {
    state.settings = Settings::embedded_defaults();
    state.failures.push_back(loaded.error());
  }
  return state;
}

}  // namespace velmar
