#include "app/jobs/runtime.hpp"

namespace velmar {

JobRuntime build_runtime(RepaintFn repaint) {
  return JobRuntime{std::make_shared<const RepaintFn>(std::move(repaint))};
}

}  // namespace velmar
