/*
 * Builds WebP, BMP and GIF files byte by byte, with a canvas size in the header that does not
 * depend on the picture data behind it.
 */
#include "tests/support/image_fixtures.hpp"

namespace velmar::test {

// The low byte goes first and bits above 16 are dropped: 0x1234 is appended as 0x34, 0x12.
void put_le16(std::vector<std::uint8_t>& v, std::uint32_t x) { v.insert(v.end(), {std::uint8_t(x), std::uint8_t(x >> 8)}); }
void put_le32(std::vector<std::uint8_t>& v, std::uint32_t x) {
  put_le16(v, x & 0xFFFF);
  put_le16(v, x >> 16);
}

const std::vector<std::uint8_t> kRedPixelWebp{0x2F, 0, 0, 0, 0, 0x07, 0x10, 0xFD, 0x8F, 0xFE, 0x07, 0x22, 0xA2, 0xFF, 0x01};

std::vector<std::uint8_t> animated_webp(std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& lossless) {
  auto chunk = [](std::vector<std::uint8_t>& to, const char* tag, const std::vector<std::uint8_t>& payload) {
    to.insert(to.end(), tag, tag + 4);
    put_le32(to, static_cast<std::uint32_t>(payload.size()));
    to.insert(to.end(), payload.begin(), payload.end());
    // RIFF chunks start at even offsets. The pad byte is not counted in the size: a 15-byte
    // payload is written as size 15 and takes 16 bytes.
    if (payload.size() % 2) to.push_back(0);
  };
  auto le24 = [](std::vector<std::uint8_t>& to, std::uint32_t v) { to.insert(to.end(), {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16)}); };
  std::vector<std::uint8_t> frame(16, 0);  // 1 x 1, 100 ms
  frame[12] = 100;
  chunk(frame, "VP8L", lossless);
  std::vector<std::uint8_t> header{0x12, 0, 0, 0};  // animation and alpha
  // VP8X stores each side less one in 24 bits, so 16384 is written as 0x3FFF and a side of 0 would
  // wrap to 0xFFFFFF.
  le24(header, width - 1);
  le24(header, height - 1);
  std::vector<std::uint8_t> body{'W', 'E', 'B', 'P'};
  chunk(body, "VP8X", header);
  chunk(body, "ANIM", std::vector<std::uint8_t>(6, 0));
  chunk(body, "ANMF", frame);
  std::vector<std::uint8_t> webp{'R', 'I', 'F', 'F'};
  put_le32(webp, static_cast<std::uint32_t>(body.size()));
  webp.insert(webp.end(), body.begin(), body.end());
  return webp;
}

std::vector<std::uint8_t> bmp_in_compression(std::uint32_t code) {
  std::vector<std::uint8_t> bmp{'B', 'M'};
  // File size, reserved field, pixel data offset (14 + 40 header bytes), info header size, width
  // and height. The 57 bytes leave 3 for pixels, one at 24 bits.
  for (std::uint32_t v : {57u, 0u, 54u, 40u, 14142u, 14142u}) put_le32(bmp, v);
  put_le16(bmp, 1);
  put_le16(bmp, 24);
  put_le32(bmp, code);
  bmp.resize(57);
  return bmp;
}

std::vector<std::uint8_t> gif_with_a_pixel_on_a_screen(std::uint16_t side) {
  const auto lo = static_cast<std::uint8_t>(side), hi = static_cast<std::uint8_t>(side >> 8);
  return {'G', 'I', 'F', '8', '9', 'a', lo, hi, lo, hi, 0x80, 0, 0, 0, 0, 0, 255, 255, 255,
          ',', 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 0x01, 0, ';'};
}

}  // namespace velmar::test
