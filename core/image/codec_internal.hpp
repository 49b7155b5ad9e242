// Shared by the codec sources of core/image; not part of the module's interface.
#pragma once

#include <fmt/format.h>

#include "core/image/image.hpp"

namespace velmar::image_detail {

inline CoreError codec_error(std::string text) { return CoreError::conversion(std::move(text)); }

// Refuses empty images and images over the pixel limit before anything is allocated.
inline Status check_size(std::uint64_t width, std::uint64_t height) {
  if (width == 0 || height == 0) return fail(codec_error(fmt::format("image has no pixels ({}x{})", width, height)));
  if (width * height > kMaxImagePixels)
    return fail(codec_error(fmt::format("image of {}x{} pixels exceeds the limit of {} pixels", width, height,
                                        kMaxImagePixels)));
  return {};
}

inline Image blank_image(std::uint32_t width, std::uint32_t height, PixelKind kind) {
  Image img{width, height, kind, {}};
  img.pixels.resize(std::size_t{width} * height * channel_count(kind));
  return img;
}

Result<Image> decode_png(std::span<const std::uint8_t> data);
Result<Image> decode_jpeg(std::span<const std::uint8_t> data);
Result<Image> decode_tiff(std::span<const std::uint8_t> data);
Result<Image> decode_gif(std::span<const std::uint8_t> data);
Result<Image> decode_bmp(std::span<const std::uint8_t> data);

}  // namespace velmar::image_detail
