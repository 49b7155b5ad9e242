// Model checks for tests: the built check program, and one that takes every file (for
// the small stand-in models that only have a valid component table).
#pragma once

#include "core/models/model_check.hpp"
#include "tests/support/files.hpp"

namespace velmar::test {

inline ModelCheck built_model_check() { return model_check_in_child(build_dir() / kModelCheckProgram); }

inline Status accept_any_model(std::string_view, const std::filesystem::path&, const CancelToken&) { return {}; }

}  // namespace velmar::test
