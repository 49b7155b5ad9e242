#include "core/ocr/ocr_pdf.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "core/image/image.hpp"
#include "core/util/fs.hpp"
#include "core/util/utf8.hpp"

namespace velmar {

namespace {

float render_scale(const OcrEngine& ocr) { return static_cast<float>(ocr.dpi()) / 72.0f; }

OcrPageText page_text(OcrPage page) {
  return OcrPageText{std::move(page.text), std::move(page.words), page.mean_confidence};
}

Result<OcrPageText> recognize(const OcrEngine& ocr, Image grey, std::uint32_t dpi) {
  auto page = ocr.recognize_grey(std::move(grey), dpi);
  if (!page) return fail(page.error());
  return page_text(std::move(*page));
}

// Whether a render may have hit the caps: a side or the pixel count at its limit, allowing
// for the rounding down of a capped size.
bool may_be_capped(const RgbaImage& image) {
  return image.width + 1 >= max_render_side || image.height + 1 >= max_render_side ||
         std::uint64_t{image.width + 1} * (image.height + 1) > max_render_pixels;
}

// Renders and recognises one page at the resolution the render really has. `sizes` holds
// the document's page sizes once a capped render needed them.
Result<OcrPageText> render_and_recognise(const OcrEngine& ocr, const PdfEngine& pdf, const PdfDocumentInfo& info,
                                         std::size_t page_index,
                                         std::optional<std::vector<std::pair<float, float>>>& sizes) {
  auto image = pdf_render_page(pdf, info, page_index, render_scale(ocr));
  if (!image) return fail(image.error());
  std::uint32_t dpi = ocr.dpi();
  if (may_be_capped(*image)) {
    if (!sizes) {
      auto all = pdf_page_sizes(pdf, info);
      if (!all) return fail(all.error());
      sizes = std::move(*all);
    }
    if (page_index < sizes->size()) dpi = rendered_dpi(ocr.dpi(), (*sizes)[page_index].first, image->width);
  }
  Image grey = to_grey(image->width, image->height, PixelKind::Rgba, image->pixels);
  image->pixels = std::vector<std::uint8_t>();
  return recognize(ocr, std::move(grey), dpi);
}

CoreError image_error(const std::filesystem::path& path, std::string_view detail) {
  return CoreError::conversion(fmt::format("{}: {}", path_display(path), detail));
}

Result<std::string> ocr_image_file(const OcrEngine& ocr, const std::filesystem::path& path) {
  const auto format = image_format_for_path(path);
  if (!format) return fail(image_error(path, "unsupported image format"));
  auto bytes = read_file(path);
  if (!bytes) return fail(image_error(path, bytes.error().detail()));
  auto decoded = decode_image_as(std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()), *format);
  if (!decoded) return fail(image_error(path, decoded.error().text()));
  // Grey straight from the decoded kind gives what grey from its RGBA form would.
  Image grey = decoded->kind == PixelKind::Grey ? std::move(*decoded) : to_grey(*decoded);
  decoded->pixels = std::vector<std::uint8_t>();
  auto page = recognize(ocr, std::move(grey), ocr.dpi());
  if (!page) return fail(page.error());
  return std::move(page->text);
}

}  // namespace

std::uint32_t rendered_dpi(std::uint32_t dpi, float page_width_pt, std::uint32_t rendered_width) {
  const double asked = static_cast<double>(page_width_pt) * dpi / 72.0;
  if (!(asked > 0) || rendered_width >= asked) return dpi;
  return static_cast<std::uint32_t>(std::max(1.0, std::round(dpi * (rendered_width / asked))));
}

Result<std::vector<OcrPageText>> ocr_pdf(const OcrEngine& ocr, const PdfEngine& pdf, const std::filesystem::path& path,
                                         const JobContext& ctx) {
  auto info = pdf_open_info(pdf, path);
  if (!info) return fail(info.error());
  const std::size_t n = info->page_count;
  std::vector<OcrPageText> pages;
  pages.reserve(n);
  std::optional<std::vector<std::pair<float, float>>> sizes;
  for (std::size_t i = 0; i < n; ++i) {
    if (auto ok = ctx.cancel.check(); !ok) return fail(ok.error());
    ctx.report(i, n, fmt::format("{}/{}", i + 1, n), kProgressSteps);
    auto page = render_and_recognise(ocr, pdf, *info, i, sizes);
    if (!page) return fail(page.error());
    pages.push_back(std::move(*page));
  }
  ctx.report(n, n, fmt::format("{}/{}", n, n), kProgressSteps);
  return pages;
}

Result<OcrPageText> ocr_pdf_page(const OcrEngine& ocr, const PdfEngine& pdf, const PdfDocumentInfo& info,
                                 std::size_t page_index) {
  std::optional<std::vector<std::pair<float, float>>> sizes;
  return render_and_recognise(ocr, pdf, info, page_index, sizes);
}

Result<std::string> ocr_source_text(const ConvertContext& ctx, const OcrSource& source) {
  if (!ctx.ocr_engine) return fail(CoreError::tool_unavailable("OCR", "download OCR language data in settings"));
  if (const auto* page = std::get_if<OcrPdfPageSource>(&source)) {
    auto text = ocr_pdf_page(*ctx.ocr_engine, ctx.pdf_engine, page->info, page->page_index);
    if (!text) return fail(text.error());
    return std::move(text->text);
  }
  return ocr_image_file(*ctx.ocr_engine, std::get<std::filesystem::path>(source));
}

}  // namespace velmar
