#include "app/widgets/bidi.hpp"

#include <memory>

#include <unicode/ubidi.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ushape.h>

#include "core/util/utf8.hpp"

namespace velmar {
namespace {

// Lead bytes below this one start characters before U+0580: Latin, Greek, Cyrillic,
// Armenian, none of them right to left.
constexpr unsigned char kFirstRtlLead = 0xD6;

bool is_rtl_class(char32_t c) {
  switch (u_charDirection(static_cast<UChar32>(c))) {
    case U_RIGHT_TO_LEFT:
    case U_RIGHT_TO_LEFT_ARABIC:
    case U_RIGHT_TO_LEFT_EMBEDDING:
    case U_RIGHT_TO_LEFT_OVERRIDE:
    case U_RIGHT_TO_LEFT_ISOLATE: return true;
    default: return false;
  }
}

// Bidi controls have no glyph in the fonts; the reordering has done their work.
bool is_bidi_control(char16_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

struct BidiCloser {
  void operator()(UBiDi* b) const { ubidi_close(b); }
};
using Bidi = std::unique_ptr<UBiDi, BidiCloser>;

// Arabic letters of UTF-16 text in their joined forms; lam-alef pairs become one ligature.
icu::UnicodeString shaped(const icu::UnicodeString& text, std::uint32_t order) {
  if (text.isEmpty()) return text;
  const std::uint32_t options = U_SHAPE_LETTERS_SHAPE | U_SHAPE_LENGTH_GROW_SHRINK | order;
  UErrorCode error = U_ZERO_ERROR;
  const int32_t length = u_shapeArabic(text.getBuffer(), text.length(), nullptr, 0, options, &error);
  if (error != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(error)) return text;
  icu::UnicodeString out;
  error = U_ZERO_ERROR;
  const int32_t written =
      u_shapeArabic(text.getBuffer(), text.length(), out.getBuffer(length + 1), length + 1, options, &error);
  out.releaseBuffer(U_SUCCESS(error) ? written : 0);
  return U_SUCCESS(error) ? out : text;
}

std::string to_utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

// One line of the paragraph, reordered for display, mirrored, shaped, without controls.
std::string visual_line(UBiDi* paragraph, int32_t start, int32_t limit) {
  UErrorCode error = U_ZERO_ERROR;
  Bidi line(ubidi_open());
  ubidi_setLine(paragraph, start, limit, line.get(), &error);
  if (U_FAILURE(error)) return {};
  const int32_t capacity = limit - start + 1;
  icu::UnicodeString reordered;
  const int32_t written =
      ubidi_writeReordered(line.get(), reordered.getBuffer(capacity), capacity, UBIDI_DO_MIRRORING, &error);
  reordered.releaseBuffer(U_SUCCESS(error) ? written : 0);
  const icu::UnicodeString joined = shaped(reordered, U_SHAPE_TEXT_DIRECTION_VISUAL_LTR);
  icu::UnicodeString kept;
  for (int32_t i = 0; i < joined.length(); ++i)
    if (!is_bidi_control(joined[i])) kept.append(joined[i]);
  return to_utf8(kept);
}

}  // namespace

bool has_right_to_left(std::string_view utf8) {
  for (std::size_t pos = 0; pos < utf8.size();) {
    if (static_cast<unsigned char>(utf8[pos]) < kFirstRtlLead) {
      ++pos;  // ASCII, a lead before U+0580 or a continuation byte
      continue;
    }
    if (is_rtl_class(next_char(utf8, pos))) return true;
  }
  return false;
}

TextDirection paragraph_direction(std::string_view paragraph, TextDirection fallback) {
  if (!has_right_to_left(paragraph)) {
    for (std::size_t pos = 0; pos < paragraph.size();) {
      const UCharDirection d = u_charDirection(static_cast<UChar32>(next_char(paragraph, pos)));
      if (d == U_LEFT_TO_RIGHT) return TextDirection::ltr;
    }
    return fallback;
  }
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(paragraph);
  switch (ubidi_getBaseDirection(text.getBuffer(), text.length())) {
    case UBIDI_LTR: return TextDirection::ltr;
    case UBIDI_RTL: return TextDirection::rtl;
    default: return fallback;
  }
}

std::vector<std::string> visual_lines(std::string_view paragraph, TextDirection direction,
                                      std::span<const std::size_t> breaks) {
  // Byte ranges of the lines, the break spaces between them left out.
  std::vector<std::pair<std::size_t, std::size_t>> lines;
  std::size_t start = 0;
  for (std::size_t at : breaks) {
    if (at < start || at >= paragraph.size()) continue;
    lines.emplace_back(start, at);
    start = at + 1;
  }
  lines.emplace_back(start, paragraph.size());
  std::vector<std::string> out;
  if (direction == TextDirection::ltr && !has_right_to_left(paragraph)) {
    for (const auto& [from, to] : lines) out.emplace_back(paragraph.substr(from, to - from));
    return out;
  }
  // The paragraph in UTF-16, with each line's range in it.
  icu::UnicodeString text;
  std::vector<std::pair<int32_t, int32_t>> ranges;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text.append(static_cast<UChar>(' '));
    const int32_t from = text.length();
    text.append(icu::UnicodeString::fromUTF8(paragraph.substr(lines[i].first, lines[i].second - lines[i].first)));
    ranges.emplace_back(from, text.length());
  }
  UErrorCode error = U_ZERO_ERROR;
  Bidi bidi(ubidi_open());
  ubidi_setPara(bidi.get(), text.getBuffer(), text.length(), direction == TextDirection::rtl ? 1 : 0, nullptr, &error);
  for (const auto& [from, to] : ranges) {
    if (U_FAILURE(error)) {
      out.emplace_back(to_utf8(text.tempSubStringBetween(from, to)));
    } else {
      out.emplace_back(visual_line(bidi.get(), from, to));
    }
  }
  return out;
}

std::string shaped_logical(std::string_view text) {
  if (!has_right_to_left(text)) return std::string(text);
  return to_utf8(shaped(icu::UnicodeString::fromUTF8(text), U_SHAPE_TEXT_DIRECTION_LOGICAL));
}

}  // namespace velmar
