#include "core/ops/page_range.hpp"

#include <gtest/gtest.h>

namespace velmar {
namespace {

struct Case {
  const char* text;
  std::size_t pages;
  std::vector<PageRange> ranges;  // expected when `error` is empty
  const char* error = "";
};

TEST(PageRanges, Table) {
  const std::string twenty_nines(20, '9');
  const std::vector<Case> cases = {
      {"", 10, {}, "no pages selected in \"\""},
      {" , ,", 10, {}, "no pages selected in \" , ,\""},
      {"1-3, 5, 8-", 10, {{0, 2}, {4, 4}, {7, 9}}},
      {"3,1", 10, {{2, 2}, {0, 0}}},
      {"2,2", 10, {{1, 1}, {1, 1}}},
      {"3, 1-2, 2", 10, {{2, 2}, {0, 1}, {1, 1}}},
      {"0", 10, {}, "page 0 is outside 1-10"},
      {"11", 10, {}, "page 11 is outside 1-10"},
      {"5-3", 10, {}, "invalid page range \"5-3\""},
      {"1-2-3", 10, {}, "invalid page number \"2-3\""},
      {"+4", 10, {{3, 3}}},
      {"+", 10, {}, "invalid page number \"+\""},
      {"++4", 10, {}, "invalid page number \"++4\""},
      {"a", 10, {}, "invalid page number \"a\""},
      {"1 2", 10, {}, "invalid page number \"1 2\""},
      {twenty_nines.c_str(), 10, {}, ""},  // filled in below
      {"007", 10, {{6, 6}}},
      {"1", 0, {}, "page 1 is outside 1-0"},
      {"-", 0, {}, "invalid page range \"-\""},
      {"-", 4, {{0, 3}}},
      {"-3", 10, {{0, 2}}},
      {" 2 - 4 ,6", 10, {{1, 3}, {5, 5}}},
      {"1, x", 10, {}, "invalid page number \"x\""},
      {"1, 99, x", 10, {}, "page 99 is outside 1-10"},
      {"\xE2\x80\x83" "2\xC2\xA0", 10, {{1, 1}}},  // Unicode white space trimmed
      {"\xD9\xA3", 10, {}, "invalid page number \"\xD9\xA3\""},  // Arabic-Indic digit three
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = parse_page_ranges(c.text, c.pages);
    std::string error = c.error;
    if (c.text == twenty_nines) error = "invalid page number \"" + twenty_nines + "\"";
    if (error.empty()) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, c.ranges);
    } else {
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().is(CoreError::Kind::Pdf));
      EXPECT_EQ(r.error().text(), error);
    }
  }
}

TEST(PageRanges, NumberDefaultsAreNotChecked) {
  EXPECT_EQ(*parse_page_number("  ", 42, 3), 42u);
  EXPECT_EQ(*parse_page_number(" 3 ", 1, 3), 3u);
}

}  // namespace
}  // namespace velmar
