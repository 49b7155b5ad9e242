/*
 * Turns the TOML text of the embedded language list into Language values. The reader works down
 * from the document to the `languages` array, its tables and their two strings, and gives up at
 * the first thing that does not fit, so a caller gets the whole catalogue or an error. An empty
 * array is accepted and gives an empty catalogue.
 */
#include "core/translate/catalog.hpp"

#include "core/assets.hpp"
#include "core/config/settings_toml.hpp"

namespace velmar {

namespace {

CoreError reader_error(std::string_view what, std::string_view path) {
  return CoreError::config(fmt::format("{}\nin `{}`\n", what, path));
}

}  // namespace

std::string_view embedded_language_catalog() { return required_asset("translate/languages.toml"); }

Result<LanguageCatalog> read_language_catalog(std::string_view toml_text) {
  auto table = parse_toml(toml_text);
  if (!table) return fail(CoreError::config(table.error()));
  const toml::node* list = table->get("languages");
  if (list == nullptr) return fail(CoreError::config("missing field `languages`\n"));
  if (!list->is_array()) return fail(reader_error(fmt::format("invalid type: {}, expected a sequence", toml_type_name(*list)), "languages"));
  LanguageCatalog catalog;
  std::size_t index = 0;
  for (const toml::node& entry : *list->as_array()) {
    // Positions count from 0, so a second entry without a name is reported as missing field `name`
    // in `languages.1`.
    std::string path = fmt::format("languages.{}", index++);
    const toml::table* t = entry.as_table();
    if (t == nullptr) return fail(reader_error(fmt::format("invalid type: {}, expected struct Language", toml_type_name(entry)), path));
    Language lang;
    // Checked in this order, so an entry lacking both strings is reported for `code`.
    for (auto [key, field] : {std::pair{"code", &lang.code}, std::pair{"name", &lang.name}}) {
      const toml::node* v = t->get(key);
      if (v == nullptr) return fail(reader_error(fmt::format("missing field `{}`", key), path));
      if (!v->is_string()) return fail(reader_error(fmt::format("invalid type: {}, expected a string", toml_type_name(*v)), path + "." + key));
      *field = v->as_string()->get();
    }
    catalog.languages.push_back(std::move(lang));
  }
  return catalog;
}

}  // namespace velmar
