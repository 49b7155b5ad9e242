/*
 * Plain arithmetic that places pages in one vertical column and converts between scroll offsets
 * and places in it. page_layout builds the column, and the zoom, thumbnail and scroll functions
 * read its tops, sizes and widest page. No state is kept between calls, so a scroll offset means
 * something only with the layout it was worked out from.
 */
#include "app/viewer/layout.hpp"

#include <algorithm>
#include <cmath>

namespace velmar {

namespace {

bool usable_side(float side) { return std::isfinite(side) && side > 0.0f; }

bool odd_turn(std::uint8_t rotation) { return rotation % 2 == 1; }

}  // namespace

std::vector<PageSize> sanitized_page_sizes(std::vector<PageSize> sizes) {
  for (PageSize& size : sizes) {
    // One bad side replaces the whole pair, so a real width is never combined with a fallback
    // height.
    if (!usable_side(size.first) || !usable_side(size.second)) size = kFallbackPageSize;
  }
  return sizes;
}

PageLayout page_layout(const std::vector<PageSize>& sizes, float scale, std::uint8_t rotation, float gap) {
  PageLayout layout;
  layout.tops.reserve(sizes.size());
  layout.sizes.reserve(sizes.size());
  // Two pages 100 high with a gap of 16 get tops 16 and 132 and a total height of 248. An empty
  // column is one gap high.
  float y = gap;
  for (const auto& [width, height] : sizes) {
    float w = width * scale;
    float h = height * scale;
    if (odd_turn(rotation)) std::swap(w, h);
    layout.tops.push_back(y);
    layout.sizes.emplace_back(w, h);
    layout.widest = std::max(layout.widest, w);
    y += h + gap;
  }
  layout.total_height = y;
  return layout;
}

VisibleRange visible_range(const std::vector<float>& tops, float y0, float y1) {
  if (tops.empty()) return {};
  const auto index_at = [&](float y) {
    // Counts the tops at or above y in the column; the last of them is the page. With tops 16 and
    // 132, y = 130 gives page 0 even in the gap below it, and y = 5 counts none and is clamped to
    // page 0.
    const auto at_or_below = std::upper_bound(tops.begin(), tops.end(), y) - tops.begin();
    return static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(at_or_below - 1, 0, std::ssize(tops) - 1));
  };
  return {index_at(y0), index_at(y1) + 1, index_at((y0 + y1) / 2.0f)};
}

float fit_width_zoom(const std::vector<PageSize>& sizes, std::uint8_t rotation, float available_width) {
  const float widest = page_layout(sizes, 1.0f, rotation).widest;
  // The widest page stays 0 for an empty document, and the division below needs a positive width.
  if (!(widest > 0.0f)) return 1.0f;
  return std::clamp((available_width - kPageViewMargin) / widest, kMinZoom, kMaxZoom);
}

float thumbnail_scale(const std::vector<PageSize>& sizes, std::uint8_t rotation) {
  return kThumbnailWidth / std::max(page_layout(sizes, 1.0f, rotation).widest, 1.0f);
}

float render_scale(float scale, float pixels_per_point) {
  // With one pixel per point, zooms 1.05 and 1.2 both give 1.25, so small zoom steps share a
  // render scale.
  return std::max(std::ceil(scale * pixels_per_point * 4.0f) / 4.0f, kMinRenderScale);
}

float scroll_offset_for_page(const PageLayout& layout, std::size_t page) {
  return (page < layout.tops.size() ? layout.tops[page] : 0.0f) - kPageGap;
}

float scroll_offset_for_hit(const PageLayout& layout, std::size_t page, const ViewRect& hit, float view_height) {
  const float page_offset = scroll_offset_for_page(layout, page);
  if (page >= layout.tops.size()) return page_offset;
  const float top = layout.tops[page] + hit.y;
  if (top >= page_offset && top + hit.height <= page_offset + view_height) return page_offset;
  return top - view_height / 3;
}

float scroll_to_show(const PageLayout& layout, std::size_t page, float below, float scroll, float view_height) {
  if (page >= layout.tops.size()) return scroll;
  const float top = layout.tops[page] - kPageGap / 2;
  const float bottom = layout.tops[page] + layout.sizes[page].second + below + kPageGap / 2;
  if (top < scroll) return std::max(0.0f, top);
  // The bottom edge decides unless the page is taller than the view; then the smaller value, its
  // top, wins. For a span of 500 to 700, a view of 300 scrolls to 400 and a view of 150 to 500.
  if (bottom > scroll + view_height) return std::max(0.0f, std::min(top, bottom - view_height));
  return scroll;
}

ViewPlace place_at(const PageLayout& layout, float scroll, float view_height) {
  if (layout.tops.empty()) return {};
  const float middle = scroll + view_height / 2;
  const std::size_t page = visible_range(layout.tops, middle, middle).first;
  const float height = layout.sizes[page].second;
  // Kept as a share of the height, the place survives a change of zoom; scroll_for_place is the
  // inverse.
  const float within = height > 0.0f ? (middle - layout.tops[page]) / height : 0.0f;
  return {page, std::clamp(within, 0.0f, 1.0f)};
}

float scroll_for_place(const PageLayout& layout, const ViewPlace& place, float view_height) {
  if (layout.tops.empty()) return 0.0f;
  const std::size_t page = std::min(place.page, layout.tops.size() - 1);
  const float middle = layout.tops[page] + place.within * layout.sizes[page].second;
  return std::max(0.0f, middle - view_height / 2);
}

float page_view_content_width(const PageLayout& layout, float available_width) {
  return std::max(available_width, layout.widest + kPageViewMargin);
}

float centred_page_left(const PageLayout& layout, std::size_t page, float content_width) {
  return (content_width - layout.sizes.at(page).first) / 2.0f;
}

ViewRect turn_hit_rect(const MatchRect& hit, PageSize page_size, float zoom, std::uint8_t rotation) {
  const float page_w = page_size.first * zoom;
  const float page_h = page_size.second * zoom;
  const auto turn = [&](float px, float py) -> std::pair<float, float> {
    switch (rotation % 4) {
      case 1: return {page_h - py, px};
      case 2: return {page_w - px, page_h - py};
      case 3: return {py, page_w - px};
      default: return {px, py};
    }
  };
  const auto [ax, ay] = turn(hit.x * zoom, hit.y * zoom);
  const auto [bx, by] = turn((hit.x + hit.width) * zoom, (hit.y + hit.height) * zoom);
  // Turning can make the second corner the upper or left one. On a 100 × 200 page turned once, a
  // hit at (10, 20) sized 30 × 5 has corners (180, 10) and (175, 40), so the result is (175, 10)
  // sized 5 × 30.
  return {std::min(ax, bx), std::min(ay, by), std::abs(bx - ax), std::abs(by - ay)};
}

}  // namespace velmar
