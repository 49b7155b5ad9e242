// The viewer's caches of page renderings as textures, and the size limits of a rendering.
// Textures are named by an opaque handle; the cache releases them through the function it
// was given, so the rules run without a graphics context.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "app/viewer/layout.hpp"

namespace velmar {

inline constexpr std::uint32_t kMaxTextureSide = 8192;
inline constexpr std::uint64_t kMaxTexturePixels = 40'000'000;
inline constexpr std::size_t kPageCacheMargin = 2;
inline constexpr std::size_t kThumbnailCacheMargin = 12;
// Texture memory of both caches together: 256 MB.
inline constexpr std::uint64_t kPageCacheBudget = 224ull << 20;
inline constexpr std::uint64_t kThumbnailCacheBudget = 32ull << 20;

// The largest scale up to `scale` whose rendering of a page of `size` points keeps each side
// within min(`gl_max_side`, 8192) pixels and the page within 40 million pixels.
float capped_render_scale(PageSize size, float scale, std::uint32_t gl_max_side);

// `scale`, lowered (to a multiple of 0.01) as far as needed for the visible pages
// [first, end) of `sizes` to fit in `budget` bytes of RGBA textures together.
float budget_render_scale(const std::vector<PageSize>& sizes, std::size_t first, std::size_t end, float scale,
                          std::uint64_t budget);

using TextureHandle = std::uint64_t;

struct CachedTexture {
  TextureHandle texture = 0;
  std::uint32_t scale_key = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

class TextureCache {
 public:
  TextureCache(std::function<void(TextureHandle)> release, std::uint64_t budget);
  TextureCache(const TextureCache&) = delete;
  TextureCache& operator=(const TextureCache&) = delete;
  ~TextureCache();

  const CachedTexture* find(std::size_t page) const;
  // Stores the page's texture, releasing the one it held before whatever its scale; then,
  // while over the budget, drops the pages farthest from it.
  void store(std::size_t page, CachedTexture texture);
  // Keeps only pages p with first − margin ≤ p < end + margin.
  void retain(std::size_t first, std::size_t end, std::size_t margin);
  void clear();

  std::size_t size() const { return entries_.size(); }
  // Bytes of RGBA texture memory held.
  std::uint64_t bytes() const { return bytes_; }

 private:
  void drop(std::map<std::size_t, CachedTexture>::iterator it);

  std::function<void(TextureHandle)> release_;
  std::uint64_t budget_;
  std::map<std::size_t, CachedTexture> entries_;
  std::uint64_t bytes_ = 0;
};

}  // namespace velmar
