// BMP through stb_image, after a check that the file holds all of its pixel rows.
#include <stb_image.h>

#include <cstring>
#include <memory>

#include "core/image/codec_internal.hpp"

namespace velmar {

using namespace image_detail;

namespace {

std::uint32_t le32(const std::uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24); }
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

// stb_image fills missing rows silently; an uncompressed file must hold every row.
Status check_bmp_length(std::span<const std::uint8_t> d) {
  if (d.size() < 30) return fail(codec_error("invalid BMP: the header ends early"));
  const std::uint32_t header = le32(&d[14]);
  if (header < 40) return {};  // old OS/2 header: left to the decoder
  if (d.size() < 34) return fail(codec_error("invalid BMP: the header ends early"));
  const std::uint64_t offset = le32(&d[10]);
  const std::int64_t width = static_cast<std::int32_t>(le32(&d[18]));
  const std::int64_t height = static_cast<std::int32_t>(le32(&d[22]));
  const std::uint16_t bpp = le16(&d[28]);
  const std::uint32_t compression = le32(&d[30]);
  if (compression != 0 && compression != 3) return {};
  const std::uint64_t row = (static_cast<std::uint64_t>(width < 0 ? -width : width) * bpp + 31) / 32 * 4;
  const std::uint64_t rows = static_cast<std::uint64_t>(height < 0 ? -height : height);
  if (offset + row * rows > d.size()) return fail(codec_error("invalid BMP: the data ends early"));
  return {};
}

}  // namespace

Result<Image> image_detail::decode_bmp(std::span<const std::uint8_t> data) {
  if (data.size() < 2 || data[0] != 'B' || data[1] != 'M') return fail(codec_error("invalid BMP: wrong signature"));
  if (data.size() > static_cast<std::size_t>(INT32_MAX)) return fail(codec_error("invalid BMP: too large"));
  const auto* bytes = reinterpret_cast<const stbi_uc*>(data.data());
  const int len = static_cast<int>(data.size());
  int w = 0, h = 0, comp = 0;
  if (!stbi_info_from_memory(bytes, len, &w, &h, &comp))
    return fail(codec_error(fmt::format("invalid BMP: {}", stbi_failure_reason())));
  if (auto ok = check_size(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h)); !ok) return fail(ok.error());
  if (auto ok = check_bmp_length(data); !ok) return fail(ok.error());
  std::unique_ptr<stbi_uc, decltype(&stbi_image_free)> px(stbi_load_from_memory(bytes, len, &w, &h, &comp, 0),
                                                          &stbi_image_free);
  if (!px) return fail(codec_error(fmt::format("invalid BMP: {}", stbi_failure_reason())));
  const PixelKind kind = comp == 4 ? PixelKind::Rgba : comp == 1 ? PixelKind::Grey : PixelKind::Rgb;
  if (channel_count(kind) != static_cast<unsigned>(comp)) return fail(codec_error("invalid BMP: unsupported layout"));
  Image out = blank_image(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), kind);
  std::memcpy(out.pixels.data(), px.get(), out.pixels.size());
  return out;
}

}  // namespace velmar
