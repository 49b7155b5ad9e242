// Where text may be cut: ICU's line-break opportunities and grapheme-cluster boundaries,
// as byte offsets of UTF-8 text.
#pragma once

#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

#include <unicode/unistr.h>

namespace velmar {

// UTF-8 text in UTF-16, as ICU takes it, with the byte offset of each UTF-16 unit and of
// the end.
struct Utf16Text {
  icu::UnicodeString text;
  std::vector<std::size_t> byte_at;
  // The UTF-16 index of a byte offset (of the character starting at or after it).
  int32_t unit_of(std::size_t byte) const;
};
Utf16Text to_utf16(std::string_view utf8);

// The offsets after which a line may end (the text's end included), ascending.
std::vector<std::size_t> line_break_offsets(std::string_view utf8);

// The grapheme-cluster boundaries of the text, 0 and its end included, ascending.
std::vector<std::size_t> cluster_boundaries(std::string_view utf8);

// The bytes [first, second) of the word that holds byte `at` of the text, between two of
// ICU's word boundaries (a run of spaces or a sign is a piece of its own); at the text's
// end, the last piece.
std::pair<std::size_t, std::size_t> word_at(std::string_view utf8, std::size_t at);

}  // namespace velmar
