/*
 * Reads a document's text, converts single files and readies the PDF and OCR engines for that.
 * extract_text reads text files directly and passes other documents to convert_document, after
 * turning office files without a conversion format into a PDF. convert_document calls prepare_ocr
 * only when the conversion turns out to need recognition. State lives in the caller's arguments
 * and in local objects, whose lifetimes matter where one points into another.
 */
#include "app/kit/documents.hpp"

#include <optional>
#include <utility>

#include "app/kit/files.hpp"
#include "core/convert/convert.hpp"
#include "core/convert/convert_context.hpp"
#include "core/convert/office.hpp"
#include "core/models/store.hpp"
#include "core/ocr/locales.hpp"
#include "core/util/fs.hpp"

namespace velmar {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kOcrPageSegMode = 3;

// A text file read whole as UTF-8, without the byte-order mark the office's export puts first.
Result<std::string> read_text(const fs::path& path) {
  auto text = read_text_file(path);
  // A failed read is passed on untouched because text is tested first; a file holding just the
  // mark becomes an empty string.
  if (text && text->starts_with("\xEF\xBB\xBF")) text->erase(0, 3);
  return text;
}

Status create_folder(const fs::path& folder) {
  std::error_code ec;
  // A folder that already exists leaves ec clear, so repeated calls succeed.
  fs::create_directories(folder, ec);
  if (ec) return fail(CoreError::io(folder, ec));
  return {};
}

}  // namespace

Result<PdfEngine> load_pdf_engine(const AppPaths& paths) {
  return ensure_pdfium(find_pdfium_dir(paths).value_or(paths.pdfium_dir()));
}

Result<PreparedOcr> prepare_ocr(const JobEnv& env, const OcrSettings& ocr, const JobContext& ctx) {
  const ModelStore store = ModelStore::for_app(env);
  // This one list drives the installs, the model folder and the engine, so all three work with the
  // same languages in the same order.
  const std::vector<std::string> languages = distinct_codes(ocr.languages);
  for (const std::string& code : languages) {
    if (auto checked = ctx.cancel.check(); !checked) return fail(checked.error());
    if (auto model = store.ensure_model(code, ocr.variant, ctx); !model) return fail(model.error());
  }
  auto models = store.prepare_ocr_dir(ocr.variant, languages, ctx.cancel);
  if (!models) return fail(models.error());
  // The engine loads the bytes that were proven, whatever the files hold by now.
  auto engine = OcrEngine::create(models->path(), languages, ocr.dpi, kOcrPageSegMode, models->models());
  if (!engine) return fail(engine.error());
  // PreparedOcr declares the engine after the models, so the engine is destroyed first.
  return PreparedOcr{std::move(*models), std::move(*engine)};
}

OcrSettings conversion_ocr_settings(const Settings& settings) {
  OcrSettings run = settings.ocr;
  // Only an empty language list is filled in, and only in this copy; the variant, the dpi and the
  // stored settings stay as configured.
  if (run.languages.empty()) run.languages = recommend_ocr_languages({settings.ui_language});
  return run;
}

Result<fs::path> convert_document(const fs::path& input, ConvertFormat target, const fs::path& out_dir,
                                  const JobEnv& env, const JobContext& ctx) {
  const std::optional<ConvertFormat> from = ConvertFormat::from_path(input);
  // Page images need a folder, so report.pdf to Png is planned as out_dir/report without an
  // extension, while other conversions get a file name with one. An unknown input format leaves
  // from empty, which makes this false.
  const bool page_images = from == ConvertFormat::Pdf &&
                           (target == ConvertFormat::Png || target == ConvertFormat::Jpg || target == ConvertFormat::Tiff);
  const fs::path output = page_images ? unique_path(out_dir / path_stem_text(input))
                                      : output_path(out_dir, input, "", target.name());

  auto engine = load_pdf_engine(env.paths);
  if (!engine) return fail(engine.error());
  ConvertContext cc{find_soffice(env.settings.tools.soffice_path), *engine, nullptr, env.paths.cache_dir};
  // Asked while cc has no OCR engine yet, so a conversion that needs no recognition never installs
  // or loads models.
  auto needs_ocr = conversion_needs_ocr(cc, input, target);
  if (!needs_ocr) return fail(needs_ocr.error());
  // Declared outside the block because cc keeps a bare pointer into it, which must hold until
  // convert_file has run.
  std::optional<PreparedOcr> ocr;
  if (*needs_ocr) {
    auto prepared = prepare_ocr(env, conversion_ocr_settings(env.settings), ctx);
    if (!prepared) return fail(prepared.error());
    ocr.emplace(std::move(*prepared));
    // Taken after the move into ocr; an address inside prepared would dangle at the end of this
    // block.
    cc.ocr_engine = &ocr->engine;
    // The store's catalogue (the user's entries too) names the scripts the models read.
    if (auto catalog = ModelStore::for_app(env).catalog()) cc.ocr_catalog = std::move(catalog->languages);
  }

  // Made apart and moved into place, so an output that appeared meanwhile is never replaced.
  return make_new_output(output, OutputScratch::convert,
                         [&](const fs::path& made) { return convert_file(cc, input, target, made, ctx); });
}

Result<std::string> extract_text(const JobEnv& env, const fs::path& input, const JobContext& ctx) {
  const std::optional<ConvertFormat> format = ConvertFormat::from_path(input);
  const std::optional<FileKind> kind = file_kind(input);
  // For a path that neither lookup recognizes, both tests fail and the file goes on to
  // convert_document as it is.
  if (format == ConvertFormat::Txt || kind == FileKind::text) return read_text(input);

  const fs::path work = env.paths.cache_dir / "extracted";
  if (auto made = create_folder(work); !made) return fail(made.error());
  // The folders of extractions a killed program left.
  constexpr std::string_view kRunPrefix = "run-";
  // Runs before this call's own folder exists, so it cannot sweep that one, and the name test
  // keeps other entries out of it.
  sweep_scratch_dirs(work, [&](std::string_view name) { return is_scratch_name(name, kRunPrefix); }, kScratchQuiet);
  auto scratch = ScratchDir::create(work, kRunPrefix);
  if (!scratch) return fail(scratch.error());

  fs::path source = input;
  // An office file that has a conversion format skips this detour and is converted to text
  // directly.
  if (!format && kind == FileKind::office) {
    // Presentations and spreadsheets: their text comes from the PDF the office converter makes.
    const std::optional<fs::path> soffice = find_soffice(env.settings.tools.soffice_path);
    if (!soffice) return fail(CoreError::tool_unavailable("LibreOffice", "install LibreOffice or set its path in settings"));
    // The PDF keeps the input's stem inside the scratch folder, so slides.pptx becomes slides.pdf
    // there and its text file is made beside it.
    auto pdf = libreoffice_convert(*soffice, input, ConvertFormat::Pdf, std::nullopt,
                                   scratch->path() / (path_stem_text(input) + ".pdf"), ctx,
                                   {.profile_home = env.paths.cache_dir});
    if (!pdf) return fail(pdf.error());
    source = *pdf;
  }
  auto text_file = convert_document(source, ConvertFormat::Txt, scratch->path(), env, ctx);
  if (!text_file) return fail(text_file.error());
  // The text is read into the returned string before scratch is destroyed, which removes the
  // folder holding the file.
  return read_text(*text_file);
}

}  // namespace velmar
