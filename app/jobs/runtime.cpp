/*
 * Shares one repaint callback among jobs; an empty one still gets a non-null pointer.
 */
#include "app/jobs/runtime.hpp"

namespace velmar {

JobRuntime build_runtime(RepaintFn repaint) {
  JobRuntime runtime;
  runtime.repaint = std::make_shared<const RepaintFn>(std::move(repaint));
  return runtime;
}

}  // namespace velmar
