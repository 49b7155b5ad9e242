// Recognition of whole PDFs, single pages and image files through a lent OcrEngine.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/convert/convert_context.hpp"
#include "core/error.hpp"
#include "core/job_context.hpp"
#include "core/ocr/engine.hpp"
#include "core/pdf/document.hpp"

namespace velmar {

// A recognised page without line keys.
struct OcrPageText {
  std::string text;
  std::vector<OcrWord> words;
  float mean_confidence = 0;
};

// One page of an open PDF (zero-based index), or an image file.
struct OcrPdfPageSource {
  PdfDocumentInfo info;
  std::size_t page_index = 0;
};
using OcrSource = std::variant<OcrPdfPageSource, std::filesystem::path>;

// The resolution of a page `page_width_pt` points wide rendered at `dpi` that came out
// `rendered_width` pixels wide: lower than `dpi` when the render caps shrank the page.
std::uint32_t rendered_dpi(std::uint32_t dpi, float page_width_pt, std::uint32_t rendered_width);

// Renders pages for recognition without alpha into a bitmap its caller reuses (kind
// Grey or Rgb, as set by the caller); answers the resolution the render really has,
// lower than asked when the render caps shrank the page. Keeps the document's page
// sizes once a capped render needed them.
class OcrPageRenderer {
 public:
  Result<std::uint32_t> render(const PdfEngine& pdf, const PdfDocumentInfo& info, std::size_t page_index,
                               std::uint32_t dpi, Image& image, PageAnnotations annotations = PageAnnotations::Drawn);

 private:
  std::optional<std::vector<std::pair<float, float>>> sizes_;
};

// Progress of a job over pages when page `index` (zero-based) is reached in page order:
// "{index + 1}/{count}", and "{count}/{count}" for index == count.
void report_page_reached(const JobContext& ctx, std::size_t index, std::size_t count);

// Every page in order, rendered in grey at the engine's dpi (tesseract is told the
// resolution a capped render really has), up to OcrWorkers' count of pages at once;
// progress "i/n" as page i is reached in page order and "n/n" at the end; every
// worker sees a cancellation before each page.
Result<std::vector<OcrPageText>> ocr_pdf(const OcrEngine& ocr, const PdfEngine& pdf, const std::filesystem::path& path,
                                         const JobContext& ctx);

// One page's contents, without its annotations and form fields (whose text the page's
// text layer gives: PageTextLayer::with_recognised), without cancellation or progress.
Result<OcrPageText> ocr_pdf_page(const OcrEngine& ocr, const PdfEngine& pdf, const PdfDocumentInfo& info,
                                 std::size_t page_index);

// The recognised text of a PDF page or an image file; ToolUnavailable without an engine.
Result<std::string> ocr_source_text(const ConvertContext& ctx, const OcrSource& source);

}  // namespace velmar
