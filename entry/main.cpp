#include <cstdio>

#include <fmt/core.h>

#include "core/config/startup.hpp"

int main() {
  const velmar::StartupState state = velmar::load_startup_state();
  for (const velmar::CoreError& e : state.failures) fmt::print(stderr, "Error: {}\n", e.message());
  return state.failures.empty() ? 0 : 1;
}
