// The work of an OCR job: recognition of one PDF or image into a text file or a new
// searchable PDF beside it.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "core/config/settings.hpp"
#include "core/error.hpp"
#include "core/job_context.hpp"
#include "core/job_env.hpp"
#include "core/util/fs.hpp"

namespace velmar {

struct OcrJobRequest {
  std::filesystem::path input;  // absolute
  JobEnv env;
  OcrSettings ocr;  // languages in selection order, variant, dpi
  bool output_text = true;
};

// The PDF that recognition reads. For an image it is a one-page PDF in a folder of this
// job's own below the cache folder, removed with this object.
struct OcrInputPdf {
  std::optional<ScratchDir> work;
  std::filesystem::path pdf;
};

Result<OcrInputPdf> ocr_input_pdf(const AppPaths& paths, const std::filesystem::path& input, const JobContext& ctx);

// Models, PDF engine, input, recognition, output; the value holds the written file.
// The output is "<stem>_ocr.txt" or "<stem>_ocr.pdf" beside the input, created only at
// the end and never over an existing file (the next " (n)" name instead).
Result<std::vector<std::filesystem::path>> ocr_job(OcrJobRequest request, JobContext ctx);

}  // namespace velmar
