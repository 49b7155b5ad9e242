#include "core/ops/page_range.hpp"

#include <fmt/format.h>

#include <charconv>

#include "core/util/utf8.hpp"

namespace velmar {

Result<std::vector<PageRange>> parse_page_ranges(std::string_view text, std::size_t page_count) {
  std::vector<PageRange> out;
  std::size_t from = 0;
  for (;;) {
    std::size_t comma = text.find(',', from);
    std::string_view piece = trim(text.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from));
    if (!piece.empty()) {
      auto r = parse_page_range(piece, page_count);
      if (!r) return fail(r.error());
      out.push_back(*r);
    }
    if (comma == std::string_view::npos) break;
    from = comma + 1;
  }
  if (out.empty()) return fail(CoreError::pdf(fmt::format("no pages selected in \"{}\"", text)));
  return out;
}

Result<PageRange> parse_page_range(std::string_view item, std::size_t page_count) {
  std::uint64_t first = 0, last = 0;
  if (std::size_t dash = item.find('-'); dash != std::string_view::npos) {
    auto a = parse_page_number(item.substr(0, dash), 1, page_count);
    if (!a) return fail(a.error());
    auto b = parse_page_number(item.substr(dash + 1), page_count, page_count);
    if (!b) return fail(b.error());
    first = *a;
    last = *b;
  } else {
    auto n = parse_page_number(item, 0, page_count);
    if (!n) return fail(n.error());
    first = last = *n;
  }
  // A blank item (callers pass none) would give page 0.
  if (first == 0) return fail(CoreError::pdf(fmt::format("page 0 is outside 1-{}", page_count)));
  if (first > last) return fail(CoreError::pdf(fmt::format("invalid page range \"{}\"", item)));
  return PageRange{static_cast<std::size_t>(first - 1), static_cast<std::size_t>(last - 1)};
}

Result<std::uint64_t> parse_page_number(std::string_view text, std::uint64_t fallback, std::size_t page_count) {
  const std::string_view t = trim(text);
  if (t.empty()) return fallback;
  auto invalid = [&] { return fail(CoreError::pdf(fmt::format("invalid page number \"{}\"", t))); };
  std::string_view digits = t[0] == '+' ? t.substr(1) : t;
  if (digits.empty()) return invalid();
  for (char c : digits)
    if (c < '0' || c > '9') return invalid();
  std::uint64_t v = 0;
  auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (r.ec != std::errc{} || r.ptr != digits.data() + digits.size()) return invalid();
  if (v < 1 || v > page_count) return fail(CoreError::pdf(fmt::format("page {} is outside 1-{}", v, page_count)));
  return v;
}

}  // namespace velmar
