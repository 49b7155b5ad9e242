// JSON from outside: parsing with a nesting limit, compact writing with sorted keys.
#pragma once

#include <cstdint>
#include <expected>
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

// Like parse_json, and a member name repeated in one object is a fault too; the error
// is the reader's description of the fault.
std::expected<nlohmann::json, std::string> parse_json_unique(std::string_view text);

// Typed members of an object read from outside. Absent when the member is missing, or
// null when `null_allowed`; any other type is an error naming the member.
std::expected<std::optional<std::string>, std::string> json_member_string(const nlohmann::json& object,
                                                                          std::string_view name, bool null_allowed);
std::expected<std::optional<std::uint64_t>, std::string> json_member_u64(const nlohmann::json& object,
                                                                         std::string_view name, bool null_allowed);

// Compact, members in byte order of their names, non-ASCII as UTF-8 (invalid bytes as U+FFFD).
std::string write_json(const nlohmann::json& value);

}  // namespace velmar
