// The translation languages offered to the user: an embedded TOML catalogue.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace velmar {

struct Language {
  std::string code;  // sent to the service
  std::string name;  // English name

  bool operator==(const Language&) const = default;
};

struct LanguageCatalog {
  std::vector<Language> languages;
};

// Reads a catalogue text: a `languages` array of tables with string `code` and `name`;
// other keys are ignored. Failures are CoreError::Config with the reader's message.
Result<LanguageCatalog> read_language_catalog(std::string_view toml_text);

// The embedded catalogue text.
std::string_view embedded_language_catalog();

}  // namespace velmar
