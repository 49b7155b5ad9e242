/*
 * Tallies a text's letters and, among them, the characters that hint at a broken font mapping,
 * then judges the text by the ratio of the two.
 */
#include "core/pdf/text_layer.hpp"

#include <unicode/uchar.h>

#include <cstdint>
#include <string>

#include "core/util/utf8.hpp"

namespace velmar {

namespace {

struct Letters {
  std::uint32_t counted = 0;
  std::uint32_t suspect = 0;
};

void count_ascii(char c, Letters& n) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) ++n.counted;
}

void count(char32_t c, Letters& n) {
  // U+0085 and U+00A0 are whitespace, so they stay uncounted; an accented letter such as é
  // (U+00E9) raises both tallies.
  bool latin1 = c >= 0x80 && c <= 0xFF && c != 0x85 && c != 0xA0;
  bool private_use = c >= 0xE000 && c <= 0xF8FF;
  if (latin1 || private_use || c == 0xFFFD) {
    ++n.counted;
    ++n.suspect;
  } else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
             (c >= 0x100 && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC))) {
    ++n.counted;
  }
}

}  // namespace

bool text_layer_usable(std::string_view text) {
  if (text.empty()) return false;
  Letters n;
  // The ASCII the text starts with is read as it stands, the rest from its valid form.
  std::size_t ascii = 0;
  for (; ascii < text.size() && static_cast<unsigned char>(text[ascii]) < 0x80; ++ascii) count_ascii(text[ascii], n);
  if (ascii < text.size()) {
    std::string valid = utf8_lossy(text.substr(ascii));
    for (std::size_t pos = 0; pos < valid.size();) count(next_char(valid, pos), n);
  }
  // With 5 counted, 2 suspects pass and 3 fail. Digits or spaces alone leave both tallies at 0,
  // which the ratio would accept, hence the first test.
  return n.counted > 0 && static_cast<float>(n.suspect) <= 0.4f * static_cast<float>(n.counted);
}

}  // namespace velmar
