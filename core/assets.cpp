/*
 * Scans the embedded assets in order for an exact name; the first match wins, and required_asset
 * prints the name and aborts when none matches.
 */
#include "core/assets.hpp"

#include <cstdio>
#include <cstdlib>

namespace velmar {

std::optional<std::string_view> find_asset(std::string_view name) {
  for (const Asset& a : embedded_assets())
    if (a.name == name) return a.data;
  return std::nullopt;
}

std::string_view required_asset(std::string_view name) {
  if (auto a = find_asset(name)) return *a;
  std::fprintf(stderr, "embedded asset %.*s is missing\n", static_cast<int>(name.size()), name.data());
  std::abort();
}

}  // namespace velmar
