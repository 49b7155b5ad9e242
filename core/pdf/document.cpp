/*
 * Opens, measures, renders, reads and searches PDF files through the bound rendering library.
 * Functions that need an open document pass a callback to DocumentCache::with_document, which
 * lends them a cached or freshly opened one and takes it back afterwards. Pages, text pages,
 * searches and bitmaps live only inside such a callback and are closed by Closer guards. Rendering
 * draws straight into the caller's buffer, and text is converted between the library's UTF-16 and
 * UTF-8. The library has to be bound before a document can be opened; without it the call returns
 * an error.
 */
#include "core/pdf/document.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>

#include "core/pdf/binding.hpp"
#include "core/pdf/page_tree.hpp"
#include "core/pdf/text_layer.hpp"
#include "core/util/utf8.hpp"

namespace velmar {

namespace fs = std::filesystem;

// A file whose size or modification time has changed, or one opened with another password, counts
// as a different document.
bool DocCacheKey::operator==(const DocCacheKey& other) const {
  return len == other.len && path == other.path && password == other.password && modified == other.modified;
}

// The path is kept as given while stat follows symbolic links, so the size and time are those of
// the target.
Result<DocCacheKey> doc_cache_key(const fs::path& path, const std::optional<std::string>& password) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(CoreError::io_errno(path));
  DocCacheKey key;
  key.path = path;
  key.password = password;
  key.len = static_cast<std::uint64_t>(st.st_size);
  // The nanoseconds are kept so that two writes within one second can still give different keys:
  // 10 s and 5 ns become 10,000,000,005 ns.
  auto since_epoch = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
  key.modified = std::chrono::file_clock::from_sys(
      std::chrono::sys_time<std::chrono::nanoseconds>(std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch)));
  return key;
}

namespace {

using Binding = pdfium::Binding;

struct OpenFile {
  int fd = -1;
  ~OpenFile() {
    if (fd >= 0) ::close(fd);
  }
};

// The library's read callback: 1 means that the whole block was delivered, 0 an error or the end
// of the file. A short read goes on where it stopped: 60 of 100 bytes at position 0 leave 40 to
// read at position 60. pread takes the position with each call, so no shared file offset is
// involved.
int read_block(void* param, unsigned long position, unsigned char* buf, unsigned long size) {
  int fd = static_cast<OpenFile*>(param)->fd;
  while (size > 0) {
    ssize_t n = ::pread(fd, buf, size, static_cast<off_t>(position));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    buf += n;
    position += static_cast<unsigned long>(n);
    size -= static_cast<unsigned long>(n);
  }
  return 1;
}

std::string last_error_text(unsigned long code) {
  switch (code) {
    case FPDF_ERR_FILE: return "file error: the file cannot be read";
    case FPDF_ERR_FORMAT: return "format error: not a PDF file or damaged";
    case FPDF_ERR_PASSWORD: return "password error: a password is required or the password is incorrect";
    case FPDF_ERR_SECURITY: return "security error: unsupported security scheme";
    case FPDF_ERR_PAGE: return "page error: a page cannot be found or its content is damaged";
    default: return "unknown error";
  }
}

// An open document together with what it reads from. The library holds pointers to the file and
// the form info, so both sit on the heap, where their addresses stay the same.
struct CachedDocument {
  DocCacheKey key;
  const Binding* lib = nullptr;
  std::unique_ptr<OpenFile> file;
  FPDF_DOCUMENT doc = nullptr;
  FPDF_FORMHANDLE form = nullptr;
  std::unique_ptr<FPDF_FORMFILLINFO> form_info;  // must outlive the form handle

  CachedDocument() = default;
  CachedDocument(const CachedDocument&) = delete;
  CachedDocument& operator=(const CachedDocument&) = delete;
  // The form environment depends on the document and goes first. The members are destroyed after
  // this body, so the descriptor is still open while the document closes.
  ~CachedDocument() {
    if (form) lib->FPDFDOC_ExitFormFillEnvironment(form);
    if (doc) lib->FPDF_CloseDocument(doc);
  }
};

// Each early return destroys the entry, which closes whatever was opened so far. The key is moved
// into the entry last because the error messages and the password pointer still use it.
Result<std::unique_ptr<CachedDocument>> open_document(const Binding& lib, DocCacheKey key) {
  auto entry = std::make_unique<CachedDocument>();
  entry->lib = &lib;
  entry->file = std::make_unique<OpenFile>();
  // Non-blocking so that a FIFO cannot stall the open; only regular files are read.
  entry->file->fd = ::open(key.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (entry->file->fd < 0)
    return fail(CoreError::pdf(fmt::format("cannot open {}: {}", path_display(key.path), std::strerror(errno))));
  // Asks the open descriptor, not the path, so the type and length belong to the very file that
  // will be read.
  struct stat st {};
  if (::fstat(entry->file->fd, &st) != 0)
    return fail(CoreError::pdf(fmt::format("cannot open {}: {}", path_display(key.path), std::strerror(errno))));
  if (!S_ISREG(st.st_mode))
    return fail(CoreError::pdf(fmt::format("cannot open {}: not a regular file", path_display(key.path))));

  FPDF_FILEACCESS access{};
  access.m_FileLen = static_cast<unsigned long>(st.st_size);
  access.m_GetBlock = read_block;
  access.m_Param = entry->file.get();
  entry->doc = lib.FPDF_LoadCustomDocument(&access, key.password ? key.password->c_str() : nullptr);
  // The error code is fetched at once, before another library call can replace it.
  if (!entry->doc) return fail(CoreError::pdf(last_error_text(lib.FPDF_GetLastError())));

  // Without a form the handle stays null, and rendering then skips the form drawing.
  if (lib.FPDF_GetFormType(entry->doc) != FORMTYPE_NONE) {
    entry->form_info = std::make_unique<FPDF_FORMFILLINFO>();
    entry->form_info->version = 1;
    entry->form = lib.FPDFDOC_InitFormFillEnvironment(entry->doc, entry->form_info.get());
  }
  entry->key = std::move(key);
  return entry;
}

// Open documents, each used by one caller at a time: a caller takes an unused entry of its
// key or opens the file anew, works on it without the cache's lock and gives it back, so
// documents (the same one opened twice too) are worked on side by side. At most
// `capacity` entries wait unused; a second entry of a key goes before the only entry of
// another, each least recently used first.
class DocumentCache {
 public:
  static constexpr std::size_t capacity = 4;

  static DocumentCache& instance() {
    // Never destroyed: jobs may still use it while the process ends.
    static DocumentCache* cache = new DocumentCache;
    return *cache;
  }

  // Runs op(binding, entry) on the cached or newly opened document.
  template <class Op>
  auto with_document(const fs::path& path, const std::optional<std::string>& password, Op&& op)
      -> decltype(op(std::declval<const Binding&>(), std::declval<CachedDocument&>())) {
    // The key is worked out anew on each call, so a file that has changed on disk does not match
    // its old entry.
    auto key = doc_cache_key(path, password);
    if (!key) return fail(key.error());
    try {
      std::unique_ptr<CachedDocument> entry = take(*key);
      if (!entry) {
        const Binding* lib = pdfium::binding();
        if (!lib) return fail(CoreError::pdf("pdfium is not initialised"));
        auto opened = open_document(*lib, std::move(*key));
        if (!opened) return fail(opened.error());
        entry = std::move(*opened);
      }
      // run turns an exception of op into an error result, so control still reaches give_back and
      // the document is kept. The outer handler covers opening and giving back.
      auto result = run(op, *entry);
      give_back(std::move(entry));
      return result;
    } catch (const std::exception& e) {
      return fail(CoreError::pdf(e.what()));
    }
  }

 private:
  template <class Op>
  static auto run(Op& op, CachedDocument& entry) -> decltype(op(std::declval<const Binding&>(), entry)) {
    try {
      return op(*entry.lib, entry);
    } catch (const std::exception& e) {
      return fail(CoreError::pdf(e.what()));
    }
  }

  // Takes the entry out of the list, which makes the caller its only owner. A second caller with
  // the same key finds nothing and opens the file again.
  std::unique_ptr<CachedDocument> take(const DocCacheKey& key) {
    std::lock_guard lock(mutex_);
    // Searches from the back, so the most recently used match is taken.
    auto hit = std::find_if(entries_.rbegin(), entries_.rend(), [&](const auto& e) { return e->key == key; });
    if (hit == entries_.rend()) return nullptr;
    std::unique_ptr<CachedDocument> entry = std::move(*hit);
    // A reverse iterator's base() lies one element further on: with [A B C] and a hit on B,
    // hit.base() is C and next(hit).base() is B.
    entries_.erase(std::next(hit).base());
    return entry;
  }

  // Puts the entry at the back as the most recently used one, then evicts down to the capacity.
  // Entries of the same path with any difference in the key are removed first, those with another
  // password included.
  void give_back(std::unique_ptr<CachedDocument> entry) {
    // Declared before the lock because locals are destroyed in reverse order; closing documents
    // under the lock would hold up the other callers.
    std::vector<std::unique_ptr<CachedDocument>> closing;  // closed after the lock is released
    std::lock_guard lock(mutex_);
    // Room for every entry that could leave, so that push_back does not have to allocate while
    // entries are being moved out.
    closing.reserve(entries_.size() + 1);
    auto move_out = [&](auto it) {
      closing.push_back(std::move(*it));
      return entries_.erase(it);
    };
    // A file that changed on disk replaces its stale entries.
    for (auto it = entries_.begin(); it != entries_.end();)
      it = (*it)->key.path == entry->key.path && !((*it)->key == entry->key) ? move_out(it) : std::next(it);
    entries_.push_back(std::move(entry));
    while (entries_.size() > capacity) {
      // For [A B B C D] the first B goes although A is older, since another B remains; for [A B C
      // D E] it is A. The count compares each pair, which is cheap on so short a list.
      auto second = std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) {
        return std::count_if(entries_.begin(), entries_.end(), [&](const auto& o) { return o->key == e->key; }) > 1;
      });
      move_out(second != entries_.end() ? second : entries_.begin());
    }
  }

  // Guards entries_ alone. A document in use is not in the list and is worked on without the lock.
  std::mutex mutex_;
  std::vector<std::unique_ptr<CachedDocument>> entries_;  // unused ones, least recently used first
};

// Closes a page, text page or search on scope exit.
template <auto Binding::*Close, class Handle>
struct Closer {
  const Binding& lib;
  Handle handle;
  // Guards declared later run first, so a search closes before its text page and the text page
  // before its page.
  ~Closer() {
    if (handle) (lib.*Close)(handle);
  }
};

// Indices start at zero: with a page_count of 3, 0 to 2 pass and 3 is refused. The count comes
// from an earlier opening, so load_page must still cope with a page that is no longer there.
Status check_page_index(const PdfDocumentInfo& info, std::size_t page_index) {
  if (page_index > 65535 || page_index >= info.page_count)
    return fail(CoreError::pdf(fmt::format("page {} out of range (0..{})", page_index, info.page_count)));
  return {};
}

// The caller owns the returned page and puts it in a Closer. The index is narrowed to int, so it
// has to be range-checked first.
Result<FPDF_PAGE> load_page(const Binding& lib, const CachedDocument& entry, std::size_t index) {
  FPDF_PAGE page = lib.FPDF_LoadPage(entry.doc, static_cast<int>(index));
  if (!page) return fail(CoreError::pdf(fmt::format("cannot load page {}", index)));
  return page;
}

std::int32_t saturate_i32(double v) {
  // Written as a negation so that NaN ends up here too; it becomes the minimum, which render_size
  // hands on as a size that cannot be used. Casting NaN or a value out of range would be undefined
  // behaviour.
  if (!(v > std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  if (v >= std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(v);
}

// The bitmap size for a page at `scale`, reduced to the largest size within the caps.
std::pair<std::int32_t, std::int32_t> render_size(float width_pt, float height_pt, float scale) {
  float w = width_pt * scale;
  float h = height_pt * scale;
  std::int32_t wi = saturate_i32(std::round(static_cast<double>(w)));
  std::int32_t hi = saturate_i32(std::round(static_cast<double>(h)));
  // Handed back unchanged for the caller to refuse; the scaling below divides by both sides.
  if (wi <= 0 || hi <= 0) return {wi, hi};
  auto over = [](double a, double b) { return a > max_render_side || b > max_render_side || a * b > max_render_pixels; };
  if (!over(wi, hi)) return {wi, hi};
  // One factor for both sides keeps the proportions, and the smallest of the three meets every
  // cap. With four times the allowed pixels the root gives 0.5: half of each side, a quarter of
  // the area.
  double f = std::min({max_render_side / static_cast<double>(w), max_render_side / static_cast<double>(h),
                       std::sqrt(max_render_pixels / (static_cast<double>(w) * h))});
  // Rounded down so that the result does not exceed a cap again; at least 1, because the short
  // side of a very long, thin page could otherwise reach 0.
  wi = std::max(1, saturate_i32(std::floor(w * f)));
  hi = std::max(1, saturate_i32(std::floor(h * f)));
  return {wi, hi};
}

std::u16string to_utf16(const std::string& utf8) {
  // Invalid bytes are replaced first, so the loop decodes valid UTF-8 only.
  std::string valid = utf8_lossy(utf8);
  std::u16string out;
  for (std::size_t pos = 0; pos < valid.size();) {
    char32_t c = next_char(valid, pos);
    if (c >= 0x10000) {
      // Characters above U+FFFF need two units: for U+1F600 the rest is 0xF600, whose upper bits
      // 0x3D give D83D and whose lower ten bits 0x200 give DE00.
      out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

// Page text from the library's UTF-16, which gives U+FFFD for the control characters fonts
// map glyphs to, so a form feed only ever separates pages. A unit that is not valid UTF-16
// becomes U+FFFD and the rest is kept; line breaks become "\n".
std::string page_text_from_utf16(const std::vector<unsigned short>& units) {
  std::string out;
  out.reserve(units.size());  // exact for ASCII text
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t c = units[i];
    // ASCII is copied as it is. The carriage return is left to the branches below, which drop it
    // when a line feed follows and keep it otherwise.
    if (c < 0x80 && c != '\r') {
      out.push_back(static_cast<char>(c));
      continue;
    }
    // A high unit followed by a low one is joined, and ++i consumes the second: D83D DE00 gives
    // 0x10000 + 0xF400 + 0x200 = U+1F600. A half without its partner falls to the next branch.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF)
      c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
    else if (c >= 0xD800 && c <= 0xDFFF)
      c = 0xFFFD;
    else if (c == '\r' && i + 1 < units.size() && units[i + 1] == '\n')
      continue;
    append_utf8(out, c);
  }
  return out;
}

}  // namespace

// The returned info carries the path and password, with which the later calls find the document in
// the cache or open it again.
Result<PdfDocumentInfo> pdf_open_info(const PdfEngine&, const fs::path& path, const std::optional<std::string>& password) {
  return DocumentCache::instance().with_document(
      path, password, [&](const Binding& lib, CachedDocument& entry) -> Result<PdfDocumentInfo> {
        int count = lib.FPDF_GetPageCount(entry.doc);
        if (count <= 0) return fail(no_pages_error(path));
        // The count is kept in 16 bits, so a document of 70,000 pages is reported with 65,535.
        auto pages = static_cast<std::uint16_t>(std::clamp(count, 0, 65535));
        return PdfDocumentInfo{path, password, pages};
      });
}

Result<std::vector<std::pair<float, float>>> pdf_page_sizes(const PdfEngine&, const PdfDocumentInfo& info) {
  return DocumentCache::instance().with_document(
      info.path, info.password,
      [&](const Binding& lib, CachedDocument& entry) -> Result<std::vector<std::pair<float, float>>> {
        std::vector<std::pair<float, float>> sizes;
        int count = lib.FPDF_GetPageCount(entry.doc);
        for (int i = 0; i < count; ++i) {
          FPDF_PAGE page = lib.FPDF_LoadPage(entry.doc, i);
          // Stopping here instead of skipping keeps element i the size of page i; the list is then
          // shorter than the page count.
          if (!page) break;
          Closer<&Binding::FPDF_ClosePage, FPDF_PAGE> close{lib, page};
          sizes.emplace_back(lib.FPDF_GetPageWidthF(page), lib.FPDF_GetPageHeightF(page));
        }
        return sizes;
      });
}

namespace {

// Makes `pixels` hold `size` bytes. A buffer that has to grow is new memory, which the
// kernel is asked to back with huge pages before its first touch: a page at 300 dpi is
// some 26 MB, 6,400 page faults in small pages, most of its first render's time in a
// virtual machine.
void size_pixels(std::vector<std::uint8_t>& pixels, std::size_t size) {
  if (pixels.capacity() < size) {
    // The old pixels are not needed, and an emptied vector gives reserve nothing to copy.
    pixels = {};
    pixels.reserve(size);
    constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
    const auto start = reinterpret_cast<std::uintptr_t>(pixels.data());
    // The start is rounded up and the end down to 2 MiB, so that the advice covers only memory
    // inside the buffer. For 26 MiB starting at 5 MiB that is 6 to 30 MiB; a small buffer may
    // contain no whole huge page and gets no advice.
    const std::uintptr_t begin = (start + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t end = (start + size) & ~(kHugePage - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);  // a hint only
  }
  // Has to follow the advice, because it writes zeros to the new bytes and so touches the memory
  // for the first time.
  pixels.resize(size);
}

// Renders a page into `pixels` (reused) in the bitmap format, `bpp` bytes a pixel with the
// colour bytes in RGB order, and sets the size.
Status render_page_pixels(const PdfDocumentInfo& info, std::size_t page_index, float scale, int format, int bpp,
                          int flags, std::vector<std::uint8_t>& pixels, std::uint32_t& width, std::uint32_t& height) {
  // Refuses NaN, infinity, zero and negative scales before the document is opened.
  if (!std::isfinite(scale) || !(scale > 0)) return fail(CoreError::pdf(fmt::format("invalid render scale {}", scale)));
  if (auto ok = check_page_index(info, page_index); !ok) return fail(ok.error());
  return DocumentCache::instance().with_document(
      info.path, info.password, [&](const Binding& lib, CachedDocument& entry) -> Status {
        auto page = load_page(lib, entry, page_index);
        if (!page) return fail(page.error());
        Closer<&Binding::FPDF_ClosePage, FPDF_PAGE> close_page{lib, *page};
        auto [w, h] = render_size(lib.FPDF_GetPageWidthF(*page), lib.FPDF_GetPageHeightF(*page), scale);
        auto no_bitmap = [w = w, h = h] {
          return CoreError::pdf(fmt::format("cannot create a bitmap of {}x{} pixels", w, h));
        };
        if (w <= 0 || h <= 0) return fail(no_bitmap());

        width = static_cast<std::uint32_t>(w);
        height = static_cast<std::uint32_t>(h);
        const std::size_t row = std::size_t{width} * static_cast<std::size_t>(bpp);
        try {
          // A buffer of the same size is used as it is: no new memory, no first-touch faults.
          size_pixels(pixels, row * height);
        } catch (const std::bad_alloc&) {
          // Leaves an empty image behind, so that its size does not claim pixels that are not
          // there.
          width = height = 0;
          pixels = {};
          return fail(no_bitmap());
        }
        // The bitmap is made over the caller's own buffer, so no copy is needed.
        FPDF_BITMAP bitmap = lib.FPDFBitmap_CreateEx(w, h, format, pixels.data(), static_cast<int>(row));
        if (!bitmap) return fail(no_bitmap());
        Closer<&Binding::FPDFBitmap_Destroy, FPDF_BITMAP> destroy{lib, bitmap};
        // The rows are laid out for exactly this format and size, so a bitmap that differs in any
        // of them is not used.
        if (lib.FPDFBitmap_GetFormat(bitmap) != format || lib.FPDFBitmap_GetWidth(bitmap) != w ||
            lib.FPDFBitmap_GetHeight(bitmap) != h)
          return fail(no_bitmap());
        // The buffer may still hold an earlier page, and a PDF page need not paint its own
        // background; this fill makes it opaque white.
        lib.FPDFBitmap_FillRect(bitmap, 0, 0, w, h, 0xFFFFFFFF);
        // The library's formats store blue first; this flag makes it write red first, as the
        // images expect.
        flags |= FPDF_REVERSE_BYTE_ORDER;
        lib.FPDF_RenderPageBitmap(bitmap, *page, 0, 0, w, h, 0, flags);
        // Form fields are drawn by a separate call, on top of the finished page, with the same
        // geometry and only when annotations are wanted.
        if (entry.form && (flags & FPDF_ANNOT)) lib.FPDF_FFLDraw(entry.form, bitmap, *page, 0, 0, w, h, 0, flags);

        auto* buffer = static_cast<const std::uint8_t*>(lib.FPDFBitmap_GetBuffer(bitmap));
        int stride = lib.FPDFBitmap_GetStride(bitmap);
        if (!buffer || static_cast<std::size_t>(stride) < row) return fail(no_bitmap());
        // Copies only if the bitmap has memory of its own. Its rows may be padded: with a row of
        // 303 bytes and a stride of 304, row 2 is read from byte 608 and written to byte 606.
        if (buffer != pixels.data()) {
          for (std::uint32_t y = 0; y < height; ++y)
            std::memcpy(&pixels[y * row], buffer + std::size_t{y} * static_cast<std::size_t>(stride), row);
        }
        return {};
      });
}

}  // namespace

Status pdf_render_page_into(const PdfEngine&, const PdfDocumentInfo& info, std::size_t page_index, float scale,
                            RgbaImage& image) {
  return render_page_pixels(info, page_index, scale, FPDFBitmap_BGRA, 4, FPDF_ANNOT, image.pixels, image.width,
                            image.height);
}

// The caller chooses the format by setting image.kind beforehand: a row 100 pixels wide takes 100
// bytes in grey and 300 in RGB.
Status pdf_render_page_opaque_into(const PdfEngine&, const PdfDocumentInfo& info, std::size_t page_index, float scale,
                                   Image& image, PagePictures pictures, PageAnnotations annotations) {
  if (image.kind != PixelKind::Grey && image.kind != PixelKind::Rgb)
    return fail(CoreError::pdf("an opaque render is grey or RGB"));
  const bool grey = image.kind == PixelKind::Grey;
  const int flags = (pictures == PagePictures::Drop ? FPDF_RENDER_LIMITEDIMAGECACHE : 0) |
                    (annotations == PageAnnotations::Drawn ? FPDF_ANNOT : 0);
  return render_page_pixels(info, page_index, scale, grey ? FPDFBitmap_Gray : FPDFBitmap_BGR, grey ? 1 : 3, flags,
                            image.pixels, image.width, image.height);
}

// Starts with an empty image on each call. For many pages, pdf_render_page_into with one image
// reuses the buffer.
Result<RgbaImage> pdf_render_page(const PdfEngine& engine, const PdfDocumentInfo& info, std::size_t page_index,
                                  float scale) {
  RgbaImage image;
  if (auto ok = pdf_render_page_into(engine, info, page_index, scale, image); !ok) return fail(ok.error());
  return image;
}

namespace {

// The text of the parts `parts` names (FPDF_TEXT_CONTENTS, FPDF_TEXT_ANNOTS) of a loaded page.
Result<std::string> loaded_page_text(const Binding& lib, FPDF_PAGE page, std::size_t page_index, int parts) {
  FPDF_TEXTPAGE text = lib.FPDFText_LoadPageParts(page, parts);
  if (!text) return fail(CoreError::pdf(fmt::format("cannot load the text of page {}", page_index)));
  Closer<&Binding::FPDFText_ClosePage, FPDF_TEXTPAGE> close_text{lib, text};
  double width = lib.FPDF_GetPageWidthF(page);
  double height = lib.FPDF_GetPageHeightF(page);
  // The first call has no buffer and only asks for the number of units. PDF coordinates run
  // upwards, so the top of the area is the page height and the bottom is 0.
  int len = lib.FPDFText_GetBoundedText(text, 0, height, width, 0, nullptr, 0);
  // A page without text is an empty string, not an error.
  if (len <= 0) return std::string();
  std::vector<unsigned short> units(static_cast<std::size_t>(len));
  int got = lib.FPDFText_GetBoundedText(text, 0, height, width, 0, units.data(), len);
  // The second call may deliver fewer units than announced, and a negative answer counts as none.
  // Zeros at the end are then removed so that they do not get into the text.
  units.resize(static_cast<std::size_t>(std::clamp(got, 0, len)));
  while (!units.empty() && units.back() == 0) units.pop_back();
  return page_text_from_utf16(units);
}

// `read` with the loaded page.
template <class T, class Read>
Result<T> with_page(const PdfDocumentInfo& info, std::size_t page_index, Read&& read) {
  // Checked before the cache is asked, so a bad index does not open the file.
  if (auto ok = check_page_index(info, page_index); !ok) return fail(ok.error());
  return DocumentCache::instance().with_document(
      info.path, info.password, [&](const Binding& lib, CachedDocument& entry) -> Result<T> {
        auto page = load_page(lib, entry, page_index);
        if (!page) return fail(page.error());
        Closer<&Binding::FPDF_ClosePage, FPDF_PAGE> close_page{lib, *page};
        // The page closes as soon as this returns, so the result must not keep its handle.
        return read(lib, *page);
      });
}

}  // namespace

Result<std::string> pdf_page_text(const PdfEngine&, const PdfDocumentInfo& info, std::size_t page_index) {
  return with_page<std::string>(info, page_index, [&](const Binding& lib, FPDF_PAGE page) {
    return loaded_page_text(lib, page, page_index, FPDF_TEXT_CONTENTS | FPDF_TEXT_ANNOTS);
  });
}

// Reads contents and annotations separately, so that the caller can replace one and keep the
// other. The combined reading is done only when there are annotations.
Result<PageTextLayer> pdf_page_text_layer(const PdfEngine&, const PdfDocumentInfo& info, std::size_t page_index) {
  return with_page<PageTextLayer>(info, page_index, [&](const Binding& lib, FPDF_PAGE page) -> Result<PageTextLayer> {
    PageTextLayer layer;
    auto contents = loaded_page_text(lib, page, page_index, FPDF_TEXT_CONTENTS);
    if (!contents) return fail(contents.error());
    auto annotations = loaded_page_text(lib, page, page_index, FPDF_TEXT_ANNOTS);
    if (!annotations) return fail(annotations.error());
    // Judged by the contents alone, so text in annotations cannot make a page's layer usable. This
    // has to come before the contents are moved away.
    layer.usable = text_layer_usable(*contents);
    layer.contents = std::move(*contents);
    layer.annotations = std::move(*annotations);
    if (layer.annotations.empty()) {
      layer.text = layer.contents;
      return layer;
    }
    // The annotations where they are shown among the contents' lines.
    auto whole = loaded_page_text(lib, page, page_index, FPDF_TEXT_CONTENTS | FPDF_TEXT_ANNOTS);
    if (!whole) return fail(whole.error());
    layer.text = std::move(*whole);
    return layer;
  });
}

// Recognised text stands in for the contents, and the annotations follow on a line of their own:
// "abc" and "note" give "abc\nnote". Annotations of white space alone add nothing.
std::string PageTextLayer::with_recognised(std::string recognised) const {
  if (trim(annotations).empty()) return recognised;
  if (!recognised.empty() && recognised.back() != '\n') recognised += '\n';
  return recognised + annotations;
}

Result<std::vector<PageMatches>> pdf_search(const PdfEngine&, const PdfDocumentInfo& info, const std::string& query) {
  // A blank query finds nothing and does not open the document.
  if (trim(query).empty()) return std::vector<PageMatches>{};
  // Has to live until the last page is searched, since `what` points into it.
  std::u16string wide = to_utf16(query);
  return DocumentCache::instance().with_document(
      info.path, info.password, [&](const Binding& lib, CachedDocument& entry) -> Result<std::vector<PageMatches>> {
        std::vector<PageMatches> result;
        auto* what = reinterpret_cast<FPDF_WIDESTRING>(wide.c_str());
        int count = lib.FPDF_GetPageCount(entry.doc);
        for (int i = 0; i < count; ++i) {
          FPDF_PAGE page = lib.FPDF_LoadPage(entry.doc, i);
          // A page that does not load ends the search with the matches found so far, while a
          // failure in the text or the search below makes the whole call fail.
          if (!page) break;
          Closer<&Binding::FPDF_ClosePage, FPDF_PAGE> close_page{lib, page};
          float height = lib.FPDF_GetPageHeightF(page);
          FPDF_TEXTPAGE text = lib.FPDFText_LoadPage(page);
          if (!text) return fail(CoreError::pdf(fmt::format("cannot load the text of page {}", i)));
          Closer<&Binding::FPDFText_ClosePage, FPDF_TEXTPAGE> close_text{lib, text};
          // Flags of 0 leave case matching and whole-word matching off; the search starts at the
          // first character.
          FPDF_SCHHANDLE search = lib.FPDFText_FindStart(text, what, 0, 0);
          if (!search) return fail(CoreError::pdf(fmt::format("cannot search page {}", i)));
          Closer<&Binding::FPDFText_FindClose, FPDF_SCHHANDLE> close_search{lib, search};
          PageMatches matches{static_cast<std::size_t>(i), {}};
          while (lib.FPDFText_FindNext(search)) {
            int first = lib.FPDFText_GetSchResultIndex(search);
            int chars = lib.FPDFText_GetSchCount(search);
            // A match that runs over a line break has several rectangles. FPDFText_GetRect reads
            // from the result of this call, so the count has to come first.
            int rects = lib.FPDFText_CountRects(text, first, chars);
            for (int r = 0; r < rects; ++r) {
              double left = 0, top = 0, right = 0, bottom = 0;
              if (!lib.FPDFText_GetRect(text, r, &left, &top, &right, &bottom)) continue;
              // Turns the library's upward y into a distance from the top of the page: with height
              // 792, top 720 and bottom 708 the rectangle starts at 72 and is 12 high.
              matches.rects.push_back({static_cast<float>(left), static_cast<float>(height - top),
                                       static_cast<float>(right - left), static_cast<float>(top - bottom)});
            }
          }
          // Pages without a rectangle are left out, so a result is matched to its page by the
          // stored index, not by its position in the list.
          if (!matches.rects.empty()) result.push_back(std::move(matches));
        }
        return result;
      });
}

}  // namespace velmar
