// Whether a page's extracted text can be used as it is, or the page needs OCR.
#pragma once

#include <string_view>

namespace velmar {

// False for an empty text, a text without letters, or one where more than 40% of the
// counted characters are typical signs of a broken font mapping (Latin-1 range,
// private use, U+FFFD).
bool text_layer_usable(std::string_view text);

}  // namespace velmar
