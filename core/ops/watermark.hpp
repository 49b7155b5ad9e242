// The watermark: one line of text in the standard Helvetica font, centred on every page,
// turned by an angle and filled in mid-grey with an opacity, drawn over the page content.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/error.hpp"
#include "core/job_context.hpp"

namespace velmar {

struct WatermarkOptions {
  std::string text;         // UTF-8; Latin-1 without control characters
  float font_size = 48.0f;  // points, above 0
  float opacity = 0.25f;    // clamped to 0-1
  float angle = 45.0f;      // degrees, counter-clockwise
};

// Stamps every page of `input` and writes the result to `output` (the input is not
// changed). The options are checked before the input is read; progress "page {k}" per
// page; cancellation is seen before each page and then nothing is written.
Status add_watermark(const std::filesystem::path& input, const WatermarkOptions& options,
                     const std::filesystem::path& output, const JobContext& ctx);

// The WinAnsi byte of a character: U+0020-U+007E and U+00A0-U+00FF map to themselves;
// anything else is refused.
Result<std::uint8_t> watermark_char_to_winansi(char32_t c);

// Advance width of a WinAnsi code in the standard Helvetica font, in 1/1000 of the size.
unsigned helvetica_width(std::uint8_t code);

}  // namespace velmar
