// What a background job is given to reach the core: copies taken when it starts.
#pragma once

#include "core/config/paths.hpp"
#include "core/config/settings.hpp"
#include "core/models/locks.hpp"
#include "core/models/model_check.hpp"

namespace velmar {

struct JobEnv {
  AppPaths paths;
  Settings settings;
  ModelLocks model_locks;  // the application's one table, shared by every job
  ModelCheck model_check = default_model_check();
};

}  // namespace velmar
