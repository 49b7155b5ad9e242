// Interface texts in four languages, looked up by dotted key.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/i18n/screen_id.hpp"

namespace velmar {

enum class UiLanguage : std::uint8_t { uz, kaa, ru, en };

inline constexpr std::array<UiLanguage, 4> kUiLanguages = {UiLanguage::uz, UiLanguage::kaa, UiLanguage::ru, UiLanguage::en};

// Exactly "uz", "kaa", "ru" or "en"; anything else gives uz.
UiLanguage ui_language_from_code(std::string_view code);
std::string_view ui_language_code(UiLanguage lang);

// The direction of a script's lines, and that of an interface language (each of the four
// is written left to right); text without a strong letter takes the interface's.
enum class TextDirection : std::uint8_t { ltr, rtl };
TextDirection text_direction(UiLanguage lang);

// Dotted key → text, ordered by key.
using TextTable = std::map<std::string, std::string, std::less<>>;

// Parses one TOML document and flattens it; a document that does not parse gives an
// empty table.
TextTable load_locale(std::string_view document);

struct TextArg {
  std::string_view name;
  std::string_view value;
};

class I18n {
 public:
  // The embedded documents (i18n/<code>.toml; a missing one counts as unparsable).
  explicit I18n(std::string_view code);
  // Documents given in the order uz, kaa, ru, en; none counts as unparsable.
  I18n(const std::array<std::optional<std::string_view>, 4>& documents, std::string_view code);

  // The key's text in the current language, else in English, else the key itself.
  std::string_view tr(std::string_view key) const;
  // tr(key) with every "{name}" replaced by its value, pair by pair in order.
  std::string tr_args(std::string_view key, std::initializer_list<TextArg> args) const;
  // "meta.native_name" of the language's own table, else its code.
  std::string_view native_name(UiLanguage lang) const;

  // The tables in the order uz, kaa, ru, en. Copies of an I18n share them: the embedded
  // ones are parsed once per run.
  const std::array<TextTable, 4>& tables() const { return *tables_; }

  UiLanguage current = UiLanguage::uz;

 private:
  std::shared_ptr<const std::array<TextTable, 4>> tables_;
};

// The user's preferred interface language from the environment (LANGUAGE, LC_ALL,
// LC_MESSAGES, LANG), cut before "-" or "_" and lower-cased; none when unset.
std::optional<std::string> system_ui_language();
// The same rule on a given tag.
std::optional<std::string> language_of_tag(std::string_view tag);

struct TabLabel {
  std::string glyph;
  std::string label;
};
std::vector<TabLabel> tab_labels(const I18n& i18n, std::span<const ScreenId> screens);

}  // namespace velmar
