// PNG through libpng's simplified interface.
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/image/codec_internal.hpp"

namespace velmar {

using namespace image_detail;

namespace {

// Holds libpng's control structure. The version must be set before the first call, and the
// destructor frees what a started read still holds when decode_png returns early. Copying is
// deleted because two copies would free the same state.
struct PngImage {
  png_image img{};
  PngImage() { img.version = PNG_IMAGE_VERSION; }
  ~PngImage() { png_image_free(&img); }
  PngImage(const PngImage&) = delete;
  PngImage& operator=(const PngImage&) = delete;
};

png_uint_32 png_format(PixelKind kind) {
  switch (kind) {
    case PixelKind::Grey: return PNG_FORMAT_GRAY;
    case PixelKind::GreyAlpha: return PNG_FORMAT_GA;
    case PixelKind::Rgb: return PNG_FORMAT_RGB;
    case PixelKind::Rgba: return PNG_FORMAT_RGBA;
  }
  return PNG_FORMAT_RGBA;
}

std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

// The image data chunks must be long enough to inflate to every row of the header's size.
Status check_png_data(std::span<const std::uint8_t> d) {
  if (d.size() < 33) return {};  // libpng reports the short header
  // The signature takes 8 bytes and the header chunk's length and type 8 more, so the width sits
  // at 16.
  const std::uint64_t width = be32(&d[16]), height = be32(&d[20]);
  const unsigned depth = d[24], colour = d[25];
  // Palette images (type 3) store one index per pixel, so they count as one channel, like grey.
  const unsigned channels = colour == 2 ? 3 : colour == 4 ? 2 : colour == 6 ? 4 : 1;
  std::uint64_t idat = 0;
  for (std::size_t pos = 8; pos + 8 <= d.size();) {
    const std::uint64_t len = be32(&d[pos]);
    // A chunk that claims more than the file holds counts only the bytes present.
    if (std::memcmp(&d[pos + 4], "IDAT", 4) == 0) idat += std::min<std::uint64_t>(len, d.size() - pos - 8);
    // Length, type and checksum add 12 bytes to a chunk. The cap on an oversized length still
    // carries pos past the end, so the loop stops.
    pos += 12 + std::min<std::uint64_t>(len, d.size());
  }
  // One filter byte precedes the row's bits, which round up to whole bytes: 10 grey pixels at
  // depth 1 need 1 + 17 / 8 = 3 bytes.
  const std::uint64_t row = 1 + (width * channels * depth + 7) / 8;
  return check_compressed_size("PNG", idat, kDeflateMaxRatio, row * height);
}

void put_be32(std::vector<std::uint8_t>& to, std::uint32_t v) {
  to.insert(to.end(), {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)});
}

// A pHYs chunk after the header (which libpng's simplified writer puts first, 13 bytes
// long): `dpi` in pixels per metre, rounded.
void insert_resolution(std::vector<std::uint8_t>& png, std::uint32_t dpi) {
  constexpr std::size_t kAfterHeader = 8 + 4 + 4 + 13 + 4;
  if (png.size() < kAfterHeader) return;
  // 300 dpi gives 11811.02, stored as 11811.
  const auto per_metre = static_cast<std::uint32_t>(std::lround(dpi / 0.0254));
  std::vector<std::uint8_t> chunk;
  put_be32(chunk, 9);
  chunk.insert(chunk.end(), {'p', 'H', 'Y', 's'});
  put_be32(chunk, per_metre);
  put_be32(chunk, per_metre);
  chunk.push_back(1);  // unit: the metre
  // The checksum covers the type and the nine data bytes but not the length, hence the skip of 4.
  put_be32(chunk, static_cast<std::uint32_t>(crc32(0, chunk.data() + 4, 4 + 9)));
  png.insert(png.begin() + kAfterHeader, chunk.begin(), chunk.end());
}

}  // namespace

Result<Image> image_detail::decode_png(std::span<const std::uint8_t> data) {
  PngImage p;
  if (!png_image_begin_read_from_memory(&p.img, data.data(), data.size()))
    return fail(codec_error(fmt::format("invalid PNG: {}", p.img.message)));
  if (auto ok = check_size(p.img.width, p.img.height); !ok) return fail(ok.error());
  // Must run before blank_image, so that a size the data cannot fill is refused before its pixels
  // are allocated.
  if (auto ok = check_png_data(data); !ok) return fail(ok.error());
  // Palette images count as colour, like libpng's own format flags say.
  const bool colour = (p.img.format & PNG_FORMAT_FLAG_COLOR) != 0;
  const bool alpha = (p.img.format & PNG_FORMAT_FLAG_ALPHA) != 0;
  const PixelKind kind = colour ? (alpha ? PixelKind::Rgba : PixelKind::Rgb)
                                : (alpha ? PixelKind::GreyAlpha : PixelKind::Grey);
  Image out = blank_image(p.img.width, p.img.height, kind);
  // Replacing the format read from the file makes libpng convert to 8 bits per channel, expanding
  // palettes and reducing 16-bit samples. Alpha is kept wherever the file has it, so no background
  // colour is needed below.
  p.img.format = png_format(kind);
  if (!png_image_finish_read(&p.img, nullptr, out.pixels.data(), 0, nullptr))
    return fail(codec_error(fmt::format("invalid PNG: {}", p.img.message)));
  return out;
}

Result<std::vector<std::uint8_t>> encode_png(const Image& image, std::uint32_t dpi) {
  PngImage p;
  p.img.width = image.width;
  p.img.height = image.height;
  p.img.format = png_format(image.kind);
  png_alloc_size_t size = 0;
  // This libpng macro takes the structure and the size by name, not by address. It runs the
  // encoder without a buffer just to learn the size; the second call then writes the bytes.
  if (!png_image_write_get_memory_size(p.img, size, 0, image.pixels.data(), 0, nullptr))
    return fail(codec_error(fmt::format("PNG encoding failed: {}", p.img.message)));
  std::vector<std::uint8_t> out(size);
  if (!png_image_write_to_memory(&p.img, out.data(), &size, 0, image.pixels.data(), 0, nullptr))
    return fail(codec_error(fmt::format("PNG encoding failed: {}", p.img.message)));
  out.resize(size);
  if (dpi > 0) insert_resolution(out, dpi);
  return out;
}

}  // namespace velmar
