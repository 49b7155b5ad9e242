// What the interface remembers between runs: theme, first-run welcome, recent files.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace velmar {

inline constexpr std::size_t kMaxRecent = 12;

struct UiState {
  std::vector<std::filesystem::path> recent;  // newest first
  bool dark_mode = false;
  bool onboarded = false;
  bool operator==(const UiState&) const = default;
};

// config_dir/ui_state.toml; the default state when it is missing, unreadable or invalid.
UiState load_ui_state(const std::filesystem::path& config_dir);

// Writes config_dir/ui_state.toml through a temporary sibling; the error is a text.
std::expected<void, std::string> write_ui_state(const UiState& state, const std::filesystem::path& config_dir);

// Saves what this run changed since `base` (as last loaded or saved) over what the file
// holds now, under the file's lock: a changed flag is written, an unchanged one kept
// from the file; the files this run opened since come first, then the file's list
// without those this run removed (not those that only fell off the end), cut to
// kMaxRecent. Returns the state written; the error is a text.
std::expected<UiState, std::string> save_ui_state_changes(const UiState& mine, const UiState& base,
                                                          const std::filesystem::path& config_dir);

// Moves or inserts path at the front; keeps at most kMaxRecent entries.
void push_recent(std::vector<std::filesystem::path>& recent, const std::filesystem::path& path);

}  // namespace velmar
