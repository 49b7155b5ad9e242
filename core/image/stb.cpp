// BMP through stb_image after a check that the file holds all of its pixel rows; run-length
// compressed BMPs, which stb_image refuses, are decoded here.
#include <stb_image.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/image/codec_internal.hpp"

namespace velmar {

using namespace image_detail;

namespace {

// The top byte is widened before its shift, since shifting it as an int could reach the sign bit.
std::uint32_t le32(const std::uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24); }
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

constexpr std::uint32_t kRaw = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3;

// Filled by read_header; fields the file does not give stay 0, which means raw rows and a default
// palette. Width and height are signed because a negative height marks rows stored from the top,
// and 64 bits wide so that std::abs also works for the lowest 32-bit value.
struct BmpHeader {
  std::uint64_t offset = 0;  // of the pixel data
  std::uint32_t header = 0;  // size of the info header
  std::int64_t width = 0, height = 0;
  std::uint16_t bpp = 0;
  std::uint32_t compression = 0;
  std::uint32_t colours = 0;  // palette entries given, 0 for the default
};

// Offsets count from the start of the file, whose own header takes 14 bytes before the info
// header. Each length check covers the fields read right after it.
Result<BmpHeader> read_header(std::span<const std::uint8_t> d) {
  auto ends_early = [] { return fail(codec_error("invalid BMP: the header ends early")); };
  if (d.size() < 18) return ends_early();
  BmpHeader h;
  h.offset = le32(&d[10]);
  h.header = le32(&d[14]);
  if (h.header == 12) {  // old OS/2 header: 16-bit unsigned size
    if (d.size() < 26) return ends_early();
    h.width = le16(&d[18]);
    h.height = le16(&d[20]);
    h.bpp = le16(&d[24]);
    return h;
  }
  if (d.size() < 30) return ends_early();
  h.width = static_cast<std::int32_t>(le32(&d[18]));
  h.height = static_cast<std::int32_t>(le32(&d[22]));
  h.bpp = le16(&d[28]);
  // Later fields are read only if the info header claims them and the file reaches them:
  // compression ends at 14 + 20 = 34, the colour count at 14 + 36 = 50.
  if (h.header >= 20 && d.size() >= 34) h.compression = le32(&d[30]);
  if (h.header >= 36 && d.size() >= 50) h.colours = le32(&d[46]);
  return h;
}

// stb_image fills missing rows silently; the data must hold every row.
Status check_bmp_length(std::span<const std::uint8_t> d, const BmpHeader& h) {
  // Rows are padded to 4 bytes: 10 pixels of 24 bits give (240 + 31) / 32 * 4 = 32 bytes, not 30.
  const std::uint64_t row = (static_cast<std::uint64_t>(std::abs(h.width)) * h.bpp + 31) / 32 * 4;
  if (h.offset + row * static_cast<std::uint64_t>(std::abs(h.height)) > d.size())
    return fail(codec_error("invalid BMP: the data ends early"));
  return {};
}

// 4- and 8-bit run-length data, which stb_image does not read. Rows run from the bottom;
// pixels the data skips take the palette's first colour.
Result<Image> decode_rle(std::span<const std::uint8_t> d, const BmpHeader& h) {
  const bool four = h.compression == kRle4;
  if (h.bpp != (four ? 4 : 8) || h.width <= 0 || h.height <= 0)
    return fail(codec_error("invalid BMP: unsupported run-length layout"));
  const std::uint32_t w = static_cast<std::uint32_t>(h.width), hgt = static_cast<std::uint32_t>(h.height);
  const std::uint64_t palette_at = 14 + std::uint64_t{h.header};
  // The count is capped at what the depth can index, 16 or 256, and 0 stands for that full number.
  const std::uint32_t entries = h.colours ? std::min<std::uint32_t>(h.colours, 1u << h.bpp) : 1u << h.bpp;
  // Checked once here so that put can read the palette without bounds checks, and so that the
  // subtraction below cannot wrap.
  if (palette_at + 4ull * entries > d.size() || h.offset > d.size())
    return fail(codec_error("invalid BMP: the data ends early"));
  // A code of two bytes gives at most 255 pixels; what the codes skip needs no data.
  const std::uint64_t codes = d.size() - h.offset;
  // 1000 bytes make at most 500 codes, hence 127500 pixels.
  if (!canvas_fits(w, hgt, codes / 2 * 255))
    return fail(codec_error(fmt::format("invalid BMP: {} bytes of run-length data cannot hold {}x{} pixels", codes, w, hgt)));
  Image out = blank_image(w, hgt, PixelKind::Rgb);
  // Pixels outside the image are dropped, not wrapped into the next row, and an index past the
  // palette takes its last entry. Since y counts from the bottom, y = 0 lands in the last row of
  // `out`.
  auto put = [&](std::uint32_t x, std::uint32_t y, unsigned index) {
    if (x >= w || y >= hgt) return;
    const std::uint8_t* bgr = &d[palette_at + 4 * std::min(index, entries - 1)];
    std::uint8_t* o = &out.pixels[(std::size_t{hgt - 1 - y} * w + x) * 3];
    o[0] = bgr[2], o[1] = bgr[1], o[2] = bgr[0];
  };
  // In 4-bit data the high half comes first, so a run of value 0x4A alternates between colours 4
  // and 10.
  auto colour = [&](unsigned value, unsigned i) { return four ? (i % 2 ? value & 15 : value >> 4) : value; };
  std::size_t pos = h.offset;
  std::uint32_t x = 0, y = 0;
  // A nonzero count repeats one value; a zero count makes the second byte an escape: 0 ends the
  // row, 1 ends the picture, 2 moves the position, and 3 or more announces that many literal
  // pixels. Leaving the top row also ends decoding, so a closing code is not required there, but
  // data that runs out earlier is an error.
  for (;;) {
    if (pos + 2 > d.size()) return fail(codec_error("invalid BMP: the data ends early"));
    const unsigned count = d[pos], value = d[pos + 1];
    pos += 2;
    if (count > 0) {
      for (unsigned i = 0; i < count; ++i) put(x++, y, colour(value, i));
    } else if (value == 0) {
      x = 0;
      if (++y >= hgt) break;
    } else if (value == 1) {
      break;
    } else if (value == 2) {
      if (pos + 2 > d.size()) return fail(codec_error("invalid BMP: the data ends early"));
      // Both bytes are relative, unsigned steps, so the position moves only right and up.
      x += d[pos], y += d[pos + 1];
      pos += 2;
      if (y >= hgt) break;
    } else {
      // Five 4-bit pixels take (5 + 1) / 2 = 3 bytes, and a pad byte then makes the literal run
      // even. If the pad is absent at the end of the file, pos passes the end and the check at the
      // top of the loop reports it.
      const std::size_t bytes = four ? (value + 1) / 2 : value;
      if (pos + bytes > d.size()) return fail(codec_error("invalid BMP: the data ends early"));
      for (unsigned i = 0; i < value; ++i) put(x++, y, colour(d[pos + (four ? i / 2 : i)], i));
      pos += bytes + bytes % 2;
    }
  }
  return out;
}

}  // namespace

Result<Image> image_detail::decode_bmp(std::span<const std::uint8_t> data) {
  if (data.size() < 2 || data[0] != 'B' || data[1] != 'M') return fail(codec_error("invalid BMP: wrong signature"));
  // stb_image takes the length as an int, so the cast further down depends on this limit.
  if (data.size() > static_cast<std::size_t>(INT32_MAX)) return fail(codec_error("invalid BMP: too large"));
  auto header = read_header(data);
  if (!header) return fail(header.error());
  if (header->compression == kRle8 || header->compression == kRle4) {
    if (header->header < 40) return fail(codec_error("invalid BMP: unsupported compression"));
    // Absolute values let the size limit apply to negative dimensions too; decode_rle refuses
    // those afterwards.
    if (auto ok = check_size(std::abs(header->width), std::abs(header->height)); !ok) return fail(ok.error());
    return decode_rle(data, *header);
  }
  // stb_image reads every code it does not refuse as raw rows, a negative one among them.
  if (header->compression != kRaw && header->compression != kBitFields)
    return fail(codec_error(fmt::format("invalid BMP: compression {} is not supported", header->compression)));
  const auto* bytes = reinterpret_cast<const stbi_uc*>(data.data());
  const int len = static_cast<int>(data.size());
  int w = 0, h = 0, comp = 0;
  // Reads only the header, so the size and length checks can run before stb_image allocates and
  // decodes anything.
  if (!stbi_info_from_memory(bytes, len, &w, &h, &comp))
    return fail(codec_error(fmt::format("invalid BMP: {}", stbi_failure_reason())));
  if (auto ok = check_size(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h)); !ok) return fail(ok.error());
  if (auto ok = check_bmp_length(data, *header); !ok) return fail(ok.error());
  // The final 0 keeps the file's own channel count in comp. The pointer frees stb_image's buffer
  // on every return below.
  std::unique_ptr<stbi_uc, decltype(&stbi_image_free)> px(stbi_load_from_memory(bytes, len, &w, &h, &comp, 0),
                                                          &stbi_image_free);
  if (!px) return fail(codec_error(fmt::format("invalid BMP: {}", stbi_failure_reason())));
  const PixelKind kind = comp == 4 ? PixelKind::Rgba : comp == 1 ? PixelKind::Grey : PixelKind::Rgb;
  // A count of 2 falls to Rgb above and is refused here. The copy below relies on this match,
  // because it takes its length from `out` and not from stb_image's buffer.
  if (channel_count(kind) != static_cast<unsigned>(comp)) return fail(codec_error("invalid BMP: unsupported layout"));
  Image out = blank_image(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), kind);
  std::memcpy(out.pixels.data(), px.get(), out.pixels.size());
  return out;
}

}  // namespace velmar
