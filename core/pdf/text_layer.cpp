#include "core/pdf/text_layer.hpp"

#include <unicode/uchar.h>

#include <cstdint>
#include <string>

#include "core/util/utf8.hpp"

namespace velmar {

bool text_layer_usable(std::string_view text) {
  if (text.empty()) return false;
  std::string valid = utf8_lossy(text);
  std::uint32_t counted = 0;
  std::uint32_t suspect = 0;
  for (std::size_t pos = 0; pos < valid.size();) {
    char32_t c = next_char(valid, pos);
    bool latin1 = c >= 0x80 && c <= 0xFF && c != 0x85 && c != 0xA0;
    bool private_use = c >= 0xE000 && c <= 0xF8FF;
    if (latin1 || private_use || c == 0xFFFD) {
      ++counted;
      ++suspect;
    } else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
               (c >= 0x100 && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC))) {
      ++counted;
    }
  }
  return counted > 0 && static_cast<float>(suspect) <= 0.4f * static_cast<float>(counted);
}

}  // namespace velmar
