#include "core/ocr/ocr_pdf.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "core/image/image.hpp"
#include "core/util/fs.hpp"
#include "core/util/ordered_work.hpp"
#include "core/util/utf8.hpp"

namespace velmar {

namespace {

OcrPageText page_text(OcrPage page) {
  return OcrPageText{std::move(page.text), std::move(page.words), page.mean_confidence};
}

Result<OcrPageText> recognize(const OcrEngine& ocr, const Image& grey, std::uint32_t dpi) {
  auto page = ocr.recognize_grey(grey, dpi);
  if (!page) return fail(page.error());
  return page_text(std::move(*page));
}

}  // namespace

void report_page_reached(const JobContext& ctx, std::size_t index, std::size_t count) {
  ctx.report(index, count, fmt::format("{}/{}", std::min(index + 1, count), count), kProgressSteps);
}

Result<std::uint32_t> OcrPageRenderer::render(const PdfEngine& pdf, const PdfDocumentInfo& info,
                                              std::size_t page_index, std::uint32_t dpi, Image& image,
                                              PageAnnotations annotations) {
  if (auto ok = pdf_render_page_opaque_into(pdf, info, page_index, static_cast<float>(dpi) / 72.0f, image,
                                            PagePictures::Drop, annotations);
      !ok)
    return fail(ok.error());
  // A side or the pixel count at its limit (allowing for the rounding down of a capped
  // size): the render may have been shrunk, so its real resolution comes from the page.
  const bool may_be_capped = image.width + 1 >= max_render_side || image.height + 1 >= max_render_side ||
                             std::uint64_t{image.width + 1} * (image.height + 1) > max_render_pixels;
  if (!may_be_capped) return dpi;
  if (!sizes_) {
    auto all = pdf_page_sizes(pdf, info);
    if (!all) return fail(all.error());
    sizes_ = std::move(*all);
  }
  return page_index < sizes_->size() ? rendered_dpi(dpi, (*sizes_)[page_index].first, image.width) : dpi;
}

namespace {

// Renders one page into `grey` and recognises it at the resolution the render really has.
Result<OcrPageText> render_and_recognise(const OcrEngine& ocr, const PdfEngine& pdf, const PdfDocumentInfo& info,
                                         std::size_t page_index, OcrPageRenderer& renderer, Image& grey,
                                         PageAnnotations annotations = PageAnnotations::Drawn) {
  auto dpi = renderer.render(pdf, info, page_index, ocr.dpi(), grey, annotations);
  if (!dpi) return fail(dpi.error());
  return recognize(ocr, grey, *dpi);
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
  auto page = recognize(ocr, grey, ocr.dpi());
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
  const OcrWorkers workers(ocr, n);
  // Each worker's own bitmap, reused page after page.
  std::vector<OcrPageRenderer> renderers(workers.count());
  std::vector<Image> bitmaps(workers.count(), Image{0, 0, PixelKind::Grey, {}});
  std::vector<OcrPageText> pages;
  pages.reserve(n);
  if (n > 0) report_page_reached(ctx, 0, n);
  auto done = run_ordered<OcrPageText>(
      n, workers.count(),
      [&](std::size_t i, std::size_t w) -> Result<OcrPageText> {
        if (auto ok = ctx.cancel.check(); !ok) return fail(ok.error());
        return render_and_recognise(workers.engine(w), pdf, *info, i, renderers[w], bitmaps[w]);
      },
      [&](std::size_t i, OcrPageText&& page) -> Status {
        // A page finished after a cancel is not kept.
        if (auto ok = ctx.cancel.check(); !ok) return ok;
        pages.push_back(std::move(page));
        if (i + 1 < n) report_page_reached(ctx, i + 1, n);
        return {};
      });
  if (!done) return fail(done.error());
  report_page_reached(ctx, n, n);
  return pages;
}

Result<OcrPageText> ocr_pdf_page(const OcrEngine& ocr, const PdfEngine& pdf, const PdfDocumentInfo& info,
                                 std::size_t page_index) {
  OcrPageRenderer renderer;
  Image grey{0, 0, PixelKind::Grey, {}};
  return render_and_recognise(ocr, pdf, info, page_index, renderer, grey, PageAnnotations::Left);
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
