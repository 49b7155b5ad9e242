/*
 * Parses JSON text from outside with nlohmann::json, reads typed members from the result and
 * writes values back as text. Both parsers first pass the raw text through one set of checks, so
 * the library never gets a text that is nested too deep. A fault leaves one parser with an empty
 * result and the other with a description. The member readers share one template that tells an
 * absent member from a mistyped one.
 */
#include "core/util/json.hpp"

#include <set>
#include <vector>

#include <fmt/format.h>

namespace velmar {

namespace {

// Deepest nesting of arrays and objects, brackets inside strings not counted.
int nesting_depth(std::string_view text) {
  // Only counts and does not match bracket kinds, leaving that to the parser: `[[1],{}]` goes 1,
  // 2, 1, 2, 1, 0 and gives 2.
  int depth = 0, deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      // Steps over the escaped character, so the quote in `"\"["` does not end the string and its
      // bracket stays uncounted.
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
      if (deepest > kMaxJsonDepth) return deepest;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

// The fault of a text the parser would read wrongly or too deep: it would stop at a NUL
// byte and skip a byte-order mark, and JSON has neither.
std::optional<std::string> outer_fault(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return "NUL byte in the text";
  if (text.starts_with("\xEF\xBB\xBF")) return "byte-order mark before the value";
  if (nesting_depth(text) > kMaxJsonDepth) return fmt::format("nesting deeper than {} levels", kMaxJsonDepth);
  return std::nullopt;
}

}  // namespace

std::optional<nlohmann::json> parse_json(std::string_view text) {
  if (outer_fault(text)) return std::nullopt;
  // Without exceptions a syntax error comes back as a discarded value, which must not reach the
  // caller.
  nlohmann::json value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::expected<nlohmann::json, std::string> parse_json_unique(std::string_view text) {
  using Event = nlohmann::json::parse_event_t;
  if (auto fault = outer_fault(text)) return std::unexpected(*std::move(fault));
  std::vector<std::set<std::string, std::less<>>> open_objects;  // member names seen per open object
  std::optional<std::string> repeated;
  // Each open object has its own set, so `{"a":{"a":1}}` passes while `{"a":1,"a":2}` is a repeat.
  // Returning true keeps every parsed value.
  auto note = [&](int, Event event, nlohmann::json& parsed) {
    if (event == Event::object_start) {
      open_objects.emplace_back();
    } else if (event == Event::object_end) {
      if (!open_objects.empty()) open_objects.pop_back();
    } else if (event == Event::key && !open_objects.empty() && !repeated) {
      const auto& name = parsed.get_ref<const std::string&>();
      if (!open_objects.back().insert(name).second) repeated = name;
    }
    return true;
  };
  try {
    nlohmann::json value = nlohmann::json::parse(text, note);
    // Looked at only after the whole text has parsed, so a syntax error is reported ahead of a
    // repeated name.
    if (repeated) return std::unexpected(fmt::format("duplicate member `{}`", *repeated));
    return value;
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

namespace {

template <class T, class Check>
std::expected<std::optional<T>, std::string> json_member(const nlohmann::json& object, std::string_view name,
                                                         bool null_allowed, Check is_type, std::string_view type_name) {
  auto it = object.find(name);
  // Where null is not allowed, it falls through to the type check and is an error, not an absent
  // member.
  if (it == object.end() || (null_allowed && it->is_null())) return std::optional<T>{};
  if (!is_type(*it))
    return std::unexpected(fmt::format("invalid type of `{}`: expected {}{}, found {}", name, type_name,
                                       null_allowed ? " or null" : "", it->type_name()));
  return std::optional<T>(it->template get<T>());
}

}  // namespace

std::expected<std::optional<std::string>, std::string> json_member_string(const nlohmann::json& object,
                                                                          std::string_view name, bool null_allowed) {
  return json_member<std::string>(object, name, null_allowed, [](const nlohmann::json& v) { return v.is_string(); },
                                  "a string");
}

std::expected<std::optional<std::uint64_t>, std::string> json_member_u64(const nlohmann::json& object,
                                                                         std::string_view name, bool null_allowed) {
  return json_member<std::uint64_t>(object, name, null_allowed,
                                    [](const nlohmann::json& v) { return v.is_number_unsigned(); },
                                    "an unsigned integer");
}

std::string write_json(const nlohmann::json& value) {
  // The default error handler would throw on invalid UTF-8.
  return value.dump(-1, ' ', /*ensure_ascii=*/false, nlohmann::json::error_handler_t::replace);
}

}  // namespace velmar
