#include "core/util/bidi.hpp"

#include <unicode/ubidi.h>
#include <unicode/utf16.h>

#include <memory>

#include "core/util/utf8.hpp"

namespace velmar {

BidiParagraph bidi_paragraph(std::string_view text) {
  if (text.empty()) return {};
  const BidiParagraph plain{false, {{0, text.size(), false}}};
  // The text in UTF-16, and for each of its units the byte offset it came from.
  std::vector<UChar> units;
  std::vector<std::size_t> byte_of;
  units.reserve(text.size());
  byte_of.reserve(text.size() + 1);
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t start = at;
    const auto c = static_cast<UChar32>(next_char(text, at));
    const std::size_t n = units.size();
    units.resize(n + 2);
    std::size_t written = 0;
    U16_APPEND_UNSAFE(units.data() + n, written, c);
    units.resize(n + written);
    byte_of.insert(byte_of.end(), written, start);
  }
  byte_of.push_back(text.size());
  if (units.size() > static_cast<std::size_t>(INT32_MAX)) return plain;
  const auto length = static_cast<int32_t>(units.size());

  UErrorCode error = U_ZERO_ERROR;
  const std::unique_ptr<UBiDi, decltype(&ubidi_close)> bidi(ubidi_openSized(length, 0, &error), ubidi_close);
  if (U_FAILURE(error)) return plain;
  ubidi_setPara(bidi.get(), units.data(), length, UBIDI_DEFAULT_LTR, nullptr, &error);
  if (U_FAILURE(error)) return plain;
  BidiParagraph out{(ubidi_getParaLevel(bidi.get()) & 1) != 0, {}};
  for (int32_t at = 0; at < length;) {
    int32_t limit = length;
    UBiDiLevel level = 0;
    ubidi_getLogicalRun(bidi.get(), at, &limit, &level);
    if (limit <= at) return plain;
    const bool rtl = (level & 1) != 0;
    if (!out.runs.empty() && out.runs.back().right_to_left == rtl)
      out.runs.back().end = byte_of[limit];
    else
      out.runs.push_back({byte_of[at], byte_of[limit], rtl});
    at = limit;
  }
  return out;
}

}  // namespace velmar
