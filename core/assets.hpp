// Files under assets/ (and a few taken at build time), embedded into the program.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace velmar {

struct Asset {
  std::string_view name;  // path below assets/, for example "config/default_settings.toml"
  std::string_view data;
};

std::span<const Asset> embedded_assets();

std::optional<std::string_view> find_asset(std::string_view name);

// An asset the program cannot run without; a missing one is a build fault and stops.
std::string_view required_asset(std::string_view name);

}  // namespace velmar
