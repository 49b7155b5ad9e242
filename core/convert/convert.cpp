#include "core/convert/convert.hpp"

#include <functional>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "core/convert/docx.hpp"
#include "core/convert/office.hpp"
#include "core/image/image.hpp"
#include "core/ops/images_to_pdf.hpp"
#include "core/ocr/engine.hpp"
#include "core/ocr/ocr_pdf.hpp"
#include "core/ocr/page_script.hpp"
#include "core/pdf/document.hpp"
#include "core/pdf/text_layer.hpp"
#include "core/util/fs.hpp"
#include "core/util/utf8.hpp"

namespace velmar {

namespace fs = std::filesystem;

namespace {

using F = ConvertFormat;

// How one cell of the conversion table is carried out.
enum class Route { Refused, Office, OfficeText, PdfText, PdfDocx, PdfImages, DocxText, ImagePdf, ImageOcr };

bool needs_office(Route r) { return r == Route::Office || r == Route::OfficeText; }

bool is_image(ConvertFormat f) { return f == F::Png || f == F::Jpg || f == F::Tiff; }
bool is_office_document(ConvertFormat f) { return f == F::Doc || f == F::Odt || f == F::Rtf; }

Route route(ConvertFormat in, ConvertFormat out) {
  if (in == out) return Route::Refused;
  switch (in) {
    case F::Pdf:
      if (out == F::Txt) return Route::PdfText;
      if (out == F::Docx) return Route::PdfDocx;
      if (out == F::Png || out == F::Jpg) return Route::PdfImages;
      return Route::Refused;
    case F::Txt:
      return out == F::Pdf || out == F::Docx || is_office_document(out) ? Route::Office : Route::Refused;
    case F::Docx:
      if (out == F::Txt) return Route::DocxText;
      return out == F::Pdf || is_office_document(out) ? Route::Office : Route::Refused;
    case F::Doc:
    case F::Odt:
    case F::Rtf:
      if (out == F::Txt) return Route::OfficeText;
      return is_image(out) ? Route::Refused : Route::Office;
    case F::Png:
    case F::Jpg:
    case F::Tiff:
      if (out == F::Pdf) return Route::ImagePdf;
      return out == F::Txt || out == F::Docx ? Route::ImageOcr : Route::Refused;
  }
  return Route::Refused;
}

std::mutex g_sink_mutex;
ConvertWarningSink g_sink;

void warn(std::string_view message, std::string_view error) {
  std::lock_guard lock(g_sink_mutex);
  if (g_sink) g_sink(message, error);
}

// The cause of a failure, for a message that names the file itself.
const std::string& failure_text(const CoreError& e) { return e.is(CoreError::Kind::Io) ? e.detail() : e.text(); }

// The file name up to its last dot, as text.
std::string file_stem(const fs::path& p) {
  const std::string name = p.filename().native();
  return path_display(name.substr(0, name.rfind('.')));
}

// Plain-text output as it is written: page texts with a form feed between them.
struct TextPages {
  const WriteFn& write;
  const fs::path& output;
  bool first = true;

  Status add(std::string_view text) {
    std::error_code ec = first ? std::error_code() : write("\f");
    first = false;
    if (!ec) ec = write(text);
    if (ec) return fail(CoreError::io(output, ec));
    return {};
  }
};

const std::vector<CatalogEntry>& ocr_catalog(const ConvertContext& ctx) {
  static const std::vector<CatalogEntry> embedded = [] {
    auto parsed = parse_model_catalog(embedded_model_catalog());
    return parsed ? parsed->languages : std::vector<CatalogEntry>{};
  }();
  return ctx.ocr_catalog.empty() ? embedded : ctx.ocr_catalog;
}

// Each page's text in page order, handed to `take`: the text layer, or the recognised page
// with its annotations' text where the contents' layer fails the test and an OCR engine
// is at hand, noted when its own letters are in a script no chosen model reads.
// Cancellation is seen before each page.
Status each_pdf_text(const ConvertContext& ctx, const fs::path& input, const JobContext& job,
                     const std::function<Status(std::string&&)>& take) {
  auto info = pdf_open_info(ctx.pdf_engine, input);
  if (!info) return fail(info.error());
  const std::size_t n = info->page_count;
  for (std::size_t i = 0; i < n; ++i) {
    if (auto ok = job.cancel.check(); !ok) return fail(ok.error());
    auto layer = pdf_page_text_layer(ctx.pdf_engine, *info, i);
    if (!layer) return fail(layer.error());
    std::string text = std::move(layer->text);
    if (ctx.ocr_engine && !layer->usable) {
      auto recognised = ocr_source_text(ctx, OcrPdfPageSource{*info, i});
      if (!recognised) return fail(recognised.error());
      text = layer->with_recognised(std::move(*recognised));
      if (auto note = script_not_chosen_note(layer->contents, ctx.ocr_engine->languages(), ocr_catalog(ctx)))
        job.note(*std::move(note));
    }
    if (auto ok = take(std::move(text)); !ok) return ok;
    job.report(i + 1, n, fmt::format("page {}", i + 1), kProgressSteps);
  }
  return {};
}

// Plain text is written page by page, so memory stays flat however many pages there are;
// a DOCX is made of every page's text at once.
Result<fs::path> pdf_to_text(const ConvertContext& ctx, const fs::path& input, ConvertFormat target,
                             const fs::path& output, const JobContext& job) {
  if (target == F::Docx) {
    std::vector<std::string> texts;
    auto read = each_pdf_text(ctx, input, job, [&](std::string&& text) -> Status {
      texts.push_back(std::move(text));
      return {};
    });
    if (!read) return fail(read.error());
    return write_text_output(texts, target, output);
  }
  auto written = write_file_atomic_with(output, [&](const WriteFn& write) {
    TextPages pages{write, output};
    return each_pdf_text(ctx, input, job, [&](std::string&& text) { return pages.add(text); });
  });
  if (!written) return fail(written.error());
  return output;
}

// The text of every page when each passes the text-layer test; none from the first page
// that fails it.
Result<std::optional<std::vector<std::string>>> usable_page_texts(const PdfEngine& engine, const PdfDocumentInfo& info) {
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < info.page_count; ++i) {
    auto layer = pdf_page_text_layer(engine, info, i);
    if (!layer) return fail(layer.error());
    if (!layer->usable) return std::nullopt;
    texts.push_back(std::move(layer->text));
  }
  return texts;
}

// The text without white space, split at form feeds.
std::vector<std::string> bare_pages(std::string_view text) {
  std::vector<std::string> pages(1);
  for (char c : text) {
    if (c == '\f')
      pages.emplace_back();
    else if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v')
      pages.back() += c;
  }
  return pages;
}

// LibreOffice's PDF import (7.4) lays every line out as a text box anchored on the first
// page and writes no page break, so only a one-page PDF can come back with its pages in
// order; a longer one is never imported.
constexpr std::size_t kImportablePdfPages = 1;

// The page texts of a PDF whose import can hold its pages in order: of that many pages,
// each passing the text-layer test; none for any other PDF.
Result<std::optional<std::vector<std::string>>> importable_page_texts(const PdfEngine& engine, const fs::path& pdf) {
  auto info = pdf_open_info(engine, pdf);
  if (!info) return fail(info.error());
  if (info->page_count != kImportablePdfPages) return std::nullopt;
  return usable_page_texts(engine, *info);
}

// An imported DOCX is kept only when its text, read back by the own reader and split at
// page breaks (white space ignored), is the PDF's page texts in order.
Status import_keeps_pages(const std::vector<std::string>& pages, const fs::path& docx) {
  auto lines = docx_text_lines(docx);
  if (!lines) return fail(CoreError::conversion(fmt::format("the imported document cannot be read: {}", lines.error().text())));
  std::string pdf_text, docx_text;
  for (std::size_t i = 0; i < pages.size(); ++i) (pdf_text += i ? "\f" : "") += pages[i];
  for (const std::string& line : *lines) (docx_text += line) += '\n';
  if (bare_pages(docx_text) != bare_pages(pdf_text))
    return fail(CoreError::conversion("the imported document does not hold the PDF's pages in order"));
  return {};
}

Result<fs::path> pdf_to_docx(const ConvertContext& ctx, const fs::path& input, const fs::path& output,
                             const JobContext& job) {
  if (ctx.soffice_path) {
    auto pages = importable_page_texts(ctx.pdf_engine, input);
    if (!pages) return fail(pages.error());
    if (*pages) {
      const OfficeRunOptions options{.profile_home = ctx.office_profile_home,
                                     .accept = [&](const fs::path& docx) { return import_keeps_pages(**pages, docx); },
                                     .shared = ctx.office_shared};
      auto office = libreoffice_convert(*ctx.soffice_path, input, F::Docx, "--infilter=writer_pdf_import", output,
                                        job, options);
      if (office || office.error().is(CoreError::Kind::Cancelled)) return office;
      warn("LibreOffice pdf import failed, using text extraction", office.error().message());
    }
  }
  auto own = pdf_to_text(ctx, input, F::Docx, output, job);
  if (own) job.note(JobNote{JobNote::Kind::TextOnly});
  return own;
}

Result<fs::path> pdf_to_images(const ConvertContext& ctx, const fs::path& input, ConvertFormat target,
                               const fs::path& output, const JobContext& job) {
  auto info = pdf_open_info(ctx.pdf_engine, input);
  if (!info) return fail(info.error());
  std::error_code ec;
  fs::create_directories(output, ec);
  if (ec) return fail(CoreError::io(output, ec));
  const std::string stem = file_stem(input);
  const std::size_t n = info->page_count;
  Image image{0, 0, PixelKind::Rgb, {}};  // reused page after page
  OcrPageRenderer renderer;
  for (std::size_t i = 0; i < n; ++i) {
    if (auto ok = job.cancel.check(); !ok) return fail(ok.error());
    // The file states the resolution the render really has, so the page prints at its size.
    auto dpi = renderer.render(ctx.pdf_engine, *info, i, kPageImageDpi, image);
    if (!dpi) return fail(dpi.error());
    const fs::path file = output / fmt::format("{}-{}.{}", stem, i + 1, target.name());
    // PNG pages are written as RGBA, as they always were.
    auto bytes = target == F::Png ? encode_png(to_rgba(image), *dpi) : encode_jpeg(image, kPageJpegQuality, *dpi);
    Status written = bytes ? write_file_atomic(file, std::string_view(reinterpret_cast<const char*>(bytes->data()),
                                                                      bytes->size()))
                           : fail(bytes.error());
    if (!written)
      return fail(CoreError::conversion(fmt::format("{}: {}", path_display(file), failure_text(written.error()))));
    job.report(i + 1, n, path_display(file), kProgressSteps);
  }
  return output;
}

Result<fs::path> docx_to_text(const fs::path& input, const fs::path& output) {
  auto lines = docx_text_lines(input);
  if (!lines) return fail(lines.error());
  std::string text;
  for (std::size_t i = 0; i < lines->size(); ++i) {
    if (i > 0) text += '\n';
    text += (*lines)[i];
  }
  if (auto ok = write_file_atomic(output, text); !ok) return fail(ok.error());
  return output;
}

// The converter's text export keeps only the marks of footnotes and endnotes, so the
// document goes to DOCX in a work folder and is read by the own reader, notes included.
Result<fs::path> office_to_text(const ConvertContext& ctx, const fs::path& input, const fs::path& output,
                                const JobContext& job) {
  std::error_code ec;
  const fs::path temp = fs::temp_directory_path(ec);
  if (ec) return fail(CoreError::io(temp, ec));
  auto work = ScratchDir::create(temp, kOfficeWorkPrefix);
  if (!work) return fail(work.error());
  const fs::path docx = work->path() / "document.docx";
  auto made = libreoffice_convert(*ctx.soffice_path, input, F::Docx, std::nullopt, docx, job,
                                  {.profile_home = ctx.office_profile_home, .shared = ctx.office_shared});
  if (!made) return fail(made.error().with_path_shown_as(docx, input));
  auto text = docx_to_text(docx, output);
  if (!text) return fail(text.error().with_path_shown_as(docx, input));
  return text;
}

// The converter lays out no imported chunk of a DOCX: its copy gets their text as
// paragraphs instead, and errors name the input.
std::function<Status(const fs::path&)> inline_chunks(const fs::path& input) {
  return [input](const fs::path& copy) -> Status {
    if (auto done = docx_inline_chunks(copy); !done) return fail(done.error().with_path_shown_as(copy, input));
    return {};
  };
}

Result<fs::path> image_to_text(const ConvertContext& ctx, const fs::path& input, ConvertFormat target,
                               const fs::path& output) {
  auto text = ocr_source_text(ctx, input);
  if (!text) return fail(text.error());
  return write_text_output({std::move(*text)}, target, output);
}

}  // namespace

std::vector<ConvertFormat> convert_targets(const std::optional<fs::path>& soffice_path, ConvertFormat input) {
  std::vector<ConvertFormat> out;
  for (ConvertFormat f : kConvertFormats) {
    const Route r = route(input, f);
    if (r != Route::Refused && (!needs_office(r) || soffice_path)) out.push_back(f);
  }
  return out;
}

Result<bool> pdf_has_text_layer(const PdfEngine& engine, const fs::path& pdf) {
  auto info = pdf_open_info(engine, pdf);
  if (!info) return fail(info.error());
  auto texts = usable_page_texts(engine, *info);
  if (!texts) return fail(texts.error());
  return texts->has_value();
}

Result<bool> conversion_needs_ocr(const ConvertContext& ctx, const fs::path& input, ConvertFormat target) {
  if (target != F::Txt && target != F::Docx) return false;
  const auto in = ConvertFormat::from_path(input);
  if (!in) return false;
  if (is_image(*in)) return true;
  if (*in != F::Pdf) return false;
  auto has_layer = pdf_has_text_layer(ctx.pdf_engine, input);
  if (!has_layer) return fail(has_layer.error());
  return !*has_layer;
}

Result<fs::path> convert_file(const ConvertContext& ctx, const fs::path& input, ConvertFormat target,
                              const fs::path& output, const JobContext& job) {
  const auto in = ConvertFormat::from_path(input);
  if (!in) return fail(CoreError::conversion(fmt::format("unsupported input file {}", path_display(input))));
  const Route r = route(*in, target);
  switch (r) {
    case Route::Refused: break;
    case Route::Office:
    case Route::OfficeText:
      if (!ctx.soffice_path)
        return fail(CoreError::tool_unavailable("LibreOffice", "install LibreOffice or set its path in settings"));
      if (r == Route::OfficeText) return office_to_text(ctx, input, output, job);
      return libreoffice_convert(*ctx.soffice_path, input, target, std::nullopt, output, job,
                                 {.profile_home = ctx.office_profile_home,
                                  .prepare = *in == F::Docx ? inline_chunks(input) : nullptr,
                                  .shared = ctx.office_shared});
    case Route::PdfText: return pdf_to_text(ctx, input, F::Txt, output, job);
    case Route::PdfDocx: return pdf_to_docx(ctx, input, output, job);
    case Route::PdfImages: return pdf_to_images(ctx, input, target, output, job);
    case Route::DocxText: return docx_to_text(input, output);
    case Route::ImagePdf:
      if (auto s = images_to_pdf({input}, output, job); !s) return fail(s.error());
      return output;
    case Route::ImageOcr: return image_to_text(ctx, input, target, output);
  }
  return fail(CoreError::conversion(fmt::format("cannot convert {} to {}", in->name(), target.name())));
}

Result<fs::path> write_text_output(const std::vector<std::string>& texts, ConvertFormat target,
                                   const fs::path& output) {
  Status written;
  if (target == F::Docx) {
    auto package = docx_package(texts);
    if (!package)
      return fail(CoreError::conversion(fmt::format("{}: {}", path_display(output), package.error().text())));
    written = write_file_atomic(output, *package);
  } else {
    written = write_file_atomic_with(output, [&](const WriteFn& write) -> Status {
      TextPages pages{write, output};
      for (const std::string& text : texts)
        if (auto ok = pages.add(text); !ok) return ok;
      return {};
    });
  }
  if (!written) return fail(written.error());
  return output;
}

Result<std::string> read_plain_text(const fs::path& path) {
  auto bytes = read_file(path);
  if (!bytes) return fail(bytes.error());
  std::string_view text = *bytes;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  return is_valid_utf8(text) ? std::string(text) : utf8_lossy(text);
}

void set_convert_warning_sink(ConvertWarningSink sink) {
  std::lock_guard lock(g_sink_mutex);
  g_sink = std::move(sink);
}

}  // namespace velmar
