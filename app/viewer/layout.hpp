// Page layout of the viewer: one vertical column of pages, the visible range of a scroll
// area over it, fit-to-width zoom, render scales and turning search hits with the view.
// Plain code without interface calls; the page view and thumbnail strip draw over it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/pdf/document.hpp"

namespace velmar {

using PageSize = std::pair<float, float>;  // (width, height) in points

inline constexpr float kPageGap = 16.0f;             // above, between and below pages
inline constexpr float kPageViewMargin = 32.0f;      // added to the widest page, half each side
inline constexpr float kMinZoom = 0.25f;
inline constexpr float kMaxZoom = 5.0f;
inline constexpr float kThumbnailWidth = 120.0f;     // the widest page is scaled to this
inline constexpr float kMinRenderScale = 0.25f;
inline constexpr PageSize kFallbackPageSize{612.0f, 792.0f};

struct PageLayout {
  std::vector<float> tops;       // top edge of each page within the column
  std::vector<PageSize> sizes;   // displayed size of each page
  float total_height = 0;
  float widest = 0;
};

// Drawn pages [first, end) and the page at the middle of the visible rectangle.
struct VisibleRange {
  std::size_t first = 0;
  std::size_t end = 0;
  std::size_t centre = 0;
  bool operator==(const VisibleRange&) const = default;
};

// A rectangle in view points, relative to the page rectangle's top-left corner.
struct ViewRect {
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
  bool operator==(const ViewRect&) const = default;
};

// Where the reader is, kept when the layout changes (zoom, the view's size): a page and how
// far down it the middle of the view lies, as a share of the page's height.
struct ViewPlace {
  std::size_t page = 0;
  float within = 0;  // 0 at the page's top, 1 at its bottom (and in the gap below it)
  bool operator==(const ViewPlace&) const = default;
};

// Each size whose width or height is zero, negative or not finite becomes 612 × 792.
std::vector<PageSize> sanitized_page_sizes(std::vector<PageSize> sizes);

// Sizes times `scale`, width and height exchanged for an odd `rotation` (quarter turns).
PageLayout page_layout(const std::vector<PageSize>& sizes, float scale, std::uint8_t rotation, float gap = kPageGap);

// Pages of a column with ascending `tops` seen between content heights y0 and y1. The page
// above is included when only the gap above a page reaches the top of the view.
VisibleRange visible_range(const std::vector<float>& tops, float y0, float y1);

// Zoom that makes the widest page fill `available_width` less the margin, within the zoom
// range; 1.0 when there is no page with a width.
float fit_width_zoom(const std::vector<PageSize>& sizes, std::uint8_t rotation, float available_width);

// Scale of the thumbnail column.
float thumbnail_scale(const std::vector<PageSize>& sizes, std::uint8_t rotation);

// Display scale times pixels per point, rounded up to a multiple of 0.25, at least 0.25.
float render_scale(float scale, float pixels_per_point);

// Vertical scroll offset that puts page `page`'s top 16 points below the view's top;
// -16 (clamped to the top by the scroll area) for a page beyond the layout.
float scroll_offset_for_page(const PageLayout& layout, std::size_t page);

// Vertical scroll offset that shows `hit` (relative to page `page`'s top-left corner) in a
// view `view_height` high: the page's own offset when the hit is then fully in view, else
// the hit's top a third of the way down the view.
float scroll_offset_for_hit(const PageLayout& layout, std::size_t page, const ViewRect& hit, float view_height);

// Vertical scroll offset that shows page `page` with `below` points under it (its number)
// and half a gap around both in a view `view_height` high now at `scroll`: `scroll` when
// that is in view already, else the least move that shows it, its top first. Never below 0.
float scroll_to_show(const PageLayout& layout, std::size_t page, float below, float scroll, float view_height);

// The place at the middle of a view `view_height` high scrolled to `scroll`; the first
// page's top for an empty layout.
ViewPlace place_at(const PageLayout& layout, float scroll, float view_height);

// The scroll that puts `place` at the middle of a view `view_height` high; never below 0.
float scroll_for_place(const PageLayout& layout, const ViewPlace& place, float view_height);

// Width of the page view's content: the view, or the widest page plus the margin.
float page_view_content_width(const PageLayout& layout, float available_width);

// Left edge of page `page` centred in a content of `content_width`.
float centred_page_left(const PageLayout& layout, std::size_t page, float content_width);

// A search hit (points, unrotated page) on a page of `page_size` points as drawn at `zoom`
// with the view turned by `rotation` quarter turns clockwise.
ViewRect turn_hit_rect(const MatchRect& hit, PageSize page_size, float zoom, std::uint8_t rotation);

}  // namespace velmar
