// WebP through libwebp (opened on first use): still pictures, lossy or lossless, decoded
// into libwebp's own buffer, which it does not clear, so that corrupt data fails before
// the size its header claims is touched; an animation's first frame through libwebpdemux
// once that frame alone decodes and covers the canvas (or the canvas is a free one).
#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>
#include <functional>
#include <memory>

#include "core/image/codec_internal.hpp"
#include "core/util/library.hpp"

namespace velmar {

using namespace image_detail;

namespace {

#define VELMAR_WEBP_ENTRIES(X) \
  X(WebPDecode) X(WebPFreeDecBuffer) X(WebPGetFeaturesInternal) X(WebPInitDecoderConfigInternal)

struct WebpLibrary {
  static constexpr const char* file = "libwebp.so.7";
  VELMAR_LIBRARY_ENTRIES(VELMAR_WEBP_ENTRIES)
};

#define VELMAR_WEBP_DEMUX_ENTRIES(X)                                                                                  \
  X(WebPAnimDecoderDelete) X(WebPAnimDecoderGetNext) X(WebPAnimDecoderNewInternal) X(WebPAnimDecoderOptionsInitInternal) \
  X(WebPDemuxDelete) X(WebPDemuxGetFrame) X(WebPDemuxInternal) X(WebPDemuxReleaseIterator)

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

// Decodes a still picture into libwebp's own buffer and hands it to `use` (when given)
// before it is freed.
Status decode_own(const WebpLibrary& lib, const std::uint8_t* data, std::size_t size, bool alpha,
                  const std::function<void(const WebPRGBABuffer&)>& use) {
  WebPDecoderConfig config;
  if (!lib.WebPInitDecoderConfigInternal(&config, WEBP_DECODER_ABI_VERSION))
    return fail(codec_error("invalid WebP: libwebp has another interface version"));
  config.output.colorspace = alpha ? MODE_RGBA : MODE_RGB;
  const VP8StatusCode decoded = lib.WebPDecode(data, size, &config);
  const std::unique_ptr<WebPDecBuffer, decltype(lib.WebPFreeDecBuffer)> buffer(&config.output, lib.WebPFreeDecBuffer);
  if (decoded != VP8_STATUS_OK) return fail(webp_error(decoded));
  if (use) use(config.output.u.RGBA);
  return {};
}

// The animation's first frame decodes on its own and covers the canvas (of the size
// given) unless that is a free canvas: libwebpdemux clears and keeps whole canvases
// however little a frame holds, and WebP's codes give no bound on what data could fill
// them; encoders crop a first frame to what is not clear.
Status check_first_frame(const WebpLibrary& lib, const WebpDemuxLibrary& demux_lib, std::span<const std::uint8_t> data,
                         std::uint32_t width, std::uint32_t height) {
  const WebPData whole{data.data(), data.size()};
  const std::unique_ptr<WebPDemuxer, decltype(demux_lib.WebPDemuxDelete)> demux(
      demux_lib.WebPDemuxInternal(&whole, 0, nullptr, WEBP_DEMUX_ABI_VERSION), demux_lib.WebPDemuxDelete);
  WebPIterator frame;
  if (!demux || !demux_lib.WebPDemuxGetFrame(demux.get(), 1, &frame))
    return fail(codec_error("invalid WebP: the animation cannot be read"));
  const std::unique_ptr<WebPIterator, decltype(demux_lib.WebPDemuxReleaseIterator)> release(
      &frame, demux_lib.WebPDemuxReleaseIterator);
  if (!canvas_fits(width, height, std::uint64_t(frame.width) * std::uint64_t(frame.height)))
    return fail(codec_error(fmt::format("invalid WebP: a first frame of {}x{} pixels cannot fill a canvas of {}x{}",
                                        frame.width, frame.height, width, height)));
  return decode_own(lib, frame.fragment.bytes, frame.fragment.size, true, nullptr);
}

// The first frame on the animation's canvas (of the size given), clear where the frame is
// clear; colour only when nothing is clear.
Result<Image> decode_first_frame(const WebpLibrary& webp, std::span<const std::uint8_t> data, std::uint32_t width,
                                 std::uint32_t height) {
  const auto bound = bound_library<WebpDemuxLibrary>();
  if (!bound) return fail(codec_error(bound.error()));
  const WebpDemuxLibrary& lib = **bound;
  if (auto ok = check_first_frame(webp, lib, data, width, height); !ok) return fail(ok.error());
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
  if (features.has_animation) return decode_first_frame(lib, data, features.width, features.height);

  Image out{static_cast<std::uint32_t>(features.width), static_cast<std::uint32_t>(features.height),
            features.has_alpha ? PixelKind::Rgba : PixelKind::Rgb, {}};
  const std::size_t row = std::size_t{out.width} * channel_count(out.kind);
  auto decoded = decode_own(lib, data.data(), data.size(), features.has_alpha, [&](const WebPRGBABuffer& rgba) {
    out.pixels.reserve(row * out.height);
    for (std::size_t y = 0; y < out.height; ++y) {
      const std::uint8_t* from = rgba.rgba + y * static_cast<std::size_t>(rgba.stride);
      out.pixels.insert(out.pixels.end(), from, from + row);
    }
  });
  if (!decoded) return fail(decoded.error());
  return out;
}

}  // namespace velmar
