#include "core/ocr/searchable_pdf.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/image/image.hpp"
#include "core/ocr/text_layer_font.hpp"
#include "core/pdf/document.hpp"
#include "core/pdf/pdf_writer.hpp"
#include "core/util/fs.hpp"
#include "core/util/utf8.hpp"

namespace velmar {

namespace {

constexpr int kJpegQuality = 80;
constexpr std::uint32_t kPagesNumber = 1;

std::size_t utf16_units(std::string_view text) {
  std::size_t units = 0;
  for (std::size_t pos = 0; pos < text.size();) units += next_char(text, pos) > 0xFFFF ? 2 : 1;
  return units;
}

bool same_line(const OcrLineKey& a, const OcrLineKey& b) {
  return a.block == b.block && a.paragraph == b.paragraph && a.line == b.line;
}

bool all_grey(const RgbaImage& image) {
  const auto& p = image.pixels;
  for (std::size_t i = 0; i + 3 < p.size(); i += 4)
    if (p[i] != p[i + 1] || p[i] != p[i + 2]) return false;
  return true;
}

// A render or recognition failure names its page (1-based).
CoreError on_page(CoreError e, std::size_t index) {
  const std::string prefix = fmt::format("page {}: ", index + 1);
  if (e.is(CoreError::Kind::Pdf)) return CoreError::pdf(prefix + e.text());
  if (e.is(CoreError::Kind::Ocr)) return CoreError::ocr(prefix + e.text());
  return e;
}

// The page picture as an image XObject; the rendered pixels are used up.
Result<Stream> image_xobject(RgbaImage image) {
  const bool grey = all_grey(image);
  Image picture = grey ? to_grey(image.width, image.height, PixelKind::Rgba, image.pixels)
                       : Image{image.width, image.height, PixelKind::Rgba, std::move(image.pixels)};
  image.pixels = {};
  auto jpeg = encode_jpeg(picture, kJpegQuality);
  if (!jpeg) return fail(CoreError::pdf(jpeg.error().text()));
  Stream s;
  s.dict.set("Type", name("XObject"));
  s.dict.set("Subtype", name("Image"));
  s.dict.set("Width", static_cast<std::int64_t>(picture.width));
  s.dict.set("Height", static_cast<std::int64_t>(picture.height));
  s.dict.set("ColorSpace", name(grey ? "DeviceGray" : "DeviceRGB"));
  s.dict.set("BitsPerComponent", 8);
  s.dict.set("Filter", name("DCTDecode"));
  s.dict.set("Length", static_cast<std::int64_t>(jpeg->size()));
  s.data.assign(jpeg->begin(), jpeg->end());
  s.compressible = false;
  return s;
}

Dict page_dict(ObjectRef font, ObjectRef image, ObjectRef content, float width, float height) {
  Dict fonts;
  fonts.set("F1", font);
  Dict xobjects;
  xobjects.set("Im0", image);
  Dict resources;
  resources.set("Font", std::move(fonts));
  resources.set("XObject", std::move(xobjects));
  Dict page;
  page.set("Type", name("Page"));
  page.set("Parent", ObjectRef{kPagesNumber, 0});
  page.set("MediaBox", Array{0, 0, width, height});
  page.set("Resources", std::move(resources));
  page.set("Contents", content);
  return page;
}

// The document written object by object into a temporary sibling of the output.
class PartFile {
 public:
  Status open(const std::filesystem::path& output) {
    auto file = TempFile::create(output);
    if (!file) return fail(file.error());
    file_.emplace(*std::move(file));
    sink_.emplace([this](std::string_view bytes) { return file_->write(bytes); });
    writer_.emplace(*sink_, "1.7");
    return {};
  }
  // Write failures stick in the sink and come out of finish().
  Status write(ObjectRef ref, const Object& obj) {
    if (auto ok = writer_->write(ref, obj); !ok) return fail(ok.error());
    return {};
  }
  Status finish(const Dict& trailer, const std::filesystem::path& output) {
    if (auto ok = writer_->finish(trailer); !ok) return fail(CoreError::io(file_->path(), sink_->finish()));
    return file_->place(output);
  }

 private:
  std::optional<TempFile> file_;
  std::optional<PdfSink> sink_;
  std::optional<PdfIncrementalWriter> writer_;
};

}  // namespace

std::string utf16_hex(std::string_view text) {
  std::string out;
  const auto unit = [&](std::uint32_t u) { out += fmt::format("{:04X}", u); };
  for (std::size_t pos = 0; pos < text.size();) {
    const std::uint32_t c = next_char(text, pos);
    if (c > 0xFFFF) {
      unit(0xD800 + ((c - 0x10000) >> 10));
      unit(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      unit(c);
    }
  }
  return out;
}

std::string searchable_page_content(const OcrPage& page, float scale, float page_width, float page_height) {
  std::string out = fmt::format("q {:.3f} 0 0 {:.3f} 0 0 cm /{} Do Q\n", page_width, page_height, "Im0");
  out += "BT\n3 Tr\n";
  for (std::size_t k = 0; k < page.words.size(); ++k) {
    const OcrWord& w = page.words[k];
    const std::size_t units = utf16_units(w.text);
    const float size = w.height / scale;
    if (units == 0 || size <= 0 || w.width <= 0) continue;
    const bool spaced = k + 1 < page.lines.size() && same_line(page.lines[k + 1], page.lines[k]);
    const float tz = ((w.width / scale) * 100.0f) / (((static_cast<float>(units) * size) * 500.0f) / 1000.0f);
    const float x = w.left / scale;
    const float y = page_height - ((w.top + w.height) / scale);
    out += fmt::format("/{} {:.2f} Tf\n{:.2f} Tz\n1 0 0 1 {:.2f} {:.2f} Tm\n<{}> Tj\n", "F1", size, tz, x, y,
                       utf16_hex(spaced ? w.text + " " : w.text));
  }
  out += "ET\n";
  return out;
}

Status write_searchable_pdf(const PdfEngine& pdf, const OcrEngine& ocr, const std::filesystem::path& input,
                            const std::filesystem::path& output, const JobContext& ctx) {
  const float scale = static_cast<float>(ocr.dpi()) / 72.0f;
  // The font objects take numbers 2 to 7 after the reserved Pages number.
  Document fonts("1.7");
  fonts.set_max_number(kPagesNumber);
  auto font = text_layer_font(fonts);
  if (!font) return fail(font.error());

  auto info = pdf_open_info(pdf, input);
  if (!info) return fail(info.error());
  const std::size_t n = info->page_count;

  PartFile part;
  if (auto ok = part.open(output); !ok) return ok;
  for (const auto& [ref, obj] : fonts.objects())
    if (auto ok = part.write(ref, obj); !ok) return ok;
  std::uint32_t next = fonts.max_number() + 1;
  fonts = Document{};

  Array kids;
  for (std::size_t i = 0; i < n; ++i) {
    if (auto ok = ctx.cancel.check(); !ok) return ok;
    ctx.report(i, n, fmt::format("{}/{}", i + 1, n), kProgressSteps);
    auto image = pdf_render_page(pdf, *info, i, scale);
    if (!image) return fail(on_page(image.error(), i));
    auto page = ocr.recognize(*image);
    if (!page) return fail(on_page(page.error(), i));
    const float width = static_cast<float>(image->width) / scale;
    const float height = static_cast<float>(image->height) / scale;

    auto picture = image_xobject(std::move(*image));
    if (!picture) return fail(picture.error());
    const ObjectRef image_ref{next++, 0};
    if (auto ok = part.write(image_ref, std::move(*picture)); !ok) return ok;

    Stream content{{}, searchable_page_content(*page, scale, width, height)};
    if (auto packed = flate_compress_stream_checked(content); !packed) return fail(packed.error());
    const ObjectRef content_ref{next++, 0};
    if (auto ok = part.write(content_ref, std::move(content)); !ok) return ok;

    const ObjectRef page_ref{next++, 0};
    if (auto ok = part.write(page_ref, page_dict(*font, image_ref, content_ref, width, height)); !ok) return ok;
    kids.push_back(page_ref);
  }
  ctx.report(n, n, fmt::format("{}/{}", n, n), kProgressSteps);

  Dict pages;
  pages.set("Type", name("Pages"));
  pages.set("Kids", std::move(kids));
  pages.set("Count", static_cast<std::int64_t>(n));
  if (auto ok = part.write({kPagesNumber, 0}, std::move(pages)); !ok) return ok;
  Dict catalog;
  catalog.set("Type", name("Catalog"));
  catalog.set("Pages", ObjectRef{kPagesNumber, 0});
  const ObjectRef catalog_ref{next++, 0};
  if (auto ok = part.write(catalog_ref, std::move(catalog)); !ok) return ok;
  Dict trailer;
  trailer.set("Root", catalog_ref);
  return part.finish(trailer, output);
}

}  // namespace velmar
