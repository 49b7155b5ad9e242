// WebP through libwebp (opened on first use): still pictures, lossy or lossless, decoded
// into a buffer we size ourselves; an animation's first frame through libwebpdemux.
#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>
#include <memory>

#include "core/image/codec_internal.hpp"
#include "core/util/library.hpp"

namespace velmar {

using namespace image_detail;

namespace {

#define VELMAR_WEBP_ENTRIES(X) X(WebPDecode) X(WebPGetFeaturesInternal) X(WebPInitDecoderConfigInternal)

struct WebpLibrary {
  static constexpr const char* file = "libwebp.so.7";
  VELMAR_LIBRARY_ENTRIES(VELMAR_WEBP_ENTRIES)
};

#define VELMAR_WEBP_DEMUX_ENTRIES(X) \
  X(WebPAnimDecoderDelete) X(WebPAnimDecoderGetNext) X(WebPAnimDecoderNewInternal) X(WebPAnimDecoderOptionsInitInternal)

struct WebpDemuxLibrary {
  static constexpr const char* file = "libwebpdemux.so.2";
  VELMAR_LIBRARY_ENTRIES(VELMAR_WEBP_DEMUX_ENTRIES)
};

CoreError webp_error(VP8StatusCode status) {
  const char* why = "corrupt data";
  switch (status) {
    case VP8_STATUS_NOT_ENOUGH_DATA:
    case VP8_STATUS_SUSPENDED: why = "the data ends early"; break;
    case VP8_STATUS_UNSUPPORTED_FEATURE: why = "a feature this decoder does not support"; break;
    case VP8_STATUS_OUT_OF_MEMORY: why = "out of memory"; break;
    default: break;
  }
  return codec_error(fmt::format("invalid WebP: {}", why));
}

// The first frame on the animation's canvas (of the size given), clear where it leaves the
// canvas uncovered; colour only when nothing is clear.
Result<Image> decode_first_frame(std::span<const std::uint8_t> data, std::uint32_t width, std::uint32_t height) {
  const auto bound = bound_library<WebpDemuxLibrary>();
  if (!bound) return fail(codec_error(bound.error()));
  const WebpDemuxLibrary& lib = **bound;
  WebPAnimDecoderOptions options;
  if (!lib.WebPAnimDecoderOptionsInitInternal(&options, WEBP_DEMUX_ABI_VERSION))
    return fail(codec_error("invalid WebP: libwebpdemux has another interface version"));
  options.color_mode = MODE_RGBA;
  options.use_threads = 0;
  const WebPData whole{data.data(), data.size()};
  const std::unique_ptr<WebPAnimDecoder, decltype(lib.WebPAnimDecoderDelete)> decoder(
      lib.WebPAnimDecoderNewInternal(&whole, &options, WEBP_DEMUX_ABI_VERSION), lib.WebPAnimDecoderDelete);
  if (!decoder) return fail(codec_error("invalid WebP: the animation cannot be read"));
  std::uint8_t* canvas = nullptr;
  int timestamp = 0;
  if (!lib.WebPAnimDecoderGetNext(decoder.get(), &canvas, &timestamp) || !canvas)
    return fail(codec_error("invalid WebP: the first frame cannot be decoded"));
  const std::size_t pixels = std::size_t{width} * height;
  bool clear = false;
  for (std::size_t i = 0; i < pixels && !clear; ++i) clear = canvas[4 * i + 3] != 255;
  Image out = blank_image(width, height, clear ? PixelKind::Rgba : PixelKind::Rgb);
  if (clear) {
    std::memcpy(out.pixels.data(), canvas, out.pixels.size());
  } else {
    for (std::size_t i = 0; i < pixels; ++i) std::memcpy(&out.pixels[3 * i], canvas + 4 * i, 3);
  }
  return out;
}

}  // namespace

Result<Image> image_detail::decode_webp(std::span<const std::uint8_t> data) {
  const auto bound = bound_library<WebpLibrary>();
  if (!bound) return fail(codec_error(bound.error()));
  const WebpLibrary& lib = **bound;
  WebPBitstreamFeatures features;
  const VP8StatusCode status =
      lib.WebPGetFeaturesInternal(data.data(), data.size(), &features, WEBP_DECODER_ABI_VERSION);
  if (status != VP8_STATUS_OK) return fail(webp_error(status));
  if (auto ok = check_size(features.width, features.height); !ok) return fail(ok.error());
  if (features.has_animation) return decode_first_frame(data, features.width, features.height);

  Image out = blank_image(features.width, features.height, features.has_alpha ? PixelKind::Rgba : PixelKind::Rgb);
  WebPDecoderConfig config;
  if (!lib.WebPInitDecoderConfigInternal(&config, WEBP_DECODER_ABI_VERSION))
    return fail(codec_error("invalid WebP: libwebp has another interface version"));
  config.output.colorspace = features.has_alpha ? MODE_RGBA : MODE_RGB;
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = out.pixels.data();
  config.output.u.RGBA.stride = static_cast<int>(std::size_t{out.width} * channel_count(out.kind));
  config.output.u.RGBA.size = out.pixels.size();
  if (const VP8StatusCode decoded = lib.WebPDecode(data.data(), data.size(), &config); decoded != VP8_STATUS_OK)
    return fail(webp_error(decoded));
  return out;
}

}  // namespace velmar
