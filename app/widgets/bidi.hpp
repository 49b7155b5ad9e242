// Lines as the window draws them: the Unicode bidirectional algorithm and Arabic shaping
// (ICU) over logical text. Only drawing uses the results; the text itself stays logical.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/i18n/i18n.hpp"

namespace velmar {

// Whether the text holds a right-to-left letter or mark (Hebrew, Arabic and the other
// right-to-left scripts, their presentation forms, RLM, RLE, RLO, RLI). Latin and Cyrillic
// text is decided by a byte scan, without decoding.
bool has_right_to_left(std::string_view utf8);

// The direction of a paragraph: that of its first strong letter, else `fallback`.
TextDirection paragraph_direction(std::string_view paragraph, TextDirection fallback);

// The lines of one paragraph (no line break in it) as drawn, from left to right: cut at
// `breaks` (byte offsets of the spaces that end lines, which are left out), each line
// reordered by the paragraph's embedding levels, brackets mirrored, Arabic letters in
// their joined forms (Presentation Forms-A/B), bidi controls left out.
std::vector<std::string> visual_lines(std::string_view paragraph, TextDirection direction,
                                      std::span<const std::size_t> breaks = {});

// The text's Arabic letters in their joined forms, order kept: what a word measures as drawn.
std::string shaped_logical(std::string_view text);

}  // namespace velmar
