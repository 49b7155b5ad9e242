#include "app/jobs/catalogue.hpp"

#include "core/ai/api_key.hpp"
#include "core/ai/template_store.hpp"
#include "core/pdf/engine.hpp"
#include "core/translate/translation.hpp"
#include "core/util/utf8.hpp"

namespace velmar {
namespace {

static_assert(kJobKinds.size() == static_cast<std::size_t>(JobKind::update_check_job) + 1);
constexpr bool table_in_kind_order() {
  for (std::size_t i = 0; i < kJobKinds.size(); ++i)
    if (static_cast<std::size_t>(kJobKinds[i].kind) != i) return false;
  return true;
}
static_assert(table_in_kind_order());

Result<std::string> translate(const JobEnv& env, std::string_view text, std::string_view source,
                              std::string_view target, const JobContext& ctx) {
  auto service = TranslationService::from_settings(env.settings);
  if (!service) return fail(service.error());
  return service->translate_text(text, source, target, ctx.cancel);
}

// The account of a provider id: its canonical id.
Result<std::string> key_account(std::string_view provider) {
  auto parsed = AiProvider::parse(provider);
  if (!parsed) return fail(parsed.error());
  return std::string(parsed->id());
}

}  // namespace

Result<PdfEngine> load_pdf_engine(const AppPaths& paths) {
  return ensure_pdfium(find_pdfium_dir(paths).value_or(paths.pdfium_dir()));
}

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
  if (auto checked = ctx.cancel.check(); !checked) return fail(checked.error());
  auto sizes = pdf_page_sizes(*engine, *info);
  if (!sizes) return fail(sizes.error());
  return std::pair(std::move(*info), std::move(*sizes));
}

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
  const std::string_view document = request.document ? std::string_view(*request.document) : std::string_view();
  return ask_document(request.ai, request.prompts_dir, document, request.question, ctx.cancel);
}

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
  return key->has_value();
}

}  // namespace velmar
