#include "core/ops/images_to_pdf.hpp"

#include <fmt/format.h>

#include <cmath>

#include "core/image/image.hpp"
#include "core/ops/pdf_document.hpp"
#include "core/pdf/object.hpp"
#include "core/pdf/pdf_writer.hpp"
#include "core/util/fs.hpp"
#include "core/util/utf8.hpp"

namespace velmar {

namespace fs = std::filesystem;

namespace {

std::uint32_t be16(std::span<const std::uint8_t> d, std::size_t at) {
  return (std::uint32_t{d[at]} << 8) | d[at + 1];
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

// The image stream of one file: the JPEG as it is, or the decoded samples.
Result<Stream> image_stream(std::string&& bytes, const fs::path& path, std::uint32_t& width, std::uint32_t& height) {
  const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  if (auto jpeg = embeddable_jpeg(data)) {
    width = jpeg->width;
    height = jpeg->height;
    Stream s{image_xobject_dict(width, height, jpeg->color_space), std::move(bytes)};
    s.dict.set("Filter", name("DCTDecode"));
    return s;
  }
  auto image = decode_image(data);
  if (!image) return fail(CoreError::pdf(fmt::format("{}: {}", path_display(path), image.error().text())));
  width = image->width;
  height = image->height;
  const bool grey = is_grey(image->kind);
  std::vector<std::uint8_t> rgb;
  {
    const Image rgba = to_rgba(*image);
    *image = Image{};
    rgb = flatten_over_white(width, height, rgba.pixels);
  }
  std::string samples;
  if (grey) {
    samples.resize(rgb.size() / 3);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<char>(rgb[3 * i]);
  } else {
    samples.assign(rgb.begin(), rgb.end());
  }
  Stream s{image_xobject_dict(width, height, grey ? "DeviceGray" : "DeviceRGB"), std::move(samples)};
  flate_compress_stream(s);
  return s;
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
  Document doc("1.5");
  const ObjectRef tree = doc.next_ref();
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
    const ObjectRef image = doc.add(std::move(*stream));

    const PageGeometry g = fit_on_a4(w, h);
    auto content = encode_content({{{}, "q"},
                                   {{g.drawn_width, 0, 0, g.drawn_height, g.x, g.y}, "cm"},
                                   {{name("Im0")}, "Do"},
                                   {{}, "Q"}});
    if (!content) return fail(content.error());
    const ObjectRef contents = doc.add(Stream{{}, std::move(*content)});

    Dict xobjects;
    xobjects.set("Im0", image);
    Dict resources;
    resources.set("XObject", std::move(xobjects));
    Dict page;
    page.set("Type", name("Page"));
    page.set("Parent", tree);
    page.set("MediaBox", Array{0, 0, g.page_width, g.page_height});
    page.set("Resources", std::move(resources));
    page.set("Contents", contents);
    kids.emplace_back(doc.add(std::move(page)));
    ctx.report(k + 1, images.size(), path_display(path), kProgressSteps);
  }
  Dict pages;
  pages.set("Type", name("Pages"));
  pages.set("Kids", std::move(kids));
  pages.set("Count", static_cast<std::int64_t>(images.size()));
  doc.set(tree, std::move(pages));
  Dict catalog;
  catalog.set("Type", name("Catalog"));
  catalog.set("Pages", tree);
  doc.trailer.set("Root", doc.add(std::move(catalog)));
  doc.compress_streams();
  return save_pdf(doc, output);
}

}  // namespace velmar
