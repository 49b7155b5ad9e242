#include "app/widgets/text_breaks.hpp"

#include <algorithm>
#include <memory>

#include <unicode/brkiter.h>

#include "core/util/utf8.hpp"

namespace velmar {
namespace {

// The boundaries an ICU break iterator finds in the text, as byte offsets.
std::vector<std::size_t> boundaries(std::string_view utf8, icu::BreakIterator* (*make)(const icu::Locale&, UErrorCode&)) {
  const Utf16Text t = to_utf16(utf8);
  UErrorCode error = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(make(icu::Locale::getRoot(), error));
  std::vector<std::size_t> out;
  if (U_FAILURE(error) || !it) {
    out.push_back(utf8.size());
    return out;
  }
  it->setText(t.text);
  for (int32_t at = it->next(); at != icu::BreakIterator::DONE; at = it->next())
    out.push_back(t.byte_at[static_cast<std::size_t>(at)]);
  if (out.empty() || out.back() != utf8.size()) out.push_back(utf8.size());
  return out;
}

}  // namespace

int32_t Utf16Text::unit_of(std::size_t byte) const {
  return static_cast<int32_t>(std::lower_bound(byte_at.begin(), byte_at.end(), byte) - byte_at.begin());
}

Utf16Text to_utf16(std::string_view utf8) {
  Utf16Text t;
  for (std::size_t pos = 0; pos < utf8.size();) {
    const std::size_t start = pos;
    t.text.append(static_cast<UChar32>(next_char(utf8, pos)));
    t.byte_at.resize(static_cast<std::size_t>(t.text.length()), start);
  }
  t.byte_at.push_back(utf8.size());
  return t;
}

std::vector<std::size_t> line_break_offsets(std::string_view utf8) {
  return boundaries(utf8, &icu::BreakIterator::createLineInstance);
}

std::vector<std::size_t> cluster_boundaries(std::string_view utf8) {
  std::vector<std::size_t> out = boundaries(utf8, &icu::BreakIterator::createCharacterInstance);
  out.insert(out.begin(), 0);
  return out;
}

std::pair<std::size_t, std::size_t> word_at(std::string_view utf8, std::size_t at) {
  if (utf8.empty()) return {0, 0};
  std::vector<std::size_t> bounds = boundaries(utf8, &icu::BreakIterator::createWordInstance);
  bounds.insert(bounds.begin(), 0);
  // The first boundary past `at`; at the end, the end itself.
  const auto it = std::upper_bound(bounds.begin(), bounds.end(), std::min(at, utf8.size() - 1));
  return {*(it - 1), *it};
}

}  // namespace velmar
