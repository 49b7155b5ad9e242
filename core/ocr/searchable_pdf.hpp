// Searchable PDFs: every page of the input rendered at the OCR engine's dpi, embedded
// as a JPEG, with the recognised words laid over it as invisible text.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/job_context.hpp"
#include "core/ocr/engine.hpp"
#include "core/pdf/engine.hpp"

namespace velmar {

// The text's UTF-16 code units, four upper-case hexadecimal digits each ("Aé" gives
// 004100E9).
std::string utf16_hex(std::string_view text);

// The content stream of one page: the picture `Im0` over the whole page, then each
// placed word as invisible text in font `F1`. `page_height` is in points.
std::string searchable_page_content(const OcrPage& page, float scale, float page_width, float page_height);

// Writes `output` (PDF 1.7) through a temporary sibling (TempFile), which is removed on
// failure and renamed onto `output` at the end. Progress "{i}/{n}" before each page and "{n}/{n}"
// at the end; a cancel is seen at the start of each page.
Status write_searchable_pdf(const PdfEngine& pdf, const OcrEngine& ocr, const std::filesystem::path& input,
                            const std::filesystem::path& output, const JobContext& ctx);

}  // namespace velmar
