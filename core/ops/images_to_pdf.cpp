#include "core/ops/images_to_pdf.hpp"

#include <fmt/format.h>

#include <zlib.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/image/image.hpp"
#include "core/ops/pdf_document.hpp"
#include "core/pdf/object.hpp"
#include "core/pdf/pdf_writer.hpp"
#include "core/util/fs.hpp"
#include "core/util/utf8.hpp"

namespace velmar {

namespace fs = std::filesystem;

namespace {

constexpr int kImageDeflateLevel = 6;

std::uint32_t be16(std::span<const std::uint8_t> d, std::size_t at) {
  return (std::uint32_t{d[at]} << 8) | d[at + 1];
}

std::uint32_t be32(std::span<const std::uint8_t> d, std::size_t at) {
  return (be16(d, at) << 16) | be16(d, at + 2);
}

// The frame header's position (its FF byte), or nullopt when the markers before it do
// not lead there.
std::optional<std::size_t> find_frame_header(std::span<const std::uint8_t> d) {
  if (d.size() < 6 || d[0] != 0xFF || d[1] != 0xD8) return std::nullopt;
  std::size_t p = 2;
  while (true) {
    if (d.size() - p < 4 || d[p] != 0xFF) return std::nullopt;
    const std::uint8_t m = d[p + 1];
    if (m == 0x01 || (m >= 0xD0 && m <= 0xD8)) {
      p += 2;
    } else if (m == 0xFF) {
      p += 1;
    } else if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
      return p;
    } else {
      p += 2 + be16(d, p + 2);
      if (p > d.size()) return std::nullopt;
    }
  }
}

struct PageGeometry {
  float page_width, page_height, drawn_width, drawn_height, x, y;
};

PageGeometry fit_on_a4(std::uint32_t w_px, std::uint32_t h_px) {
  const float w = static_cast<float>(w_px), h = static_cast<float>(h_px);
  PageGeometry g{};
  g.page_width = h < w ? kA4Height : kA4Width;
  g.page_height = w > h ? kA4Width : kA4Height;
  // fmin answers the other quotient when one is not a number.
  const float s = std::fmin(g.page_width / w, g.page_height / h);
  g.drawn_width = w * s;
  g.drawn_height = h * s;
  g.x = (g.page_width - g.drawn_width) * 0.5f;
  g.y = (g.page_height - g.drawn_height) * 0.5f;
  return g;
}

// PNG row filters (None, Sub, Up, Average, Paeth) over rows of `bpp`-byte pixels; each row
// takes the filter whose output has the smallest sum of magnitudes, as PNG encoders do,
// and goes to `out` as it is made, so no image-sized buffer is taken.
Result<std::string> deflate_png_rows(std::span<const std::uint8_t> pixels, std::size_t row_bytes, std::size_t bpp) {
  ZlibDeflater out(kImageDeflateLevel);
  const std::size_t rows = row_bytes ? pixels.size() / row_bytes : 0;
  std::vector<std::uint8_t> zero(row_bytes, 0), trial[5];
  for (auto& t : trial) t.resize(row_bytes + 1);
  for (std::size_t y = 0; y < rows; ++y) {
    const std::uint8_t* cur = pixels.data() + y * row_bytes;
    const std::uint8_t* up = y ? cur - row_bytes : zero.data();
    for (std::size_t i = 0; i < row_bytes; ++i) {
      const int a = i >= bpp ? cur[i - bpp] : 0, b = up[i], c = i >= bpp ? up[i - bpp] : 0;
      const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
      const int paeth = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      trial[0][i + 1] = cur[i];
      trial[1][i + 1] = static_cast<std::uint8_t>(cur[i] - a);
      trial[2][i + 1] = static_cast<std::uint8_t>(cur[i] - b);
      trial[3][i + 1] = static_cast<std::uint8_t>(cur[i] - ((a + b) >> 1));
      trial[4][i + 1] = static_cast<std::uint8_t>(cur[i] - paeth);
    }
    std::size_t best = 0;
    std::uint64_t best_sum = UINT64_MAX;
    for (std::size_t f = 0; f < 5; ++f) {
      std::uint64_t sum = 0;
      for (std::size_t i = 1; i <= row_bytes; ++i)
        sum += static_cast<std::uint64_t>(std::abs(static_cast<std::int8_t>(trial[f][i])));
      if (sum < best_sum) {
        best_sum = sum;
        best = f;
      }
    }
    trial[best][0] = static_cast<std::uint8_t>(best);
    const std::string_view row(reinterpret_cast<const char*>(trial[best].data()), row_bytes + 1);
    if (auto s = out.write(row); !s) return fail(s.error());
  }
  return out.finish();
}

// An image stream of deflated PNG rows: the predictor that undoes them and the colours.
Stream png_rows_stream(Dict dict, std::string deflated, std::uint32_t width, int colours) {
  Dict parms;
  parms.set("Predictor", 15);
  parms.set("Colors", colours);
  parms.set("BitsPerComponent", 8);
  parms.set("Columns", static_cast<std::int64_t>(width));
  dict.set("Filter", name("FlateDecode"));
  dict.set("DecodeParms", std::move(parms));
  Stream s{std::move(dict), std::move(deflated)};
  s.compressible = false;
  return s;
}

// The image stream of one file: the JPEG as it is, the PNG's own compressed rows, or
// the decoded samples with row filters.
Result<Stream> image_stream(std::string&& bytes, const fs::path& path, std::uint32_t& width, std::uint32_t& height) {
  const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  if (auto jpeg = embeddable_jpeg(data)) {
    width = jpeg->width;
    height = jpeg->height;
    Stream s{image_xobject_dict(width, height, jpeg->color_space), std::move(bytes)};
    s.dict.set("Filter", name("DCTDecode"));
    return s;
  }
  if (auto png = embeddable_png(data)) {
    width = png->width;
    height = png->height;
    const int colours = png->colour_type == 2 ? 3 : 1;
    Dict dict = image_xobject_dict(width, height, colours == 3 ? "DeviceRGB" : "DeviceGray");
    if (png->colour_type == 3) {
      const std::int64_t hival = static_cast<std::int64_t>(png->palette.size() / 3) - 1;
      dict.set("ColorSpace", Array{name("Indexed"), name("DeviceRGB"), hival, Object(String{std::move(png->palette), true})});
    }
    return png_rows_stream(std::move(dict), std::move(png->data), width, colours);
  }
  auto image = decode_image(data);
  bytes = {};
  if (!image) return fail(CoreError::pdf(fmt::format("{}: {}", path_display(path), image.error().text())));
  width = image->width;
  height = image->height;
  const bool grey = is_grey(image->kind);
  std::vector<std::uint8_t> samples;
  if (has_alpha(image->kind)) {
    const Image rgba = to_rgba(*image);
    *image = Image{};
    samples = flatten_over_white(width, height, rgba.pixels);
    if (grey) {
      for (std::size_t i = 0; i < samples.size() / 3; ++i) samples[i] = samples[3 * i];
      samples.resize(samples.size() / 3);
    }
  } else {
    samples = std::move(image->pixels);
  }
  const int colours = grey ? 1 : 3;
  auto deflated = deflate_png_rows(samples, std::size_t{width} * colours, colours);
  if (!deflated) return fail(deflated.error());
  return png_rows_stream(image_xobject_dict(width, height, grey ? "DeviceGray" : "DeviceRGB"), std::move(*deflated),
                         width, colours);
}

}  // namespace

JpegSofInfo jpeg_sof_info(std::span<const std::uint8_t, 6> h) {
  JpegSofInfo info;
  info.height = be16(h, 1);
  info.width = be16(h, 3);
  switch (h[5]) {
    case 1: info.color_space = "DeviceGray"; break;
    case 3: info.color_space = "DeviceRGB"; break;
    case 4: info.color_space = "DeviceCMYK"; break;
    default: break;
  }
  return info;
}

std::optional<JpegSofInfo> embeddable_jpeg(std::span<const std::uint8_t> data) {
  auto p = find_frame_header(data);
  if (!p || data.size() - *p < 10) return std::nullopt;
  const std::uint8_t components = data[*p + 9];
  if (data[*p + 4] != 8 || (components != 1 && components != 3)) return std::nullopt;
  JpegSofInfo info = jpeg_sof_info(data.subspan(*p + 4).first<6>());
  // A zero size (height given later by a DNL marker) cannot be described to a reader.
  if (info.width == 0 || info.height == 0) return std::nullopt;
  return info;
}

std::optional<EmbeddablePng> embeddable_png(std::span<const std::uint8_t> data) {
  static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (data.size() < 8 || std::memcmp(data.data(), kSignature, 8) != 0) return std::nullopt;
  EmbeddablePng png;
  bool header = false, end = false;
  for (std::size_t pos = 8; !end;) {
    if (data.size() - pos < 12) return std::nullopt;
    const std::uint32_t len = be32(data, pos);
    if (len > data.size() - pos - 12) return std::nullopt;
    const std::uint8_t* type = &data[pos + 4];
    const std::span<const std::uint8_t> body = data.subspan(pos + 8, len);
    if (crc32(crc32(0, type, 4), body.data(), len) != be32(data, pos + 8 + len)) return std::nullopt;
    const auto is = [&](const char* t) { return std::memcmp(type, t, 4) == 0; };
    if (!header) {
      // Width, height, depth, colour type, compression, filter method, interlace.
      if (!is("IHDR") || len != 13) return std::nullopt;
      png.width = be32(body, 0);
      png.height = be32(body, 4);
      png.colour_type = body[9];
      if (png.width == 0 || png.height == 0 || png.width > INT32_MAX || png.height > INT32_MAX ||
          std::uint64_t{png.width} * png.height > kMaxImagePixels)
        return std::nullopt;
      if (body[8] != 8 || (png.colour_type != 0 && png.colour_type != 2 && png.colour_type != 3) || body[10] != 0 ||
          body[11] != 0 || body[12] != 0)
        return std::nullopt;
      header = true;
    } else if (is("IDAT")) {
      png.data.append(reinterpret_cast<const char*>(body.data()), len);
    } else if (is("PLTE")) {
      if (len == 0 || len % 3 != 0 || len > 768) return std::nullopt;
      png.palette.assign(reinterpret_cast<const char*>(body.data()), len);
    } else if (is("tRNS")) {
      return std::nullopt;  // transparency is flattened over white by the decoder
    } else if (is("IEND")) {
      end = true;
    } else if (!(type[0] & 0x20)) {
      return std::nullopt;  // a critical chunk this reading does not know
    }
    pos += 12 + std::size_t{len};
  }
  if (png.data.empty() || (png.colour_type == 3 && png.palette.empty())) return std::nullopt;
  if (png.colour_type != 3) png.palette.clear();
  return png;
}

std::vector<std::uint8_t> flatten_over_white(std::uint32_t width, std::uint32_t height,
                                             std::span<const std::uint8_t> rgba) {
  const std::size_t n = std::size_t{width} * height;
  std::vector<std::uint8_t> rgb(n * 3);
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned a = rgba[4 * i + 3];
    for (int c = 0; c < 3; ++c) rgb[3 * i + c] = static_cast<std::uint8_t>((rgba[4 * i + c] * a + 255 * (255 - a)) / 255);
  }
  return rgb;
}

Status images_to_pdf(const std::vector<fs::path>& images, const fs::path& output, const JobContext& ctx) {
  if (images.empty()) return fail(CoreError::pdf("no images to convert"));
  return write_file_atomic_with(output, [&](const WriteFn& write_bytes) -> Status {
    PdfSink sink(write_bytes);
    PdfIncrementalWriter writer(sink, "1.5");
    std::uint32_t next = 1;
    const ObjectRef tree{next++, 0};
    const auto put = [&](const Object& obj) -> Result<ObjectRef> {
      const ObjectRef ref{next++, 0};
      if (auto ok = writer.write(ref, obj); !ok) return fail(ok.error());
      return ref;
    };
    Array kids;
    kids.reserve(images.size());
    for (std::size_t k = 0; k < images.size(); ++k) {
      if (auto s = ctx.cancel.check(); !s) return s;
      const fs::path& path = images[k];
      auto bytes = read_file(path);
      if (!bytes) return fail(bytes.error());
      std::uint32_t w = 0, h = 0;
      auto stream = image_stream(std::move(*bytes), path, w, h);
      if (!stream) return fail(stream.error());
      auto image = put(*stream);
      if (!image) return fail(image.error());
      *stream = Stream{};

      const PageGeometry g = fit_on_a4(w, h);
      auto content = encode_content({{{}, "q"},
                                     {{g.drawn_width, 0, 0, g.drawn_height, g.x, g.y}, "cm"},
                                     {{name("Im0")}, "Do"},
                                     {{}, "Q"}});
      if (!content) return fail(content.error());
      Stream content_stream{{}, std::move(*content)};
      flate_compress_stream(content_stream);
      auto contents = put(content_stream);
      if (!contents) return fail(contents.error());

      Dict xobjects;
      xobjects.set("Im0", *image);
      Dict resources;
      resources.set("XObject", std::move(xobjects));
      Dict page;
      page.set("Type", name("Page"));
      page.set("Parent", tree);
      page.set("MediaBox", Array{0, 0, g.page_width, g.page_height});
      page.set("Resources", std::move(resources));
      page.set("Contents", *contents);
      auto page_ref = put(page);
      if (!page_ref) return fail(page_ref.error());
      kids.emplace_back(*page_ref);
      ctx.report(k + 1, images.size(), path_display(path), kProgressSteps);
    }
    Dict pages;
    pages.set("Type", name("Pages"));
    pages.set("Kids", std::move(kids));
    pages.set("Count", static_cast<std::int64_t>(images.size()));
    if (auto ok = writer.write(tree, pages); !ok) return ok;
    Dict catalog;
    catalog.set("Type", name("Catalog"));
    catalog.set("Pages", tree);
    auto root = put(catalog);
    if (!root) return fail(root.error());
    Dict trailer;
    trailer.set("Root", *root);
    if (auto ok = writer.finish(trailer); !ok)
      return fail(CoreError::pdf(fmt::format("{}: {}", path_display(output), ok.error().text())));
    return {};
  }, FileSync::Fast);
}

}  // namespace velmar
