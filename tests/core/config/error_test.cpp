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

// Work done under a hidden name is reported under the name the user knows: the file,
// its temporary sibling and what lies below it, in Io errors and in texts alike.
TEST(CoreError, AHiddenPathIsShownAsTheOutput) {
  const std::filesystem::path made = "/docs/.velmar-tool-a1B2c3/scan.pdf", output = "/docs/scan.pdf";
  const std::error_code full = std::make_error_code(std::errc::no_space_on_device);
  const std::pair<CoreError, std::string> cases[] = {
      {CoreError::io(made, full), "io error at /docs/scan.pdf: " + full.message()},
      {CoreError::io("/docs/.velmar-tool-a1B2c3/scan.pdf.tmp-Xy12zQ", full), "io error at /docs/scan.pdf: " + full.message()},
      {CoreError::io("/docs/.velmar-tool-a1B2c3/scan.pdf/page-1.png", full), "io error at /docs/scan.pdf/page-1.png: " + full.message()},
      {CoreError::io("/elsewhere/scan.pdf", full), "io error at /elsewhere/scan.pdf: " + full.message()},
      {CoreError::pdf("/docs/.velmar-tool-a1B2c3/scan.pdf.tmp-Xy12zQ: write failed"), "pdf error: /docs/scan.pdf: write failed"},
      {CoreError::pdf("/docs/.velmar-tool-a1B2c3/scan.pdf.tmp-short: x"), "pdf error: /docs/scan.pdf.tmp-short: x"},
      {CoreError::tool_unavailable("LibreOffice", "cannot write /docs/.velmar-tool-a1B2c3/scan.pdf"),
       "external tool LibreOffice is not available: cannot write /docs/scan.pdf"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.with_path_shown_as(made, output).message(), text);
  EXPECT_EQ(CoreError::io(made, full).with_path_shown_as(made, output).code(), full);
}

}  // namespace
}  // namespace velmar
