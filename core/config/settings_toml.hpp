// The TOML side of the settings: typed reading from a table and the deep merge.
#pragma once

#include <expected>
#include <string>

#include <toml++/toml.h>

#include "core/config/settings.hpp"

namespace velmar {

// Reads the record from a table; the error is the reader's text (message and
// location line, each ending with a line feed).
std::expected<Settings, std::string> read_settings(const toml::table& table);

// Deep merge: tables merge key by key at any depth, every other overlay value
// (arrays included) replaces the base's value whole.
void merge_toml_tables(toml::table& base, toml::table&& overlay);

// The kind of a TOML value in one word: "string", "integer", "float", "boolean",
// "array", "table" or "date-time".
std::string_view toml_type_name(const toml::node& n);

// Parses TOML text; the error names line and column with an excerpt of the line.
std::expected<toml::table, std::string> parse_toml(std::string_view text);

}  // namespace velmar
