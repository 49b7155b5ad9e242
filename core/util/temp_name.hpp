// The names TempFile and ScratchDir give: a tag or prefix, then six random characters.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <string_view>

namespace velmar {

inline constexpr std::string_view kTempTag = ".tmp-";
inline constexpr std::size_t kTempRandom = 6;  // the X's of mkostemp and mkdtemp

// Whether `text` is the random part mkostemp and mkdtemp put in place of "XXXXXX".
inline bool is_random_part(std::string_view text) {
  return text.size() == kTempRandom && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isalnum(c) != 0; });
}

// The length of the tag a temporary sibling carries after its file's name (".tmp-a1B2c3")
// when `text` starts with one, else 0.
inline std::size_t temp_tag_length(std::string_view text) {
  constexpr std::size_t kLength = kTempTag.size() + kTempRandom;
  return text.size() >= kLength && text.starts_with(kTempTag) && is_random_part(text.substr(kTempTag.size(), kTempRandom))
             ? kLength
             : 0;
}

}  // namespace velmar
