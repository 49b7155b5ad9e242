#include "app/screens/home/home_rules.hpp"

#include <algorithm>
#include <cmath>
#include <system_error>
#include <sys/stat.h>

#include <fmt/format.h>

#include "app/i18n/i18n.hpp"
#include "app/theme/icons.hpp"

namespace velmar {
namespace {

struct ActionRow {
  std::string_view title_key;
  std::string_view hint_key;
  std::string_view glyph;
  std::uint32_t accent;
  ScreenId screen;
  std::optional<ToolKind> tool;
};

constexpr std::array<ActionRow, 9> kActions = {{
    {"home.text_translate", "home.text_translate_hint", icon::translate, 0x2563EB, ScreenId::text_translate, {}},
    {"home.action_viewer", "home.action_viewer_hint", icon::book_open, 0x2563EB, ScreenId::viewer, {}},
    {"home.action_translate", "home.action_translate_hint", icon::file_text, 0x7C3AED, ScreenId::translate, {}},
    {"home.action_ocr", "home.action_ocr_hint", icon::scan, 0x0891B2, ScreenId::ocr, {}},
    {"home.action_convert", "home.action_convert_hint", icon::arrows_left_right, 0xEA580C, ScreenId::convert, {}},
    {"home.action_merge", "home.action_merge_hint", icon::files, 0x059669, ScreenId::tools, ToolKind::merge},
    {"home.action_compress", "home.action_compress_hint", icon::file_zip, 0xCA8A04, ScreenId::tools,
     ToolKind::compress},
    {"home.action_ask", "home.action_ask_hint", icon::chat_circle_text, 0xDB2777, ScreenId::ask, {}},
    {"home.action_write", "home.action_write_hint", icon::pen_nib, 0x4F46E5, ScreenId::ai, {}},
}};

const ActionRow& row_of(HomeAction action) { return kActions[std::min<std::size_t>(static_cast<std::size_t>(action), 8)]; }

struct KindIcon {
  std::string_view glyph;
  std::uint32_t colour;
};

KindIcon kind_icon(std::optional<FileKind> kind) {
  if (!kind) return {icon::file, 0x64748B};
  switch (*kind) {
    case FileKind::pdf: return {icon::file_pdf, 0xDC2626};
    case FileKind::image: return {icon::file_image, 0x059669};
    case FileKind::office: return {icon::file_doc, 0x2563EB};
    case FileKind::text: return {icon::file_txt, 0x64748B};
    case FileKind::ocr_model: break;
  }
  return {icon::file, 0x64748B};
}

}  // namespace

std::uint32_t blend_toward_white(std::uint32_t c, float amount) {
  std::uint32_t out = 0;
  for (int shift = 16; shift >= 0; shift -= 8) {
    const float channel = static_cast<float>((c >> shift) & 0xFF);
    const auto blended = static_cast<std::uint32_t>(std::lround((1.0f - amount) * channel + amount * 255.0f));
    out |= std::min<std::uint32_t>(blended, 255) << shift;
  }
  return out;
}

QuickActionCard home_action_card(HomeAction action, const I18n& i18n, bool dark) {
  const ActionRow& row = row_of(action);
  return {row.glyph, i18n.tr(row.title_key), i18n.tr(row.hint_key), dark ? blend_toward_white(row.accent) : row.accent};
}

NavRequest home_action_nav(HomeAction action) {
  const ActionRow& row = row_of(action);
  NavRequest nav{{}, std::nullopt, row.screen};
  if (row.tool) nav.message = ScreenMessage{ScreenMessage::Tool{*row.tool}};
  return nav;
}

std::string_view home_action_key(HomeAction action) { return row_of(action).title_key; }

int quick_action_columns(float width) { return std::clamp(static_cast<int>(std::floor(width / 200.0f)), 1, 4); }

float quick_action_card_width(float width, int columns) {
  return (width - 12.0f * static_cast<float>(columns - 1)) / static_cast<float>(columns);
}

TaskRowLayout task_row_layout(float width) {
  if (width >= 640.0f) return {true, 0.6f * (width - 12.0f)};
  return {false, width};
}

Age age_of(std::int64_t s) {
  if (s < 60) return {AgeBucket::now, 0};
  if (s < 3'600) return {AgeBucket::minutes, s / 60};
  if (s < 86'400) return {AgeBucket::hours, s / 3'600};
  if (s < 2'592'000) return {AgeBucket::days, s / 86'400};
  if (s < 31'536'000) return {AgeBucket::months, s / 2'592'000};
  return {AgeBucket::years, s / 31'536'000};
}

std::string age_bucket_text(const I18n& i18n, Age age) {
  static constexpr std::array<std::string_view, 6> kKeys = {"home.age_now",  "home.age_minutes", "home.age_hours",
                                                            "home.age_days", "home.age_months",  "home.age_years"};
  if (age.bucket == AgeBucket::now) return std::string(i18n.tr(kKeys[0]));
  const std::string n = std::to_string(age.n);
  return i18n.tr_args(kKeys[static_cast<std::size_t>(age.bucket)], {{"n", n}});
}

std::optional<FileFacts> read_file_facts(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  const auto modified = std::chrono::system_clock::time_point(
      std::chrono::seconds(st.st_mtim.tv_sec) +
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  return FileFacts{static_cast<std::uint64_t>(st.st_size), modified};
}

std::string age_text(const I18n& i18n, const FileFacts& facts, std::chrono::system_clock::time_point now) {
  const std::string size = format_size(i18n, facts.size);
  if (facts.modified > now) return size;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - facts.modified).count();
  return fmt::format("{} \u00B7 {}", size, age_bucket_text(i18n, age_of(seconds)));
}

std::array<RecentButton, 4> recent_row_buttons(bool exists, std::optional<FileKind> kind) {
  const bool translatable =
      exists && kind && (*kind == FileKind::pdf || *kind == FileKind::office || *kind == FileKind::text);
  return {{{RecentAction::open, icon::arrow_square_out, "home.open", exists},
           {RecentAction::translate, icon::translate, "home.translate_file", translatable},
           {RecentAction::show_in_folder, icon::folder_open, "job.show_in_folder", exists},
           {RecentAction::forget, icon::x, "home.forget", true}}};
}

RecentRow recent_row(const I18n& i18n, const std::filesystem::path& path,
                     const std::optional<std::optional<FileFacts>>& facts, bool dark,
                     std::chrono::system_clock::time_point now) {
  const KindIcon kind = kind_icon(file_kind(path));
  RecentRow row{kind.glyph, dark ? blend_toward_white(kind.colour) : kind.colour, path_display_name(path),
                path.has_parent_path() ? path.parent_path().string() : std::string(), {}, true};
  if (facts && *facts) {
    row.meta = age_text(i18n, **facts, now);
  } else if (facts) {
    row.exists = false;
    row.meta = std::string(i18n.tr("home.missing"));
  }
  return row;
}

void forget_recent(std::vector<std::filesystem::path>& recent, const std::filesystem::path& path) {
  std::erase(recent, path);
}

}  // namespace velmar
