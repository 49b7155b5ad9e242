// UTF-8 helpers shared by every module: lossy decoding, counting and cutting in
// Unicode scalar values, and trimming of White_Space characters.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace velmar {

bool is_valid_utf8(std::string_view s);

// Valid UTF-8; each maximal invalid subsequence becomes U+FFFD.
std::string utf8_lossy(std::string_view s);

// The path's bytes as valid UTF-8.
std::string path_display(const std::filesystem::path& p);

// Appends the UTF-8 form of a scalar value (surrogates and values past U+10FFFF give U+FFFD).
void append_utf8(std::string& out, char32_t c);

// Decodes the scalar starting at byte `pos` of valid UTF-8 and returns it; `pos`
// moves past it.
char32_t next_char(std::string_view s, std::size_t& pos);

// Number of scalar values of valid UTF-8.
std::size_t char_count(std::string_view s);

// Byte offset just after the first `n` scalar values (s.size() when it has fewer).
std::size_t char_offset(std::string_view s, std::size_t n);

// The first `n` scalar values.
inline std::string_view take_chars(std::string_view s, std::size_t n) { return s.substr(0, char_offset(s, n)); }

// A value quoted in a message keeps at most this many characters.
inline constexpr std::size_t kMaxQuotedChars = 200;
// The first kMaxQuotedChars characters of valid UTF-8, followed by "…" when some were cut.
std::string quoted_excerpt(std::string_view s);

// The Unicode White_Space property.
bool is_white_space(char32_t c);

std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);
inline std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

// Full Unicode lower-casing (root locale) of text decoded lossily.
std::string to_lower(std::string_view s);

}  // namespace velmar
