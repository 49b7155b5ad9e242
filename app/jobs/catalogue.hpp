// The kinds of background job: one table of how each runs, and the bindings of the
// kinds whose work exists, each started through the one generic start_kind.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/jobs/job.hpp"
#include "app/jobs/ocr_work.hpp"
#include "app/kit/documents.hpp"
#include "app/kit/tool_kind.hpp"
#include "core/ai/client.hpp"
#include "core/ai/template.hpp"
#include "core/convert/format.hpp"
#include "core/models/catalog.hpp"
#include "core/models/pdfium_install.hpp"
#include "core/models/store.hpp"
#include "core/pdf/document.hpp"
#include "core/translate/catalog.hpp"
#include "core/updates/update_check.hpp"

namespace velmar {

enum class JobKind : std::uint8_t {
  translate_document_job,
  ocr_job,
  convert_job,
  convert_targets_job,
  pdf_tool_job,
  text_translate_job,
  language_list_job,
  document_info_job,
  pdf_search_job,
  copy_page_text_job,
  edit_in_word_job,
  page_text_job,
  translate_page_job,
  template_list_job,
  ai_generate_job,
  ask_read_job,
  ask_answer_job,
  model_list_job,
  model_import_job,
  model_remove_job,
  model_size_job,
  ocr_language_rows_job,
  soffice_detect_job,
  api_key_save_job,
  api_key_remove_job,
  api_key_status_job,
  pdf_engine_install_job,
  model_download_job,
  update_check_job,
};

enum class RunMode : std::uint8_t { async, blocking };

struct JobKindInfo {
  JobKind kind;
  std::string_view name;
  RunMode mode;
  bool reports_progress;  // the work hands Progress to its JobContext
};

inline constexpr std::array<JobKindInfo, 29> kJobKinds = {{
    {JobKind::translate_document_job, "translate_document_job", RunMode::async, true},
    {JobKind::ocr_job, "ocr_job", RunMode::async, true},
    {JobKind::convert_job, "convert_job", RunMode::async, true},
    {JobKind::convert_targets_job, "convert_targets_job", RunMode::blocking, false},
    {JobKind::pdf_tool_job, "pdf_tool_job", RunMode::blocking, true},
    {JobKind::text_translate_job, "text_translate_job", RunMode::async, false},
    {JobKind::language_list_job, "language_list_job", RunMode::async, false},
    {JobKind::document_info_job, "document_info_job", RunMode::blocking, false},
    {JobKind::pdf_search_job, "pdf_search_job", RunMode::blocking, false},
    {JobKind::copy_page_text_job, "copy_page_text_job", RunMode::blocking, false},
    {JobKind::edit_in_word_job, "edit_in_word_job", RunMode::async, true},
    {JobKind::page_text_job, "page_text_job", RunMode::async, true},
    {JobKind::translate_page_job, "translate_page_job", RunMode::async, false},
    {JobKind::template_list_job, "template_list_job", RunMode::blocking, false},
    {JobKind::ai_generate_job, "ai_generate_job", RunMode::async, false},
    {JobKind::ask_read_job, "ask_read_job", RunMode::async, true},
    {JobKind::ask_answer_job, "ask_answer_job", RunMode::async, false},
    {JobKind::model_list_job, "model_list_job", RunMode::blocking, false},
    {JobKind::model_import_job, "model_import_job", RunMode::blocking, false},
    {JobKind::model_remove_job, "model_remove_job", RunMode::blocking, false},
    {JobKind::model_size_job, "model_size_job", RunMode::async, false},
    {JobKind::ocr_language_rows_job, "ocr_language_rows_job", RunMode::blocking, false},
    {JobKind::soffice_detect_job, "soffice_detect_job", RunMode::blocking, false},
    {JobKind::api_key_save_job, "api_key_save_job", RunMode::blocking, false},
    {JobKind::api_key_remove_job, "api_key_remove_job", RunMode::blocking, false},
    {JobKind::api_key_status_job, "api_key_status_job", RunMode::blocking, false},
    {JobKind::pdf_engine_install_job, "pdf_engine_install_job", RunMode::async, true},
    {JobKind::model_download_job, "model_download_job", RunMode::async, true},
    {JobKind::update_check_job, "update_check_job", RunMode::async, false},
}};

constexpr const JobKindInfo& job_kind_info(JobKind kind) { return kJobKinds[static_cast<std::size_t>(kind)]; }

// Requests of the bound kinds: everything is copied in when the job starts.
struct TextTranslateJobRequest {
  JobEnv env;
  std::string text;    // at most 20,000 characters (the screen cuts it)
  std::string source;  // may be "auto"
  std::string target;
};

struct TranslatePageJobRequest {
  JobEnv env;
  std::string text;
  std::string source;
  std::string target;
  std::size_t page_index = 0;
};

struct DocumentInfoJobRequest {
  JobEnv env;
  std::filesystem::path path;
};

struct PdfSearchJobRequest {
  JobEnv env;
  PdfDocumentInfo info;
  std::string query;
};

struct CopyPageTextJobRequest {
  JobEnv env;
  PdfDocumentInfo info;
  std::size_t page_index = 0;
};

struct AiGenerateJobRequest {
  PromptTemplate tmpl;
  TemplateValues values;
  AiSettings ai;
};

struct AskAnswerJobRequest {
  AiSettings ai;
  std::filesystem::path prompts_dir;
  std::shared_ptr<const std::string> document;  // shared read-only with the ask screen
  std::string question;
};

struct ApiKeyJobRequest {
  std::string provider;  // provider id
  std::string key;       // the typed key (save only)
};

struct TranslateJobRequest {
  JobEnv env;
  std::filesystem::path input;
  std::string source;
  std::string target;
};

struct ConvertJobRequest {
  JobEnv env;
  std::vector<std::filesystem::path> files;
  ConvertFormat target = ConvertFormat::Pdf;
  std::optional<std::filesystem::path> output_dir;  // none: beside each input
};

struct ToolJobRequest {
  JobEnv env;
  ToolKind tool = ToolKind::merge;
  ToolOptions options;  // its tool is not read
  std::vector<std::filesystem::path> files;
};

struct ConvertTargetsRequest {
  JobEnv env;
  std::vector<std::filesystem::path> files;
};

// One document: the viewer's edit-in-Word (output folder: the PDF's own) and ask-read.
struct DocumentJobRequest {
  JobEnv env;
  std::filesystem::path path;
  std::filesystem::path output_dir;
};

struct PageTextJobRequest {
  JobEnv env;
  PdfDocumentInfo info;
  std::size_t page_index = 0;
};

struct ModelPathsRequest {
  JobEnv env;
  std::vector<std::filesystem::path> paths;
};

struct ModelRemoveRequest {
  JobEnv env;
  InstalledModel model;
};

struct OcrLanguageRowsRequest {
  JobEnv env;
  std::vector<std::string> codes;
};

// The download-all batch's size probing: the candidates' codes in order and the variant.
struct BatchSizingRequest {
  JobEnv env;
  std::vector<std::string> codes;
  std::string variant;
};

// The running application's version, compared with the release manifest's.
inline constexpr std::string_view kAppVersion = "0.1.3";

enum class DownloadMode : std::uint8_t {
  Download = 0,  // into the chosen variant's folder
  Update = 1,    // always fetched again, replacing the installed file
  Ensure = 2,    // any installed copy of the code counts
};

// What the download job is given.
struct ModelDownloadJobRequest {
  JobEnv env;
  std::string code;
  std::string variant;
  DownloadMode mode = DownloadMode::Download;
};

// soffice_detect_job takes nothing.
struct NoRequest {};

using PageSizes = std::vector<std::pair<float, float>>;
// (code, download size) in the order the probes completed; none when unknown.
using ModelSizes = std::vector<std::pair<std::string, std::optional<std::uint64_t>>>;
using ModelListing = std::pair<std::vector<CatalogEntry>, std::vector<InstalledModel>>;

// The works of the bound kinds; each takes its request by value.
Result<std::string> text_translate_work(TextTranslateJobRequest request, JobContext ctx);
Result<std::vector<Language>> language_list_work(JobEnv env, JobContext ctx);
Result<std::string> translate_page_work(TranslatePageJobRequest request, JobContext ctx);
Result<std::pair<PdfDocumentInfo, PageSizes>> document_info_work(DocumentInfoJobRequest request, const JobContext& ctx);
Result<std::vector<PageMatches>> pdf_search_work(PdfSearchJobRequest request, const JobContext& ctx);
Result<std::string> copy_page_text_work(CopyPageTextJobRequest request, const JobContext& ctx);
Result<std::vector<PromptTemplate>> template_list_work(std::filesystem::path prompts_dir, const JobContext& ctx);
Result<std::string> ai_generate_work(AiGenerateJobRequest request, JobContext ctx);
Result<std::string> ask_answer_work(AskAnswerJobRequest request, JobContext ctx);
// The document's text translated into "<stem>_<target>.txt" beside it. A cancel during
// the translation itself lets it finish and the file is still written.
Result<std::vector<std::filesystem::path>> translate_document_work(TranslateJobRequest request, JobContext ctx);
Result<std::vector<std::filesystem::path>> convert_work(ConvertJobRequest request, JobContext ctx);
// The formats every file offers with the office converter given (none: without one),
// in the first file's order. A file whose extension has no format (Conversion with its
// path's display text) or a PDF engine that cannot be bound ends it.
Result<std::vector<ConvertFormat>> common_convert_targets(const JobEnv& env, std::span<const std::filesystem::path> files,
                                                          const std::optional<std::filesystem::path>& soffice);
// The formats every file offers, in format order; the first failure ends it.
Result<std::vector<ConvertFormat>> convert_targets_work(ConvertTargetsRequest request, const JobContext& ctx);
// run_pdf_tool with the request's parts.
Result<std::vector<std::filesystem::path>> pdf_tool_work(ToolJobRequest request, const JobContext& ctx);
Result<std::filesystem::path> edit_in_word_work(DocumentJobRequest request, JobContext ctx);
Result<std::shared_ptr<const std::string>> ask_read_work(DocumentJobRequest request, JobContext ctx);
// The page's text layer when usable, else the text recognised from the page.
Result<std::string> page_text_work(PageTextJobRequest request, JobContext ctx);
Result<ModelListing> list_models(JobEnv env, const JobContext& ctx);
Result<std::vector<InstalledModel>> model_import_work(ModelPathsRequest request, const JobContext& ctx);
Result<std::vector<InstalledModel>> model_remove_work(ModelRemoveRequest request, const JobContext& ctx);
Result<std::vector<OcrLanguageRow>> ocr_language_rows_work(OcrLanguageRowsRequest request, const JobContext& ctx);
std::optional<std::filesystem::path> soffice_detect_work(NoRequest request, const JobContext& ctx);
Result<std::filesystem::path> pdf_engine_install_work(JobEnv env, JobContext ctx);
// Never fails: an unreadable catalogue or a failed probe leaves sizes unknown.
ModelSizes batch_sizing_job(BatchSizingRequest request, JobContext ctx);
// The download job's work, on its own thread.
Result<InstalledModel> run_model_download(ModelDownloadJobRequest request, JobContext ctx);
// The work of the update-check job: the release and every downloaded model, checked
// together. Never fails; what cannot be reached is left out of the report.
UpdateReport run_update_check(JobEnv env, JobContext ctx);
Result<bool> api_key_save_work(ApiKeyJobRequest request, const JobContext& ctx);
Result<bool> api_key_remove_work(ApiKeyJobRequest request, const JobContext& ctx);
Result<bool> api_key_status_work(ApiKeyJobRequest request, const JobContext& ctx);

// A kind's binding: its request and its work. Kinds whose work is not built yet have
// none, so they cannot be started.
template <JobKind K>
struct JobBinding;

#define VELMAR_BIND_JOB(kind_name, request_type, work_fn)             \
  template <>                                                         \
  struct JobBinding<JobKind::kind_name> {                             \
    using Request = request_type;                                     \
    static constexpr auto work = &work_fn;                            \
  }

VELMAR_BIND_JOB(text_translate_job, TextTranslateJobRequest, text_translate_work);
VELMAR_BIND_JOB(language_list_job, JobEnv, language_list_work);
VELMAR_BIND_JOB(translate_page_job, TranslatePageJobRequest, translate_page_work);
VELMAR_BIND_JOB(document_info_job, DocumentInfoJobRequest, document_info_work);
VELMAR_BIND_JOB(pdf_search_job, PdfSearchJobRequest, pdf_search_work);
VELMAR_BIND_JOB(copy_page_text_job, CopyPageTextJobRequest, copy_page_text_work);
VELMAR_BIND_JOB(template_list_job, std::filesystem::path, template_list_work);
VELMAR_BIND_JOB(ai_generate_job, AiGenerateJobRequest, ai_generate_work);
VELMAR_BIND_JOB(ask_answer_job, AskAnswerJobRequest, ask_answer_work);
VELMAR_BIND_JOB(translate_document_job, TranslateJobRequest, translate_document_work);
VELMAR_BIND_JOB(convert_job, ConvertJobRequest, convert_work);
VELMAR_BIND_JOB(ocr_job, OcrJobRequest, ocr_job);
VELMAR_BIND_JOB(convert_targets_job, ConvertTargetsRequest, convert_targets_work);
VELMAR_BIND_JOB(pdf_tool_job, ToolJobRequest, pdf_tool_work);
VELMAR_BIND_JOB(edit_in_word_job, DocumentJobRequest, edit_in_word_work);
VELMAR_BIND_JOB(ask_read_job, DocumentJobRequest, ask_read_work);
VELMAR_BIND_JOB(page_text_job, PageTextJobRequest, page_text_work);
VELMAR_BIND_JOB(model_list_job, JobEnv, list_models);
VELMAR_BIND_JOB(model_import_job, ModelPathsRequest, model_import_work);
VELMAR_BIND_JOB(model_remove_job, ModelRemoveRequest, model_remove_work);
VELMAR_BIND_JOB(ocr_language_rows_job, OcrLanguageRowsRequest, ocr_language_rows_work);
VELMAR_BIND_JOB(soffice_detect_job, NoRequest, soffice_detect_work);
VELMAR_BIND_JOB(pdf_engine_install_job, JobEnv, pdf_engine_install_work);
VELMAR_BIND_JOB(api_key_save_job, ApiKeyJobRequest, api_key_save_work);
VELMAR_BIND_JOB(api_key_remove_job, ApiKeyJobRequest, api_key_remove_work);
VELMAR_BIND_JOB(api_key_status_job, ApiKeyJobRequest, api_key_status_work);
VELMAR_BIND_JOB(model_download_job, ModelDownloadJobRequest, run_model_download);
VELMAR_BIND_JOB(model_size_job, BatchSizingRequest, batch_sizing_job);
VELMAR_BIND_JOB(update_check_job, JobEnv, run_update_check);

#undef VELMAR_BIND_JOB

// Starts a job of kind K with its request, the way the table says it runs.
template <JobKind K>
auto start_kind(const JobRuntime& runtime, typename JobBinding<K>::Request request) {
  if constexpr (job_kind_info(K).mode == RunMode::async) {
    return spawn_async_job(runtime, std::move(request), JobBinding<K>::work);
  } else {
    return spawn_job(runtime, std::move(request), JobBinding<K>::work);
  }
}

}  // namespace velmar
