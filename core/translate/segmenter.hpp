// Cuts a text into pieces for the translation service: Text segments of at most
// chunk_chars characters and white-space Separators copied through unchanged.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace velmar {

struct Segment {
  enum Kind : std::uint8_t { Text, Separator };
  Kind kind = Text;
  std::string_view text;  // a view into the input

  bool operator==(const Segment&) const = default;
};

// The segments joined in order are the input; no segment is empty; Separators are
// white space only and never adjacent; Text segments begin and end with a non-space
// character and hold at most max(1, chunk_chars) characters.
std::vector<Segment> split_into_segments(std::string_view text, std::uint64_t chunk_chars);

}  // namespace velmar
