// The TOML side of the settings: typed reading from a table and the deep merge.
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <string>

#include <toml++/toml.h>

#include "core/config/settings.hpp"

namespace velmar {

// The texts a table was parsed from, by the source name given to parse_toml.
using TomlSources = std::map<std::string, std::string_view, std::less<>>;

// Reads the record from a table; the error is the reader's text (message and
// location line, each ending with a line feed). With the source texts at hand,
// 32-bit floats are read from their text, rounded once.
std::expected<Settings, std::string> read_settings(const toml::table& table, const TomlSources& sources = {});

// Deep merge: tables merge key by key at any depth, every other overlay value
// (arrays included) replaces the base's value whole.
void merge_toml_tables(toml::table& base, toml::table&& overlay);

// The kind of a TOML value in one word: "string", "integer", "float", "boolean",
// "array", "table" or "date-time".
std::string_view toml_type_name(const toml::node& n);

// Parses TOML text; the error names line and column with an excerpt of the line.
// The values' source regions carry source_name.
std::expected<toml::table, std::string> parse_toml(std::string_view text, std::string_view source_name = {});

}  // namespace velmar
