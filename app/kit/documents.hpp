// Routines that the document jobs share: reading a document's text, preparing the
// recognition models of a run, and converting one file. They run on a job's thread,
// keep no state and never touch the interface.
#pragma once

#include <filesystem>
#include <string>

#include "core/config/paths.hpp"
#include "core/config/settings.hpp"
#include "core/convert/format.hpp"
#include "core/error.hpp"
#include "core/job_context.hpp"
#include "core/job_env.hpp"
#include "core/models/ocr_dir.hpp"
#include "core/ocr/engine.hpp"
#include "core/pdf/engine.hpp"

namespace velmar {

// Binds the PDF engine from the first PDF-engine folder that holds the library, else
// from data/pdfium.
Result<PdfEngine> load_pdf_engine(const AppPaths& paths);

// A ready engine and the proven models it was given.
struct PreparedOcr {
  OcrModelDir models;
  OcrEngine engine;
};

// Makes sure every language's model is installed, downloading what is missing
// (cancellation checked before each; download progress through `ctx`),
// proves and reads the run's models and builds the engine on their bytes (page
// segmentation mode 3).
Result<PreparedOcr> prepare_ocr(const JobEnv& env, const OcrSettings& ocr, const JobContext& ctx);

// The OCR settings of a conversion's run: the configured languages, or when there are
// none the recommendation for the interface language.
OcrSettings conversion_ocr_settings(const Settings& settings);

// Converts `input` to `target` into `out_dir`: "<stem>.<ext>", or for page images of a
// PDF the folder "<stem>", each under the next free name. The output is made in a
// scratch folder beside it and moved into place without replacing anything. The path
// produced.
Result<std::filesystem::path> convert_document(const std::filesystem::path& input, ConvertFormat target,
                                               const std::filesystem::path& out_dir, const JobEnv& env,
                                               const JobContext& ctx);

// The document's plain text. txt and md are read as UTF-8; office files without a
// conversion format (pptx, xlsx, odp, ods, ppt, xls) go through a PDF made by the office
// converter; everything else through convert_document to text. Intermediate files lie
// in a fresh folder below cache/extracted that is removed before returning; the ones a
// killed program left there are swept first.
Result<std::string> extract_text(const JobEnv& env, const std::filesystem::path& input, const JobContext& ctx);

}  // namespace velmar
