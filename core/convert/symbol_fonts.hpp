// Unicode for the characters of the Symbol and Wingdings fonts, which documents name by
// the font's own codes (0x20-0xFF, or the same codes moved to U+F020-U+F0FF).
#pragma once

#include <optional>
#include <string_view>

namespace velmar {

// The Unicode character the font shows for `code`; none for another font (names compared
// without case), a code outside both ranges, or one the font leaves empty.
std::optional<char32_t> symbol_font_char(std::string_view font, char32_t code);

}  // namespace velmar
