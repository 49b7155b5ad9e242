/*
 * Counts processors from the calling thread's affinity mask; a failed call counts as one.
 */
#include "core/util/ordered_work.hpp"

#include <sched.h>

namespace velmar {

std::size_t usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int n = CPU_COUNT(&set);
  return n > 0 ? static_cast<std::size_t>(n) : 1;
}

}  // namespace velmar
