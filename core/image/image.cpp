/*
 * Tells an image's format from its leading bytes or its file extension, passes data to the
 * matching decoder and converts decoded pixels to RGBA or grey. decode_image goes by the signature
 * alone and then shares the switch in decode_image_as with callers that already know the format.
 * The conversions fill a new image in one run over all pixels, which works because rows carry no
 * padding.
 */
#include "core/image/image.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/image/codec_internal.hpp"

namespace velmar {

using namespace image_detail;

std::optional<ImageFormat> sniff_image_format(std::span<const std::uint8_t> d) {
  auto starts = [&](std::initializer_list<std::uint8_t> sig) {
    // The size is tested first, so data shorter than a signature, empty data included, is not read
    // past its end.
    return d.size() >= sig.size() && std::equal(sig.begin(), sig.end(), d.begin());
  };
  if (starts({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A})) return ImageFormat::Png;
  if (starts({0xFF, 0xD8, 0xFF})) return ImageFormat::Jpeg;
  // TIFF in either byte order, "II" little-endian and "MM" big-endian, with 42 for classic files
  // and 43 for BigTIFF.
  if (starts({'I', 'I', 42, 0}) || starts({'M', 'M', 0, 42}) || starts({'I', 'I', 43, 0}) ||
      starts({'M', 'M', 0, 43}))
    return ImageFormat::Tiff;
  if (starts({'G', 'I', 'F', '8'})) return ImageFormat::Gif;
  if (starts({'B', 'M'})) return ImageFormat::Bmp;
  // RIFF also holds other kinds of file, so the form name after the four size bytes must be
  // checked as well.
  if (d.size() >= 12 && starts({'R', 'I', 'F', 'F'}) && std::equal(d.begin() + 8, d.begin() + 12, "WEBP"))
    return ImageFormat::Webp;
  return std::nullopt;
}

std::optional<ImageFormat> image_format_for_path(const std::filesystem::path& path) {
  std::string ext = path.extension().string();
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which
  // plain char can give for bytes above 127.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  if (ext == ".png") return ImageFormat::Png;
  if (ext == ".jpg" || ext == ".jpeg") return ImageFormat::Jpeg;
  if (ext == ".tif" || ext == ".tiff") return ImageFormat::Tiff;
  if (ext == ".gif") return ImageFormat::Gif;
  if (ext == ".bmp") return ImageFormat::Bmp;
  if (ext == ".webp") return ImageFormat::Webp;
  return std::nullopt;
}

Result<Image> decode_image(std::span<const std::uint8_t> data) {
  auto format = sniff_image_format(data);
  if (!format) return fail(codec_error("unknown image format"));
  return decode_image_as(data, *format);
}

Result<Image> decode_image_as(std::span<const std::uint8_t> data, ImageFormat format) {
  switch (format) {
    case ImageFormat::Png: return decode_png(data);
    case ImageFormat::Jpeg: return decode_jpeg(data);
    case ImageFormat::Tiff: return decode_tiff(data);
    case ImageFormat::Gif: return decode_gif(data);
    case ImageFormat::Bmp: return decode_bmp(data);
    case ImageFormat::Webp: return decode_webp(data);
  }
  return fail(codec_error("unknown image format"));
}

namespace {

std::uint8_t luminance(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  // The weights add up to 1000 and 500 rounds to nearest, so white stays 255 and pure green gives
  // (149685 + 500) / 1000 = 150.
  return static_cast<std::uint8_t>((299u * r + 587u * g + 114u * b + 500u) / 1000u);
}

}  // namespace

Image to_rgba(const Image& src) {
  if (src.kind == PixelKind::Rgba) return src;
  Image out = blank_image(src.width, src.height, PixelKind::Rgba);
  const std::size_t n = std::size_t{src.width} * src.height;
  const std::uint8_t* s = src.pixels.data();
  std::uint8_t* o = out.pixels.data();
  for (std::size_t i = 0; i < n; ++i, o += 4) {
    switch (src.kind) {
      case PixelKind::Grey: o[0] = o[1] = o[2] = s[i]; o[3] = 255; break;
      case PixelKind::GreyAlpha: o[0] = o[1] = o[2] = s[2 * i]; o[3] = s[2 * i + 1]; break;
      case PixelKind::Rgb: std::memcpy(o, s + 3 * i, 3); o[3] = 255; break;
      // Cannot occur, as Rgba sources returned at the top; the case keeps the switch complete.
      case PixelKind::Rgba: break;
    }
  }
  return out;
}

Image to_grey(const Image& src) {
  if (src.kind == PixelKind::Grey) return src;
  return to_grey(src.width, src.height, src.kind, src.pixels);
}

Image to_grey(std::uint32_t width, std::uint32_t height, PixelKind kind, std::span<const std::uint8_t> pixels) {
  Image out = blank_image(width, height, PixelKind::Grey);
  const std::size_t n = std::size_t{width} * height;
  const unsigned ch = channel_count(kind);
  const std::uint8_t* s = pixels.data();
  // Grey kinds already hold their luminance in the first channel. Stepping by ch passes over any
  // alpha, and the loop runs on the given size, not on the span's length.
  for (std::size_t i = 0; i < n; ++i, s += ch) out.pixels[i] = is_grey(kind) ? s[0] : luminance(s[0], s[1], s[2]);
  return out;
}

}  // namespace velmar
