/*
 * Holds the work functions that background jobs run. Each takes its request by value, obtains the
 * PDF engine, translation service or model store it needs from that request, and returns either a
 * value or the first error met. Works that can stop early pass the context's cancel token on or
 * check it between steps; those that leave the context unnamed run to their end once started. No
 * mutable state is kept here between jobs, so what one job learns reaches another only through its
 * result and the next request.
 */
#include "app/jobs/catalogue.hpp"

#include <algorithm>

#include "app/kit/files.hpp"
#include "app/kit/pdf_tool.hpp"
#include "core/ai/api_key.hpp"
#include "core/ai/template_store.hpp"
#include "core/convert/convert.hpp"
#include "core/convert/office.hpp"
#include "core/models/import.hpp"
#include "core/ocr/ocr_pdf.hpp"
#include "core/pdf/engine.hpp"
#include "core/pdf/text_layer.hpp"
#include "core/translate/translation.hpp"
#include "core/updates/update_check.hpp"
#include "core/util/utf8.hpp"

namespace velmar {
namespace {

// Relies on update_check_job staying the last enumerator: its value 28 plus 1 must equal the 29
// rows.
static_assert(kJobKinds.size() == static_cast<std::size_t>(JobKind::update_check_job) + 1);
// job_kind_info indexes the table by enum value, so a row out of place would give a kind another
// kind's run mode, and start_kind would start it the wrong way. Evaluated at compile time by the
// assertion below.
constexpr bool table_in_kind_order() {
  for (std::size_t i = 0; i < kJobKinds.size(); ++i)
    if (static_cast<std::size_t>(kJobKinds[i].kind) != i) return false;
  return true;
}
static_assert(table_in_kind_order());

// Shared by the free-text and page translations. The service is built from the request's settings
// on each call, so a job uses the settings copied in when it started.
Result<std::string> translate(const JobEnv& env, std::string_view text, std::string_view source,
                              std::string_view target, const JobContext& ctx) {
  auto service = TranslationService::from_settings(env.settings);
  if (!service) return fail(service.error());
  return service->translate_text(text, source, target, ctx.cancel);
}

// The account of a provider id: its canonical id.
Result<std::string> key_account(std::string_view provider) {
  // Parsing first makes an unknown provider fail before the key storage is touched. Save, remove
  // and status all come through here, so they address the same entry for one provider.
  auto parsed = AiProvider::parse(provider);
  if (!parsed) return fail(parsed.error());
  return std::string(parsed->id());
}

}  // namespace

Result<std::string> text_translate_work(TextTranslateJobRequest request, JobContext ctx) {
  return translate(request.env, request.text, request.source, request.target, ctx);
}

Result<std::vector<Language>> language_list_work(JobEnv env, JobContext) {
  auto service = TranslationService::from_settings(env.settings);
  if (!service) return fail(service.error());
  return service->languages();
}

Result<std::string> translate_page_work(TranslatePageJobRequest request, JobContext ctx) {
  return translate(request.env, request.text, request.source, request.target, ctx);
}

Result<std::pair<PdfDocumentInfo, PageSizes>> document_info_work(DocumentInfoJobRequest request,
                                                                 const JobContext& ctx) {
  auto engine = load_pdf_engine(request.env.paths);
  if (!engine) return fail(engine.error());
  auto info = pdf_open_info(*engine, request.path, std::nullopt);
  if (!info) return fail(info.error());
  // Opening and measuring are separate steps that take no token, so this check between them is
  // what lets a cancelled job skip the measuring.
  if (auto checked = ctx.cancel.check(); !checked) return fail(checked.error());
  auto sizes = pdf_page_sizes(*engine, *info);
  if (!sizes) return fail(sizes.error());
  // The sizes were read from the info above, so it can be moved out only now.
  return std::pair(std::move(*info), std::move(*sizes));
}

// The info comes with the request, so the document is not opened for its info again here; only the
// engine is obtained anew.
Result<std::vector<PageMatches>> pdf_search_work(PdfSearchJobRequest request, const JobContext&) {
  auto engine = load_pdf_engine(request.env.paths);
  if (!engine) return fail(engine.error());
  return pdf_search(*engine, request.info, request.query);
}

Result<std::string> copy_page_text_work(CopyPageTextJobRequest request, const JobContext&) {
  auto engine = load_pdf_engine(request.env.paths);
  if (!engine) return fail(engine.error());
  return pdf_page_text(*engine, request.info, request.page_index);
}

Result<std::vector<PromptTemplate>> template_list_work(std::filesystem::path prompts_dir, const JobContext&) {
  return list_templates(prompts_dir);
}

Result<std::string> ai_generate_work(AiGenerateJobRequest request, JobContext ctx) {
  return generate_document(request.ai, request.tmpl, request.values, ctx.cancel);
}

Result<std::string> ask_answer_work(AskAnswerJobRequest request, JobContext ctx) {
  // A null document becomes an empty view. The request, held by value, keeps the shared text alive
  // while the view is in use.
  const std::string_view document = request.document ? std::string_view(*request.document) : std::string_view();
  return ask_document(request.ai, request.prompts_dir, document, request.question, ctx.cancel);
}

Result<std::vector<std::filesystem::path>> translate_document_work(TranslateJobRequest request, JobContext ctx) {
  auto service = TranslationService::from_settings(request.env.settings);
  if (!service) return fail(service.error());
  // The target code becomes part of the output's name: only a catalogue code may.
  auto languages = service->languages();
  // Checked ahead of the extraction, so an unknown target ends the job before any document text is
  // read.
  if (!languages) return fail(languages.error());
  if (std::none_of(languages->begin(), languages->end(), [&](const Language& l) { return l.code == request.target; }))
    return fail(CoreError::config(fmt::format("unknown target language: {}", request.target)));
  auto text = extract_text(request.env, request.input, ctx);
  if (!text) return fail(text.error());
  // The last point where a cancel ends this job; from here on the token is no longer consulted.
  if (auto checked = ctx.cancel.check(); !checked) return fail(checked.error());
  // A token of its own that nobody sets: once under way the translation runs to its end.
  const CancelToken uncancelled = JobContext::create(nullptr).cancel;
  // Progress over the translation itself, in place of the extraction's pages.
  auto translated = service->translate_text(*text, request.source, request.target, uncancelled,
                                            [&](std::size_t done, std::size_t total) {
                                              ctx.report(done, total, {}, kProgressTranslate);
                                            });
  if (!translated) return fail(translated.error());
  // For "report.pdf" and target "uz" the requested name is "report_uz.txt". The job reports the
  // path that write_new_output returns, not the one requested.
  auto written = write_new_output(output_path_beside(request.input, "_" + request.target, "txt"), *translated);
  if (!written) return fail(written.error());
  return std::vector<std::filesystem::path>{std::move(*written)};
}

// Converts the files in order and checks for a cancel before each. The first failure or cancel
// returns only the error: if the third file fails, the two paths already collected are dropped,
// and their files are not deleted here.
Result<std::vector<std::filesystem::path>> convert_work(ConvertJobRequest request, JobContext ctx) {
  std::vector<std::filesystem::path> produced;
  for (const std::filesystem::path& file : request.files) {
    if (auto checked = ctx.cancel.check(); !checked) return fail(checked.error());
    // The fallback folder is worked out per file, so inputs from different folders each get their
    // output beside them.
    auto out = convert_document(file, request.target, request.output_dir.value_or(file.parent_path()), request.env, ctx);
    if (!out) return fail(out.error());
    produced.push_back(std::move(*out));
  }
  return produced;
}

// Intersects the target lists of the files. If the first offers A, B, C and the second C, B, the
// result is B, C. No files give an empty list as a success, without the engine being loaded.
Result<std::vector<ConvertFormat>> common_convert_targets(const JobEnv& env, std::span<const std::filesystem::path> files,
                                                          const std::optional<std::filesystem::path>& soffice) {
  std::vector<ConvertFormat> common;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::optional<ConvertFormat> format = ConvertFormat::from_path(files[i]);
    if (!format) return fail(CoreError::conversion(path_display(files[i])));
    // The engine is not used below; loading it only makes the job fail when it cannot be bound.
    auto engine = load_pdf_engine(env.paths);
    if (!engine) return fail(engine.error());
    const std::vector<ConvertFormat> targets = convert_targets(soffice, *format);
    // The first file is told by its index, not by an empty list: an intersection that has become
    // empty must stay empty and not be seeded again by a later file.
    if (i == 0) {
      common = targets;
      continue;
    }
    std::erase_if(common, [&](ConvertFormat f) { return std::find(targets.begin(), targets.end(), f) == targets.end(); });
  }
  return common;
}

// The office converter is looked up once, so one answer applies to all files of the request.
Result<std::vector<ConvertFormat>> convert_targets_work(ConvertTargetsRequest request, const JobContext&) {
  return common_convert_targets(request.env, request.files, find_soffice(request.env.settings.tools.soffice_path));
}

Result<std::vector<std::filesystem::path>> pdf_tool_work(ToolJobRequest request, const JobContext& ctx) {
  return run_pdf_tool(request.env, request.tool, request.options, request.files, ctx);
}

Result<std::filesystem::path> edit_in_word_work(DocumentJobRequest request, JobContext ctx) {
  return convert_document(request.path, ConvertFormat::Docx, request.output_dir, request.env, ctx);
}

// The text goes into a shared constant string, the type AskAnswerJobRequest carries, so each
// question can refer to the document without copying it.
Result<std::shared_ptr<const std::string>> ask_read_work(DocumentJobRequest request, JobContext ctx) {
  auto text = extract_text(request.env, request.path, ctx);
  if (!text) return fail(text.error());
  return std::make_shared<const std::string>(std::move(*text));
}

// Tries the text layer first and prepares OCR only when that layer is not usable. A failure to
// prepare OCR fails the job, whereas a failure to recognise the page falls back to what the layer
// held.
Result<std::string> page_text_work(PageTextJobRequest request, JobContext ctx) {
  auto engine = load_pdf_engine(request.env.paths);
  if (!engine) return fail(engine.error());
  auto layer = pdf_page_text_layer(*engine, request.info, request.page_index);
  if (!layer) return fail(layer.error());
  if (layer->usable) return std::move(layer->text);
  auto ocr = prepare_ocr(request.env, conversion_ocr_settings(request.env.settings), ctx);
  if (!ocr) return fail(ocr.error());
  auto bound = load_pdf_engine(request.env.paths);
  if (!bound) return fail(bound.error());
  auto page = ocr_pdf_page(ocr->engine, *bound, request.info, request.page_index);
  // A recognition that fails keeps the contents' text; the panel then offers OCR.
  if (!page) return std::move(layer->contents);
  return layer->with_recognised(std::move(page->text));
}

// Both halves are needed: a catalogue that cannot be read fails the listing even if the installed
// models could be listed.
Result<ModelListing> list_models(JobEnv env, const JobContext&) {
  const ModelStore store = ModelStore::for_app(env);
  auto catalog = store.catalog();
  if (!catalog) return fail(catalog.error());
  auto installed = store.list_installed();
  if (!installed) return fail(installed.error());
  return ModelListing(std::move(catalog->languages), std::move(*installed));
}

Result<std::vector<InstalledModel>> model_import_work(ModelPathsRequest request, const JobContext& ctx) {
  auto imported = import_models(request.paths, ctx.cancel, ModelStore::for_app(request.env));
  if (!imported) return fail(imported.error());
  std::vector<InstalledModel> models;
  // The import yields one list per path; they are joined in that order, and a path with an empty
  // list adds nothing.
  for (std::vector<InstalledModel>& of_path : *imported)
    for (InstalledModel& m : of_path) models.push_back(std::move(m));
  return models;
}

Result<std::vector<InstalledModel>> model_remove_work(ModelRemoveRequest request, const JobContext&) {
  if (auto removed = ModelStore::for_app(request.env).remove_model(request.model); !removed)
    return fail(removed.error());
  // An empty list means success here; it only matches the result type of the import.
  return std::vector<InstalledModel>{};
}

Result<std::vector<OcrLanguageRow>> ocr_language_rows_work(OcrLanguageRowsRequest request, const JobContext&) {
  return ocr_language_rows(request.env, request.codes);
}

// Searches with no configured path, unlike convert_targets_work, which passes the one from the
// settings.
std::optional<std::filesystem::path> soffice_detect_work(NoRequest, const JobContext&) { return find_soffice(std::nullopt); }

Result<std::filesystem::path> pdf_engine_install_work(JobEnv env, JobContext ctx) { return install_pdfium(env, ctx); }

ModelSizes batch_sizing_job(BatchSizingRequest request, JobContext) {
  return probe_model_sizes(ModelStore::for_app(request.env), request.codes, request.variant);
}

// The three key works share one meaning for their bool: whether the provider has a key afterwards.
// Saving therefore gives true and removing gives false, and neither value signals a failure;
// errors travel in the Result.
Result<bool> api_key_save_work(ApiKeyJobRequest request, const JobContext&) {
  auto account = key_account(request.provider);
  if (!account) return fail(account.error());
  if (auto stored = store_api_key(*account, trim(request.key)); !stored) return fail(stored.error());
  return true;
}

Result<bool> api_key_remove_work(ApiKeyJobRequest request, const JobContext&) {
  auto account = key_account(request.provider);
  if (!account) return fail(account.error());
  if (auto removed = delete_api_key(*account); !removed) return fail(removed.error());
  return false;
}

Result<bool> api_key_status_work(ApiKeyJobRequest request, const JobContext&) {
  auto account = key_account(request.provider);
  if (!account) return fail(account.error());
  auto key = load_api_key(*account);
  if (!key) return fail(key.error());
  // Only the presence of a key is returned, not the key itself. An account without one is a
  // successful false, distinct from a load that failed.
  return key->has_value();
}

Result<InstalledModel> run_model_download(ModelDownloadJobRequest request, JobContext ctx) {
  const ModelStore store = ModelStore::for_app(request.env);
  switch (request.mode) {
    case DownloadMode::Download:
      return store.install_model(request.code, request.variant, ctx);
    case DownloadMode::Update:
      return store.update_model(request.code, request.variant, ctx);
    case DownloadMode::Ensure:
      return store.ensure_model(request.code, request.variant, ctx);
  }
  // Reached only when mode holds a number outside the enumerators, such as 3; the three named
  // modes all return above.
  return fail(CoreError::config("unknown download mode"));
}

// Returns a plain report instead of a Result, so the receiver has no error branch to handle.
UpdateReport run_update_check(JobEnv env, JobContext) {
  const ModelStore store = ModelStore::for_app(env);
  return check_all_updates(store, env.settings.updates, kAppVersion);
}

}  // namespace velmar
