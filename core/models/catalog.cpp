/*
 * Turns catalogue TOML into a list of languages, lays a user's list over the compiled one and
 * builds download locations from the model sources. parse_model_catalog() walks the tables through
 * CatalogReader, whose methods return false at the first fault and leave its text in `error`. That
 * false travels up through the nested callbacks and ends as one Config error, so no partly read
 * catalogue is returned. fill_source_urls() belongs after merge_catalogs() if the user's entries
 * are to get locations too.
 */
#include "core/models/catalog.hpp"

#include <unordered_map>

#include "core/assets.hpp"
#include "core/config/settings_toml.hpp"

namespace velmar {

namespace {

// The typed reading of catalogue tables; the first fault is kept as the reader's text.
class CatalogReader {
 public:
  bool array_of_tables(const toml::table& parent, std::string_view key, const std::string& path, auto&& each) {
    const toml::node* node = parent.get(key);
    // A missing key counts as an empty list: an entry without "urls" parses, and
    // fill_source_urls() can give it locations later.
    if (node == nullptr) return true;
    const std::string here = path.empty() ? std::string(key) : path + "." + std::string(key);
    const toml::array* list = node->as_array();
    if (list == nullptr) return type_error(*node, "a sequence", here);
    std::size_t index = 0;
    for (const toml::node& item : *list) {
      // Items count from zero, so a fault in the second location of the first language is reported
      // in `languages.0.urls.1`.
      const std::string item_path = fmt::format("{}.{}", here, index++);
      const toml::table* t = item.as_table();
      if (t == nullptr) return type_error(item, "a table", item_path);
      if (!each(*t, item_path)) return false;
    }
    return true;
  }

  // Checks presence and type alone; an empty string is accepted.
  bool text(const toml::table& t, std::string_view key, const std::string& path, std::string& out) {
    const toml::node* v = t.get(key);
    if (v == nullptr) return fault(fmt::format("missing field `{}`", key), path);
    if (!v->is_string()) return type_error(*v, "a string", path + "." + std::string(key));
    out = v->as_string()->get();
    return true;
  }

  std::string error;

 private:
  bool type_error(const toml::node& n, std::string_view expected, const std::string& path) {
    return fault(fmt::format("invalid type: {}, expected {}", toml_type_name(n), expected), path);
  }
  bool fault(std::string what, const std::string& path) {
    error = fmt::format("{}\nin `{}`\n", what, path);
    return false;
  }
};

CoreError invalid_catalog(std::string_view description) {
  return CoreError::config(fmt::format("invalid model catalog: {}", description));
}

}  // namespace

std::optional<std::string> CatalogEntry::url_for(std::string_view variant) const {
  if (is_local_model_folder(variant)) return std::nullopt;
  for (const VariantUrl& u : urls)
    if (u.variant == variant) return u.url;
  return std::nullopt;
}

bool is_local_model_folder(std::string_view folder) { return folder == "pack" || folder == "custom" || folder == "active"; }

std::string_view embedded_model_catalog() { return required_asset("models/catalog.toml"); }

Result<CatalogFile> parse_model_catalog(std::string_view toml_text) {
  auto table = parse_toml(toml_text);
  if (!table) return fail(invalid_catalog(table.error()));
  CatalogReader r;
  CatalogFile file;
  const bool ok = r.array_of_tables(*table, "languages", "", [&](const toml::table& t, const std::string& path) {
    CatalogEntry e;
    if (!r.text(t, "code", path, e.code) || !r.text(t, "name", path, e.name) || !r.text(t, "script", path, e.script)) return false;
    if (!r.array_of_tables(t, "urls", path, [&](const toml::table& u, const std::string& url_path) {
          VariantUrl v;
          if (!r.text(u, "variant", url_path, v.variant) || !r.text(u, "url", url_path, v.url)) return false;
          e.urls.push_back(std::move(v));
          return true;
        }))
      return false;
    file.languages.push_back(std::move(e));
    return true;
  });
  if (!ok) return fail(invalid_catalog(r.error));
  return file;
}

void merge_catalogs(CatalogFile& compiled, CatalogFile user) {
  std::unordered_map<std::string, std::size_t> index;
  // try_emplace keeps the first position of a repeated code, so that is the entry a user's one
  // replaces.
  for (std::size_t i = 0; i < compiled.languages.size(); ++i) index.try_emplace(compiled.languages[i].code, i);
  for (CatalogEntry& e : user.languages) {
    // The whole entry is exchanged, locations included: a user entry without "urls" drops the
    // compiled ones and is then open to fill_source_urls().
    if (auto it = index.find(e.code); it != index.end()) compiled.languages[it->second] = std::move(e);
    else compiled.languages.push_back(std::move(e));
  }
}

void fill_source_urls(CatalogFile& catalog, const std::vector<ModelSource>& sources) {
  constexpr std::string_view placeholder = "{code}";
  for (CatalogEntry& e : catalog.languages) {
    if (!e.urls.empty()) continue;
    for (const ModelSource& s : sources) {
      std::string url;
      std::string_view rest = s.url_template;
      // With the code "deu", "m/{code}.bin" adds "m/" and "deu" in the loop and ".bin" after it.
      // Only the template is searched, so a code that itself holds the placeholder is not expanded
      // again.
      for (std::size_t at; (at = rest.find(placeholder)) != std::string_view::npos; rest.remove_prefix(at + placeholder.size()))
        url.append(rest.substr(0, at)).append(e.code);
      url.append(rest);
      e.urls.push_back({s.variant, std::move(url)});
    }
  }
}

}  // namespace velmar
