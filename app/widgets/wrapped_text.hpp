// Multi-line text fields whose lines wrap at ICU's line-break opportunities with widths
// measured on the shaped text (break_lines). The field's buffer is the text with its lines
// broken: a space where a line breaks becomes the line break, and where a line ends
// without one (Thai, Khmer, Myanmar, after a hyphen) a line break is put in; edits and
// copies act on the real text.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "app/i18n/i18n.hpp"

namespace velmar {

// The offsets of the spaces at which the lines of `text` would break to stay within `width`:
// at the last space before a word that would pass it. A word wider than the width stays
// whole on its line; line breaks of the text start new lines. `measure` gives the width
// of a piece of text.
std::vector<std::size_t> soft_breaks(std::string_view text, float width,
                                     const std::function<float(std::string_view)>& measure);

// `text` with the spaces at `breaks` turned into line breaks.
std::string with_soft_breaks(std::string text, const std::vector<std::size_t>& breaks);

// The real text after one edit of the shown text: what the edit put in is taken as typed,
// the rest keeps the real text's characters. `real` and `shown` are the texts before it.
std::string real_after_edit(std::string_view real, std::string_view shown, std::string_view edited);

// InputTextMultiline over `text` with wrapped lines, drawn in reading order and shaped
// (field_in_reading_order); true when the user changed it.
bool wrapped_text_field(const char* label, std::string& text, ImVec2 size, TextDirection fallback,
                        ImGuiInputTextFlags flags = 0);

}  // namespace velmar
