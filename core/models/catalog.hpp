// The recognition-model catalogue: the embedded list, the user's catalog.toml and the
// download locations built from the model sources.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/settings.hpp"
#include "core/error.hpp"

namespace velmar {

struct VariantUrl {
  std::string variant;
  std::string url;
  bool operator==(const VariantUrl&) const = default;
};

struct CatalogEntry {
  std::string code;  // engine data file name without ".traineddata"; may hold "/" (script/Latin)
  std::string name;  // English display name
  std::string script;
  std::vector<VariantUrl> urls;

  // The first location of the variant; none for the local folders "pack", "custom", "active".
  std::optional<std::string> url_for(std::string_view variant) const;

  bool operator==(const CatalogEntry&) const = default;
};

struct CatalogFile {
  std::vector<CatalogEntry> languages;
  bool operator==(const CatalogFile&) const = default;
};

// The embedded catalogue text (models/catalog.toml below assets/).
std::string_view embedded_model_catalog();

// Reads catalogue text; Config "invalid model catalog: {}" with the reader's description.
Result<CatalogFile> parse_model_catalog(std::string_view toml_text);

// User entries replace compiled ones of the same code in place; new codes are appended.
void merge_catalogs(CatalogFile& compiled, CatalogFile user);

// Gives every entry without locations one per source, "{code}" replaced by the code.
void fill_source_urls(CatalogFile& catalog, const std::vector<ModelSource>& sources);

// True for "pack", "custom" and "active", which never have a download location.
bool is_local_model_folder(std::string_view folder);

}  // namespace velmar
