// The home screen's rules: its destinations, card colours, breakpoints, recent-file
// rows and ages. Plain functions, no drawing.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/kit/files.hpp"
#include "app/screens/screen.hpp"

namespace velmar {

class I18n;

enum class HomeAction : std::uint8_t { text_translate, viewer, translate, ocr, convert, merge, compress, ask, write };

inline constexpr std::array<HomeAction, 8> kQuickActions = {HomeAction::viewer, HomeAction::translate,
                                                            HomeAction::ocr,    HomeAction::convert,
                                                            HomeAction::merge,  HomeAction::compress,
                                                            HomeAction::ask,    HomeAction::write};

struct QuickActionCard {
  std::string_view glyph;
  std::string_view title;
  std::string_view hint;
  std::uint32_t accent;  // #RRGGBB
};

// 0.7 × c + 0.3 × 255 per channel, rounded.
std::uint32_t blend_toward_white(std::uint32_t rgb_hex, float amount = 0.3f);

QuickActionCard home_action_card(HomeAction action, const I18n& i18n, bool dark);
// The navigation an action asks for: screen and optional message, no files.
NavRequest home_action_nav(HomeAction action);
// The title key of the action ("home.action_ocr"), which also names its card.
std::string_view home_action_key(HomeAction action);

// Columns of the quick-action grid for width w: floor(w / 200) within 1..4.
int quick_action_columns(float width);
// Width of one cell for `columns` columns with 12 points between them.
float quick_action_card_width(float width, int columns);

struct TaskRowLayout {
  bool side_by_side = false;
  float open_card_width = 0;  // the whole width when stacked
};
TaskRowLayout task_row_layout(float width);

enum class AgeBucket : std::uint8_t { now, minutes, hours, days, months, years };
struct Age {
  AgeBucket bucket = AgeBucket::now;
  std::int64_t n = 0;
};
Age age_of(std::int64_t seconds);
std::string age_bucket_text(const I18n& i18n, Age age);

// What a refresh learnt of one file (following links); none when it could not be read.
struct FileFacts {
  std::uint64_t size = 0;
  std::chrono::system_clock::time_point modified;
  bool operator==(const FileFacts&) const = default;
};
std::optional<FileFacts> read_file_facts(const std::filesystem::path& path);
// Size, " · " and the age; only the size when the file changed after now.
std::string age_text(const I18n& i18n, const FileFacts& facts, std::chrono::system_clock::time_point now);

enum class RecentAction : std::uint8_t { open, translate, show_in_folder, forget };

struct RecentButton {
  RecentAction action;
  std::string_view glyph;
  std::string_view tooltip_key;
  bool enabled = false;
};
std::array<RecentButton, 4> recent_row_buttons(bool exists, std::optional<FileKind> kind);

struct RecentRow {
  std::string_view glyph;
  std::uint32_t icon_colour = 0;  // the kind's colour; the caller greys missing files
  std::string name;
  std::string folder;
  std::string meta;
  bool exists = false;
};
// facts: none while not read yet (shown as present, no meta); a held none: missing.
RecentRow recent_row(const I18n& i18n, const std::filesystem::path& path,
                     const std::optional<std::optional<FileFacts>>& facts, bool dark,
                     std::chrono::system_clock::time_point now);

// Removes every entry equal to path.
void forget_recent(std::vector<std::filesystem::path>& recent, const std::filesystem::path& path);

}  // namespace velmar
