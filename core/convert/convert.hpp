// The conversion table and the dispatcher that carries out one conversion.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/convert/convert_context.hpp"
#include "core/convert/format.hpp"
#include "core/error.hpp"
#include "core/job_context.hpp"
#include "core/pdf/engine.hpp"

namespace velmar {

// Page images are rendered at this many dots per inch.
inline constexpr std::uint32_t kPageImageDpi = 150;
inline constexpr int kPageJpegQuality = 75;

// The targets offered for an input format, in format order: the own conversions
// always, the office ones only with an office converter.
std::vector<ConvertFormat> convert_targets(const std::optional<std::filesystem::path>& soffice_path,
                                           ConvertFormat input);

// Whether every page's text passes the text-layer test; a file without pages fails
// (no_pages_error).
Result<bool> pdf_has_text_layer(const PdfEngine& engine, const std::filesystem::path& pdf);

// Whether the conversion recognises text: to Txt or Docx from an image, or from a PDF
// without a usable text layer. Nothing is read for other pairs.
Result<bool> conversion_needs_ocr(const ConvertContext& ctx, const std::filesystem::path& input, ConvertFormat target);

// Converts `input` to `target` into `output` (a file, or for PDF to Png/Jpg the folder
// of page images "<stem>-<n>.<ext>") and returns `output`. Files are written to a
// temporary sibling and renamed into place, replacing what is there.
Result<std::filesystem::path> convert_file(const ConvertContext& ctx, const std::filesystem::path& input,
                                           ConvertFormat target, const std::filesystem::path& output,
                                           const JobContext& job);

// Writes texts (one per page) as plain text joined by form feeds, or for Docx as a DOCX
// document with a page break between texts. Returns `output`.
Result<std::filesystem::path> write_text_output(const std::vector<std::string>& texts, ConvertFormat target,
                                                const std::filesystem::path& output);

// The text of a plain-text input (.txt, and .md, which is read as text too): UTF-8 with
// invalid bytes replaced and a leading byte-order mark dropped. Io when unreadable.
Result<std::string> read_plain_text(const std::filesystem::path& path);

// Receives the conversion's warning events (message, error text). None is installed by
// the program; events without a sink are dropped.
using ConvertWarningSink = std::function<void(std::string_view message, std::string_view error)>;
void set_convert_warning_sink(ConvertWarningSink sink);

}  // namespace velmar
