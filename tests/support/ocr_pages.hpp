// Test pages for OCR: text typeset into a PDF by LibreOffice, rendered by pdftoppm,
// and the character error rate of a recognised text against its ground truth.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace velmar::test {

// Typesets one page per entry (lines separated by line feeds; an empty entry gives a
// blank page) in 14 pt DejaVu Sans into `dir`/`name`.pdf. Empty path on failure.
std::filesystem::path typeset_pdf(const std::filesystem::path& dir, const std::vector<std::string>& pages,
                                  const std::string& name = "pages");

// Renders page `page` (1-based) of a PDF in grey at `dpi` into a PNG; empty path on failure.
std::filesystem::path render_page_png(const std::filesystem::path& pdf, int page, int dpi,
                                      const std::filesystem::path& out_png);

// Edit distance over Unicode scalar values divided by the truth's length, after both
// texts had their white space runs collapsed to one space and trimmed.
double char_error_rate(std::string_view truth, std::string_view recognised);

}  // namespace velmar::test
