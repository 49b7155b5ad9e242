#include "core/error.hpp"

#include <gtest/gtest.h>

namespace velmar {
namespace {

TEST(CoreError, TextsOfEveryVariant) {
  const std::pair<CoreError, std::string> cases[] = {
      {CoreError::pdf("bad xref"), "pdf error: bad xref"},
      {CoreError::pdf(""), "pdf error: "},
      {CoreError::ocr("recognition failed"), "ocr error: recognition failed"},
      {CoreError::model_not_installed("uzb_cyrl"), "model uzb_cyrl is not installed"},
      {CoreError::conversion("unsupported"), "conversion error: unsupported"},
      {CoreError::tool_unavailable("OCR", "download OCR language data in settings"),
       "external tool OCR is not available: download OCR language data in settings"},
      {CoreError::network("timed out"), "network error: timed out"},
      {CoreError::ai("anthropic: overloaded"), "ai provider error: anthropic: overloaded"},
      {CoreError::config("TOML parse error\nline 2\n"), "configuration error: TOML parse error\nline 2\n"},
      {CoreError::cancelled(), "operation cancelled"},
  };
  for (const auto& [error, text] : cases) {
    EXPECT_EQ(error.message(), text);
    EXPECT_EQ(fmt::format("{}", error), text);
  }
}

TEST(CoreError, IoNamesPathAndSystemError) {
  const auto e = CoreError::io("/no/such/folder", std::make_error_code(std::errc::permission_denied));
  EXPECT_TRUE(e.is(CoreError::Kind::Io));
  EXPECT_EQ(e.message(), "io error at /no/such/folder: Permission denied");
  EXPECT_EQ(e.path(), "/no/such/folder");
  EXPECT_EQ(e.code(), std::errc::permission_denied);
}

TEST(CoreError, IoPathWithInvalidBytesIsShownWithReplacement) {
  const auto e = CoreError::io(std::string("/tmp/a\xff" "b"), std::make_error_code(std::errc::io_error));
  EXPECT_EQ(e.text(), "/tmp/a\xEF\xBF\xBD" "b");
}

TEST(CoreError, VariantOrder) {
  EXPECT_EQ(static_cast<int>(CoreError::Kind::Io), 0);
  EXPECT_EQ(static_cast<int>(CoreError::Kind::Network), 6);
  EXPECT_EQ(static_cast<int>(CoreError::Kind::Cancelled), 9);
  EXPECT_EQ(CoreError::network("x").text(), "x");
}

}  // namespace
}  // namespace velmar
