// Images to PDF: one A4 page per image, the picture scaled to fit and centred, the page
// turned to landscape for a wide picture. JPEG files are embedded as they are; 8-bit
// PNGs without interlace or transparency keep their compressed rows (a PNG predictor
// undoes their filters); every other image is decoded, flattened over white and stored
// as grey or RGB rows with PNG filters. Pages go to the file one at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/job_context.hpp"

namespace velmar {

// A4 in points, as the page sizes are computed.
inline constexpr float kA4Width = 595.276f;
inline constexpr float kA4Height = 841.89f;

// Writes `output` with one page per image, in order. Progress after each image (its
// path, i of n); cancellation is seen before each image and then nothing is written.
Status images_to_pdf(const std::vector<std::filesystem::path>& images, const std::filesystem::path& output,
                     const JobContext& ctx);

// What a JPEG frame header tells: the size and the colour space of its component count
// ("DeviceGray", "DeviceRGB", "DeviceCMYK"; empty for another count).
struct JpegSofInfo {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string_view color_space;
};

// The six bytes of a frame header from the sample precision on.
JpegSofInfo jpeg_sof_info(std::span<const std::uint8_t, 6> header);

// The frame header of a JPEG that can be embedded unchanged: 8-bit samples, one or three
// components and a size that is not zero; nullopt for any other file.
std::optional<JpegSofInfo> embeddable_jpeg(std::span<const std::uint8_t> data);

// What a PNG that can be embedded as its own compressed rows holds: 8-bit samples
// without interlace or transparency, grey (colour type 0), RGB (2) or palette (3).
struct EmbeddablePng {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t colour_type = 0;
  std::string palette;  // the PLTE bytes, for colour type 3 only
  std::string data;     // the IDAT chunks joined: a zlib stream of filtered rows
};

// The PNG's parts when every chunk is whole with a right CRC and the header allows it;
// nullopt for any other file (which is then decoded).
std::optional<EmbeddablePng> embeddable_png(std::span<const std::uint8_t> data);

// RGBA pixels (width * height * 4 bytes) composed over white into RGB.
std::vector<std::uint8_t> flatten_over_white(std::uint32_t width, std::uint32_t height,
                                             std::span<const std::uint8_t> rgba);

}  // namespace velmar
