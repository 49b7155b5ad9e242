#include "app/viewer/texture_cache.hpp"

#include <algorithm>
#include <cmath>

namespace velmar {

namespace {

std::uint64_t texture_bytes(const CachedTexture& texture) {
  return std::uint64_t{texture.width} * texture.height * 4;
}

}  // namespace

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

TextureCache::TextureCache(std::function<void(TextureHandle)> release) : release_(std::move(release)) {}

TextureCache::~TextureCache() { clear(); }

const CachedTexture* TextureCache::find(std::size_t page) const {
  const auto it = entries_.find(page);
  return it == entries_.end() ? nullptr : &it->second;
}

void TextureCache::store(std::size_t page, CachedTexture texture) {
  if (auto it = entries_.find(page); it != entries_.end()) drop(it);
  bytes_ += texture_bytes(texture);
  entries_.emplace(page, texture);
}

void TextureCache::retain(std::size_t first, std::size_t end, std::size_t margin) {
  const std::size_t low = first > margin ? first - margin : 0;
  const std::size_t high = end + margin;
  for (auto it = entries_.begin(); it != entries_.end();) {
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
