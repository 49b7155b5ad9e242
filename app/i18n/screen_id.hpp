// The screens and the sections of the navigation rail: their identifiers, names and
// glyphs, and the tab rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace velmar {

enum class ScreenId : std::uint8_t { home, viewer, ocr, convert, tools, translate, text_translate, ai, ask, models, settings };

enum class Section : std::uint8_t { home, document, tools, translate, assistant, settings };

inline constexpr std::size_t kScreenCount = 11;
inline constexpr std::size_t kSectionCount = 6;

// The name that builds the keys "tab.<name>" and "nav.<name>"; unknown values give "home".
std::string_view screen_name(ScreenId id);
// The screen's icon glyph as UTF-8.
std::string_view screen_glyph(ScreenId id);
std::string_view section_name(Section section);
std::string_view section_glyph(Section section);

Section section_of(ScreenId id);
ScreenId default_screen(Section section);
// The tab row of the screen's section, left to right; empty for home and viewer.
std::span<const ScreenId> tab_list(ScreenId id);

}  // namespace velmar
