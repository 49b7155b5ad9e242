#include "app/ui_state/ui_state.hpp"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "core/config/settings.hpp"
#include "core/config/settings_toml.hpp"
#include "core/util/fs.hpp"
#include "core/util/merge.hpp"
#include "core/util/utf8.hpp"

namespace velmar {
namespace {

constexpr const char* kFileName = "ui_state.toml";

std::optional<UiState> parse_ui_state(const toml::table& root) {
  UiState state;
  if (const toml::node* n = root.get("dark_mode")) {
    if (!n->is_boolean()) return std::nullopt;
    state.dark_mode = n->as_boolean()->get();
  }
  if (const toml::node* n = root.get("onboarded")) {
    if (!n->is_boolean()) return std::nullopt;
    state.onboarded = n->as_boolean()->get();
  }
  if (const toml::node* n = root.get("recent")) {
    const toml::array* list = n->as_array();
    if (list == nullptr) return std::nullopt;
    // Newest first: the first occurrence of a path counts, and only kMaxRecent of them.
    for (const toml::node& e : *list) {
      if (!e.is_string()) return std::nullopt;
      const std::filesystem::path path(e.as_string()->get());
      if (state.recent.size() < kMaxRecent && std::ranges::find(state.recent, path) == state.recent.end())
        state.recent.push_back(path);
    }
  }
  return state;
}

// The document with the keys dark_mode, onboarded and recent, in this order.
std::expected<std::string, std::string> ui_state_text(const UiState& state) {
  std::string text = fmt::format("dark_mode = {}\nonboarded = {}\nrecent = [", state.dark_mode, state.onboarded);
  for (std::size_t i = 0; i < state.recent.size(); ++i) {
    const std::string& native = state.recent[i].native();
    if (!is_valid_utf8(native)) return std::unexpected(std::string("path contains invalid UTF-8 characters"));
    text += i == 0 ? "\n    " : ",\n    ";
    text += toml_string(native);
  }
  text += state.recent.empty() ? "]\n" : ",\n]\n";
  return text;
}

}  // namespace

UiState load_ui_state(const std::filesystem::path& config_dir) {
  auto bytes = read_own_file(config_dir / kFileName, OwnFileLinks::Refuse);
  if (!bytes || !is_valid_utf8(*bytes)) return {};
  auto root = parse_toml(*bytes);
  if (!root) return {};
  return parse_ui_state(*root).value_or(UiState{});
}

std::expected<void, std::string> write_ui_state(const UiState& state, const std::filesystem::path& config_dir) {
  auto text = ui_state_text(state);
  if (!text) return std::unexpected(text.error());
  if (auto written = write_file_atomic(config_dir / kFileName, *text); !written)
    return std::unexpected(written.error().message());
  return {};
}

namespace {

// This run's recent files as they would be without the cap: the entries of `base` that
// only fell off the end are not ones it removed.
std::vector<std::filesystem::path> uncapped(std::vector<std::filesystem::path> mine,
                                            const std::vector<std::filesystem::path>& base) {
  if (mine.size() < kMaxRecent) return mine;
  const auto last_kept = std::ranges::find_if(base.rbegin(), base.rend(), [&mine](const std::filesystem::path& p) {
    return std::ranges::find(mine, p) != mine.end();
  });
  mine.insert(mine.end(), last_kept.base(), base.end());
  return mine;
}

}  // namespace

std::expected<UiState, std::string> save_ui_state_changes(const UiState& mine, const UiState& base,
                                                          const std::filesystem::path& config_dir) {
  auto lock = take_file_lock(config_dir / ".ui_state.toml.lock");
  if (!lock) return std::unexpected(lock.error().message());
  const UiState disk = load_ui_state(config_dir);
  UiState merged;
  merged.dark_mode = merged_value(disk.dark_mode, base.dark_mode, mine.dark_mode);
  merged.onboarded = merged_value(disk.onboarded, base.onboarded, mine.onboarded);
  merged.recent = merged_list(disk.recent, base.recent, uncapped(mine.recent, base.recent), ListOrder::NewestFirst);
  if (merged.recent.size() > kMaxRecent) merged.recent.resize(kMaxRecent);
  if (auto written = write_ui_state(merged, config_dir); !written) return std::unexpected(written.error());
  return merged;
}

void push_recent(std::vector<std::filesystem::path>& recent, const std::filesystem::path& path) {
  std::erase_if(recent, [&path](const std::filesystem::path& p) { return p == path; });
  recent.insert(recent.begin(), path);
  if (recent.size() > kMaxRecent) recent.resize(kMaxRecent);
}

}  // namespace velmar
