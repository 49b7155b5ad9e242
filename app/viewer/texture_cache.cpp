/*
 * Estimates what page renderings cost as four-byte-per-pixel textures and holds them in a map
 * ordered by page number. The two scale functions choose a size before rendering, while the cache
 * limits what is kept afterwards. Storing, trimming and clearing release textures through drop,
 * which keeps the byte count in step with the map.
 */
#include "app/viewer/texture_cache.hpp"

#include <algorithm>
#include <cmath>

namespace velmar {

namespace {

std::uint64_t texture_bytes(const CachedTexture& texture) {
  return std::uint64_t{texture.width} * texture.height * 4;
}

}  // namespace

// A page of 1000 by 1000 points at scale 8 is held to about 6.32 by the pixel limit, sqrt(40),
// before the 8192 side limit (8.19) matters.
float capped_render_scale(PageSize size, float scale, std::uint32_t gl_max_side) {
  const double max_side = std::min(gl_max_side, kMaxTextureSide);
  const double w = size.first;
  const double h = size.second;
  double capped = scale;
  capped = std::min(capped, max_side / w);
  capped = std::min(capped, max_side / h);
  capped = std::min(capped, std::sqrt(static_cast<double>(kMaxTexturePixels) / (w * h)));
  return static_cast<float>(capped);
}

float budget_render_scale(const std::vector<PageSize>& sizes, std::size_t first, std::size_t end, float scale,
                          std::uint64_t budget) {
  double area = 0;  // square points of the visible pages
  for (std::size_t p = first; p < std::min(end, sizes.size()); ++p) area += double{sizes[p].first} * sizes[p].second;
  const double bytes = area * scale * scale * 4;
  if (bytes <= static_cast<double>(budget)) return scale;
  // Bytes grow with the square of the scale, hence the root; rounding down keeps the result within
  // budget. One page of 1000 by 1000 points at scale 2 needs 16,000,000 bytes; a budget of
  // 8,000,000 gives 1.414, so 1.41.
  return static_cast<float>(std::floor(scale * std::sqrt(static_cast<double>(budget) / bytes) * 100.0) / 100.0);
}

TextureCache::TextureCache(std::function<void(TextureHandle)> release, std::uint64_t budget)
    : release_(std::move(release)), budget_(budget) {}

TextureCache::~TextureCache() { clear(); }

const CachedTexture* TextureCache::find(std::size_t page) const {
  const auto it = entries_.find(page);
  return it == entries_.end() ? nullptr : &it->second;
}

void TextureCache::store(std::size_t page, CachedTexture texture) {
  if (auto it = entries_.find(page); it != entries_.end()) drop(it);
  bytes_ += texture_bytes(texture);
  entries_.emplace(page, texture);
  // The page just stored survives even when it alone exceeds the budget. On equal distance the
  // lower page goes: storing 5 among 3 to 7 drops 3 first.
  while (bytes_ > budget_ && entries_.size() > 1) {
    const auto low = entries_.begin();
    const auto high = std::prev(entries_.end());
    drop(page - low->first >= high->first - page ? low : high);
  }
}

void TextureCache::retain(std::size_t first, std::size_t end, std::size_t margin) {
  const std::size_t low = first > margin ? first - margin : 0;
  const std::size_t high = end + margin;
  for (auto it = entries_.begin(); it != entries_.end();) {
    // The successor is taken first because drop invalidates the iterator it is given.
    const auto next = std::next(it);
    if (it->first < low || it->first >= high) drop(it);
    it = next;
  }
}

void TextureCache::clear() {
  while (!entries_.empty()) drop(entries_.begin());
}

void TextureCache::drop(std::map<std::size_t, CachedTexture>::iterator it) {
  bytes_ -= texture_bytes(it->second);
  if (release_) release_(it->second.texture);
  entries_.erase(it);
}

}  // namespace velmar
