#include "core/ocr/ocr_pdf.hpp"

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

Result<OcrPageText> recognize(const OcrEngine& ocr, const RgbaImage& image) {
  auto page = ocr.recognize(image);
  if (!page) return fail(page.error());
  return page_text(std::move(*page));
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
  Image rgba = to_rgba(*decoded);
  decoded->pixels = {};
  auto page = recognize(ocr, RgbaImage{rgba.width, rgba.height, std::move(rgba.pixels)});
  if (!page) return fail(page.error());
  return std::move(page->text);
}

}  // namespace

Result<std::vector<OcrPageText>> ocr_pdf(const OcrEngine& ocr, const PdfEngine& pdf, const std::filesystem::path& path,
                                         const JobContext& ctx) {
  auto info = pdf_open_info(pdf, path);
  if (!info) return fail(info.error());
  const std::size_t n = info->page_count;
  std::vector<OcrPageText> pages;
  pages.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (auto ok = ctx.cancel.check(); !ok) return fail(ok.error());
    ctx.report(i, n, fmt::format("{}/{}", i + 1, n), kProgressSteps);
    auto page = ocr_pdf_page(ocr, pdf, *info, i);
    if (!page) return fail(page.error());
    pages.push_back(std::move(*page));
  }
  ctx.report(n, n, fmt::format("{}/{}", n, n), kProgressSteps);
  return pages;
}

Result<OcrPageText> ocr_pdf_page(const OcrEngine& ocr, const PdfEngine& pdf, const PdfDocumentInfo& info,
                                 std::size_t page_index) {
  auto image = pdf_render_page(pdf, info, page_index, render_scale(ocr));
  if (!image) return fail(image.error());
  return recognize(ocr, *image);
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
