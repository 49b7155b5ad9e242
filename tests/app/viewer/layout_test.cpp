#include "app/viewer/layout.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace velmar {
namespace {

constexpr PageSize kA4{595.28f, 841.89f};
constexpr PageSize kA4Landscape{841.89f, 595.28f};

TEST(PageLayout, StacksPagesWithGapsAndTurnsOddRotations) {
  const std::vector<PageSize> sizes{{100, 200}, {300, 50}};
  const PageLayout upright = page_layout(sizes, 2.0f, 0);
  EXPECT_EQ(upright.tops, (std::vector<float>{16, 16 + 400 + 16}));
  EXPECT_EQ(upright.sizes, (std::vector<PageSize>{{200, 400}, {600, 100}}));
  EXPECT_FLOAT_EQ(upright.total_height, 16 + 400 + 16 + 100 + 16);
  EXPECT_FLOAT_EQ(upright.widest, 600);

  for (std::uint8_t rotation : {1, 3}) {
    const PageLayout turned = page_layout(sizes, 2.0f, rotation);
    EXPECT_EQ(turned.sizes, (std::vector<PageSize>{{400, 200}, {100, 600}}));
    EXPECT_EQ(turned.tops, (std::vector<float>{16, 16 + 200 + 16}));
    EXPECT_FLOAT_EQ(turned.widest, 400);
  }
  EXPECT_EQ(page_layout(sizes, 2.0f, 2).sizes, upright.sizes);
}

TEST(PageLayout, EmptyColumnIsOneGapHigh) {
  const PageLayout layout = page_layout({}, 1.5f, 0);
  EXPECT_TRUE(layout.tops.empty());
  EXPECT_FLOAT_EQ(layout.total_height, 16);
  EXPECT_FLOAT_EQ(layout.widest, 0);
}

TEST(PageLayout, BadPageSizesReadAsLetter) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<PageSize> read{{0, 792}, {612, -1}, {nan, 100}, {100, inf}, {-inf, -inf}, {300, 400}};
  const std::vector<PageSize> sane = sanitized_page_sizes(read);
  const std::vector<PageSize> expected{kFallbackPageSize, kFallbackPageSize, kFallbackPageSize,
                                       kFallbackPageSize, kFallbackPageSize, {300, 400}};
  EXPECT_EQ(sane, expected);
  const PageLayout layout = page_layout(sane, 1.0f, 0);
  EXPECT_TRUE(std::isfinite(layout.total_height));
  EXPECT_FLOAT_EQ(layout.widest, 612);
}

TEST(VisibleRange, Table) {
  // Pages of 100 points: tops 16, 132, 248, 364.
  const std::vector<float> tops = page_layout(std::vector<PageSize>(4, {100, 100}), 1.0f, 0).tops;
  struct Case {
    float y0, y1;
    VisibleRange expected;
  };
  const Case cases[] = {
      {0, 50, {0, 1, 0}},        // above the first page
      {16, 116, {0, 1, 0}},      // exactly the first page
      {120, 200, {0, 2, 1}},     // the gap above page 1 still draws page 0
      {132, 247, {1, 2, 1}},     // page 1 from its top to just before page 2
      {50, 300, {0, 3, 1}},      // centre 175 lies on page 1
      {400, 900, {3, 4, 3}},     // beyond the column
      {0, 1000, {0, 4, 3}},      // everything; centre 500 on the last page
  };
  for (const Case& c : cases) {
    EXPECT_EQ(visible_range(tops, c.y0, c.y1), c.expected) << c.y0 << ".." << c.y1;
  }
  EXPECT_EQ(visible_range({}, 0, 500), (VisibleRange{0, 0, 0}));
}

TEST(FitWidth, A4InAView832PointsWide) {
  const float zoom = fit_width_zoom({kA4, kA4}, 0, 832);
  EXPECT_NEAR(zoom, 800.0f / 595.28f, 1e-6);
  EXPECT_NEAR(zoom, 1.344f, 1e-3);
  EXPECT_FLOAT_EQ(render_scale(zoom, 1.5f), 2.25f);
}

TEST(FitWidth, QuarterTurnFillsTheWidthWithTheLongSide) {
  for (std::uint8_t rotation : {1, 3}) {
    const float zoom = fit_width_zoom({kA4}, rotation, 832);
    EXPECT_NEAR(zoom, 800.0f / 841.89f, 1e-6);
    EXPECT_NEAR(page_layout({kA4}, zoom, rotation).sizes[0].first, 800, 1e-3);
  }
}

TEST(FitWidth, MixedPagesUseTheWidestAndCentreTheOthers) {
  const std::vector<PageSize> sizes{kA4, kA4Landscape};
  const float zoom = fit_width_zoom(sizes, 0, 832);
  EXPECT_NEAR(zoom, 800.0f / 841.89f, 1e-6);
  const PageLayout layout = page_layout(sizes, zoom, 0);
  const float content = page_view_content_width(layout, 832);
  EXPECT_FLOAT_EQ(content, 832);
  EXPECT_NEAR(centred_page_left(layout, 1, content), 16, 1e-3);
  const float narrow = layout.sizes[0].first;
  EXPECT_NEAR(centred_page_left(layout, 0, content), (832 - narrow) / 2, 1e-3);
}

TEST(FitWidth, ClampedToTheZoomRangeAndOneWithoutPages) {
  EXPECT_FLOAT_EQ(fit_width_zoom({kA4}, 0, 20), 0.25f);   // narrower than the margin
  EXPECT_FLOAT_EQ(fit_width_zoom({{10, 10}}, 0, 2000), 5.0f);
  EXPECT_FLOAT_EQ(fit_width_zoom({}, 0, 832), 1.0f);
}

TEST(PageView, ContentIsWiderThanTheViewWhenZoomedIn) {
  const PageLayout layout = page_layout({kA4}, 2.0f, 0);
  const float content = page_view_content_width(layout, 832);
  EXPECT_FLOAT_EQ(content, 595.28f * 2 + 32);
  EXPECT_FLOAT_EQ(centred_page_left(layout, 0, content), 16);
}

TEST(RenderScale, RoundsUpToQuartersWithAFloor) {
  struct Case {
    float scale, ppp, expected;
  };
  const Case cases[] = {{1.0f, 1.0f, 1.0f}, {1.01f, 1.0f, 1.25f}, {1.0f, 2.0f, 2.0f},
                        {0.06f, 1.0f, 0.25f}, {0.1f, 2.0f, 0.25f}, {5.0f, 1.5f, 7.5f}};
  for (const Case& c : cases) EXPECT_FLOAT_EQ(render_scale(c.scale, c.ppp), c.expected) << c.scale << "@" << c.ppp;
}

TEST(Thumbnails, WidestPageIs120PointsAndRendersAtLeastAtAQuarter) {
  const float wide = thumbnail_scale({kA4, {2000, 1000}}, 0);
  EXPECT_FLOAT_EQ(wide, 0.06f);
  EXPECT_FLOAT_EQ(render_scale(wide, 1.0f), 0.25f);
  const float turned = thumbnail_scale({{2000, 1000}}, 1);
  EXPECT_FLOAT_EQ(turned, 0.12f);
  EXPECT_FLOAT_EQ(page_layout({{2000, 1000}}, turned, 1).widest, 120);
  EXPECT_FLOAT_EQ(thumbnail_scale({}, 0), 120);
}

TEST(ScrollTarget, PutsThePageTopBelowTheGapOrScrollsToTheTop) {
  const PageLayout layout = page_layout(std::vector<PageSize>(3, {100, 100}), 1.0f, 0);
  EXPECT_FLOAT_EQ(scroll_offset_for_page(layout, 0), 0);
  EXPECT_FLOAT_EQ(scroll_offset_for_page(layout, 2), 248 - 16);
  EXPECT_FLOAT_EQ(scroll_offset_for_page(layout, 3), -16);
}

TEST(ScrollTarget, AHitBelowTheViewComesAThirdDownAndOneInViewKeepsThePageTop) {
  // Pages 100 points high at tops 16 and 132, in a view 60 points high.
  const PageLayout layout = page_layout(std::vector<PageSize>(2, {100, 100}), 1.0f, 0);
  struct Case {
    std::size_t page;
    ViewRect hit;
    float offset;
  };
  for (const Case& c : std::vector<Case>{
           {0, {10, 5, 30, 10}, 0},             // seen with the page's top
           {0, {10, 40, 30, 4}, 0},             // its bottom at the view's edge
           {0, {10, 80, 30, 10}, 96 - 20},      // below: a third down
           {1, {10, 90, 30, 10}, 222 - 20},
           {1, {10, 35, 30, 10}, 167 - 20},     // ends a point past the view
           {2, {10, 90, 30, 10}, -16},          // no such page
       })
    EXPECT_FLOAT_EQ(scroll_offset_for_hit(layout, c.page, c.hit, 60), c.offset) << c.page << " " << c.hit.y;
}

TEST(ScrollToShow, MovesOnlyAsFarAsThePageAndItsNumberNeed) {
  // Pages 100 points high at tops 16, 132, 248, 364 (end 480); 20 points for the number; a
  // view 200 points high.
  const PageLayout layout = page_layout(std::vector<PageSize>(4, {100, 100}), 1.0f, 0);
  struct Case {
    std::size_t page;
    float scroll;
    float shown;
  };
  for (const Case& c : std::vector<Case>{
           {0, 0, 0},            // in view: unchanged
           {1, 0, 60},           // 124 .. 260 ends past 200: down by 60
           {1, 100, 100},
           {3, 0, 292},          // far below: 356 .. 492 ends at the view's bottom
           {0, 300, 8},          // above: its top at the top
           {2, 200, 200},        // 240 .. 376 within 200 .. 400
           {2, 230, 230},
           {2, 250, 240},        // its top just above the view
           {9, 120, 120},        // no such page
       })
    EXPECT_FLOAT_EQ(scroll_to_show(layout, c.page, 20, c.scroll, 200), c.shown) << c.page << " at " << c.scroll;
  // A view lower than the thumbnail shows its top.
  EXPECT_FLOAT_EQ(scroll_to_show(layout, 2, 20, 0, 50), 240);
}

// The place at the view's middle is found again in the layout of another zoom or view
// height: the same page at the same share of it, at the view's middle again.
TEST(ViewPlace, SurvivesAnotherZoomAndViewHeight) {
  const std::vector<PageSize> sizes(40, kA4);
  struct Case {
    float scroll, zoom, height, new_zoom, new_height;
  };
  const Case cases[] = {
      {16 * 1241.0f, 1.38f, 760, 1.04f, 580},  // 1240 points wide to 960, page 17
      {16 * 896.0f, 1.04f, 580, 1.38f, 760},   // and back
      {3 * 896.0f + 500, 1.04f, 580, 2.5f, 580},
      {25 * 896.0f + 20, 1.04f, 580, 0.5f, 300},
  };
  for (const Case& c : cases) {
    const PageLayout before = page_layout(sizes, c.zoom, 0);
    const PageLayout after = page_layout(sizes, c.new_zoom, 0);
    const ViewPlace place = place_at(before, c.scroll, c.height);
    const float scroll = scroll_for_place(after, place, c.new_height);
    EXPECT_EQ(visible_range(before.tops, c.scroll, c.scroll + c.height).centre, place.page) << c.scroll;
    EXPECT_EQ(visible_range(after.tops, scroll, scroll + c.new_height).centre, place.page) << c.scroll;
    const ViewPlace found = place_at(after, scroll, c.new_height);
    EXPECT_EQ(found.page, place.page) << c.scroll;
    EXPECT_NEAR(found.within, place.within, 1e-4f) << c.scroll;
    // Back in the first layout: the scroll it started at.
    EXPECT_NEAR(scroll_for_place(before, found, c.height), c.scroll, 0.05f) << c.scroll;
  }
}

TEST(ViewPlace, EndsAndGapsAndEmptyLayouts) {
  const PageLayout layout = page_layout({kA4, kA4}, 1.0f, 0);
  // The middle in the gap above the first page, and in the gap below the last.
  EXPECT_EQ(place_at(layout, 0, 20), (ViewPlace{0, 0.0f}));
  EXPECT_EQ(place_at(layout, layout.total_height - 10, 20), (ViewPlace{1, 1.0f}));
  // A place near the top never scrolls above it.
  EXPECT_FLOAT_EQ(scroll_for_place(layout, {0, 0.1f}, 600), 0.0f);
  // A page beyond the layout reads as its last page.
  EXPECT_FLOAT_EQ(scroll_for_place(layout, {7, 0.5f}, 100), scroll_for_place(layout, {1, 0.5f}, 100));
  EXPECT_EQ(place_at(page_layout({}, 1.0f, 0), 100, 50), ViewPlace{});
  EXPECT_FLOAT_EQ(scroll_for_place(page_layout({}, 1.0f, 0), {3, 0.5f}, 50), 0.0f);
}

TEST(SearchHits, FollowTheViewRotation) {
  // Page 100 × 200 points at zoom 2 (200 × 400 drawn unrotated); hit corners (20, 40) and (80, 120).
  const MatchRect hit{10, 20, 30, 40};
  const ViewRect expected[] = {{20, 40, 60, 80}, {280, 20, 80, 60}, {120, 280, 60, 80}, {40, 120, 80, 60}};
  for (std::uint8_t rotation = 0; rotation < 4; ++rotation) {
    EXPECT_EQ(turn_hit_rect(hit, {100, 200}, 2.0f, rotation), expected[rotation]) << int(rotation);
  }
}

}  // namespace
}  // namespace velmar
