// Library start, documents, forms and pages.
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "core/pdf/page_tree_rule.hpp"
#include "pdfium/src/internal.hpp"

namespace fpdf {
namespace {

std::atomic<bool> g_initialised{false};
// Per thread, so that documents opened side by side each report their own error.
thread_local unsigned long g_last_error = FPDF_ERR_SUCCESS;

void quiet(void*, const char*) {}

// Allocator hooks of a document's context. A refused allocation makes MuPDF empty its
// cache and try once more, then throw.
bool fits(const MemoryBudget& b, std::size_t more) { return b.used <= b.limit && more <= b.limit - b.used; }

// The usable size glibc gives a request of `size` bytes from its heap (a chunk of the
// request and an 8-byte header rounded up to 16, at least 32), at least `size` whatever
// the C library does; the list of the small blocks of that size.
std::size_t small_usable(std::size_t size) { return std::max<std::size_t>(24, ((size + 23) & ~std::size_t{15}) - 8); }
std::size_t small_list(std::size_t usable) { return usable / kSmallBlockStep; }
// Under the address sanitizer every block goes back to it, so it sees each use after free.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kKeepSmallBlocks = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kKeepSmallBlocks = false;
#else
constexpr bool kKeepSmallBlocks = true;
#endif
#else
constexpr bool kKeepSmallBlocks = true;
#endif
bool small_kept_size(std::size_t usable) {
  return kKeepSmallBlocks && usable <= kSmallBlockMax && usable % kSmallBlockStep == 8;
}

void* budget_malloc(void* user, size_t size) {
  auto* b = static_cast<MemoryBudget*>(user);
  if (!fits(*b, size)) return nullptr;
  if (size <= kSmallBlockMax) {
    const std::size_t usable = small_usable(size);
    void*& head = b->small.lists[small_list(usable)];
    if (void* p = head) {
      std::memcpy(&head, p, sizeof head);
      b->small.kept -= usable;
      b->used += usable;
      return p;
    }
  }
  void* p = std::malloc(size);
  if (p) b->used += malloc_usable_size(p);
  return p;
}

void budget_free(void* user, void* p) {
  if (!p) return;
  auto* b = static_cast<MemoryBudget*>(user);
  const std::size_t usable = malloc_usable_size(p);
  b->used -= usable;
  if (small_kept_size(usable) && b->small.kept + usable <= kSmallBlockCache) {
    void*& head = b->small.lists[small_list(usable)];
    std::memcpy(p, &head, sizeof head);
    head = p;
    b->small.kept += usable;
    return;
  }
  std::free(p);
}

void* budget_realloc(void* user, void* old, size_t size) {
  auto* b = static_cast<MemoryBudget*>(user);
  if (!old) return budget_malloc(user, size);
  if (size == 0) {
    budget_free(user, old);
    return nullptr;
  }
  std::size_t old_size = malloc_usable_size(old);
  if (size > old_size && !fits(*b, size - old_size)) return nullptr;
  void* p = std::realloc(old, size);
  if (!p) return nullptr;
  b->used = b->used - old_size + malloc_usable_size(p);
  return p;
}

// MuPDF routes the allocations of the JPEG 2000 decoder and of the text shaper through
// one process-wide pointer to the calling context, set under its FREETYPE lock: that
// lock is one for the process. Every other lock guards state of one context, which like
// its document is used by one thread at a time, so it needs none.
//
// MuPDF takes the FREETYPE lock for every glyph a text page reads, so it is one atomic
// word (0 free, 1 held, 2 held with threads waiting), a single exchange each way when
// nobody waits.
std::atomic<int> g_shared_lock{0};

void lock_shared(void*, int lock) {
  if (lock != FZ_LOCK_FREETYPE) return;
  int free = 0;
  if (g_shared_lock.compare_exchange_strong(free, 1, std::memory_order_acquire)) return;
  while (g_shared_lock.exchange(2, std::memory_order_acquire) != 0) g_shared_lock.wait(2, std::memory_order_relaxed);
}

void unlock_shared(void*, int lock) {
  if (lock != FZ_LOCK_FREETYPE) return;
  if (g_shared_lock.exchange(0, std::memory_order_release) == 2) g_shared_lock.notify_one();
}

fz_context* new_document_context(MemoryBudget& budget) {
  fz_alloc_context hooks{&budget, budget_malloc, budget_realloc, budget_free};
  fz_locks_context locks{nullptr, lock_shared, unlock_shared};
  // The context is never cloned and shares no cache with other documents' contexts.
  fz_context* ctx = fz_new_context(&hooks, &locks, kDocumentStore);
  if (!ctx) return nullptr;
  fz_set_warning_callback(ctx, quiet, nullptr);
  fz_set_error_callback(ctx, quiet, nullptr);
  return ctx;
}

}  // namespace

void SmallBlocks::release() {
  for (void*& head : lists)
    while (void* p = head) {
      std::memcpy(&head, p, sizeof head);
      std::free(p);
    }
  kept = 0;
}

namespace {

namespace page_tree_rule = velmar::page_tree_rule;

// The page tree in MuPDF's objects as the rule's walk reads it (page_tree_rule.hpp, the
// page tools' rule too). An object MuPDF cannot read is no dictionary, and is passed over.
struct MupdfTree {
  fz_context* ctx;
  pdf_obj* catalogue;

  static void read_facts(fz_context* ctx, pdf_obj* catalogue, pdf_obj* o, page_tree_rule::Facts& f) {
    namespace rule = page_tree_rule;
    const auto present = [ctx](pdf_obj* v) { return v && !pdf_is_null(ctx, v); };
    if (!pdf_is_dict(ctx, o) || pdf_is_stream(ctx, o)) return;
    f.dict = true;
    f.catalogue = pdf_is_indirect(ctx, o) && pdf_is_indirect(ctx, catalogue) && pdf_to_num(ctx, o) == pdf_to_num(ctx, catalogue);
    if (pdf_obj* type = pdf_dict_get(ctx, o, PDF_NAME(Type)); present(type))
      f.type = pdf_name_eq(ctx, type, PDF_NAME(Pages))  ? rule::Type::pages
               : pdf_name_eq(ctx, type, PDF_NAME(Page)) ? rule::Type::page
                                                         : rule::Type::other;
    pdf_obj* kids = pdf_dict_get(ctx, o, PDF_NAME(Kids));
    f.kids_key = present(kids);
    f.kids_array = pdf_is_array(ctx, kids);
    f.contents = present(pdf_dict_get(ctx, o, PDF_NAME(Contents)));
  }
  page_tree_rule::Facts facts(pdf_obj* o, bool) const {
    page_tree_rule::Facts f;
    fz_var(f);
    fz_try(ctx) { read_facts(ctx, catalogue, o, f); }
    fz_catch(ctx) { f = {}; }
    return f;
  }
  std::size_t kid_count(pdf_obj* node) const {
    int n = 0;
    fz_var(n);
    fz_try(ctx) { n = pdf_array_len(ctx, pdf_dict_get(ctx, node, PDF_NAME(Kids))); }
    fz_catch(ctx) { n = 0; }
    return static_cast<std::size_t>(std::max(n, 0));
  }
  pdf_obj* kid(pdf_obj* node, std::size_t i) const {
    pdf_obj* k = nullptr;
    fz_var(k);
    fz_try(ctx) { k = pdf_array_get(ctx, pdf_dict_get(ctx, node, PDF_NAME(Kids)), static_cast<int>(i)); }
    fz_catch(ctx) { k = nullptr; }
    return k;
  }
  long long id(pdf_obj* o) const { return pdf_is_indirect(ctx, o) ? pdf_to_num(ctx, o) : -1; }
};

using PageTree = page_tree_rule::Walk<pdf_obj*>;

// Replaces a page tree that is not clean by one flat node over its pages, each an
// indirect object (pages keep their own /Parent, so inherited attributes stay; a root
// page, which inherits nothing, gets the new node): MuPDF's own lookup loops for ever
// on a null kid, and reads other trees otherwise than the rule. Answers the node's kids,
// or null when no page can be kept (a borrowed array).
pdf_obj* repair_page_tree(fz_context* ctx, pdf_document* doc, pdf_obj* catalogue, const PageTree& tree) {
  if (tree.pages.empty()) return nullptr;
  pdf_obj* kids = nullptr;
  pdf_obj* pages = nullptr;
  pdf_obj* added = nullptr;
  fz_var(kids);
  fz_var(pages);
  fz_var(added);
  fz_try(ctx) {
    pdf_obj* old_root = pdf_dict_get(ctx, catalogue, PDF_NAME(Pages));
    kids = pdf_new_array(ctx, doc, static_cast<int>(tree.pages.size()));
    for (pdf_obj* page : tree.pages) {
      if (pdf_is_indirect(ctx, page)) {
        pdf_array_push(ctx, kids, page);
      } else {
        added = pdf_add_object(ctx, doc, page);
        pdf_array_push(ctx, kids, added);
        pdf_drop_obj(ctx, added);
        added = nullptr;
      }
    }
    pages = pdf_add_new_dict(ctx, doc, 3);
    pdf_dict_put(ctx, pages, PDF_NAME(Type), PDF_NAME(Pages));
    pdf_dict_put(ctx, pages, PDF_NAME(Kids), kids);
    pdf_dict_put(ctx, catalogue, PDF_NAME(Pages), pages);
    if (tree.pages.size() == 1 && tree.pages[0] == old_root) pdf_dict_put(ctx, old_root, PDF_NAME(Parent), pages);
  }
  fz_always(ctx) {
    pdf_drop_obj(ctx, added);
    pdf_drop_obj(ctx, pages);
    pdf_drop_obj(ctx, kids);
  }
  fz_catch(ctx) { return nullptr; }
  return kids;  // held by the new node
}

// Hands MuPDF's page lookup the pages as walked (as pdf_load_page_tree would, with the
// nesting that keeps them until pdf_drop_page_tree): a page is then found by its index
// at once instead of by a walk from the root, which cost a whole document n^2 on a flat
// tree. The root's Count becomes the number of pages, so MuPDF's own count agrees.
void index_pages(fz_context* ctx, pdf_document* doc, pdf_obj* root, const std::vector<pdf_obj*>& pages) {
  const int n = static_cast<int>(pages.size());
  pdf_dict_put_int(ctx, root, PDF_NAME(Count), n);
  if (n == 0) return;
  int* forward = static_cast<int*>(fz_malloc_array(ctx, n, int));
  pdf_rev_page_map* reverse = nullptr;
  fz_try(ctx) { reverse = static_cast<pdf_rev_page_map*>(fz_malloc_array(ctx, n, pdf_rev_page_map)); }
  fz_catch(ctx) {
    fz_free(ctx, forward);
    fz_rethrow(ctx);
  }
  for (int i = 0; i < n; ++i) {
    forward[i] = pdf_to_num(ctx, pages[i]);
    reverse[i] = {i, forward[i]};
  }
  std::sort(reverse, reverse + n, [](const pdf_rev_page_map& a, const pdf_rev_page_map& b) {
    return a.object < b.object || (a.object == b.object && a.page < b.page);
  });
  doc->map_page_count = n;
  doc->fwd_page_map = forward;
  doc->rev_page_map = reverse;
  doc->page_map_nesting = 1;
}

// Lets go of what index_pages handed MuPDF.
void drop_page_index(fz_context* ctx, pdf_document* doc) {
  if (doc && doc->page_map_nesting > 0) pdf_drop_page_tree(ctx, doc);
}

// The pages of the document, indexed (index_pages), an unsound tree repaired first.
// Answers the page count, or -1 when the tree cannot be followed to any page.
int load_pages(fz_context* ctx, pdf_document* doc) {
  pdf_obj* catalogue = nullptr;
  pdf_obj* root = nullptr;
  fz_var(catalogue);
  fz_var(root);
  fz_try(ctx) {
    catalogue = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root));
    root = pdf_dict_get(ctx, catalogue, PDF_NAME(Pages));
    if (!pdf_is_dict(ctx, root)) root = nullptr;
  }
  fz_catch(ctx) { root = nullptr; }
  if (!root) return -1;
  PageTree tree;
  try {
    tree = page_tree_rule::walk(MupdfTree{ctx, catalogue}, root);
  } catch (...) {
    return -1;
  }
  if (tree.pages.size() > static_cast<std::size_t>(INT_MAX)) return -1;
  std::vector<pdf_obj*> indexed = tree.pages;
  // A tree without pages is left as it is: no page of it is ever looked up.
  const bool repair = !tree.clean && !tree.pages.empty();
  pdf_obj* kids = repair ? repair_page_tree(ctx, doc, catalogue, tree) : nullptr;
  if (repair && !kids) return -1;
  bool ok = true;
  fz_var(ok);
  fz_var(kids);
  fz_try(ctx) {
    if (kids) {
      for (std::size_t i = 0; i < indexed.size(); ++i) indexed[i] = pdf_array_get(ctx, kids, static_cast<int>(i));
      root = pdf_dict_get(ctx, catalogue, PDF_NAME(Pages));
    }
    // The root has no parent: one it names (a page below it, say) would make every
    // inherited attribute's lookup meet a cycle and fail the page.
    pdf_dict_del(ctx, root, PDF_NAME(Parent));
    index_pages(ctx, doc, root, indexed);
  }
  fz_catch(ctx) { ok = false; }
  return ok ? static_cast<int>(indexed.size()) : -1;
}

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

void set_last_error(unsigned long code) { g_last_error = code; }

}  // namespace fpdf

using namespace fpdf;

extern "C" {

void FPDF_InitLibrary(void) {
  // Every text page and render builds MuPDF pools of small blocks that are all freed when
  // the page closes; with glibc's default the heap top then goes back to the system and
  // the next page faults it in again. A padded top keeps that memory across pages.
  // Setting it also stops glibc from raising its mapping and trimming thresholds as large
  // blocks come and go, so they are set where glibc's own rule ends: otherwise every
  // page-sized image of the process (renders, OCR) is mapped and faulted in afresh.
  if (!g_initialised) {
    mallopt(M_TOP_PAD, static_cast<int>(kHeapTopPad));
    mallopt(M_MMAP_THRESHOLD, static_cast<int>(kHeapMmapThreshold));
    mallopt(M_TRIM_THRESHOLD, static_cast<int>(2 * kHeapMmapThreshold));
  }
  g_initialised = true;
}

unsigned long FPDF_GetLastError(void) { return g_last_error; }

FPDF_DOCUMENT FPDF_LoadCustomDocument(FPDF_FILEACCESS* pFileAccess, FPDF_BYTESTRING password) {
  if (!g_initialised || !pFileAccess || !pFileAccess->m_GetBlock) {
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
  fz_context* ctx = new_document_context(result->budget);
  if (!ctx) {
    delete source;
    delete result;
    set_last_error(FPDF_ERR_UNKNOWN);
    return nullptr;
  }
  result->ctx = ctx;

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
      result->page_count = load_pages(ctx, doc);
      if (result->page_count < 0) error = FPDF_ERR_FORMAT;
    }
  }
  fz_always(ctx) { fz_drop_stream(ctx, stm); }
  fz_catch(ctx) {
    const char* msg = fz_caught_message(ctx);
    error = (std::strstr(msg, "crypt") || std::strstr(msg, "security")) ? FPDF_ERR_SECURITY : FPDF_ERR_FORMAT;
  }
  if (error != FPDF_ERR_SUCCESS) {
    drop_kept_fonts(ctx);
    drop_page_index(ctx, doc);
    pdf_drop_document(ctx, doc);
    fz_drop_context(ctx);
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
  drop_kept_fonts(d->ctx);
  drop_page_index(d->ctx, d->doc);
  pdf_drop_document(d->ctx, d->doc);
  fz_drop_context(d->ctx);
  delete d->source;
  delete d;
}

int FPDF_GetPageCount(FPDF_DOCUMENT document) {
  Document* d = from(document);
  return d ? d->page_count : 0;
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
  if (!d || page_index < 0) return nullptr;
  fz_context* ctx = d->ctx;
  auto* p = new (std::nothrow) Page;
  if (!p) return nullptr;
  p->owner = d;
  pdf_page* page = nullptr;
  pdf_obj* object = nullptr;
  fz_var(page);
  fz_var(object);
  fz_try(ctx) {
    if (page_index >= d->page_count) fz_throw(ctx, FZ_ERROR_GENERIC, "no such page");
    // MuPDF's lookup through the page maps hands pdf_load_page the page object with a
    // reference that it keeps again and never drops, so each page loaded outlived the
    // document; that surplus reference is dropped.
    if (d->doc->fwd_page_map && page_index < d->doc->map_page_count)
      object = pdf_load_object(ctx, d->doc, d->doc->fwd_page_map[page_index]);
    const int refs = pdf_obj_refs(ctx, object);
    page = pdf_load_page(ctx, d->doc, page_index);
    if (object && page->obj == object && pdf_obj_refs(ctx, object) > refs + 1) pdf_drop_obj(ctx, object);
    p->bounds = fz_bound_page(ctx, &page->super);
    p->to_page = fz_concat(fz_translate(-p->bounds.x0, -p->bounds.y1), fz_scale(1, -1));
  }
  fz_always(ctx) { pdf_drop_obj(ctx, object); }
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
  fz_drop_page(p->owner->ctx, &p->page->super);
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
