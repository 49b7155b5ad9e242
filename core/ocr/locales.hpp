// OCR languages recommended per locale, from the embedded table assets/ocr/locales.toml.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace velmar {

struct LocaleTable {
  std::vector<std::string> always;                           // recommended for every locale, first
  std::map<std::string, std::vector<std::string>> locales;  // locale code -> model codes in order
};

// The table in `text`; an empty table when the text is not a valid table.
LocaleTable parse_locale_table(std::string_view text);

// The always-codes, then each locale's codes in the order given, each code once.
// Locales are matched exactly (case-sensitive); unknown ones add nothing.
std::vector<std::string> recommend_ocr_languages(const std::vector<std::string>& locales);

}  // namespace velmar
