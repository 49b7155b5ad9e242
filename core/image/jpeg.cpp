// JPEG through libjpeg-turbo; errors leave through longjmp back into these functions.
#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>
#include <jerror.h>

#include "core/image/codec_internal.hpp"

namespace velmar {

using namespace image_detail;

namespace {

// Memory libjpeg may take for its own buffers; only multi-scan files need much (their
// coefficients for the whole image), so this refuses a huge progressive file up front.
constexpr long kJpegMemoryLimit = 512L << 20;

struct JpegErrors {
  jpeg_error_mgr mgr{};
  std::jmp_buf jump{};
  std::string message;
  bool truncated = false;
  bool over_memory_limit = false;
};

void on_error(j_common_ptr info) {
  auto* e = reinterpret_cast<JpegErrors*>(info->err);
  char text[JMSG_LENGTH_MAX];
  info->err->format_message(info, text);
  e->message = text;
  e->over_memory_limit = info->err->msg_code == JERR_NO_BACKING_STORE || info->err->msg_code == JERR_OUT_OF_MEMORY;
  std::longjmp(e->jump, 1);
}

// Data that ends early or breaks off inside a scan; libjpeg would fill the rest with grey.
bool is_corrupt_data(int code) {
  return code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER || code == JWRN_HUFF_BAD_CODE ||
         code == JWRN_MUST_RESYNC || code == JWRN_NOT_SEQUENTIAL || code == JWRN_TOO_MUCH_DATA;
}

// Other warnings stay quiet; corrupt data ends the decoding at once.
void on_message(j_common_ptr info, int level) {
  auto* e = reinterpret_cast<JpegErrors*>(info->err);
  if (level >= 0 || !is_corrupt_data(info->err->msg_code)) return;
  e->truncated = true;
  std::longjmp(e->jump, 1);
}

jpeg_error_mgr* install(JpegErrors& e) {
  jpeg_std_error(&e.mgr);
  e.mgr.error_exit = on_error;
  e.mgr.emit_message = on_message;
  return &e.mgr;
}

// Adobe CMYK JPEGs store inverted ink values; plain ones store them as they are.
void cmyk_to_rgb(const std::uint8_t* in, std::uint8_t* out, std::size_t n, bool inverted) {
  for (std::size_t i = 0; i < n; ++i, in += 4, out += 3) {
    unsigned c = in[0], m = in[1], y = in[2], k = in[3];
    if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
    out[0] = static_cast<std::uint8_t>((c * k + 127) / 255);
    out[1] = static_cast<std::uint8_t>((m * k + 127) / 255);
    out[2] = static_cast<std::uint8_t>((y * k + 127) / 255);
  }
}

// Everything with a non-trivial destructor lives outside the setjmp frames below.
struct DecodeState {
  jpeg_decompress_struct info{};
  JpegErrors errors;
  Image out;
  std::vector<std::uint8_t> row;
  bool created = false;
  ~DecodeState() {
    if (created) jpeg_destroy_decompress(&info);
  }
};

bool decode_into(DecodeState& s, std::span<const std::uint8_t> data, std::string& limit_error) {
  s.info.err = install(s.errors);
  if (setjmp(s.errors.jump)) return false;
  jpeg_create_decompress(&s.info);
  s.created = true;
  s.info.mem->max_memory_to_use = kJpegMemoryLimit;
  jpeg_mem_src(&s.info, data.data(), static_cast<unsigned long>(data.size()));
  jpeg_read_header(&s.info, TRUE);
  if (auto ok = check_size(s.info.image_width, s.info.image_height); !ok) {
    limit_error = ok.error().text();
    return false;
  }
  PixelKind kind = PixelKind::Rgb;
  bool cmyk = false;
  if (s.info.jpeg_color_space == JCS_GRAYSCALE) {
    s.info.out_color_space = JCS_GRAYSCALE;
    kind = PixelKind::Grey;
  } else if (s.info.jpeg_color_space == JCS_CMYK || s.info.jpeg_color_space == JCS_YCCK) {
    s.info.out_color_space = JCS_CMYK;
    cmyk = true;
  } else {
    s.info.out_color_space = JCS_RGB;
  }
  // A multi-scan file is read whole before any row is made, so one that is cut short or
  // corrupt fails before the pixel buffer exists.
  const bool buffered = jpeg_has_multiple_scans(&s.info);
  s.info.buffered_image = buffered;
  jpeg_start_decompress(&s.info);
  if (buffered) {
    for (int r = 0; r != JPEG_REACHED_EOI && r != JPEG_SUSPENDED;) r = jpeg_consume_input(&s.info);
    jpeg_start_output(&s.info, s.info.input_scan_number);
  }
  // The pixel buffer grows by decoded rows, so a single-scan file cut short fails before
  // the size it claims is touched.
  s.out = Image{s.info.output_width, s.info.output_height, kind, {}};
  const std::size_t stride = std::size_t{s.out.width} * channel_count(kind);
  s.out.pixels.reserve(stride * s.out.height);
  if (cmyk) s.row.resize(std::size_t{s.out.width} * 4);
  while (s.info.output_scanline < s.info.output_height) {
    s.out.pixels.resize(std::size_t{s.info.output_scanline + 1} * stride);
    std::uint8_t* dst = s.out.pixels.data() + s.info.output_scanline * stride;
    JSAMPROW rows[1] = {cmyk ? s.row.data() : dst};
    jpeg_read_scanlines(&s.info, rows, 1);
    if (cmyk) cmyk_to_rgb(s.row.data(), dst, s.out.width, s.info.saw_Adobe_marker);
  }
  if (buffered) jpeg_finish_output(&s.info);
  jpeg_finish_decompress(&s.info);
  return true;
}

struct EncodeState {
  jpeg_compress_struct info{};
  JpegErrors errors;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  std::vector<std::uint8_t> row;
  bool created = false;
  ~EncodeState() {
    if (created) jpeg_destroy_compress(&info);
    std::free(buffer);
  }
};

bool encode_into(EncodeState& s, const Image& image, int quality, std::uint32_t dpi) {
  s.info.err = install(s.errors);
  if (setjmp(s.errors.jump)) return false;
  jpeg_create_compress(&s.info);
  s.created = true;
  jpeg_mem_dest(&s.info, &s.buffer, &s.size);
  const bool grey = is_grey(image.kind);
  s.info.image_width = image.width;
  s.info.image_height = image.height;
  s.info.input_components = grey ? 1 : 3;
  s.info.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&s.info);
  jpeg_set_quality(&s.info, quality, TRUE);
  if (dpi > 0) {
    s.info.density_unit = 1;  // dots per inch
    s.info.X_density = s.info.Y_density = static_cast<UINT16>(std::min<std::uint32_t>(dpi, 65535));
  }
  jpeg_start_compress(&s.info, TRUE);
  const unsigned ch = channel_count(image.kind);
  const unsigned out_ch = grey ? 1 : 3;
  s.row.resize(std::size_t{image.width} * out_ch);
  while (s.info.next_scanline < s.info.image_height) {
    const std::uint8_t* src = image.pixels.data() + std::size_t{s.info.next_scanline} * image.width * ch;
    JSAMPROW rows[1];
    if (ch == out_ch) {
      rows[0] = const_cast<std::uint8_t*>(src);
    } else {
      for (std::size_t x = 0; x < image.width; ++x)
        for (unsigned c = 0; c < out_ch; ++c) s.row[x * out_ch + c] = src[x * ch + c];
      rows[0] = s.row.data();
    }
    jpeg_write_scanlines(&s.info, rows, 1);
  }
  jpeg_finish_compress(&s.info);
  return true;
}

}  // namespace

Result<Image> image_detail::decode_jpeg(std::span<const std::uint8_t> data) {
  DecodeState s;
  std::string limit_error;
  if (!decode_into(s, data, limit_error))
    return fail(codec_error(
        !limit_error.empty()        ? limit_error
        : s.errors.truncated        ? std::string("invalid JPEG: the data ends early")
        : s.errors.over_memory_limit ? fmt::format("JPEG needs more than {} MiB to decode", kJpegMemoryLimit >> 20)
                                     : fmt::format("invalid JPEG: {}", s.errors.message)));
  return std::move(s.out);
}

Result<std::vector<std::uint8_t>> encode_jpeg(const Image& image, int quality, std::uint32_t dpi) {
  if (quality < 1 || quality > 100) return fail(codec_error(fmt::format("invalid JPEG quality {}", quality)));
  if (auto ok = check_size(image.width, image.height); !ok) return fail(ok.error());
  EncodeState s;
  if (!encode_into(s, image, quality, dpi))
    return fail(codec_error(fmt::format("JPEG encoding failed: {}", s.errors.message)));
  return std::vector<std::uint8_t>(s.buffer, s.buffer + s.size);
}

}  // namespace velmar
