// The settings record, its embedded default text, reading, merging and writing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/paths.hpp"
#include "core/error.hpp"

namespace velmar {

struct OcrSettings {
  std::vector<std::string> languages;
  std::string variant;
  std::uint32_t dpi = 0;
  bool operator==(const OcrSettings&) const = default;
};

struct ModelSource {
  std::string name;
  std::string variant;
  std::string url_template;
  bool operator==(const ModelSource&) const = default;
};

struct ModelSettings {
  std::optional<std::string> catalog_url;
  std::vector<ModelSource> sources;
  std::string pdfium_release_url;
  bool operator==(const ModelSettings&) const = default;
};

struct AiSettings {
  std::string provider;
  std::string base_url;
  std::string model;
  std::uint32_t max_tokens = 0;
  float temperature = 0;
  std::string local_base_url;
  std::string local_model;
  bool operator==(const AiSettings&) const = default;
};

struct TranslateSettings {
  std::string base_url;
  std::string translate_path;
  std::string default_source;
  std::string default_target;
  std::string result_case;
  std::size_t chunk_chars = 0;
  std::size_t parallel_requests = 0;
  std::uint64_t timeout_secs = 0;
  bool operator==(const TranslateSettings&) const = default;
};

struct ToolSettings {
  std::optional<std::string> soffice_path;
  bool operator==(const ToolSettings&) const = default;
};

struct UpdateSettings {
  std::string manifest_url;
  std::string download_page;
  std::uint64_t check_interval_hours = 0;
  bool operator==(const UpdateSettings&) const = default;
};

struct Settings {
  std::string ui_language;
  OcrSettings ocr;
  ModelSettings models;
  AiSettings ai;
  TranslateSettings translate;
  ToolSettings tools;
  UpdateSettings updates;

  bool operator==(const Settings&) const = default;

  // settings.toml of the configuration folder, merged over the defaults.
  static Result<Settings> load(const AppPaths& paths);
  // A missing file gives the defaults; any other failure is an error.
  static Result<Settings> load_from(const std::filesystem::path& path);
  // The text of a settings file merged over the embedded defaults.
  static Result<Settings> parse_merged(std::string_view text);
  static Settings embedded_defaults();

  // Writes every key to settings.toml (temporary sibling, then rename). A file that
  // is there and does not load is kept as settings.toml.bak first.
  Status save(const AppPaths& paths) const;
  // Saves what this run changed since `base` (the settings as last loaded or saved)
  // over what settings.toml holds now, under the file's lock, so that another program
  // instance's changes stay: a value changed here is written, every other one is kept
  // from the file; a list gets the entries added here and loses those removed here.
  // Returns the settings written.
  Result<Settings> save_changes(const AppPaths& paths, const Settings& base) const;
};

// The embedded default settings text.
std::string_view default_settings_text();

// The record as TOML text, in the layout of the embedded default text.
std::string write_settings(const Settings& settings);

// A TOML basic string that reads back to `text` (invalid UTF-8 becomes U+FFFD).
std::string toml_string(std::string_view text);

}  // namespace velmar
