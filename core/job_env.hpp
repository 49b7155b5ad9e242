// What a background job is given to reach the core: copies taken when it starts.
#pragma once

#include "core/config/paths.hpp"
#include "core/config/settings.hpp"
#include "core/models/locks.hpp"

namespace velmar {

struct JobEnv {
  AppPaths paths;
  Settings settings;
  ModelLocks model_locks;  // the application's one table, shared by every job
};

}  // namespace velmar
