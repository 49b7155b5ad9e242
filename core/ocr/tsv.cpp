#include "core/ocr/tsv.hpp"

#include <charconv>
#include <cmath>
#include <optional>

#include "core/util/utf8.hpp"

namespace velmar {

namespace {

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
  return true;
}

// The power of ten of the first non-zero digit of an unsigned decimal number
// ("0.05" gives -2, "12e3" gives 4); saturates far beyond the float range.
long decimal_exponent(std::string_view s) {
  constexpr long kFar = 1'000'000'000;
  const auto e = s.find_first_of("eE");
  const std::string_view mantissa = s.substr(0, e);
  long exponent = 0;
  if (e != std::string_view::npos) {
    std::string_view digits = s.substr(e + 1);
    const bool minus = !digits.empty() && digits[0] == '-';
    if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) digits.remove_prefix(1);
    for (char c : digits) exponent = std::min(kFar, exponent * 10 + (c - '0'));
    if (minus) exponent = -exponent;
  }
  const auto point = mantissa.find('.');
  const long int_digits = static_cast<long>(point == std::string_view::npos ? mantissa.size() : point);
  long place = int_digits - 1;
  for (char c : mantissa) {
    if (c == '.') continue;
    if (c != '0') return exponent + place;
    --place;
  }
  return exponent + place;
}

// Decimal floating point: optional sign, digits with optional point and exponent, or
// inf, infinity and nan in any letter case. Nothing else. Correctly rounded; beyond
// the float range a value underflows to 0 or overflows to infinity.
std::optional<float> parse_float(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || s[0] == '+' || s[0] == '-') return std::nullopt;
  if (iequals(s, "inf") || iequals(s, "infinity")) return negative ? -INFINITY : INFINITY;
  if (iequals(s, "nan")) return NAN;
  bool digits = false;
  for (char c : s) {
    if (c >= '0' && c <= '9') digits = true;
    else if (c != '.' && c != 'e' && c != 'E' && c != '+' && c != '-') return std::nullopt;
  }
  if (!digits) return std::nullopt;
  float value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
  if (end != s.data() + s.size() || (ec != std::errc{} && ec != std::errc::result_out_of_range)) return std::nullopt;
  if (ec == std::errc::result_out_of_range) value = decimal_exponent(s) < 0 ? 0.0f : INFINITY;
  return negative ? -value : value;
}

// Saturating float to unsigned conversion: NaN and negatives give 0.
std::uint32_t to_u32(float f) {
  if (!(f > 0)) return 0;
  if (f >= 4294967296.0f) return UINT32_MAX;
  return static_cast<std::uint32_t>(f);
}

std::optional<float> column_float(std::string_view col) { return parse_float(trim(col)); }

}  // namespace

TsvWords parse_tesseract_tsv(std::string_view tsv) {
  TsvWords out;
  std::vector<std::string_view> cols;
  while (!tsv.empty()) {
    const auto nl = tsv.find('\n');
    std::string_view line = tsv.substr(0, nl);
    tsv = nl == std::string_view::npos ? std::string_view{} : tsv.substr(nl + 1);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);

    cols.clear();
    for (std::size_t start = 0;;) {
      const auto tab = line.find('\t', start);
      cols.push_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
      if (tab == std::string_view::npos) break;
      start = tab + 1;
    }
    if (cols.size() < 12 || cols[0] != "5") continue;

    // The text is everything from the twelfth column on, tabs included.
    const std::size_t text_at = static_cast<std::size_t>(cols[11].data() - line.data());
    const std::string_view text = trim(line.substr(text_at));
    const auto conf = column_float(cols[10]);
    if (!conf || text.empty() || *conf < 0) continue;
    const auto left = column_float(cols[6]), top = column_float(cols[7]);
    const auto width = column_float(cols[8]), height = column_float(cols[9]);
    if (!left || !top || !width || !height) continue;
    const auto block = column_float(cols[2]), par = column_float(cols[3]), ln = column_float(cols[4]);
    if (!block || !par || !ln) continue;

    out.words.push_back(OcrWord{std::string(text), *left, *top, *width, *height, *conf});
    out.lines.push_back(OcrLineKey{to_u32(*block), to_u32(*par), to_u32(*ln)});
  }
  return out;
}

}  // namespace velmar
