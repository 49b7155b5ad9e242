/*
 * Checks that both JSON readers take one whole value and refuse damaged or trailing text.
 */
#include "core/util/json.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velmar {
namespace {

using namespace std::string_literals;

TEST(ParseJson, TakesOneValueWithWhiteSpaceAndNothingElse) {
  EXPECT_EQ(parse_json(" \n{\"result\":\"hi\"}\t\r\n"), nlohmann::json({{"result", "hi"}}));
  EXPECT_EQ(parse_json("\"a\\u0000b\""), nlohmann::json("a\0b"s));  // an escaped NUL is text
  // The s suffix keeps a literal's full length; without it the text would end at its first NUL.
  // The last entry is well-formed JSON and is refused for its 129 levels of nesting.
  const std::string refused[] = {
      "{\"result\":\"hi\"}\0garbage"s,
      "{\"result\":\"hi\"}\0"s,
      "\0{\"result\":\"hi\"}"s,
      "{\"result\":\"h\0i\"}"s,
      "\xEF\xBB\xBF{\"result\":\"hi\"}",
      "{\"result\":\"hi\"} x",
      std::string(129, '[') + std::string(129, ']'),
  };
  for (const std::string& text : refused) {
    EXPECT_FALSE(parse_json(text)) << text;
    EXPECT_FALSE(parse_json_unique(text)) << text;
  }
  EXPECT_EQ(parse_json_unique("{\"a\":1}\0tail"s).error(), "NUL byte in the text");
  EXPECT_EQ(parse_json_unique("\xEF\xBB\xBF{\"a\":1}").error(), "byte-order mark before the value");
}

}  // namespace
}  // namespace velmar
