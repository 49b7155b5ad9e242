// Small image files made in code: little-endian writers, an animated WebP, and the
// hostile headers that claim large canvases their data cannot fill.
#pragma once

#include <cstdint>
#include <vector>

namespace velmar::test {

void put_le16(std::vector<std::uint8_t>& v, std::uint32_t x);
void put_le32(std::vector<std::uint8_t>& v, std::uint32_t x);

// A lossless 1 x 1 red picture as cwebp codes it (the payload of its VP8L chunk).
extern const std::vector<std::uint8_t> kRedPixelWebp;

// An animation on a canvas of the given size whose one frame, at 0,0 and 1 x 1, is the
// given lossless payload.
std::vector<std::uint8_t> animated_webp(std::uint32_t width, std::uint32_t height,
                                        const std::vector<std::uint8_t>& lossless);

// 57 bytes of BMP claiming 14142 x 14142 pixels at 24 bits in compression `code`.
std::vector<std::uint8_t> bmp_in_compression(std::uint32_t code);

// A 35-byte GIF whose one 1 x 1 frame lies on a square screen of `side` pixels.
std::vector<std::uint8_t> gif_with_a_pixel_on_a_screen(std::uint16_t side);

}  // namespace velmar::test
