// The viewer's rules without a PDF engine: page field, zoom steps, keys, recent PDFs, action
// labels, the side panel's width and wait, and the render requests over an injected renderer.
#include "app/viewer/viewer_screen.hpp"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "app/app/app.hpp"
#include "app/theme/icons.hpp"
#include "tests/support/gui/harness.hpp"
#include "tests/support/wait.hpp"

namespace velmar {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Spaces around the number and one plus sign are accepted; a space inside, a second sign or a
// letter is not. The largest 64-bit value still reads, and one more gives no value instead of
// wrapping. Zero is read as 0, so whether such a page exists is left to the caller.
TEST(ViewerRules, PageFieldReadsUnsignedNumbersOnly) {
  const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> cases = {
      {"7", 7},          {" 12 ", 12},      {"+3", 3},           {"0", 0},
      {"-3", {}},        {"3a", {}},        {"", {}},            {"+", {}},
      {"  ", {}},        {"++3", {}},       {"1 2", {}},         {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", {}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_page_field(text), expected) << '"' << text << '"';
}

// The panel shows a text from its first line with anything drawn: lines of spaces of
// every kind and of joiners before it are left out, that line is kept whole.
TEST(ViewerRules, ThePanelsTextStartsAtItsFirstFilledLine) {
  // A lone \r also ends a line, as in the third case: the text after it is the first filled line
  // and keeps its leading no-break space. Empty lines after the start stay.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"  \n\t\n  text\nmore", "  text\nmore"},
      {"\u00A0\u3000\n\u200B\uFEFF\r\n\u0F04\u0F05\u0F0D", "\u0F04\u0F05\u0F0D"},
      {"\u200D\u2009\r\u00A0 x\n\ny", "\u00A0 x\n\ny"},
      {"text\n\n  \nmore", "text\n\n  \nmore"},
      {"\n\u0F71", "\u0F71"},  // a mark alone is drawn
      {"", ""},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(from_first_filled_line(text), shown) << text;
}

TEST(ViewerRules, ZoomStepsAreRelativeAndBounded) {
  // A step multiplies or divides by 1.2, so two steps up give 1.44 and one down gives 0.833, shown
  // as 83%.
  EXPECT_EQ(zoom_percent(zoom_step(1.0f, true)), "120%");
  EXPECT_EQ(zoom_percent(zoom_step(zoom_step(1.0f, true), true)), "144%");
  EXPECT_EQ(zoom_percent(zoom_step(1.0f, false)), "83%");
  EXPECT_EQ(zoom_step(5.0f, true), 5.0f);
  EXPECT_EQ(zoom_step(0.25f, false), 0.25f);
  EXPECT_EQ(zoom_percent(1.254f), "125%");
  EXPECT_EQ(zoom_percent(1.0f), "100%");
}

TEST(ViewerRules, RecentPdfsSkipOtherKindsAndStopAtSix) {
  std::vector<fs::path> recent;
  for (int i = 0; i < 12; ++i) {
    recent.push_back(fmt::format("/d/scan{}.png", i));
    // The capital extension has to count as PDF too. With pictures in between, the result is
    // documents 0 to 5 in the given order.
    recent.push_back(fmt::format("/d/doc{}.PDF", i));
  }
  const std::vector<fs::path> pdfs = recent_pdfs(recent);
  ASSERT_EQ(pdfs.size(), 6u);
  EXPECT_EQ(pdfs.front(), "/d/doc0.PDF");
  EXPECT_EQ(pdfs.back(), "/d/doc5.PDF");
  EXPECT_TRUE(recent_pdfs({"/a.docx", "/b.jpg"}).empty());
}

TEST(ViewerRules, SidePanelWidthStaysWithinItsRange) {
  struct Case {
    float available;
    std::optional<float> wanted;
    float width;
  };
  // With no wanted width the panel takes 400 of 1000, but not less than 300 even when 400 is all
  // there is. A wanted width is pulled into the range, 300 to 700 at 1000.
  for (const Case& c : {Case{1000, {}, 400}, Case{600, {}, 300}, Case{400, {}, 300}, Case{1000, 900.0f, 700},
                        Case{1000, 100.0f, 300}, Case{1000, 520.0f, 520}}) {
    EXPECT_FLOAT_EQ(side_panel_width(c.available, c.wanted), c.width) << c.available;
  }
}

// A screen showing a document of `pages` A4 pages, without an engine.
void show_document(ViewerScreen& screen, std::size_t pages) {
  screen.document = PdfDocumentInfo{"/d/a.pdf", std::nullopt, static_cast<std::uint16_t>(pages)};
  screen.page_sizes.assign(pages, PageSize{595.28f, 841.89f});
}

TEST(ViewerKeysApplied, ArrowsStayInsideTheDocument) {
  ViewerScreen screen;
  show_document(screen, 3);
  screen.apply_keys({.prev_page = true});
  EXPECT_EQ(screen.current_page, 0u);
  // Page 0 stays current, yet a target is set, which takes the view back to the top of the page.
  EXPECT_EQ(screen.scroll_target, 0u);
  screen.apply_keys({.next_page = true});
  screen.apply_keys({.next_page = true});
  // Cleared so that the check below sees a target set by the next key, not one left from before.
  screen.scroll_target.reset();
  screen.apply_keys({.next_page = true});
  EXPECT_EQ(screen.current_page, 2u);
  EXPECT_EQ(screen.scroll_target, 2u);  // back to the top of the last page

  ViewerScreen empty;
  show_document(empty, 0);
  // With no pages there is no last page to stop at; 0 − 1 would wrap in unsigned numbers.
  empty.apply_keys({.next_page = true, .prev_page = true});
  EXPECT_EQ(empty.current_page, 0u);
  EXPECT_FALSE(empty.scroll_target);
}

TEST(ViewerKeysApplied, ZoomKeysTurnFitOffAndKeepTheBounds) {
  ViewerScreen screen;
  show_document(screen, 2);
  screen.zoom = 5.0f;
  screen.apply_keys({.zoom_in = true});
  EXPECT_EQ(screen.zoom, 5.0f);
  EXPECT_FALSE(screen.fit_width);
  screen.fit_width = true;
  screen.zoom = 1.0f;
  screen.apply_keys({.zoom_in = true, .zoom_out = true});  // both, in first
  // 1.0 goes to 1.2 and back, possibly with a rounding error, hence the tolerance. At the upper
  // bound the order would show: in first ends at 5 / 1.2 ≈ 4.17, out first at 5 again.
  EXPECT_NEAR(screen.zoom, 1.0f, 1e-6);
  EXPECT_FALSE(screen.fit_width);
}

TEST(ViewerKeysApplied, FindAndEscapeInOneFrameLeaveTheSearchOpen) {
  ViewerScreen screen;
  show_document(screen, 2);
  screen.search.hits = {PageMatches{1, {}}};
  screen.search.query = "word";
  screen.apply_keys({.open_search = true, .close_search = true});
  // Closing must not undo the opening asked for in the same frame.
  EXPECT_TRUE(screen.search.open);
  EXPECT_TRUE(screen.search.focus_requested);
  screen.apply_keys({.close_search = true});
  EXPECT_FALSE(screen.search.open);
  EXPECT_TRUE(screen.search.hits.empty());
  EXPECT_EQ(screen.search.query, "word");  // kept for the next opening
}

TEST(ViewerSearch, NextAndPreviousWrapAroundThePagesWithMatches) {
  ViewerScreen screen;
  show_document(screen, 6);
  screen.search.hits = {PageMatches{1, {}}, PageMatches{4, {}}};
  // The current page is 0, yet the first step lands on 4 and not on 1: steps count from a position
  // in hits that starts at the first entry. The next step wraps from the last entry to the first.
  screen.step_match(true);
  EXPECT_EQ(screen.current_page, 4u);
  screen.step_match(true);
  EXPECT_EQ(screen.current_page, 1u);
  screen.step_match(false);
  EXPECT_EQ(screen.current_page, 4u);
  EXPECT_EQ(screen.scroll_target, 4u);
}

TEST(ViewerRotation, FourTurnsComeBackAndEachClearsBothCaches) {
  ViewerScreen screen;
  show_document(screen, 2);
  // A cached texture is found by page and compared by scale key. Neither changes on a turn, so
  // without clearing, the picture drawn before the turn would still be used.
  screen.page_textures.store(0, {7, 100, 10, 10});
  screen.thumb_textures.store(0, {8, 25, 2, 2});
  screen.rotate();
  EXPECT_EQ(screen.rotation, 1);
  EXPECT_EQ(screen.page_textures.size() + screen.thumb_textures.size(), 0u);
  for (int i = 0; i < 3; ++i) screen.rotate();
  EXPECT_EQ(screen.rotation, 0);
}

TEST(ViewerActions, ButtonTextsCarryTheMenuMarkAndNoTrailingSpace) {
  const I18n i18n("en");
  // Without a label the menu mark follows the icon directly; with one it comes after a space.
  // Actions without a menu end with their icon or label.
  EXPECT_EQ(action_button_text(ViewerAction::edit, i18n, false), fmt::format("{}{}", icon::pencil_simple, icon::caret_down));
  EXPECT_EQ(action_button_text(ViewerAction::edit, i18n, true), fmt::format("{}  Edit {}", icon::pencil_simple, icon::caret_down));
  EXPECT_EQ(action_button_text(ViewerAction::ask, i18n, true), fmt::format("{}  Ask AI", icon::sparkle));
  EXPECT_EQ(action_button_text(ViewerAction::translate, i18n, false), std::string(icon::translate));
}

TEST(ViewerActions, LabelsAreGrantedInPriorityOrderAndALongOneDoesNotBlockLaterOnes) {
  using A = ViewerAction;
  // Compact 40 each (240 in all); the label adds: side 100, ocr 20, edit 30, export 200, ask 10, translate 50.
  const std::vector<ActionWidth> widths = {{40, 140, A::side_by_side}, {40, 60, A::ocr}, {40, 70, A::edit},
                                           {40, 240, A::export_},      {40, 50, A::ask}, {40, 90, A::translate}};
  struct Case {
    float room;
    std::vector<A> labelled;
  };
  // The compact buttons take 240 first. At 450 that leaves 210: translate 50, side by side 100 and
  // edit 30 leave 30, too little for export's 200 but exactly enough for OCR's 20 and ask's 10.
  // The result lists labels in the order they were granted, not in the order of widths.
  const std::vector<Case> cases = {
      {100, {}},
      {240, {}},
      {290, {A::translate}},
      {390, {A::translate, A::side_by_side}},
      {420, {A::translate, A::side_by_side, A::edit}},
      // Export's label does not fit; the shorter OCR and ask labels still do.
      {450, {A::translate, A::side_by_side, A::edit, A::ocr, A::ask}},
      {650, {A::translate, A::side_by_side, A::edit, A::export_, A::ocr, A::ask}},
  };
  for (const Case& c : cases) EXPECT_EQ(fit_action_labels(c.room, widths), c.labelled) << c.room;
}

TEST(ViewerPanel, TranslationIsDueAfterThePageWasShown600Ms) {
  TranslatePanel panel;
  const Instant t0 = Instant{} + 1h;
  const TranslationKey key{3, "auto", "kaa"};
  EXPECT_FALSE(panel.translation_due(key, t0));  // starts the wait
  EXPECT_FALSE(panel.translation_due(key, t0 + 599ms));
  EXPECT_TRUE(panel.translation_due(key, t0 + 600ms));
  // Another page starts its own wait.
  EXPECT_FALSE(panel.translation_due({4, "auto", "kaa"}, t0 + 700ms));
  // Page 4 was first seen at 700 ms, so 1200 ms is 500 ms into its wait and 1300 ms ends it.
  EXPECT_FALSE(panel.translation_due({4, "auto", "kaa"}, t0 + 1200ms));
  EXPECT_TRUE(panel.translation_due({4, "auto", "kaa"}, t0 + 1300ms));
  // A language change on a page shown long enough is due at once; a failed key never.
  EXPECT_TRUE(panel.translation_due({4, "auto", "rus_Cyrl"}, t0 + 1301ms));
  panel.failed_translations.insert({4, "auto", "uzn_Latn"});
  EXPECT_FALSE(panel.translation_due({4, "auto", "uzn_Latn"}, t0 + 5s));
}

// A viewer over an injected renderer, with textures that only count their sizes.
struct InjectedViewer : test::AppFixture {
  // The hooks capture this, so the object has to stay where it was built. Tests call the screen's
  // request and reply steps directly, without drawing frames.
  explicit InjectedViewer(std::size_t pages) {
    app->textures.create = [this](std::uint32_t, std::uint32_t) { return ++uploads; };
    app->textures.upload_rows = [this](TextureHandle, const Image& image, std::uint32_t first, std::uint32_t rows) {
      rows_uploaded.push_back({first, rows});
      const std::uint64_t row_bytes = std::uint64_t{image.width} * channel_count(image.kind);
      // One call may send at most the frame's share of bytes. A single row larger than that share
      // is still let through, else such an image could not be uploaded at all.
      EXPECT_LE(rows * row_bytes, std::max<std::uint64_t>(kUploadBytesPerFrame, row_bytes));
    };
    app->textures.release = [](TextureHandle) {};
    show_document(screen, pages);
  }
  void start(PageRenderer renderer) {
    auto started = spawn_render_worker(std::move(renderer), {});
    ASSERT_TRUE(started);
    screen.worker = std::move(*started);
  }
  // Takes replies until nothing is pending.
  void settle() {
    // An empty pending list is not enough: a large image is uploaded in strips over several
    // take_render_replies calls.
    ASSERT_TRUE(test::wait_until([&] {
      screen.take_render_replies(app->context);
      return screen.worker->pending().empty() && !screen.uploading();
    }));
  }

  TextureHandle uploads = 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> rows_uploaded;
  ViewerScreen screen;
};

// Sized without pixels: the caches count width × height × 4.
Result<Image> sized_image(const RenderRequest& r) {
  // The pixels stay empty, which works because the upload hook above reads just the width and
  // kind.
  return Image{static_cast<std::uint32_t>(std::ceil(595.28f * r.scale)),
               static_cast<std::uint32_t>(std::ceil(841.89f * r.scale)), PixelKind::Rgb, {}};
}

TEST(ViewerRequests, ScrollingFiveHundredPagesAtFullZoomKeepsTheCachesInBudget) {
  InjectedViewer v(500);
  std::atomic<int> rendered = 0;
  v.start([&](const RenderRequest& r) {
    ++rendered;
    return sized_image(r);
  });
  std::uint64_t peak = 0;
  const float scale = render_scale(kMaxZoom, 2.0f);  // 500 % on a display of 2 pixels per point
  // Seven pages is more than the view and the margin of two together, so each of the 72 stops
  // drops the old pages and renders three new ones. Thumbnails come on top.
  for (std::size_t first = 0; first + 3 <= 500; first += 7) {
    v.screen.request_visible_pages(v.app->context, RenderKind::Page, first, first + 3, scale);
    v.screen.request_visible_pages(v.app->context, RenderKind::Thumbnail, first, first + 8, 0.5f);
    v.settle();
    peak = std::max(peak, v.screen.page_textures.bytes() + v.screen.thumb_textures.bytes());
    ASSERT_NE(v.screen.page_textures.find(first), nullptr) << first;
  }
  // Three A4 pages at scale 10 would need about 601 million bytes, so the scale has to be lowered
  // to stay under this.
  EXPECT_LE(peak, 256ull << 20);
  EXPECT_GT(peak, 100ull << 20);  // the budget is used, not starved
  EXPECT_GE(rendered.load(), 71 * 3);
}

TEST(ViewerRequests, EachKeyTravelsOnceAndAKnownTextureIsNotAskedAgain) {
  InjectedViewer v(10);
  std::mutex mutex;
  std::vector<RenderKey> seen;
  v.start([&](const RenderRequest& r) {
    std::lock_guard lock(mutex);
    seen.push_back(r.key);
    return sized_image(r);
  });
  // No reply is taken between these calls, so pages 2 and 3 stay pending and the repeats are
  // dropped. The request after settle finds their textures instead.
  for (int frame = 0; frame < 5; ++frame) v.screen.request_visible_pages(v.app->context, RenderKind::Page, 2, 4, 1.5f);
  v.settle();
  v.screen.request_visible_pages(v.app->context, RenderKind::Page, 2, 4, 1.5f);
  v.settle();
  std::lock_guard lock(mutex);
  EXPECT_EQ(seen.size(), 2u);
  // Retention keeps two pages either side of the visible ones.
  v.screen.page_textures.store(9, {99, 150, 1, 1});
  v.screen.request_visible_pages(v.app->context, RenderKind::Page, 2, 4, 1.5f);
  EXPECT_EQ(v.screen.page_textures.find(9), nullptr);
  EXPECT_NE(v.screen.page_textures.find(3), nullptr);
}

TEST(ViewerRequests, AFailedPageWaitsTwoSecondsAndItsErrorIsShown) {
  InjectedViewer v(3);
  std::atomic<int> calls = 0;
  v.start([&](const RenderRequest&) -> Result<Image> {
    ++calls;
    return std::unexpected(CoreError::pdf("cannot load pdfium"));
  });
  v.screen.request_visible_pages(v.app->context, RenderKind::Page, 0, 1, 1.0f);
  v.settle();
  EXPECT_EQ(calls.load(), 1);
  ASSERT_TRUE(v.screen.render_error);
  EXPECT_NE(v.screen.render_error->find("cannot load pdfium"), std::string::npos);
  // Fifty frames of 30 ms are 1.5 s on the harness clock, and another 600 ms makes 2.1 s, past the
  // wait. No real time is spent on it.
  for (int frame = 0; frame < 50; ++frame) {
    v.gui.clock.advance(30ms);
    v.screen.request_visible_pages(v.app->context, RenderKind::Page, 0, 1, 1.0f);
  }
  v.settle();
  EXPECT_EQ(calls.load(), 1);  // 1.5 s later: not asked again
  v.gui.clock.advance(600ms);
  v.screen.request_visible_pages(v.app->context, RenderKind::Page, 0, 1, 1.0f);
  v.settle();
  EXPECT_EQ(calls.load(), 2);
  EXPECT_EQ(v.screen.page_textures.size(), 0u);
}

TEST(ViewerRequests, ALargeRenderingArrivesOverSeveralFramesWhileTheOldTextureStays) {
  InjectedViewer v(1);
  v.start([](const RenderRequest&) { return Result<Image>(Image{3000, 4000, PixelKind::Rgb, {}}); });
  v.screen.page_textures.store(0, {500, 100, 595, 842});  // an older scale
  v.screen.request_visible_pages(v.app->context, RenderKind::Page, 0, 1, 4.0f);
  // The frame that takes the reply uploads its first rows.
  ASSERT_TRUE(test::wait_until([&] {
    v.screen.take_render_replies(v.app->context);
    return v.screen.uploading();
  }));
  // The old texture stays in the cache until the new one is complete, so the page does not go
  // blank.
  EXPECT_EQ(v.screen.page_textures.find(0)->texture, 500u);
  EXPECT_TRUE(v.screen.uploading());
  // The page is now neither pending nor cached at the new scale, so the unfinished upload itself
  // has to stop a second request.
  v.screen.request_visible_pages(v.app->context, RenderKind::Page, 0, 1, 4.0f);  // not asked again meanwhile
  EXPECT_TRUE(v.screen.worker->pending().empty());
  int frames = 1;
  while (v.screen.uploading() && frames < 100) {
    v.screen.take_render_replies(v.app->context);
    ++frames;
  }
  EXPECT_GE(frames, 9);  // 36 MB of RGB rows at 4 MB a frame
  // Strips must join without gap or overlap: each starts at the row where the last one ended, up
  // to the image height.
  std::uint32_t next = 0;
  for (const auto& [first, rows] : v.rows_uploaded) {
    EXPECT_EQ(first, next);
    next = first + rows;
  }
  EXPECT_EQ(next, 4000u);
  EXPECT_NE(v.screen.page_textures.find(0)->texture, 500u);
  EXPECT_EQ(v.screen.page_textures.find(0)->width, 3000u);
}

// Each rendering is 6 MB, so its upload takes two frames; the first buffer is marked by its
// capacity, which a new allocation of that size would not have.
TEST(ViewerRequests, UploadedAndDroppedRenderingsGiveTheirBufferToTheNextRendering) {
  InjectedViewer v(20);
  const std::shared_ptr<RenderBuffers> buffers = v.screen.render_buffers();
  constexpr std::size_t kMarked = 8u << 20;
  std::mutex mutex;
  std::vector<std::pair<const std::uint8_t*, std::size_t>> drawn_into;  // data and capacity
  v.start([&](const RenderRequest& r) -> Result<Image> {
    Image image = buffers->take(r.key.kind);
    // A buffer from the pool already has its capacity. The 6,000,000 bytes fit in the 8,388,608
    // reserved, so resize does not move the data.
    if (image.pixels.capacity() == 0) image.pixels.reserve(kMarked);
    image.width = 2000;
    image.height = 1000;
    image.pixels.resize(std::size_t{2000} * 1000 * 3);
    std::lock_guard lock(mutex);
    drawn_into.emplace_back(image.pixels.data(), image.pixels.capacity());
    return image;
  });
  v.screen.request_visible_pages(v.app->context, RenderKind::Page, 0, 1, 1.0f);
  ASSERT_TRUE(test::wait_until([&] {
    v.screen.take_render_replies(v.app->context);
    return v.screen.uploading();
  }));
  EXPECT_EQ(buffers->kept(RenderKind::Page), 0u);
  // Page 0 leaves the view before its upload is done: its buffer goes back unused.
  for (std::size_t page = 10; page < 14; ++page) {
    // The dropped buffer must be back in the pool before the new request reaches the worker, or
    // take would hand out an empty image.
    v.screen.request_visible_pages(v.app->context, RenderKind::Page, page, page + 1, 1.0f);
    v.settle();
    EXPECT_EQ(buffers->kept(RenderKind::Page), 1u) << page;
    ASSERT_NE(v.screen.page_textures.find(page), nullptr) << page;
  }
  std::lock_guard lock(mutex);
  ASSERT_EQ(drawn_into.size(), 5u);
  for (const auto& [data, capacity] : drawn_into) {
    EXPECT_EQ(data, drawn_into[0].first);
    EXPECT_EQ(capacity, kMarked);
  }
}

TEST(ViewerRequests, BuffersGivenBackStayBoundedWhenManyUploadsFinish) {
  InjectedViewer v(20);
  const std::shared_ptr<RenderBuffers> buffers = v.screen.render_buffers();
  v.start([](const RenderRequest&) {
    return Result<Image>(Image{10, 10, PixelKind::Rgb, std::vector<std::uint8_t>(300)});
  });
  // Twelve buffers of 300 bytes come back and this renderer takes none, so the pool has to free
  // the surplus of each kind.
  v.screen.request_visible_pages(v.app->context, RenderKind::Page, 0, 6, 1.0f);
  v.screen.request_visible_pages(v.app->context, RenderKind::Thumbnail, 0, 6, 0.5f);
  v.settle();
  EXPECT_EQ(v.screen.page_textures.size(), 6u);
  EXPECT_EQ(buffers->kept(RenderKind::Page), RenderBuffers::kept_per_kind);
  EXPECT_EQ(buffers->kept(RenderKind::Thumbnail), RenderBuffers::kept_per_kind);
}

TEST(ViewerRequests, ScalesBeyondTheTextureLimitAreCappedButKeepTheirKey) {
  InjectedViewer v(1);
  v.app->textures.max_side = 4096;
  v.screen.page_sizes = {{2000.0f, 3000.0f}};
  std::mutex mutex;
  std::vector<RenderRequest> seen;
  v.start([&](const RenderRequest& r) {
    std::lock_guard lock(mutex);
    seen.push_back(r);
    return Result<Image>(
        Image{static_cast<std::uint32_t>(2000 * r.scale), static_cast<std::uint32_t>(3000 * r.scale), PixelKind::Rgb, {}});
  });
  // Scale 5 would make 10,000 × 15,000 pixels, so the side limit lowers it to 4096 / 3000 ≈ 1.365.
  // The texture is still filed under the scale asked for; under the lowered one, the next request
  // would see a mismatch and render again.
  v.screen.request_visible_pages(v.app->context, RenderKind::Page, 0, 1, 5.0f);
  v.settle();
  v.screen.request_visible_pages(v.app->context, RenderKind::Page, 0, 1, 5.0f);  // the texture counts as that scale
  v.settle();
  std::lock_guard lock(mutex);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_LE(3000.0f * seen[0].scale, 4096.5f);
  EXPECT_LE(2000.0 * seen[0].scale * 3000.0 * seen[0].scale, 40e6 + 1);
}

}  // namespace
}  // namespace velmar
