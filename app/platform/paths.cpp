/*
 * Makes relative paths absolute, handing back the path unchanged when the system cannot resolve
 * it.
 */
#include "app/platform/paths.hpp"

#include <system_error>

namespace velmar {

namespace fs = std::filesystem;

fs::path absolute_path(const fs::path& path) {
  if (path.empty() || path.is_absolute()) return path;
  std::error_code ec;
  fs::path made = fs::absolute(path, ec);
  return ec ? path : made;
}

}  // namespace velmar
