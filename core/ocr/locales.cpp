#include "core/ocr/locales.hpp"

#include <algorithm>
#include <optional>

#include <toml++/toml.h>

#include "core/assets.hpp"

namespace velmar {

namespace {

std::optional<std::vector<std::string>> string_array(const toml::node* node) {
  const toml::array* arr = node ? node->as_array() : nullptr;
  if (!arr) return std::nullopt;
  std::vector<std::string> out;
  for (const toml::node& item : *arr) {
    const auto* s = item.as_string();
    if (!s) return std::nullopt;
    out.push_back(s->get());
  }
  return out;
}

}  // namespace

LocaleTable parse_locale_table(std::string_view text) {
  toml::table root;
  try {
    root = toml::parse(text);
  } catch (const toml::parse_error&) {
    return {};
  }
  auto always = string_array(root.get("always"));
  const toml::table* locales = root.get_as<toml::table>("locales");
  if (!always || !locales) return {};
  LocaleTable table{std::move(*always), {}};
  for (const auto& [key, value] : *locales) {
    auto codes = string_array(&value);
    if (!codes) return {};
    table.locales.emplace(std::string(key.str()), std::move(*codes));
  }
  return table;
}

std::vector<std::string> recommend_ocr_languages(const std::vector<std::string>& locales) {
  const LocaleTable table = parse_locale_table(find_asset("ocr/locales.toml").value_or(""));
  std::vector<std::string> out;
  auto add = [&](const std::vector<std::string>& codes) {
    for (const auto& c : codes)
      if (std::find(out.begin(), out.end(), c) == out.end()) out.push_back(c);
  };
  add(table.always);
  for (const auto& locale : locales)
    if (auto it = table.locales.find(locale); it != table.locales.end()) add(it->second);
  return out;
}

}  // namespace velmar
