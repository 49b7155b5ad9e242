#include "app/widgets/bidi.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>

#include <unicode/ubidi.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "app/widgets/text_breaks.hpp"
#include "core/util/bidi.hpp"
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
    case U_RIGHT_TO_LEFT_ISOLATE:
    case U_ARABIC_NUMBER: return true;
    default: return false;
  }
}

struct BidiCloser {
  void operator()(UBiDi* b) const { ubidi_close(b); }
};
using Bidi = std::unique_ptr<UBiDi, BidiCloser>;

TextDirection direction_of(StrongDirection strong, TextDirection fallback) {
  switch (strong) {
    case StrongDirection::left_to_right: return TextDirection::ltr;
    case StrongDirection::right_to_left: return TextDirection::rtl;
    case StrongDirection::none: break;
  }
  return fallback;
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
  return direction_of(first_strong_direction(paragraph), fallback);
}

std::vector<TextDirection> paragraph_directions(std::span<const std::string_view> paragraphs, TextDirection fallback) {
  std::vector<TextDirection> out;
  out.reserve(paragraphs.size());
  for (StrongDirection d : velmar::paragraph_directions(paragraphs)) out.push_back(direction_of(d, fallback));
  return out;
}

std::vector<std::string_view> paragraphs_of(std::string_view text) {
  // The paragraph separators (bidi class B) are LF, CR, U+001C to U+001E, NEL (C2 85) and
  // U+2029 (E2 80 A9): found by a byte scan, since no other character holds their bytes.
  std::vector<std::string_view> out;
  std::size_t start = 0;
  // The bytes that may start one; continuation bytes are never among them.
  static constexpr auto starts = [] {
    std::array<bool, 256> out{};
    for (unsigned char b : {'\n', '\r', '\x1C', '\x1D', '\x1E', '\xC2', '\xE2'}) out[b] = true;
    return out;
  }();
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t here = at;
    // Eight bytes at a time past those that hold none of them.
    if (at + 8 <= text.size()) {
      std::uint64_t v = 0;
      std::memcpy(&v, text.data() + at, 8);
      constexpr std::uint64_t ones = 0x0101010101010101ull;
      constexpr std::uint64_t highs = 0x8080808080808080ull;
      const auto zero_in = [&](std::uint64_t x) { return (x - ones) & ~x & highs; };
      if ((((v - ones * 0x1F) & ~v & highs) | zero_in(v ^ (ones * 0xC2)) | zero_in(v ^ (ones * 0xE2))) == 0) {
        at += 8;
        continue;
      }
    }
    const auto b = static_cast<unsigned char>(text[at]);
    if (!starts[b]) {
      ++at;
      continue;
    }
    std::size_t length = 0;
    if (b == '\n' || b == '\r' || (b >= 0x1C && b <= 0x1E)) length = 1;
    else if (b == 0xC2 && text.substr(at, 2) == "\xC2\x85") length = 2;
    else if (b == 0xE2 && text.substr(at, 3) == "\xE2\x80\xA9") length = 3;
    if (length == 0) {
      ++at;
      continue;
    }
    at += length;
    out.push_back(text.substr(start, here - start));
    if (b == '\r' && at < text.size() && text[at] == '\n') ++at;  // CR LF ends one paragraph
    start = at;
  }
  out.push_back(text.substr(start));
  return out;
}

std::vector<std::vector<VisualRun>> visual_runs(std::string_view paragraph, TextDirection direction,
                                                std::span<const LineRange> lines) {
  std::vector<std::vector<VisualRun>> out;
  const bool rtl = direction == TextDirection::rtl;
  if (!rtl && !has_right_to_left(paragraph)) {
    for (const auto& [from, to] : lines) out.push_back({{from, to, false}});
    return out;
  }
  const Utf16Text paragraph16 = to_utf16(paragraph);
  const icu::UnicodeString& text = paragraph16.text;
  const std::vector<std::size_t>& byte_at = paragraph16.byte_at;
  UErrorCode error = U_ZERO_ERROR;
  Bidi bidi(ubidi_open());
  ubidi_setPara(bidi.get(), text.getBuffer(), text.length(), rtl ? 1 : 0, nullptr, &error);
  for (const auto& [from, to] : lines) {
    std::vector<VisualRun>& runs = out.emplace_back();
    const int32_t start = paragraph16.unit_of(from);
    const int32_t limit = std::max(start, paragraph16.unit_of(to));
    UErrorCode line_error = error;
    Bidi line(ubidi_open());
    ubidi_setLine(bidi.get(), start, limit, line.get(), &line_error);
    const int32_t count = U_SUCCESS(line_error) ? ubidi_countRuns(line.get(), &line_error) : 0;
    if (U_FAILURE(line_error) || count <= 0) {
      runs.push_back({from, to, rtl});
      continue;
    }
    for (int32_t i = 0; i < count; ++i) {
      int32_t run_start = 0;
      int32_t run_length = 0;
      const UBiDiDirection d = ubidi_getVisualRun(line.get(), i, &run_start, &run_length);
      runs.push_back({byte_at[static_cast<std::size_t>(start + run_start)],
                      byte_at[static_cast<std::size_t>(start + run_start + run_length)], d == UBIDI_RTL});
    }
  }
  return out;
}

}  // namespace velmar
