// Recognition of whole PDFs, single pages and image files through a lent OcrEngine.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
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

// Every page in order, rendered at the engine's dpi (tesseract is told the resolution a
// capped render really has); progress "i/n" before each page and
// "n/n" at the end; cancellation is seen before each page.
Result<std::vector<OcrPageText>> ocr_pdf(const OcrEngine& ocr, const PdfEngine& pdf, const std::filesystem::path& path,
                                         const JobContext& ctx);

// One page, without cancellation or progress.
Result<OcrPageText> ocr_pdf_page(const OcrEngine& ocr, const PdfEngine& pdf, const PdfDocumentInfo& info,
                                 std::size_t page_index);

// The recognised text of a PDF page or an image file; ToolUnavailable without an engine.
Result<std::string> ocr_source_text(const ConvertContext& ctx, const OcrSource& source);

}  // namespace velmar
