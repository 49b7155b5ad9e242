// JSON from outside: parsing with a nesting limit, compact writing with sorted keys.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velmar {

inline constexpr int kMaxJsonDepth = 128;

// One JSON value with optional white space around it; nothing when the text is not
// JSON (a NUL byte or a leading byte-order mark included) or nests arrays and
// objects deeper than kMaxJsonDepth.
std::optional<nlohmann::json> parse_json(std::string_view text);

// Compact, members in byte order of their names, non-ASCII as UTF-8 (invalid bytes as U+FFFD).
std::string write_json(const nlohmann::json& value);

}  // namespace velmar
