/*
 * Locale documents in TOML become flat tables of dotted keys, one table per interface language,
 * which I18n searches in the current language, then in English, before falling back to the key
 * itself. The embedded tables are parsed on first use and shared by pointer, while the other
 * constructor builds its own from given documents. Separate helpers reduce language tags and
 * environment variables to a bare language code.
 */
#include "app/i18n/i18n.hpp"

#include <cstdlib>
#include <sstream>

#include <toml++/toml.h>

#include "core/assets.hpp"

namespace velmar {
namespace {

// The position of a code is the numeric value of its UiLanguage and the index of its table, so
// this order and the enum must change together.
constexpr std::array<std::string_view, 4> kCodes = {"uz", "kaa", "ru", "en"};

// Nested tables join their names with dots: title under [app] becomes "app.title". Values that are
// neither strings nor tables are stored as printed text, so 3 becomes "3".
void flatten(const toml::table& table, const std::string& prefix, TextTable& out) {
  for (const auto& [k, node] : table) {
    std::string key = prefix.empty() ? std::string(k.str()) : prefix + "." + std::string(k.str());
    if (const auto* s = node.as_string()) {
      out.insert_or_assign(std::move(key), s->get());
    } else if (const auto* t = node.as_table()) {
      flatten(*t, key, out);
    } else {
      std::ostringstream text;
      node.visit([&text](const auto& v) { text << v; });
      out.insert_or_assign(std::move(key), text.str());
    }
  }
}

std::array<std::optional<std::string_view>, 4> embedded_documents() {
  std::array<std::optional<std::string_view>, 4> docs;
  for (std::size_t i = 0; i < kCodes.size(); ++i) docs[i] = find_asset("i18n/" + std::string(kCodes[i]) + ".toml");
  return docs;
}

std::shared_ptr<const std::array<TextTable, 4>> load_tables(const std::array<std::optional<std::string_view>, 4>& documents) {
  auto tables = std::make_shared<std::array<TextTable, 4>>();
  // An absent document leaves an empty table in its place, which keeps the later languages at
  // their own index.
  for (std::size_t i = 0; i < documents.size(); ++i)
    if (documents[i]) (*tables)[i] = load_locale(*documents[i]);
  return tables;
}

// Parsed once: start-up reads them for the window's title, the fonts and the App.
const std::shared_ptr<const std::array<TextTable, 4>>& embedded_tables() {
  static const std::shared_ptr<const std::array<TextTable, 4>> tables = load_tables(embedded_documents());
  return tables;
}

}  // namespace

UiLanguage ui_language_from_code(std::string_view code) {
  // The match is exact, so "EN" or "en_US" gives uz; language_of_tag yields the form expected
  // here.
  for (std::size_t i = 0; i < kCodes.size(); ++i)
    if (code == kCodes[i]) return static_cast<UiLanguage>(i);
  return UiLanguage::uz;
}

std::string_view ui_language_code(UiLanguage lang) { return kCodes[static_cast<std::size_t>(lang) % kCodes.size()]; }

TextDirection text_direction(UiLanguage) { return TextDirection::ltr; }

TextTable load_locale(std::string_view document) {
  TextTable out;
  try {
    const toml::table root = toml::parse(document);
    flatten(root, {}, out);
  } catch (const toml::parse_error&) {
    // A syntax error gives an empty table instead of an exception, and lookups then fall through
    // to English or the key.
    out.clear();
  }
  return out;
}

I18n::I18n(std::string_view code) : current(ui_language_from_code(code)), tables_(embedded_tables()) {}

I18n::I18n(const std::array<std::optional<std::string_view>, 4>& documents, std::string_view code)
    : current(ui_language_from_code(code)), tables_(load_tables(documents)) {}

std::string_view I18n::tr(std::string_view key) const {
  const TextTable& own = (*tables_)[static_cast<std::size_t>(current)];
  if (auto it = own.find(key); it != own.end()) return it->second;
  const TextTable& en = (*tables_)[static_cast<std::size_t>(UiLanguage::en)];
  if (auto it = en.find(key); it != en.end()) return it->second;
  // The result is a view of the caller's own key here, and of the shared tables above, so it must
  // not outlive either.
  return key;
}

std::string I18n::tr_args(std::string_view key, std::initializer_list<TextArg> args) const {
  std::string text(tr(key));
  for (const TextArg& arg : args) {
    const std::string placeholder = "{" + std::string(arg.name) + "}";
    std::string out;
    std::size_t from = 0;
    // The search resumes behind each replaced placeholder, so a value that contains its own
    // placeholder cannot loop. For "{n} of {total}", n = 2 gives "2 of {total}" and the next
    // argument fills the rest.
    for (std::size_t at; (at = text.find(placeholder, from)) != std::string::npos; from = at + placeholder.size()) {
      out.append(text, from, at - from);
      out.append(arg.value);
    }
    out.append(text, from);
    text = std::move(out);
  }
  return text;
}

std::string_view I18n::native_name(UiLanguage lang) const {
  const TextTable& own = (*tables_)[static_cast<std::size_t>(lang) % tables_->size()];
  // English is not consulted, as its entry would name the wrong language; the code stands in.
  if (auto it = own.find("meta.native_name"); it != own.end()) return it->second;
  return ui_language_code(lang);
}

std::optional<std::string> language_of_tag(std::string_view tag) {
  if (tag.empty()) return std::nullopt;
  // "pt-BR" gives "pt" and "EN_us" gives "en"; without a separator the whole tag is kept.
  std::string code(tag.substr(0, tag.find_first_of("-_")));
  for (char& c : code)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return code;
}

std::optional<std::string> system_ui_language() {
  for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value == nullptr) continue;
    std::string_view tag(value);
    tag = tag.substr(0, tag.find(':'));             // LANGUAGE is a list
    tag = tag.substr(0, tag.find_first_of(".@"));   // codeset and modifier
    // Tested after the suffixes are cut, so "C.UTF-8" is passed over like "C" and the next
    // variable is tried.
    if (tag.empty() || tag == "C" || tag == "POSIX") continue;
    return language_of_tag(tag);
  }
  return std::nullopt;
}

std::vector<TabLabel> tab_labels(const I18n& i18n, std::span<const ScreenId> screens) {
  std::vector<TabLabel> labels;
  labels.reserve(screens.size());
  // The label copies the translation at once, because tr may return a view of the temporary key.
  for (ScreenId id : screens)
    labels.push_back({std::string(screen_glyph(id)), std::string(i18n.tr("tab." + std::string(screen_name(id))))});
  return labels;
}

}  // namespace velmar
