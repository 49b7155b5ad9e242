// Shared state of the library: the objects behind the handles.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include "pdfium/fpdf_api.h"

namespace fpdf {

void set_last_error(unsigned long code);

// What one document's MuPDF context may allocate; beyond it allocations fail, so a
// runaway ends with an error.
inline constexpr std::size_t kMaxDocumentMemory = std::size_t{1} << 30;
// The share of it that MuPDF's cache of decoded resources may keep, for the fonts and
// images pages share; what does not fit goes as soon as nothing uses it. Callers keep
// their own renderings, so page-sized scans need no longer stay.
inline constexpr std::size_t kDocumentStore = std::size_t{16} << 20;

// What the heap keeps above its top between pages (see FPDF_InitLibrary): room for a
// text page's pools.
inline constexpr std::size_t kHeapTopPad = std::size_t{4} << 20;
// Blocks below this come from the heap and are reused (glibc's largest dynamic threshold
// on 64-bit); up to twice this stays free at the heap top.
inline constexpr std::size_t kHeapMmapThreshold = std::size_t{32} << 20;

// Small blocks a document's context gave back, kept for its next allocations of their
// size: MuPDF makes and drops an object for every number and string of an operator's
// operands (a TJ array of a justified line), and glibc's own caches hold only a few
// blocks of a size, so its allocator's slow paths were a sixth of a page's work. Each
// list holds blocks of one usable size (kSmallBlockStep apart), linked through their
// first bytes; at most kSmallBlockCache bytes are kept, handed back to the C library
// when the document closes.
inline constexpr std::size_t kSmallBlockStep = 16;
inline constexpr std::size_t kSmallBlockMax = 504;  // the largest usable size kept
inline constexpr std::size_t kSmallBlockCache = std::size_t{1} << 20;

struct SmallBlocks {
  void* lists[kSmallBlockMax / kSmallBlockStep + 1] = {};
  std::size_t kept = 0;  // bytes
  SmallBlocks() = default;
  SmallBlocks(const SmallBlocks&) = delete;
  SmallBlocks& operator=(const SmallBlocks&) = delete;
  ~SmallBlocks() { release(); }
  void release();
};

struct MemoryBudget {
  std::size_t used = 0;
  std::size_t limit = kMaxDocumentMemory;
  SmallBlocks small;
  // Set while a part read for text needs no glyph bounds (glyph_boxes.hpp).
  bool unbounded_glyphs = false;
  // The fonts of more than a quarter of the cache loaded last, kept from its eviction
  // (font_unicode.cpp); dropped with the document by drop_kept_fonts.
  pdf_font_desc* big_fonts[4] = {};
  // The letters of font codes that stand for more characters than MuPDF keeps per code
  // (font_unicode.cpp): such a code reads its first ones and a mark naming its letters
  // here, spelt out on the text page (spell_long_letters). Each text is kept once.
  std::vector<std::vector<int>> long_letters;
  std::map<std::vector<int>, int> long_letters_index;
  std::size_t long_letters_chars = 0;
};

// Spells out on a text page the letters of codes that stand for more characters than
// MuPDF keeps per code, where their marks stand.
void spell_long_letters(fz_context* ctx, fz_stext_page* st);

// Lets go of the fonts a document's context keeps (before the document is dropped).
void drop_kept_fonts(fz_context* ctx);

// Reads the caller's file through its block reader.
struct FileSource {
  FPDF_FILEACCESS access{};
  std::uint64_t pos = 0;
  unsigned char buffer[64 * 1024];
};

// Each document has a MuPDF context of its own, whose allocations count against its budget.
struct Document {
  MemoryBudget budget;
  fz_context* ctx = nullptr;
  pdf_document* doc = nullptr;
  FileSource* source = nullptr;
  int page_count = 0;  // the pages the tree's kids hold, indexed once on open
  int form_type = FORMTYPE_NONE;
  int form_envs = 0;  // open form-fill environments
};

struct Page {
  Document* owner = nullptr;
  pdf_page* page = nullptr;
  fz_rect bounds{};     // visible page box in device space (y down, rotation applied)
  fz_matrix to_page{};  // device space -> page space: origin at the box's lower-left corner, y up
};

struct Form {
  Document* owner = nullptr;
};

struct Bitmap {
  int width = 0;
  int height = 0;
  int format = FPDFBitmap_Unknown;
  int stride = 0;
  unsigned char* data = nullptr;
  bool owned = false;
};

inline Document* from(FPDF_DOCUMENT h) { return reinterpret_cast<Document*>(h); }
inline Page* from(FPDF_PAGE h) { return reinterpret_cast<Page*>(h); }
inline Form* from(FPDF_FORMHANDLE h) { return reinterpret_cast<Form*>(h); }
inline Bitmap* from(FPDF_BITMAP h) { return reinterpret_cast<Bitmap*>(h); }

}  // namespace fpdf
