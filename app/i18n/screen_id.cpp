/*
 * Answers navigation lookups for screens and sections from two constant tables indexed by enum
 * value. A screen's row gives its section, and the section in turn selects a glyph, a default
 * screen or a tab row. Values outside an enum are replaced before a table is read, so no lookup
 * runs past an array.
 */
#include "app/i18n/screen_id.hpp"

#include <array>

#include "app/theme/icons.hpp"

namespace velmar {
namespace {

struct ScreenRow {
  std::string_view name;
  Section section;
  std::string_view glyph;
};

// Rows stand in ScreenId order, because the enum value is the index: ocr is 2 and reads the third
// row. The compiler checks the number of rows only up to the maximum, not their order.
constexpr std::array<ScreenRow, kScreenCount> kScreens = {{
    {"home", Section::home, icon::house},
    {"viewer", Section::document, icon::book_open},
    {"ocr", Section::tools, icon::scan},
    {"convert", Section::tools, icon::arrows_left_right},
    {"tools", Section::tools, icon::stack},
    {"translate", Section::translate, icon::file_text},
    {"text_translate", Section::translate, icon::text_aa},
    {"ai", Section::assistant, icon::sparkle},
    {"ask", Section::assistant, icon::chat_circle_text},
    {"models", Section::settings, icon::download_simple},
    {"settings", Section::settings, icon::gear},
}};

struct SectionRow {
  std::string_view name;
  std::string_view glyph;
  ScreenId default_screen;
};

constexpr std::array<SectionRow, kSectionCount> kSections = {{
    {"home", icon::house, ScreenId::home},
    {"document", icon::file_pdf, ScreenId::viewer},
    {"tools", icon::toolbox, ScreenId::tools},
    {"translate", icon::translate, ScreenId::text_translate},
    {"assistant", icon::sparkle, ScreenId::ask},
    {"settings", icon::gear, ScreenId::settings},
}};

// The tab rows have static storage, so the spans handed out by tab_list stay valid for the whole
// run.
constexpr std::array kToolsTabs = {ScreenId::tools, ScreenId::ocr, ScreenId::convert};
constexpr std::array kTranslateTabs = {ScreenId::text_translate, ScreenId::translate};
constexpr std::array kAssistantTabs = {ScreenId::ask, ScreenId::ai};
constexpr std::array kSettingsTabs = {ScreenId::settings, ScreenId::models};

std::size_t screen_index(ScreenId id) {
  const auto i = static_cast<std::size_t>(id);
  return i < kScreenCount ? i : 0;
}

std::size_t section_index(Section s) {
  const auto i = static_cast<std::size_t>(s);
  return i < kSectionCount ? i : static_cast<std::size_t>(Section::settings);
}

}  // namespace

std::string_view screen_name(ScreenId id) { return kScreens[screen_index(id)].name; }
std::string_view screen_glyph(ScreenId id) { return kScreens[screen_index(id)].glyph; }
std::string_view section_name(Section section) { return kSections[section_index(section)].name; }
std::string_view section_glyph(Section section) { return kSections[section_index(section)].glyph; }

// Does not go through screen_index, because the fallbacks differ: a value of 11 is named "home"
// but belongs to settings.
Section section_of(ScreenId id) {
  const auto i = static_cast<std::size_t>(id);
  return i < kScreenCount ? kScreens[i].section : Section::settings;
}

ScreenId default_screen(Section section) { return kSections[section_index(section)].default_screen; }

// An unknown id therefore gets the settings tabs, not an empty row.
std::span<const ScreenId> tab_list(ScreenId id) {
  switch (section_of(id)) {
    case Section::tools: return kToolsTabs;
    case Section::translate: return kTranslateTabs;
    case Section::assistant: return kAssistantTabs;
    case Section::settings: return kSettingsTabs;
    case Section::home:
    case Section::document: break;
  }
  return {};
}

}  // namespace velmar
