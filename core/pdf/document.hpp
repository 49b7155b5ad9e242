// The process-wide cache of open documents and the page operations on it. An open
// document serves one call at a time; calls on the same file from several threads each
// get an open document of their own, so they run side by side.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/image/image.hpp"
#include "core/pdf/engine.hpp"

namespace velmar {

// What identifies an open document.
struct DocCacheKey {
  std::filesystem::path path;
  std::optional<std::string> password;
  std::uint64_t len = 0;
  std::optional<std::filesystem::file_time_type> modified;

  bool operator==(const DocCacheKey& other) const;
};

// The key of a file from its metadata (links followed); Io when it cannot be read.
Result<DocCacheKey> doc_cache_key(const std::filesystem::path& path, const std::optional<std::string>& password);

// The largest bitmap a render makes: each side and the pixel count.
inline constexpr std::uint32_t max_render_side = 16384;
inline constexpr std::uint64_t max_render_pixels = 100'000'000;

// Names a document for the page operations.
struct PdfDocumentInfo {
  std::filesystem::path path;
  std::optional<std::string> password;
  std::uint16_t page_count = 0;  // saturates at 65,535
};

// A rendered page: 8-bit RGBA, rows top to bottom without padding.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

// One hit rectangle in points, origin at the page's top-left corner.
struct MatchRect {
  float x = 0;
  float y = 0;  // from the top edge down to the rectangle's top
  float width = 0;
  float height = 0;
  bool operator==(const MatchRect&) const = default;
};

struct PageMatches {
  std::size_t page = 0;  // zero-based
  std::vector<MatchRect> rects;
};

// Pdf no_pages_error when the library reads no page.
Result<PdfDocumentInfo> pdf_open_info(const PdfEngine& engine, const std::filesystem::path& path,
                                      const std::optional<std::string>& password = std::nullopt);

// (width, height) in points, one pair per page up to the first page that cannot be loaded.
Result<std::vector<std::pair<float, float>>> pdf_page_sizes(const PdfEngine& engine, const PdfDocumentInfo& info);

// One page at `scale` pixels per point (dpi / 72), white background, annotations and
// form fields drawn. A bitmap beyond the caps renders at the largest allowed scale.
Result<RgbaImage> pdf_render_page(const PdfEngine& engine, const PdfDocumentInfo& info, std::size_t page_index,
                                  float scale);

// The same render into `image`, reusing its buffer: callers rendering page after page
// pass the same image, so repeated renders work in memory already touched.
Status pdf_render_page_into(const PdfEngine& engine, const PdfDocumentInfo& info, std::size_t page_index, float scale,
                            RgbaImage& image);

// Whether a render lets the page's pictures go from the document's cache.
enum class PagePictures : std::uint8_t { Drop, Keep };

// Whether a render draws the page's annotations and form fields, or its contents alone.
enum class PageAnnotations : std::uint8_t { Drawn, Left };

// The same render without an alpha channel into `image`, reusing its buffer: kind Grey
// or Rgb (set by the caller) says which. Pages are opaque over their white background,
// so OCR, exports and the viewer need no alpha: fewer bytes to draw and to keep. Renders
// that pass over a whole document drop the page's pictures from the document's cache
// after it; the viewer, which comes back to pages, keeps them.
Status pdf_render_page_opaque_into(const PdfEngine& engine, const PdfDocumentInfo& info, std::size_t page_index,
                                   float scale, Image& image, PagePictures pictures = PagePictures::Drop,
                                   PageAnnotations annotations = PageAnnotations::Drawn);

// The UTF-8 text inside the page box, lines ended by "\n": no other control character
// but tab, and U+FFFD where the library gave a unit that is not UTF-16 or a control.
Result<std::string> pdf_page_text(const PdfEngine& engine, const PdfDocumentInfo& info, std::size_t page_index);

// A page's text with the decision whether it needs OCR, which its own contents make:
// annotations and form fields (a stamp, a filled field) are no text layer of a scan.
struct PageTextLayer {
  bool usable = false;      // the contents' text passes text_layer_usable
  std::string contents;     // the text of the page's own contents
  std::string annotations;  // the text of the annotations and fields shown
  std::string text;         // the whole page's text, each annotation where it is shown
  // What OCR recognised with the annotations' text after it.
  std::string with_recognised(std::string recognised) const;
};

Result<PageTextLayer> pdf_page_text_layer(const PdfEngine& engine, const PdfDocumentInfo& info, std::size_t page_index);

// Case-insensitive hits of `query` on every page; an all-white-space query gives none.
Result<std::vector<PageMatches>> pdf_search(const PdfEngine& engine, const PdfDocumentInfo& info,
                                            const std::string& query);

}  // namespace velmar
