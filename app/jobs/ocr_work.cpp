/*
 * Recognizes the text of one PDF or image and leaves the result beside the input. ocr_job readies
 * the models and the PDF engine first, has ocr_input_pdf wrap an image into a PDF, then lets
 * write_output run the recognition. The first step that fails ends the job with its error.
 */
#include "app/jobs/ocr_work.hpp"

#include <string>
#include <utility>

#include "app/kit/documents.hpp"
#include "app/kit/files.hpp"
#include "core/ocr/ocr_pdf.hpp"
#include "core/ocr/searchable_pdf.hpp"
#include "core/ops/images_to_pdf.hpp"
#include "core/util/fs.hpp"

namespace velmar {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kWorkPdfName = "ocr-input.pdf";

Status write_text(const PreparedOcr& ocr, const PdfEngine& pdf, const fs::path& input, const fs::path& made,
                  const JobContext& ctx) {
  auto pages = ocr_pdf(ocr.engine, pdf, input, ctx);
  if (!pages) return fail(pages.error());
  std::string text;
  for (std::size_t i = 0; i < pages->size(); ++i) {
    // The blank line goes between pages only: pages "A" and "B" give "A\n\nB", and an empty page
    // list gives an empty file.
    if (i > 0) text += "\n\n";
    text += (*pages)[i].text;
  }
  return write_file_atomic(made, text);
}

// Written apart beside the output (its folder proven writable before recognition
// starts), then moved to a name nothing holds.
Result<fs::path> write_output(const PreparedOcr& ocr, const PdfEngine& pdf, const fs::path& input, const fs::path& output,
                              bool as_text, const JobContext& ctx) {
  return make_new_output(output, OutputScratch::ocr, [&](const fs::path& made) -> Result<fs::path> {
    const Status written = as_text ? write_text(ocr, pdf, input, made, ctx)
                                   : write_searchable_pdf(pdf, ocr.engine, input, made, ctx);
    if (!written) return fail(written.error());
    return made;
  });
}

}  // namespace

Result<OcrInputPdf> ocr_input_pdf(const AppPaths& paths, const fs::path& input, const JobContext& ctx) {
  // A file of unknown kind also takes this path, so pdf then names the user's own file and no
  // folder is made.
  if (file_kind(input) != FileKind::image) return OcrInputPdf{std::nullopt, input};
  std::error_code ec;
  fs::create_directories(paths.cache_dir, ec);
  if (ec) return fail(CoreError::io(paths.cache_dir, ec));
  auto work = ScratchDir::create(paths.cache_dir, "ocr-");
  if (!work) return fail(work.error());
  fs::path pdf = work->path() / kWorkPdfName;
  if (auto made = images_to_pdf({input}, pdf, ctx); !made) return fail(made.error());
  // The folder moves into the result along with the path inside it, so for an image pdf can be
  // read only while the result lives. The early returns above remove the folder through work.
  return OcrInputPdf{std::move(*work), std::move(pdf)};
}

Result<std::vector<fs::path>> ocr_job(OcrJobRequest request, JobContext ctx) {
  const fs::path input = absolute_path(request.input);
  // Named after the user's file, not the PDF made from it: scan.png gives scan_ocr.txt next to
  // scan.png, not in the cache folder.
  const fs::path output = output_path_beside(input, "_ocr", request.output_text ? "txt" : "pdf");
  auto ocr = prepare_ocr(request.env, request.ocr, ctx);
  if (!ocr) return fail(ocr.error());
  auto pdf = load_pdf_engine(request.env.paths);
  if (!pdf) return fail(pdf.error());
  // Must stay alive until write_output returns, as it may own the folder of the PDF being read.
  auto source = ocr_input_pdf(request.env.paths, input, ctx);
  if (!source) return fail(source.error());
  auto written = write_output(*ocr, *pdf, source->pdf, output, request.output_text, ctx);
  if (!written) return fail(written.error());
  return std::vector<fs::path>{std::move(*written)};
}

}  // namespace velmar
