#include "app/viewer/texture_cache.hpp"

#include <cmath>
#include <set>

#include <gtest/gtest.h>

namespace velmar {
namespace {

constexpr PageSize kA4{595.28f, 841.89f};

TEST(RenderCaps, ScaleKeepsEachSideAndThePixelCountWithinLimits) {
  struct Case {
    PageSize size;
    float scale;
    std::uint32_t gl_max;
    float expected;
  };
  const Case cases[] = {
      {kA4, 5.0f, 16384, 5.0f},                                                  // within every cap
      {kA4, 20.0f, 16384, static_cast<float>(std::sqrt(40e6 / (595.28 * 841.89)))},  // pixel count
      {kA4, 5.0f, 4096, 4096.0f / 841.89f},                                      // GL side
      {{100000, 10}, 1.0f, 16384, 8192.0f / 100000.0f},                          // 8192 side
  };
  for (const Case& c : cases) {
    const float capped = capped_render_scale(c.size, c.scale, c.gl_max);
    EXPECT_NEAR(capped, c.expected, 1e-4) << c.size.first << "x" << c.size.second << "@" << c.scale;
    const double w = std::floor(c.size.first * capped);
    const double h = std::floor(c.size.second * capped);
    EXPECT_LE(std::max(w, h), std::min<double>(c.gl_max, kMaxTextureSide));
    EXPECT_LE(w * h, static_cast<double>(kMaxTexturePixels));
  }
}

struct Released {
  std::multiset<TextureHandle> handles;
  std::function<void(TextureHandle)> releaser() {
    return [this](TextureHandle h) { handles.insert(h); };
  }
};

CachedTexture texture(TextureHandle handle, std::uint32_t key = 100) { return {handle, key, 10, 20}; }

TEST(TextureCaches, StoringReplacesAndReleasesThePagesOldTexture) {
  Released released;
  TextureCache cache(released.releaser());
  cache.store(3, texture(1, 100));
  cache.store(3, texture(2, 225));
  ASSERT_NE(cache.find(3), nullptr);
  EXPECT_EQ(cache.find(3)->texture, 2u);
  EXPECT_EQ(cache.find(3)->scale_key, 225u);
  EXPECT_EQ(cache.find(4), nullptr);
  EXPECT_EQ(released.handles, (std::multiset<TextureHandle>{1}));
  EXPECT_EQ(cache.bytes(), 10u * 20 * 4);
}

TEST(TextureCaches, RetentionKeepsTheMarginAroundTheVisiblePages) {
  struct Case {
    std::size_t first, end, margin, kept_low, kept_high;  // kept: [low, high)
  };
  const Case cases[] = {{20, 25, kThumbnailCacheMargin, 8, 37},  // 40 thumbnails, 5 visible
                        {1, 3, kThumbnailCacheMargin, 0, 15},    // margin stops at the first page
                        {10, 12, kPageCacheMargin, 8, 14},
                        {0, 0, kPageCacheMargin, 0, 2}};
  for (const Case& c : cases) {
    Released released;
    TextureCache cache(released.releaser());
    for (std::size_t p = 0; p < 40; ++p) cache.store(p, texture(p));
    cache.retain(c.first, c.end, c.margin);
    std::size_t kept = 0;
    for (std::size_t p = 0; p < 40; ++p) {
      const bool expected = p >= c.kept_low && p < c.kept_high;
      EXPECT_EQ(cache.find(p) != nullptr, expected) << p;
      EXPECT_EQ(released.handles.count(p), expected ? 0u : 1u) << p;
      kept += expected;
    }
    EXPECT_EQ(cache.bytes(), kept * 10 * 20 * 4);
  }
}

TEST(TextureCaches, ScrollingThrough500PagesHoldsOnlyTheRetainedPages) {
  Released released;
  std::uint64_t most = 0;
  {
    TextureCache cache(released.releaser());
    for (std::size_t first = 0; first + 3 <= 500; ++first) {
      cache.retain(first, first + 3, kPageCacheMargin);
      for (std::size_t p = first; p < first + 3; ++p) {
        if (!cache.find(p)) cache.store(p, texture(p));
      }
      most = std::max(most, cache.bytes());
    }
    EXPECT_LE(cache.size(), 3 + 2 * kPageCacheMargin);
  }
  EXPECT_EQ(most, (3 + kPageCacheMargin) * 10u * 20 * 4);  // the visible pages and the margin behind
  EXPECT_EQ(released.handles.size(), 500u);  // every texture released, the last ones with the cache
}

}  // namespace
}  // namespace velmar
