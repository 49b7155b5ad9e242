/*
 * Checks the limits on render scale and the texture cache, with plain numbers as handles in place
 * of real textures. A scale is lowered to fit the side and pixel limits, then to fit the visible
 * pages in a byte budget. The cache holds one texture per page, counts width × height × 4 bytes,
 * and drops pages outside the retained range or over budget. Released records what the cache lets
 * go, so it has to be declared before the cache, whose destructor still calls it.
 */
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
  // Twenty times A4 would be 200 million pixels, so the 40 million limit decides: √(40e6 /
  // 501,160) ≈ 8.93. With a GL limit of 4096 the height decides, 4096 / 841.89 ≈ 4.87. The long
  // strip meets the 8192 limit before the GL one.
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
  // A multiset, so releasing a handle twice would show up as a count of two.
  std::multiset<TextureHandle> handles;
  std::function<void(TextureHandle)> releaser() {
    return [this](TextureHandle h) { handles.insert(h); };
  }
};

// One such texture counts 10 × 20 × 4 = 800 bytes, the unit of most totals below.
CachedTexture texture(TextureHandle handle, std::uint32_t key = 100) { return {handle, key, 10, 20}; }

TEST(TextureCaches, StoringReplacesAndReleasesThePagesOldTexture) {
  Released released;
  TextureCache cache(released.releaser(), kPageCacheBudget);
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
  // The kept range runs from first minus margin to end plus margin: 20 − 12 = 8 and 25 + 12 = 37.
  // For first 1 the subtraction has to stop at 0, as it would wrap round in unsigned numbers.
  const Case cases[] = {{20, 25, kThumbnailCacheMargin, 8, 37},  // 40 thumbnails, 5 visible
                        {1, 3, kThumbnailCacheMargin, 0, 15},    // margin stops at the first page
                        {10, 12, kPageCacheMargin, 8, 14},
                        {0, 0, kPageCacheMargin, 0, 2}};
  for (const Case& c : cases) {
    Released released;
    TextureCache cache(released.releaser(), kPageCacheBudget);
    // Handle and page number are the same, so a released handle names its page.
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
    TextureCache cache(released.releaser(), kPageCacheBudget);
    for (std::size_t first = 0; first + 3 <= 500; ++first) {
      // Retaining before storing keeps the peak low: with page 10 first, the cache ends up with
      // pages 8 to 12, five textures or 4000 bytes. Pages ahead in the margin may stay but are not
      // stored yet.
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

TEST(TextureCaches, OverBudgetDropsThePagesFarthestFromTheNewOne) {
  Released released;
  TextureCache cache(released.releaser(), 4 * 800);  // four textures of 10 × 20
  for (std::size_t p : {3, 4, 5, 6}) cache.store(p, texture(p));
  cache.store(9, texture(9));
  // Page 3 is six pages from 9 and so the farthest; after page 2 is stored, 9 is seven away and
  // goes next. A total equal to the budget is allowed, so the first four all fitted.
  EXPECT_EQ(released.handles, (std::multiset<TextureHandle>{3}));
  cache.store(2, texture(2));
  EXPECT_EQ(released.handles, (std::multiset<TextureHandle>{3, 9}));
  cache.store(4, CachedTexture{40, 100, 40, 20});  // alone fills the budget
  EXPECT_EQ(cache.size(), 1u);
  ASSERT_NE(cache.find(4), nullptr);
  EXPECT_EQ(cache.find(4)->texture, 40u);
}

TEST(TextureCaches, BudgetLowersTheScaleOnlyWhenTheVisiblePagesDoNotFit) {
  const std::vector<PageSize> sizes(10, kA4);
  EXPECT_FLOAT_EQ(budget_render_scale(sizes, 0, 2, 2.0f, kPageCacheBudget), 2.0f);
  const float lowered = budget_render_scale(sizes, 0, 4, 7.5f, kPageCacheBudget);
  EXPECT_LT(lowered, 7.5f);
  // Four pages at 7.5 would need about 451 million bytes. The lowered scale must fit, while 0.01
  // more must not, so no more is given up than needed.
  const double bytes = 4.0 * (595.28 * lowered) * (841.89 * lowered) * 4;
  EXPECT_LE(bytes, static_cast<double>(kPageCacheBudget));
  EXPECT_GT(4.0 * (595.28 * (lowered + 0.01)) * (841.89 * (lowered + 0.01)) * 4, static_cast<double>(kPageCacheBudget));
  EXPECT_FLOAT_EQ(budget_render_scale(sizes, 8, 20, 1.0f, 1), 0.0f);  // pages beyond the list are not counted
}

// Scrolling through 500 A4 pages at 500 % and 1.5 pixels per point, two pages in view,
// every request answered at once: both caches stay within 256 MB.
TEST(TextureCaches, ScrollingAtHighZoomStaysWithinTheBudget) {
  const std::vector<PageSize> sizes(500, kA4);
  Released released;
  TextureCache pages(released.releaser(), kPageCacheBudget);
  TextureCache thumbs(released.releaser(), kThumbnailCacheBudget);
  const auto fill = [&](TextureCache& cache, std::size_t first, std::size_t end, std::size_t margin, float scale) {
    cache.retain(first, end, margin);
    const float fitted = budget_render_scale(sizes, first, end, capped_render_scale(kA4, scale, 16384),
                                             margin == kPageCacheMargin ? kPageCacheBudget : kThumbnailCacheBudget);
    for (std::size_t p = first; p < end; ++p) {
      // A page is stored again when its scale key no longer matches, as after a new rendering.
      if (cache.find(p) && cache.find(p)->scale_key == std::lround(fitted * 100)) continue;
      cache.store(p, {p, static_cast<std::uint32_t>(std::lround(fitted * 100)),
                      static_cast<std::uint32_t>(595.28f * fitted), static_cast<std::uint32_t>(841.89f * fitted)});
    }
  };
  std::uint64_t most = 0;
  for (std::size_t first = 0; first + 2 <= 500; ++first) {
    // At 7.5 two pages would take about 226 million bytes, before any thumbnails.
    fill(pages, first, first + 2, kPageCacheMargin, render_scale(5.0f, 1.5f));
    fill(thumbs, first, std::min<std::size_t>(first + 6, 500), kThumbnailCacheMargin,
         render_scale(thumbnail_scale(sizes, 0), 1.5f));
    ASSERT_NE(pages.find(first), nullptr);  // what is in view stays drawn
    most = std::max(most, pages.bytes() + thumbs.bytes());
  }
  EXPECT_LE(most, 256ull << 20);
  EXPECT_GT(most, 128ull << 20);  // the budget is used, not undercut
}

}  // namespace
}  // namespace velmar
