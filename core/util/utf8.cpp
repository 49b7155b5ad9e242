/*
 * Checks, repairs, decodes, measures and trims UTF-8 byte strings. ICU judges sequences for
 * validation and lossy decoding, while the counting, cutting and decoding helpers look only at
 * lead and continuation bits, so they expect text already valid. Untrusted bytes therefore go
 * through utf8_lossy before the others. Trimming and cutting return views into the caller's
 * buffer, which must outlive them.
 */
#include "core/util/utf8.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace velmar {

namespace {
bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }
}  // namespace

bool is_valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  const auto n = static_cast<int32_t>(s.size());
  if (s.size() > static_cast<std::size_t>(INT32_MAX)) {
    // ICU indexes with int32_t; check huge inputs piecewise at character boundaries.
    std::size_t pos = 0;
    while (pos < s.size()) {
      std::size_t end = std::min(s.size(), pos + (std::size_t{1} << 30));
      while (end < s.size() && is_continuation(static_cast<unsigned char>(s[end]))) --end;
      if (end == pos || !is_valid_utf8(s.substr(pos, end - pos))) return false;
      pos = end;
    }
    return true;
  }
  // U8_NEXT moves i itself and sets c negative for an ill-formed or truncated sequence.
  for (int32_t i = 0; i < n;) {
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c < 0) return false;
  }
  return true;
}

// The bits are split into groups of six from the low end: U+20AC gives E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  std::size_t pos = 0;
  while (pos < s.size()) {
    // Copy runs of ASCII directly.
    std::size_t run = pos;
    while (run < s.size() && p[run] < 0x80) ++run;
    out.append(s.data() + pos, run - pos);
    pos = run;
    if (pos >= s.size()) break;
    // One multi-byte sequence, or one maximal invalid subpart (U+FFFD).
    const auto window = static_cast<int32_t>(std::min<std::size_t>(s.size() - pos, 4));
    // i counts from pos, and U8_NEXT advances it even on bad bytes, so the loop always moves on.
    // E2 82 41 gives one U+FFFD for the first two bytes, then "A".
    int32_t i = 0;
    UChar32 c;
    U8_NEXT(p + pos, i, window, c);
    if (c < 0) out.append("\xEF\xBF\xBD");
    else out.append(s.data() + pos, static_cast<std::size_t>(i));
    pos += static_cast<std::size_t>(i);
  }
  return out;
}

// Bytes that were replaced can't be recovered, so the result may no longer open the file.
std::string path_display(const std::filesystem::path& p) { return utf8_lossy(p.native()); }

// Needs pos < s.size(), as the first byte is read unchecked.
char32_t next_char(std::string_view s, std::size_t& pos) {
  const auto b = static_cast<unsigned char>(s[pos]);
  if (b < 0x80) {
    ++pos;
    return b;
  }
  int len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
  // The mask drops the length marker: 0x1F, 0x0F or 0x07 for two, three or four bytes.
  char32_t c = b & (0x3F >> (len - 1));
  for (int k = 1; k < len && pos + k < s.size(); ++k) c = (c << 6) | (static_cast<unsigned char>(s[pos + k]) & 0x3F);
  pos += static_cast<std::size_t>(len);
  if (pos > s.size()) pos = s.size();
  return c;
}

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char b : s) n += !is_continuation(b);
  return n;
}

std::string quoted_excerpt(std::string_view s) {
  const std::string_view kept = take_chars(s, kMaxQuotedChars);
  // kept is a prefix of s, so equal sizes mean nothing was cut. The ellipsis comes on top of the
  // limit.
  return kept.size() == s.size() ? std::string(s) : std::string(kept) + "\xE2\x80\xA6";
}

std::size_t char_offset(std::string_view s, std::size_t n) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    // Only lead bytes use up n: in "aéb" with n = 2, the scan passes bytes 0 to 2 and returns 3.
    if (!is_continuation(static_cast<unsigned char>(s[pos]))) {
      if (n == 0) return pos;
      --n;
    }
    ++pos;
  }
  return s.size();
}

bool is_white_space(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  return u_isUWhiteSpace(static_cast<UChar32>(c));
}

std::string_view trim_start(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t next = pos;
    if (!is_white_space(next_char(s, next))) break;
    pos = next;
  }
  return s.substr(pos);
}

std::string_view trim_end(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0) {
    // Steps back to the last character's lead byte, since next_char decodes forwards only.
    std::size_t start = end - 1;
    while (start > 0 && is_continuation(static_cast<unsigned char>(s[start]))) --start;
    std::size_t probe = start;
    if (!is_white_space(next_char(s, probe))) break;
    end = start;
  }
  return s.substr(0, end);
}

std::string to_lower(std::string_view s) {
  const std::string valid = utf8_lossy(s);
  std::string out;
  // The root locale keeps the result independent of the user's language. Byte length can change,
  // so offsets don't carry over from s.
  icu::UnicodeString::fromUTF8(icu::StringPiece(valid.data(), static_cast<std::int32_t>(valid.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

}  // namespace velmar
