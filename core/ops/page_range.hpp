// Page-range texts ("1-3, 5, 8-") turned into zero-based inclusive ranges.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace velmar {

struct PageRange {
  std::size_t start = 0;  // zero-based first page
  std::size_t end = 0;    // zero-based last page, inclusive
  bool operator==(const PageRange&) const = default;
};

// The ranges of a comma-separated text, in text order (not sorted or merged).
Result<std::vector<PageRange>> parse_page_ranges(std::string_view text, std::size_t page_count);

// One trimmed, non-empty item: "n", "a-b", "-b", "a-" or "-".
Result<PageRange> parse_page_range(std::string_view item, std::size_t page_count);

// A 1-based page number within 1..page_count; `fallback` when the text is blank.
Result<std::uint64_t> parse_page_number(std::string_view text, std::uint64_t fallback, std::size_t page_count);

}  // namespace velmar
