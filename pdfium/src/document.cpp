// Library start, documents, forms and pages.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

#include "pdfium/src/internal.hpp"

namespace fpdf {
namespace {

fz_context* g_ctx = nullptr;
std::atomic<unsigned long> g_last_error{FPDF_ERR_SUCCESS};

std::mutex g_locks[FZ_LOCK_MAX];
void lock_fn(void*, int lock) { g_locks[lock].lock(); }
void unlock_fn(void*, int lock) { g_locks[lock].unlock(); }

void quiet(void*, const char*) {}

int next_block(fz_context* ctx, fz_stream* stm, size_t) {
  auto* src = static_cast<FileSource*>(stm->state);
  std::uint64_t len = src->access.m_FileLen;
  if (src->pos >= len) return EOF;
  unsigned long n = static_cast<unsigned long>(std::min<std::uint64_t>(sizeof src->buffer, len - src->pos));
  if (!src->access.m_GetBlock(src->access.m_Param, static_cast<unsigned long>(src->pos), src->buffer, n))
    fz_throw(ctx, FZ_ERROR_GENERIC, "read error at %llu", static_cast<unsigned long long>(src->pos));
  stm->rp = src->buffer;
  stm->wp = src->buffer + n;
  src->pos += n;
  stm->pos = static_cast<int64_t>(src->pos);
  return *stm->rp++;
}

void seek_block(fz_context*, fz_stream* stm, int64_t offset, int whence) {
  auto* src = static_cast<FileSource*>(stm->state);
  int64_t len = static_cast<int64_t>(src->access.m_FileLen);
  int64_t target = offset;
  if (whence == SEEK_CUR) target = stm->pos - (stm->wp - stm->rp) + offset;
  if (whence == SEEK_END) target = len + offset;
  target = std::clamp<int64_t>(target, 0, len);
  src->pos = static_cast<std::uint64_t>(target);
  stm->pos = target;
  stm->rp = stm->wp = src->buffer;
}

// The stream does not own the source; the document does.
void drop_nothing(fz_context*, void*) {}

}  // namespace

fz_context* context() { return g_ctx; }
void set_last_error(unsigned long code) { g_last_error = code; }

}  // namespace fpdf

using namespace fpdf;

extern "C" {

void FPDF_InitLibrary(void) {
  if (g_ctx) return;
  static fz_locks_context locks{nullptr, lock_fn, unlock_fn};
  g_ctx = fz_new_context(nullptr, &locks, FZ_STORE_DEFAULT);
  if (!g_ctx) return;
  fz_set_warning_callback(g_ctx, quiet, nullptr);
  fz_set_error_callback(g_ctx, quiet, nullptr);
}

unsigned long FPDF_GetLastError(void) { return g_last_error; }

FPDF_DOCUMENT FPDF_LoadCustomDocument(FPDF_FILEACCESS* pFileAccess, FPDF_BYTESTRING password) {
  fz_context* ctx = g_ctx;
  if (!ctx || !pFileAccess || !pFileAccess->m_GetBlock) {
    set_last_error(FPDF_ERR_UNKNOWN);
    return nullptr;
  }
  auto* source = new (std::nothrow) FileSource;
  auto* result = new (std::nothrow) Document;
  if (!source || !result) {
    delete source;
    delete result;
    set_last_error(FPDF_ERR_UNKNOWN);
    return nullptr;
  }
  source->access = *pFileAccess;
  result->source = source;

  unsigned long error = FPDF_ERR_SUCCESS;
  fz_stream* stm = nullptr;
  pdf_document* doc = nullptr;
  fz_var(stm);
  fz_var(doc);
  fz_var(error);
  fz_try(ctx) {
    stm = fz_new_stream(ctx, source, next_block, drop_nothing);
    stm->seek = seek_block;
    doc = pdf_open_document_with_stream(ctx, stm);
    if (pdf_needs_password(ctx, doc) && !pdf_authenticate_password(ctx, doc, password ? password : "")) {
      error = FPDF_ERR_PASSWORD;
    } else {
      // A file without a usable page tree is refused here rather than on first use.
      pdf_obj* pages = pdf_dict_getp(ctx, pdf_trailer(ctx, doc), "Root/Pages");
      if (!pdf_is_dict(ctx, pages) || pdf_count_pages(ctx, doc) < 0) error = FPDF_ERR_FORMAT;
    }
  }
  fz_always(ctx) { fz_drop_stream(ctx, stm); }
  fz_catch(ctx) {
    const char* msg = fz_caught_message(ctx);
    error = (std::strstr(msg, "crypt") || std::strstr(msg, "security")) ? FPDF_ERR_SECURITY : FPDF_ERR_FORMAT;
  }
  if (error != FPDF_ERR_SUCCESS) {
    pdf_drop_document(ctx, doc);
    delete source;
    delete result;
    set_last_error(error);
    return nullptr;
  }
  result->doc = doc;
  fz_try(ctx) {
    pdf_obj* form = pdf_dict_getp(ctx, pdf_trailer(ctx, doc), "Root/AcroForm");
    if (pdf_dict_get(ctx, form, PDF_NAME(XFA)))
      result->form_type = FORMTYPE_XFA_FOREGROUND;
    else if (pdf_array_len(ctx, pdf_dict_get(ctx, form, PDF_NAME(Fields))) > 0)
      result->form_type = FORMTYPE_ACRO_FORM;
  }
  fz_catch(ctx) { result->form_type = FORMTYPE_NONE; }
  set_last_error(FPDF_ERR_SUCCESS);
  return reinterpret_cast<FPDF_DOCUMENT>(result);
}

void FPDF_CloseDocument(FPDF_DOCUMENT document) {
  Document* d = from(document);
  if (!d) return;
  pdf_drop_document(g_ctx, d->doc);
  delete d->source;
  delete d;
}

int FPDF_GetPageCount(FPDF_DOCUMENT document) {
  Document* d = from(document);
  if (!d) return 0;
  int count = 0;
  fz_var(count);
  fz_try(g_ctx) { count = pdf_count_pages(g_ctx, d->doc); }
  fz_catch(g_ctx) { count = 0; }
  return count;
}

int FPDF_GetFormType(FPDF_DOCUMENT document) {
  Document* d = from(document);
  return d ? d->form_type : -1;
}

FPDF_FORMHANDLE FPDFDOC_InitFormFillEnvironment(FPDF_DOCUMENT document, FPDF_FORMFILLINFO* formInfo) {
  Document* d = from(document);
  if (!d || !formInfo || formInfo->version < 1 || formInfo->version > 2) return nullptr;
  auto* form = new (std::nothrow) Form{d};
  if (!form) return nullptr;
  ++d->form_envs;
  return reinterpret_cast<FPDF_FORMHANDLE>(form);
}

void FPDFDOC_ExitFormFillEnvironment(FPDF_FORMHANDLE hHandle) {
  Form* f = from(hHandle);
  if (!f) return;
  --f->owner->form_envs;
  delete f;
}

FPDF_PAGE FPDF_LoadPage(FPDF_DOCUMENT document, int page_index) {
  Document* d = from(document);
  fz_context* ctx = g_ctx;
  if (!d || page_index < 0) return nullptr;
  auto* p = new (std::nothrow) Page;
  if (!p) return nullptr;
  p->owner = d;
  pdf_page* page = nullptr;
  fz_var(page);
  fz_try(ctx) {
    if (page_index >= pdf_count_pages(ctx, d->doc)) fz_throw(ctx, FZ_ERROR_GENERIC, "no such page");
    page = pdf_load_page(ctx, d->doc, page_index);
    fz_rect mediabox;
    fz_matrix ctm;
    pdf_page_transform(ctx, page, &mediabox, &ctm);
    p->bounds = fz_bound_page(ctx, &page->super);
    p->to_user = fz_invert_matrix(ctm);
  }
  fz_catch(ctx) {
    fz_drop_page(ctx, reinterpret_cast<fz_page*>(page));
    delete p;
    set_last_error(FPDF_ERR_PAGE);
    return nullptr;
  }
  p->page = page;
  return reinterpret_cast<FPDF_PAGE>(p);
}

void FPDF_ClosePage(FPDF_PAGE page) {
  Page* p = from(page);
  if (!p) return;
  fz_drop_page(g_ctx, &p->page->super);
  delete p;
}

float FPDF_GetPageWidthF(FPDF_PAGE page) {
  Page* p = from(page);
  return p ? p->bounds.x1 - p->bounds.x0 : 0.0f;
}

float FPDF_GetPageHeightF(FPDF_PAGE page) {
  Page* p = from(page);
  return p ? p->bounds.y1 - p->bounds.y0 : 0.0f;
}

}  // extern "C"
