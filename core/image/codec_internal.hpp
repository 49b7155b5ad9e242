// Shared by the codec sources of core/image; not part of the module's interface.
#pragma once

#include <fmt/format.h>

#include <algorithm>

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

// Refuses data whose compressed pixels are too few for the size it claims: `compressed`
// bytes expand to at most `compressed * max_ratio`, and the pixels need `needed` bytes.
// So a cut or hostile file fails before its pixel buffer is taken.
inline Status check_compressed_size(std::string_view format, std::uint64_t compressed, std::uint64_t max_ratio,
                                    std::uint64_t needed) {
  if (compressed * max_ratio >= needed) return {};  // compressed is bounded by a file size: no overflow
  return fail(codec_error(fmt::format("invalid {}: {} bytes of image data cannot hold the {} bytes of its pixels",
                                      format, compressed, needed)));
}

// The most a deflate stream expands: 258 bytes from a little over 2 bits.
inline constexpr std::uint64_t kDeflateMaxRatio = 1032;

// A canvas up to this size is taken whatever its data holds where the data may leave
// pixels uncoded (the pixels a run-length BMP skips, an animated WebP's border around its
// first frame) or gives no bound on what it fills (TIFF's JBIG and WebP strips). A larger
// canvas needs data that can fill it. At 2048 x 2048 even WebP's case (libwebpdemux's two
// RGBA canvases and the copy) stays near 50 MB.
inline constexpr std::uint64_t kFreeCanvasPixels = 2048 * 2048;

inline bool canvas_fits(std::uint64_t width, std::uint64_t height, std::uint64_t held_pixels) {
  return width * height <= std::max(kFreeCanvasPixels, held_pixels);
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
Result<Image> decode_webp(std::span<const std::uint8_t> data);

}  // namespace velmar::image_detail
