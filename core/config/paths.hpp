// The per-user folders and the resources folder.
#pragma once

#include <filesystem>
#include <optional>

#include "core/error.hpp"

namespace velmar {

struct AppPaths {
  std::filesystem::path data_dir;
  std::filesystem::path config_dir;
  std::filesystem::path cache_dir;
  std::filesystem::path resources_dir;

  // The per-user folders of the platform (XDG base directories here) and the
  // resources folder; Config "cannot resolve user directories" when none are found.
  static Result<AppPaths> discover();

  // The three folders given; resources_dir is data/resources.
  static AppPaths from_dirs(std::filesystem::path data, std::filesystem::path config, std::filesystem::path cache);

  // The start-up fallback: data, config and cache below a private velmar-dazezaz
  // folder in the system's temporary folder.
  static AppPaths temp_fallback();

  // Creates data, config, cache, data/tessdata, data/pdfium and config/prompts in
  // this order; stops at the first failure with Io naming that folder.
  Status ensure_dirs() const;

  std::filesystem::path settings_file() const { return config_dir / "settings.toml"; }
  std::filesystem::path updates_file() const { return data_dir / "updates.toml"; }
  std::filesystem::path pdfium_dir() const { return data_dir / "pdfium"; }
  std::filesystem::path resources_pdfium_dir() const { return resources_dir / "pdfium"; }
  std::filesystem::path prompts_dir() const { return config_dir / "prompts"; }

  bool operator==(const AppPaths&) const = default;
};

// The resources folder for an executable: .../Contents/Resources inside an
// application bundle, else "resources" beside the executable.
std::filesystem::path resources_dir_for_exe(const std::filesystem::path& exe);

// The running executable (/proc/self/exe); none when unreadable.
std::optional<std::filesystem::path> executable_path();

// VELMAR_RESOURCES when set (any value), else resources_dir_for_exe of the running
// executable, else the relative path "resources".
std::filesystem::path resources_dir_from_environment();

}  // namespace velmar
