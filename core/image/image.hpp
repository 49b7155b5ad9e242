// Decoded images in memory and the codecs that read and write them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "core/error.hpp"

namespace velmar {

// The colour kind a decoded image keeps from its source; 8 bits per channel.
enum class PixelKind : std::uint8_t { Grey, GreyAlpha, Rgb, Rgba };

constexpr unsigned channel_count(PixelKind k) {
  switch (k) {
    case PixelKind::Grey: return 1;
    case PixelKind::GreyAlpha: return 2;
    case PixelKind::Rgb: return 3;
    case PixelKind::Rgba: return 4;
  }
  return 4;
}
constexpr bool is_grey(PixelKind k) { return k == PixelKind::Grey || k == PixelKind::GreyAlpha; }
constexpr bool has_alpha(PixelKind k) { return k == PixelKind::GreyAlpha || k == PixelKind::Rgba; }

// Pixels row after row from the top, channel_count(kind) bytes each, no padding.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PixelKind kind = PixelKind::Rgba;
  std::vector<std::uint8_t> pixels;
};

// Largest image the decoders accept, in pixels.
inline constexpr std::uint64_t kMaxImagePixels = 200'000'000;

enum class ImageFormat : std::uint8_t { Png, Jpeg, Tiff, Gif, Bmp, Webp };

// The format the data's signature names.
std::optional<ImageFormat> sniff_image_format(std::span<const std::uint8_t> data);
// The format a file extension names (letter case ignored).
std::optional<ImageFormat> image_format_for_path(const std::filesystem::path& path);

// Decodes an image of the format its signature names. Errors are CoreError::Conversion
// whose text() is the decoder's own description, for callers to put after the file name.
Result<Image> decode_image(std::span<const std::uint8_t> data);
// Decodes data that must be of the given format.
Result<Image> decode_image_as(std::span<const std::uint8_t> data, ImageFormat format);

// Conversions between kinds. Grey comes from the luminance of the colour channels;
// dropping alpha keeps the colour channels as they are.
Image to_rgba(const Image& image);
Image to_grey(const Image& image);
// Grey from pixels of the given kind held elsewhere (pixels.size() must fit the size).
Image to_grey(std::uint32_t width, std::uint32_t height, PixelKind kind, std::span<const std::uint8_t> pixels);

// Encoders. PNG keeps the kind; JPEG writes one grey or three colour components
// (alpha dropped) at quality 1-100. A `dpi` above 0 is stored as the resolution (PNG's
// pHYs in pixels per metre, JPEG's JFIF density in dots per inch).
Result<std::vector<std::uint8_t>> encode_png(const Image& image, std::uint32_t dpi = 0);
Result<std::vector<std::uint8_t>> encode_jpeg(const Image& image, int quality, std::uint32_t dpi = 0);

}  // namespace velmar
