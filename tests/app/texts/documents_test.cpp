// The four embedded interface documents agree: same keys, same placeholders, no empty text.
#include <gtest/gtest.h>

#include <map>
#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "core/assets.hpp"
#include "core/util/utf8.hpp"

namespace velmar {
namespace {

using Flat = std::map<std::string, std::string>;

// Reads one embedded document into a flat map whose keys join table and key, so native_name under
// [meta] becomes "meta.native_name". A missing document fails the test and gives an empty map.
Flat flatten(std::string_view code) {
  const auto text = find_asset(fmt::format("i18n/{}.toml", code));
  EXPECT_TRUE(text.has_value()) << code;
  Flat out;
  if (!text) return out;
  const toml::table doc = toml::parse(*text);
  for (const auto& [table, values] : doc) {
    EXPECT_TRUE(values.is_table()) << code << ": " << table.str();
    if (!values.is_table()) continue;
    for (const auto& [key, value] : *values.as_table()) {
      EXPECT_TRUE(value.is_string()) << code << ": " << table.str() << "." << key.str();
      // A value that is not a string has just failed the check; storing it as empty text keeps its
      // key in the map for the comparisons that follow.
      out[fmt::format("{}.{}", table.str(), key.str())] = value.value_or(std::string());
    }
  }
  return out;
}

// Every "{name}" with a name of ASCII letters, digits and underscores, sorted.
std::vector<std::string> placeholders(const std::string& text) {
  const auto is_name = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  std::vector<std::string> found;
  // The search goes on one character past the brace, so in "{{name}" the first brace gives nothing
  // and the second still gives "{name}".
  for (std::size_t open = text.find('{'); open != std::string::npos; open = text.find('{', open + 1)) {
    std::size_t end = open + 1;
    while (end < text.size() && is_name(text[end])) ++end;
    if (end > open + 1 && end < text.size() && text[end] == '}') found.push_back(text.substr(open, end - open + 1));
  }
  // Sorting lets a translation put its placeholders in another order; repeats stay, so a different
  // number of uses still counts as a difference.
  std::sort(found.begin(), found.end());
  return found;
}

TEST(InterfaceTexts, EveryLanguageHasTheEnglishKeysAndPlaceholders) {
  const Flat en = flatten("en");
  // The exact count must change with the English document. Stopping here matters because the loops
  // over en would find nothing wrong in an empty map.
  ASSERT_EQ(en.size(), 376u);
  for (const char* code : {"uz", "kaa", "ru"}) {
    const Flat other = flatten(code);
    for (const auto& [key, text] : en) {
      auto it = other.find(key);
      ASSERT_NE(it, other.end()) << code << " lacks " << key;
      EXPECT_FALSE(trim(it->second).empty()) << code << ": " << key;
      EXPECT_EQ(placeholders(it->second), placeholders(text)) << code << ": " << key << ": " << it->second;
    }
    for (const auto& [key, text] : other) EXPECT_TRUE(en.contains(key)) << code << " has extra key " << key;
  }
  for (const auto& [key, text] : en) EXPECT_FALSE(trim(text).empty()) << key;
}

TEST(InterfaceTexts, NativeNames) {
  const std::pair<const char*, const char*> names[] = {
      {"uz", "O\u2018zbekcha"}, {"kaa", "Qaraqalpaqsha"}, {"ru", "Русский"}, {"en", "English"}};
  for (const auto& [code, name] : names) EXPECT_EQ(flatten(code)["meta.native_name"], name) << code;
}

TEST(InterfaceTexts, UzbekWritesOAndGWithTheTurnedComma) {
  for (const auto& [key, text] : flatten("uz")) {
    // This name is written with U+2018, which the list below rejects.
    if (key == "meta.native_name") continue;
    for (const char* wrong : {"o'", "g'", "O'", "G'", "o\u2018", "g\u2018", "O\u2018", "G\u2018", "o\u2019", "g\u2019"})
      EXPECT_EQ(text.find(wrong), std::string::npos) << key << ": " << text;
  }
}

bool has_cyrillic(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    // The loop has no step of its own, so next_char must move pos past the character it reads.
    const char32_t c = next_char(text, pos);
    if (c >= 0x0400 && c <= 0x04FF) return true;
  }
  return false;
}

TEST(InterfaceTexts, ScriptsOfTheDocuments) {
  for (const char* code : {"uz", "kaa"})
    for (const auto& [key, text] : flatten(code)) EXPECT_FALSE(has_cyrillic(text)) << code << ": " << key;
  std::size_t cyrillic = 0;
  const Flat ru = flatten("ru");
  for (const auto& [key, text] : ru) cyrillic += has_cyrillic(text);
  // With 376 texts the bound is 3384 / 10 = 338, so at least 339 must contain Cyrillic.
  EXPECT_GT(cyrillic, ru.size() * 9 / 10);
}

}  // namespace
}  // namespace velmar
