// The viewer screen over the build's PDF engine, driven frame by frame: opening, failures,
// renderings, rotation, page field, search and page-text copy.
#include <algorithm>
#include <cfloat>
#include <functional>
#include <optional>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "app/kit/documents.hpp"
#include "app/theme/icons.hpp"
#include "app/viewer/page_renderer.hpp"
#include "app/widgets/focus.hpp"
#include "app/widgets/key_events.hpp"
#include "tests/app/kit/stand_in.hpp"
#include "tests/app/viewer/viewer_fixture.hpp"
#include "tests/support/gui/colours.hpp"
#include "tests/support/pdf_fixtures.hpp"
#include "tests/support/translate_stub.hpp"

#include "tests/support/files.hpp"
namespace velmar {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::Upload;
using test::ViewerFixture;

TEST(ViewerScreen, OpensAPdfWithItsPagesAndThumbnailsAtScreenResolution) {
  ViewerFixture f;
  const fs::path pdf = f.write_pdf("three.pdf", {{"First page"}, {"Second page"}, {"Third page"}});
  f.show(pdf);
  ASSERT_TRUE(f.viewer->document);
  EXPECT_EQ(f.viewer->page_count(), 3u);
  EXPECT_EQ(f.app->ui_state.recent.front(), pdf);
  // Fit to width: the page fills the view less the margin, and its rendering has at least
  // the view's resolution, rounded up to the next quarter of a scale.
  const DrawnWidget* page = f.gui.find("viewer.page.0");
  ASSERT_NE(page, nullptr);
  const float shown = page->max.x - page->min.x;
  // The page's rendering is the widest upload; thumbnails may come before or after it.
  const Upload first = *std::max_element(f.uploads.begin(), f.uploads.end(),
                                         [](const Upload& a, const Upload& b) { return a.width < b.width; });
  EXPECT_GE(first.width + 1, shown);
  EXPECT_LT(first.width, shown + 0.25f * 595.28f);
  EXPECT_TRUE(f.frames_until([&] { return f.viewer->thumb_textures.size() == 3; }));
  EXPECT_NE(f.gui.find("viewer.thumb.2"), nullptr);
  EXPECT_TRUE(f.gui.find("viewer.thumb.0")->selected);
  const std::string status = f.app->i18n.tr_args("viewer.status_page", {{"current", "1"}, {"total", "3"}});
  EXPECT_NE(f.find_prefix("viewer.status." + status), nullptr) << status;
}

// The viewer renders pages without alpha: its pixels are those of the render with alpha,
// for text, strokes, translucent fills and a scaled picture.
TEST(ViewerPageRenderer, GivesThePixelsOfTheRenderWithAlpha) {
  ViewerFixture f;
  const std::string content =
      "1 0 0 RG 0 0 1 rg 10 10 80 50 re f\n"
      "/GS1 gs 0 0.8 0.2 rg 50 30 80 60 re f\n"
      "0.2 0.4 0.6 RG 3 w 20 100 m 100 140 180 60 190 120 c S\n"
      "q 60 0 0 40 130 10 cm /Im1 Do Q\n"
      "BT /F1 18 Tf 0.1 0.1 0.1 rg 20 70 Td (Viewer page 123) Tj ET\n";
  const fs::path pdf = f.dir / "mixed.pdf";
  test::write_bytes(
      pdf, test::assemble_pdf(
               {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 150] /Contents 4 0 R /Resources << /Font << /F1 5 0 R "
                ">> /ExtGState << /GS1 << /ca 0.5 /CA 0.5 >> >> /XObject << /Im1 6 0 R >> >> >>",
                test::stream_object("", content),
                "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
                test::stream_object("/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceRGB "
                                    "/BitsPerComponent 8 /Interpolate true",
                                    std::string("\xFF\x00\x00\x00\xFF\x00\x00\x00\xFF\xFF\xFF\x00", 12))}));
  auto engine = load_pdf_engine(f.app->paths);
  ASSERT_TRUE(engine) << engine.error();
  auto info = pdf_open_info(*engine, pdf);
  ASSERT_TRUE(info) << info.error();
  const PageRenderer render = pdf_page_renderer(f.app->context.job_env(), *info, std::make_shared<RenderBuffers>());
  for (float scale : {1.0f, 2.75f, 300 / 72.0f}) {
    SCOPED_TRACE(scale);
    auto with_alpha = pdf_render_page(*engine, *info, 0, scale);
    auto opaque = render(RenderRequest{{0, scale_key(scale), RenderKind::Page}, scale});
    ASSERT_TRUE(with_alpha && opaque);
    ASSERT_EQ(opaque->kind, PixelKind::Rgb);
    ASSERT_EQ(opaque->width, with_alpha->width);
    ASSERT_EQ(opaque->height, with_alpha->height);
    const std::size_t pixels = std::size_t{opaque->width} * opaque->height;
    std::size_t differing = 0, coloured = 0;
    for (std::size_t i = 0; i < pixels; ++i) {
      const std::uint8_t* a = &with_alpha->pixels[4 * i];
      const std::uint8_t* o = &opaque->pixels[3 * i];
      differing += a[3] != 255 || a[0] != o[0] || a[1] != o[1] || a[2] != o[2];
      coloured += o[0] != 255 || o[1] != 255 || o[2] != 255;
    }
    EXPECT_EQ(differing, 0u);
    EXPECT_GT(coloured, pixels / 4);  // the content is there
  }
}

// A rendering given back is drawn over: the next, smaller page lands in its buffer with the
// pixels of a rendering into a new image; a failed rendering gives the buffer back again.
TEST(ViewerPageRenderer, DrawsTheNextPageIntoTheBufferGivenBack) {
  ViewerFixture f;
  const fs::path pdf = f.write_pdf("two.pdf", {{"First page, long enough to cover much of it"}, {"Second"}});
  auto engine = load_pdf_engine(f.app->paths);
  ASSERT_TRUE(engine) << engine.error();
  auto info = pdf_open_info(*engine, pdf);
  ASSERT_TRUE(info) << info.error();
  const auto buffers = std::make_shared<RenderBuffers>();
  const PageRenderer render = pdf_page_renderer(f.app->context.job_env(), *info, buffers);
  auto request = [](std::size_t page, float scale) {
    return RenderRequest{{page, scale_key(scale), RenderKind::Page}, scale};
  };

  auto large = render(request(0, 300 / 72.0f));
  ASSERT_TRUE(large) << large.error();
  const std::uint8_t* data = large->pixels.data();
  const std::size_t capacity = large->pixels.capacity();
  buffers->give_back(RenderKind::Page, std::move(*large));
  auto small = render(request(1, 1.0f));
  ASSERT_TRUE(small) << small.error();
  EXPECT_EQ(small->pixels.data(), data);
  EXPECT_EQ(small->pixels.capacity(), capacity);
  EXPECT_EQ(buffers->kept(RenderKind::Page), 0u);

  Image fresh{0, 0, PixelKind::Rgb, {}};
  ASSERT_TRUE(pdf_render_page_opaque_into(*engine, *info, 1, 1.0f, fresh, PagePictures::Keep));
  EXPECT_EQ(small->kind, PixelKind::Rgb);
  EXPECT_EQ(small->width, fresh.width);
  EXPECT_EQ(small->height, fresh.height);
  EXPECT_TRUE(small->pixels == fresh.pixels);

  buffers->give_back(RenderKind::Page, std::move(*small));
  EXPECT_FALSE(render(request(7, 1.0f)));  // no such page
  EXPECT_EQ(buffers->kept(RenderKind::Page), 1u);
  EXPECT_EQ(buffers->take(RenderKind::Page).pixels.data(), data);
}

// Files that cannot be opened: locked, damaged, empty and missing.
std::vector<fs::path> unopenable_files(ViewerFixture& f) {
  const fs::path plain = f.write_pdf("plain.pdf", {{"Secret text"}});
  const fs::path locked = f.dir / "locked.pdf";
  EXPECT_EQ(test::run_command({"qpdf", "--encrypt", "user", "owner", "256", "--", plain.string(), locked.string()}).status, 0);
  const fs::path broken = f.dir / "broken.pdf";
  test::write_bytes(broken, "%PDF-1.4\nthis is no document\n");
  const fs::path empty = f.dir / "empty.pdf";
  test::write_bytes(empty, "");
  return {locked, broken, empty, f.dir / "missing.pdf"};
}

TEST(ViewerScreen, LockedAndBrokenFilesEndInTheFailureLine) {
  ViewerFixture f;
  f.frame();
  ASSERT_NE(f.gui.find("viewer.open"), nullptr);
  const float centre = f.gui.find("viewer.open")->centre().x;  // of the empty state's card
  for (const fs::path& bad : unopenable_files(f)) {
    f.viewer->open(bad, f.app->context);
    ASSERT_TRUE(f.frames_until([&] { return f.gui.find("viewer.open_failed") != nullptr; })) << bad;
    EXPECT_FLOAT_EQ(f.gui.find("viewer.open")->centre().x, centre) << bad;  // the failure does not widen it
    EXPECT_FALSE(f.viewer->document);
    EXPECT_TRUE(f.app->notices.toasts.empty());
    EXPECT_EQ(f.viewer->opening, bad);
    EXPECT_TRUE(f.app->ui_state.recent.empty()) << bad;
  }
}

TEST(ViewerScreen, AFileThatFailsToOpenLeavesTheShownDocumentAsItWas) {
  ViewerFixture f;
  const fs::path good = f.write_pdf("good.pdf", {{"One"}, {"Two"}, {"Three"}});
  f.show(good);
  f.viewer->go_to_page(1);
  f.viewer->set_zoom(2.0f);
  f.viewer->open_search();
  f.frame();
  for (const fs::path& bad : unopenable_files(f)) {
    f.app->notices.toasts.clear();
    f.viewer->open(bad, f.app->context);
    ASSERT_TRUE(f.frames_until([&] { return !f.viewer->info_job; })) << bad;
    ASSERT_EQ(f.app->notices.toasts.size(), 1u) << bad;
    EXPECT_EQ(f.app->notices.toasts.front().kind, ToastKind::error);
    ASSERT_TRUE(f.viewer->document) << bad;
    EXPECT_EQ(f.viewer->document->path, good);
    EXPECT_EQ(f.viewer->path, good);
    EXPECT_EQ(f.viewer->current_page, 1u);
    EXPECT_FLOAT_EQ(f.viewer->zoom, 2.0f);
    EXPECT_TRUE(f.viewer->search.open);
    EXPECT_NE(f.gui.find("viewer.page.1"), nullptr) << bad;
    EXPECT_EQ(f.app->ui_state.recent, std::vector<fs::path>{good}) << bad;
  }
}

// The open dialog's answer names a file deleted meanwhile: it fails like any other file
// that cannot be opened, named in the empty state, or in a notice over a shown document.
TEST(ViewerScreen, AChosenFileThatIsGoneIsNamedInItsFailure) {
  ViewerFixture f;
  const fs::path gone = f.dir / "gone.pdf";
  const auto choose_gone = [&](std::string_view open_key) {
    test::StandInProgram zenity("zenity", true);
    if (!f.click(open_key)) return false;
    zenity.answer(gone.string() + "\n");
    return f.frames_until([&] { return f.viewer->opening == gone; });
  };
  f.frame();
  ASSERT_TRUE(choose_gone("viewer.open"));
  ASSERT_TRUE(f.frames_until([&] { return f.gui.find("viewer.open_failed") != nullptr; }));
  EXPECT_NE(f.gui.find("viewer.open_failed"), nullptr);
  f.show(f.write_pdf("shown.pdf", {{"Shown"}}));
  f.app->notices.toasts.clear();
  ASSERT_TRUE(choose_gone("viewer.toolbar_open"));
  ASSERT_TRUE(f.frames_until([&] { return !f.viewer->info_job; }));
  ASSERT_EQ(f.app->notices.toasts.size(), 1u);
  EXPECT_EQ(f.app->notices.toasts[0].kind, ToastKind::error);
  EXPECT_NE(f.app->notices.toasts[0].message.find(gone.string()), std::string::npos) << f.app->notices.toasts[0].message;
}

TEST(ViewerScreen, TheLastOpeningWinsAndFilesOfOtherKindsAreIgnored) {
  ViewerFixture f;
  const fs::path a = f.write_pdf("a.pdf", {{"A"}});
  const fs::path b = f.write_pdf("b.pdf", {{"B"}, {"B2"}});
  f.viewer->accept_files({f.dir / "scan.png", f.dir / "letter.docx"}, f.app->context);
  EXPECT_FALSE(f.viewer->path);
  f.viewer->accept_files({a}, f.app->context);
  f.viewer->accept_files({f.dir / "scan.png", b, a}, f.app->context);
  f.show(b);
  // The first opening's result is never applied, even once it has arrived.
  for (int i = 0; i < 20; ++i) f.frame();
  EXPECT_EQ(f.viewer->document->path, b);
  EXPECT_EQ(f.viewer->page_count(), 2u);
  EXPECT_EQ(f.app->ui_state.recent.front(), b);
}

TEST(ViewerScreen, ReopeningStartsAfreshButKeepsThePanelsChoice) {
  ViewerFixture f;
  const fs::path pdf = f.write_pdf("a.pdf", {{"A"}, {"B"}, {"C"}});
  f.show(pdf);
  f.viewer->thumbnails = false;
  f.viewer->set_zoom(2.0f);
  f.viewer->rotate();
  f.viewer->go_to_page(2);
  f.viewer->open_search();
  f.frame();
  f.show(pdf);
  EXPECT_TRUE(f.viewer->fit_width);
  EXPECT_EQ(f.viewer->rotation, 0);
  EXPECT_EQ(f.viewer->current_page, 0u);
  EXPECT_FALSE(f.viewer->search.open);
  EXPECT_FALSE(f.viewer->thumbnails);
}

TEST(ViewerScreen, RotatingGivesALandscapePageRenderedAgain) {
  ViewerFixture f;
  f.show(f.write_pdf("a.pdf", {{"Turn me"}}));
  const DrawnWidget* before = f.gui.find("viewer.page.0");
  ASSERT_NE(before, nullptr);
  EXPECT_GT(before->max.y - before->min.y, before->max.x - before->min.x);
  const std::size_t uploads = f.uploads.size();
  ASSERT_TRUE(f.click("viewer.rotate"));
  EXPECT_EQ(f.viewer->rotation, 1);
  ASSERT_TRUE(f.frames_until([&] { return f.viewer->page_textures.find(0) != nullptr; }));
  f.frame();
  const DrawnWidget* after = f.gui.find("viewer.page.0");
  EXPECT_GT(after->max.x - after->min.x, after->max.y - after->min.y);
  EXPECT_GT(f.uploads.size(), uploads);
  // The rendering is of the unrotated page.
  EXPECT_GT(f.uploads.back().height, f.uploads.back().width);
}

// The thumbnail of the page reached by the page field, the keys or a search is drawn in
// the strip's view and marked, and the page view shows that page.
TEST(ViewerThumbnails, TheStripFollowsTheCurrentPage) {
  std::vector<std::vector<std::string>> pages;
  for (int i = 1; i <= 40; ++i) pages.push_back({fmt::format("Page {}", i)});
  pages.back().push_back("zebra");
  struct Way {
    const char* name;
    std::size_t page;
    std::function<void(ViewerFixture&)> go;
  };
  auto page_field = [](const std::string& typed) {
    return [typed](ViewerFixture& f) {
      ASSERT_TRUE(f.click("viewer.page_field"));
      f.press(ImGuiKey_Backspace);
      f.type(typed);
      f.press(ImGuiKey_Enter);
    };
  };
  const std::vector<Way> ways = {
      {"the page field", 39, page_field("40")},
      {"the page field back", 0, [&](ViewerFixture& f) { page_field("40")(f); page_field("1")(f); }},
      {"the keys", 6,
       [](ViewerFixture& f) {
         for (int i = 0; i < 6; ++i) f.press(ImGuiKey_RightArrow);
       }},
      {"a search", 39,
       [](ViewerFixture& f) {
         ASSERT_TRUE(f.click("viewer.search"));
         f.type("zebra");
         f.press(ImGuiKey_Enter);
         ASSERT_TRUE(f.frames_until([&] { return !f.viewer->search.job; }));
       }},
  };
  for (const Way& way : ways) {
    ViewerFixture f;
    ImGui::GetIO().DisplaySize = ImVec2(960, 640);
    f.show(f.write_pdf("forty.pdf", pages));
    way.go(f);
    f.frame();
    f.frame();
    ASSERT_EQ(f.viewer->current_page, way.page) << way.name;
    const DrawnWidget* thumb = f.gui.find(fmt::format("viewer.thumb.{}", way.page));
    ASSERT_NE(thumb, nullptr) << way.name;
    EXPECT_TRUE(thumb->selected) << way.name;
    EXPECT_GE(thumb->min.y, f.gui.find("viewer.top_row")->max.y) << way.name;
    EXPECT_LE(thumb->max.y, 640.0f - 30.0f) << way.name;  // above the status bar
    EXPECT_NE(f.gui.find(fmt::format("viewer.page.{}", way.page)), nullptr) << way.name;
  }
}

// Where the middle of the page view lies on the current page, as a share of its height;
// none when that page is not drawn.
std::optional<float> share_at_middle(ViewerFixture& f) {
  const DrawnWidget* view = f.gui.find("viewer.pages");
  const DrawnWidget* page = f.gui.find(fmt::format("viewer.page.{}", f.viewer->current_page));
  if (view == nullptr || page == nullptr) return std::nullopt;
  return (view->centre().y - page->min.y) / (page->max.y - page->min.y);
}

// Resizing the window (the fit-width zoom changes) and zooming keep the page and the place
// in it, and the thumbnail strip keeps that page's thumbnail in view.
TEST(ViewerScreen, ResizesAndZoomsKeepThePageAndThePlaceInIt) {
  std::vector<std::vector<std::string>> pages;
  for (int i = 1; i <= 40; ++i) pages.push_back({fmt::format("Page {}", i)});
  ViewerFixture f;
  ImGui::GetIO().DisplaySize = ImVec2(1240, 820);
  f.show(f.write_pdf("forty.pdf", pages));
  f.viewer->go_to_page(16);
  f.frame();
  // A little way down page 17, as a reader scrolls.
  f.gui.move_mouse(f.gui.find("viewer.pages")->centre());
  ImGui::GetIO().MouseWheel = -3.0f;
  f.frame();
  f.frame();
  ASSERT_EQ(f.viewer->current_page, 16u);
  const std::optional<float> start = share_at_middle(f);
  ASSERT_TRUE(start);
  ASSERT_GT(*start, 0.1f);
  struct Step {
    const char* name;
    std::function<void()> change;
  };
  const std::vector<Step> steps = {
      {"960 wide", [] { ImGui::GetIO().DisplaySize = ImVec2(960, 640); }},
      {"1240 wide again", [] { ImGui::GetIO().DisplaySize = ImVec2(1240, 820); }},
      {"zoomed in", [&] { f.viewer->zoom_by(true); }},
      {"zoomed in again", [&] { f.viewer->zoom_by(true); }},
      {"fit to width", [&] { f.viewer->toggle_fit_width(); }},
      {"at the least size", [] { ImGui::GetIO().DisplaySize = ImVec2(960, 640); }},
  };
  for (const Step& step : steps) {
    step.change();
    for (int i = 0; i < 4; ++i) f.frame();
    EXPECT_EQ(f.viewer->current_page, 16u) << step.name;
    const std::optional<float> share = share_at_middle(f);
    ASSERT_TRUE(share) << step.name;
    EXPECT_NEAR(*share, *start, 0.01f) << step.name;
    const DrawnWidget* thumb = f.gui.find("viewer.thumb.16");
    ASSERT_NE(thumb, nullptr) << step.name;
    EXPECT_TRUE(thumb->selected) << step.name;
    EXPECT_GE(thumb->min.y, f.gui.find("viewer.top_row")->max.y) << step.name;
    EXPECT_LE(thumb->max.y, ImGui::GetIO().DisplaySize.y - 30.0f) << step.name;  // above the status bar
  }
}

// Presses of Right and Left arrive between frames as the window reads them: each press and
// each of the window system's repeats turns one page, however many come at once, and a key
// held through many frames turns one.
TEST(ViewerScreen, EachArrowPressTurnsOnePage) {
  std::vector<std::vector<std::string>> pages;
  for (int i = 1; i <= 40; ++i) pages.push_back({fmt::format("Page {}", i)});
  struct Case {
    const char* name;
    std::vector<std::pair<ImGuiKey, KeyAction>> events;
    int held_frames;
    std::size_t page;
  };
  std::vector<std::pair<ImGuiKey, KeyAction>> ten;
  for (int i = 0; i < 10; ++i) {
    ten.emplace_back(ImGuiKey_RightArrow, KeyAction::press);
    ten.emplace_back(ImGuiKey_RightArrow, KeyAction::release);
  }
  const std::vector<Case> cases = {
      {"ten taps of Right between two frames", ten, 0, 10},
      {"Right with three repeats, then Left",
       {{ImGuiKey_RightArrow, KeyAction::press},
        {ImGuiKey_RightArrow, KeyAction::repeat},
        {ImGuiKey_RightArrow, KeyAction::repeat},
        {ImGuiKey_RightArrow, KeyAction::repeat},
        {ImGuiKey_RightArrow, KeyAction::release},
        {ImGuiKey_LeftArrow, KeyAction::press},
        {ImGuiKey_LeftArrow, KeyAction::release}},
       0, 3},
      {"Right held through two seconds of frames", {{ImGuiKey_RightArrow, KeyAction::press}}, 120, 1},
  };
  for (const Case& c : cases) {
    ViewerFixture f;
    f.show(f.write_pdf("forty.pdf", pages));
    for (const auto& [key, action] : c.events) note_key(key, action);
    for (int i = 0; i < c.held_frames; ++i) f.frame();
    note_key(ImGuiKey_RightArrow, KeyAction::release);
    ASSERT_TRUE(f.frames_until([] { return !key_events_pending(); })) << c.name;
    f.frame();
    EXPECT_EQ(f.viewer->current_page, c.page) << c.name;
  }
}

TEST(ViewerScreen, PageFieldGoesToTheTypedPageOnAnyLossOfFocus) {
  ViewerFixture f;
  f.show(f.write_pdf("five.pdf", {{"1"}, {"2"}, {"3"}, {"4"}, {"5"}}));
  struct Case {
    std::string typed;
    std::size_t page;
  };
  const std::vector<Case> cases = {{"4", 3}, {"0", 0}, {"99", 4}, {"+3", 2}, {"-3", 2}, {"3a", 2}, {"+", 2}, {"", 2}};
  for (const Case& c : cases) {
    ASSERT_TRUE(f.click("viewer.page_field"));
    f.press(ImGuiKey_Backspace);  // the text is selected on activation
    f.type(c.typed);
    f.press(ImGuiKey_Enter);
    f.frame();
    EXPECT_EQ(f.viewer->current_page, c.page) << '"' << c.typed << '"';
    EXPECT_EQ(f.viewer->page_field_text, std::to_string(c.page + 1)) << '"' << c.typed << '"';
  }
}

TEST(ViewerScreen, SearchFindsTwoPagesStepsAndWrapsAndHighlightsTheWord) {
  ViewerFixture f;
  f.show(f.write_pdf("search.pdf", {{"nothing here"},
                                    {"apricot one", "apricot two", "and apricot three"},
                                    {"plain"},
                                    {"plain"},
                                    {"last apricot"}}));
  ASSERT_TRUE(f.click("viewer.search"));
  f.frame();
  f.type("Apricot");
  f.press(ImGuiKey_Enter);
  ASSERT_TRUE(f.frames_until([&] { return !f.viewer->search.job; }));
  f.frame();
  ASSERT_EQ(f.viewer->search.hits.size(), 2u);
  EXPECT_EQ(f.viewer->search.hits[0].rects.size(), 3u);
  EXPECT_EQ(f.viewer->current_page, 1u);
  // The current match is drawn over its page.
  const DrawnWidget* hit = f.gui.find("viewer.hit.1");
  const DrawnWidget* page = f.gui.find("viewer.page.1");
  ASSERT_TRUE(hit && page);
  EXPECT_GT(hit->min.x, page->min.x);
  EXPECT_LT(hit->max.y, page->min.y + (page->max.y - page->min.y) / 4);
  // The count shows while the field keeps the focus and after a click on the page.
  const std::string status = f.app->i18n.tr_args("viewer.match_of", {{"current", "1"}, {"total", "2"}});
  EXPECT_NE(f.gui.find("viewer.search_status." + status), nullptr) << status;
  f.gui.move_mouse(page->centre());
  f.gui.set_mouse_down(true);
  f.frame();
  f.gui.set_mouse_down(false);
  f.frame();
  f.frame();
  EXPECT_NE(f.gui.find("viewer.search_status." + status), nullptr) << status;
  ASSERT_TRUE(f.click("viewer.search_next"));
  EXPECT_EQ(f.viewer->current_page, 4u);
  ASSERT_TRUE(f.click("viewer.search_next"));
  EXPECT_EQ(f.viewer->current_page, 1u);
  ASSERT_TRUE(f.click("viewer.search_prev"));
  EXPECT_EQ(f.viewer->current_page, 4u);
  // Closing keeps the query, not the results.
  ASSERT_TRUE(f.click("viewer.search_close"));
  EXPECT_FALSE(f.viewer->search.open);
  EXPECT_TRUE(f.viewer->search.hits.empty());
  EXPECT_EQ(f.viewer->search.query, "Apricot");
}

// Every action keeps at least its glyph, whole, inside the bar's row and clear of the
// toolbar, in every interface language, with the search closed and open, at the default
// size and at the least window width. Every toolbar action is drawn in the row before the
// action bar or, where the row is too narrow, in the overflow menu, and works from there.
// A long recent name is cut before the row's arrow; a short one is drawn whole.
TEST(ViewerEmptyState, RecentNamesEndBeforeTheArrow) {
  std::string long_name;
  while (long_name.size() < 2 * 120) long_name += "Ё";
  for (const bool dark : {false, true}) {
    for (const float width : {1240.0f, 960.0f}) {
      ViewerFixture f;
      ImGui::GetIO().DisplaySize = ImVec2(width, 820);
      f.app->i18n = I18n("ru");
      f.app->ui_state.dark_mode = dark;
      f.app->ui_state.recent = {f.dir / (long_name + ".pdf"), f.dir / "a.pdf"};
      f.frame();
      f.frame();  // with the requested glyphs
      const std::string where = fmt::format("{} at {}", dark ? "dark" : "light", width);
      const float arrow = ImGui::CalcTextSize(icon::arrow_right.data(), icon::arrow_right.data() + icon::arrow_right.size()).x;
      const ImU32 text = ImGui::GetColorU32(ImGuiCol_Text);
      float ends[2] = {};
      for (int i = 0; i < 2; ++i) {
        const DrawnWidget* row = f.gui.find(fmt::format("viewer.recent.{}", i));
        ASSERT_NE(row, nullptr) << where;
        ends[i] = test::rightmost_of_colour(text, row->min, ImVec2(width, row->max.y));
        EXPECT_GT(ends[i], row->min.x) << where;
        EXPECT_LE(ends[i], row->max.x - ImGui::GetStyle().FramePadding.x - arrow) << i << ", " << where;
      }
      EXPECT_LT(ends[1], ends[0] - 200.0f) << where;
    }
  }
}

TEST(ViewerStatusBar, TheNameEndsBeforeThePageAndZoom) {
  std::string long_name;
  while (long_name.size() < 2 * 120) long_name += "Ш";
  struct Case {
    std::string name;
    float width;
    bool cut;
  };
  const std::vector<Case> cases = {
      {long_name, 960.0f, true}, {long_name, 1240.0f, true}, {"short", 960.0f, false}};
  for (const Case& c : cases) {
    for (const bool dark : {false, true}) {
      ViewerFixture f;
      ImGui::GetIO().DisplaySize = ImVec2(c.width, 820);
      f.app->i18n = I18n("ru");
      f.app->ui_state.dark_mode = dark;
      f.show(f.write_pdf(c.name + ".pdf", {{"1"}, {"2"}, {"3"}}));
      f.frame();  // with the requested glyphs
      const std::string where = fmt::format("{} at {}, {}", c.name.size(), c.width, dark ? "dark" : "light");
      const DrawnWidget* name = f.find_prefix("viewer.status_name.");
      const DrawnWidget* right = f.find_prefix("viewer.status.");
      ASSERT_NE(name, nullptr) << where;
      ASSERT_NE(right, nullptr) << where;
      EXPECT_EQ(name->key.ends_with("\u2026"), c.cut) << where;
      const ImU32 weak = ImGui::GetColorU32(ImGuiCol_TextDisabled);
      const float name_end = test::rightmost_of_colour(weak, name->min, ImVec2(right->min.x - 1.0f, name->max.y));
      EXPECT_GT(name_end, name->min.x) << where;
      EXPECT_LE(name_end, right->min.x - 12.0f) << where;
    }
  }
}

TEST(ViewerToolbar, EveryActionStaysWholeInsideTheRow) {
  for (const char* language : {"en", "ru", "uz", "kaa"}) {
    for (const float width : {1240.0f, 960.0f}) {
      ViewerFixture f;
      ImGui::GetIO().DisplaySize = ImVec2(width, 820);
      f.app->i18n = I18n(language);
      f.show(f.write_pdf("a.pdf", {{"Apricot"}, {"Pear"}}));
      for (const bool search : {false, true}) {
        if (search) {
          ASSERT_TRUE(f.click("viewer.search"));
          f.type("apricot");
          f.press(ImGuiKey_Enter);
          ASSERT_TRUE(f.frames_until([&] { return !f.viewer->search.job; }));
          f.gui.move_mouse(f.gui.find("viewer.page.0")->centre());  // the status shows once the field lets go
          f.gui.set_mouse_down(true);
          f.frame();
          f.gui.set_mouse_down(false);
          f.frame();
          f.frame();
          ASSERT_NE(f.find_prefix("viewer.search_status."), nullptr) << language;
        }
        const std::string where = fmt::format("{} at {} with the search {}", language, width, search ? "open" : "closed");
        const DrawnWidget* row = f.gui.find("viewer.top_row");
        ASSERT_NE(row, nullptr);
        float toolbar_end = 0;
        float actions_start = row->max.x;
        int actions = 0;
        for (const DrawnWidget& w : f.gui.record.widgets) {
          if (w.min.y < row->min.y - 1 || w.max.y > row->max.y + 1) continue;  // outside the bar
          if (w.key.starts_with("viewer.action.")) {
            ++actions;
            actions_start = std::min(actions_start, w.min.x);
            EXPECT_GE(w.min.x, row->min.x) << w.key << ", " << where;
            EXPECT_LE(w.max.x, row->max.x) << w.key << ", " << where;
            EXPECT_GE(w.max.x - w.min.x, 24.0f) << w.key << ", " << where;  // a glyph and its padding
          } else if (w.key != "viewer.top_row") {
            toolbar_end = std::max(toolbar_end, w.max.x);
          }
        }
        EXPECT_EQ(actions, 6) << where;
        EXPECT_LT(toolbar_end, actions_start) << where;
        std::vector<std::string> toolbar = {"viewer.thumbnails", "viewer.toolbar_open", "viewer.previous",
                                            "viewer.page_field", "viewer.next",         "viewer.zoom_out",
                                            "viewer.zoom_reset", "viewer.zoom_in",      "viewer.fit_width",
                                            "viewer.rotate",     "viewer.copy_text",    "viewer.search"};
        if (search)
          toolbar.insert(toolbar.end(), {"viewer.search_field", "viewer.search_prev", "viewer.search_next",
                                         "viewer.search_close"});
        std::vector<std::string> in_menu;
        for (const std::string& key : toolbar) {
          const DrawnWidget* w = f.gui.find(key);
          if (!w) {
            in_menu.push_back(key);
            continue;
          }
          EXPECT_GE(w->min.x, row->min.x) << key << ", " << where;
          EXPECT_LT(w->max.x, actions_start) << key << ", " << where;
          EXPECT_GE(w->min.y, row->min.y - 1) << key << ", " << where;
          EXPECT_LE(w->max.y, row->max.y + 1) << key << ", " << where;
        }
        EXPECT_EQ(f.gui.find("viewer.more") != nullptr, !in_menu.empty()) << where;
        if (in_menu.empty()) continue;
        const int rotation = f.viewer->rotation;
        ASSERT_TRUE(f.click("viewer.more")) << where;
        for (const std::string& key : in_menu) {
          const DrawnWidget* w = f.gui.find(key);
          ASSERT_NE(w, nullptr) << key << ", " << where;
          EXPECT_GE(w->min.y, row->max.y) << key << ", " << where;  // in the menu under the row
        }
        if (std::find(in_menu.begin(), in_menu.end(), "viewer.rotate") != in_menu.end()) {
          ASSERT_TRUE(f.click("viewer.rotate")) << where;
          EXPECT_EQ(f.viewer->rotation, (rotation + 1) % 4) << where;
          f.frame();
          EXPECT_EQ(f.gui.find("viewer.rotate"), nullptr) << where;  // the menu closed
        }
      }
    }
  }
}

// A toolbar or action tooltip lies under the row: it hides no other button and not the
// query being typed, also at the window's right edge.
// The page and search fields are outlined, so an empty one shows on the toolbar.
TEST(ViewerToolbar, ThePageAndSearchFieldsAreOutlinedInBothThemes) {
  ViewerFixture f;
  f.show(f.write_pdf("one.pdf", {{"1"}}));
  ASSERT_TRUE(f.click("viewer.search"));  // the search bar opens
  for (const bool dark : {false, true}) {
    f.app->ui_state.dark_mode = dark;
    f.frame();
    EXPECT_TRUE(test::fields_outlined(f.gui.record, {"viewer.page_field", "viewer.search_field"}));
  }
}

TEST(ViewerToolbar, TooltipsHideNeitherTheRowNorTheQuery) {
  ViewerFixture f;
  f.show(f.write_pdf("a.pdf", {{"pear"}, {"apricot"}, {"apricot"}}));  // the first match's page has both page buttons
  ASSERT_TRUE(f.click("viewer.search"));
  f.frame();
  f.type("apricot");
  f.press(ImGuiKey_Enter);  // the field keeps the focus
  ASSERT_TRUE(f.frames_until([&] { return !f.viewer->search.job && !f.viewer->search.hits.empty(); }));
  f.frame();
  ASSERT_EQ(f.viewer->current_page, 1u);
  const DrawnWidget* row = f.gui.find("viewer.top_row");
  ASSERT_NE(row, nullptr);
  std::vector<DrawnWidget> in_row;
  for (const DrawnWidget& w : f.gui.record.widgets)
    if (w.key != "viewer.top_row" && w.min.y >= row->min.y - 1 && w.max.y <= row->max.y + 1) in_row.push_back(w);
  ASSERT_NE(std::find_if(in_row.begin(), in_row.end(), [](const DrawnWidget& w) { return w.key == "viewer.search_field"; }),
            in_row.end());
  int tooltips = 0;
  for (const DrawnWidget& hovered : in_row) {
    if (hovered.key == "viewer.search_field" || hovered.key.starts_with("viewer.search_status")) continue;
    f.gui.move_mouse(hovered.centre());
    f.frame();
    f.frame();
    ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
    ASSERT_TRUE(tip && tip->Active) << hovered.key;
    ++tooltips;
    const ImRect shown(tip->Pos, ImVec2(tip->Pos.x + tip->Size.x, tip->Pos.y + tip->Size.y));
    EXPECT_GE(shown.Min.x, 0.0f) << hovered.key;
    EXPECT_LE(shown.Max.x, ImGui::GetIO().DisplaySize.x) << hovered.key;
    for (const DrawnWidget& w : in_row)
      EXPECT_FALSE(shown.Overlaps(ImRect(w.min, w.max))) << hovered.key << " covers " << w.key;
    EXPECT_EQ(f.viewer->search.query, "apricot");
  }
  EXPECT_GE(tooltips, 20);
}

TEST(ViewerSearch, TheCountHasItsPlaceBeforeItAppears) {
  ViewerFixture f;
  f.show(f.write_pdf("a.pdf", {{"apricot"}, {"apricot"}}));
  ASSERT_TRUE(f.click("viewer.search"));
  f.type("apricot");
  const std::vector<std::string> keys = {"viewer.search_prev", "viewer.search_next", "viewer.search_close",
                                         "viewer.action.translate"};
  const auto places = [&] {
    std::vector<float> xs;
    for (const std::string& k : keys) xs.push_back(f.gui.find(k) ? f.gui.find(k)->min.x : -1.0f);
    return xs;
  };
  const std::vector<float> before = places();
  f.press(ImGuiKey_Enter);
  ASSERT_TRUE(f.frames_until([&] { return !f.viewer->search.job; }));
  f.gui.move_mouse(f.gui.find("viewer.page.0")->centre());
  f.gui.set_mouse_down(true);
  f.frame();
  f.gui.set_mouse_down(false);
  f.frame();
  f.frame();
  ASSERT_NE(f.find_prefix("viewer.search_status."), nullptr);
  EXPECT_EQ(places(), before);
  // Clear of the focus ring the toolkit draws 2 points around the field, 2 points thick.
  ASSERT_TRUE(f.click("viewer.search_field"));
  const DrawnWidget* status = f.find_prefix("viewer.search_status.");
  ASSERT_NE(status, nullptr);
  EXPECT_GE(status->min.x, f.gui.find("viewer.search_field")->max.x + 8.0f);
}

// A query typed and confirmed between two frames (fast typing, a busy machine): Return,
// pressed and let go before the frame, still starts the search once. No status shows
// before a search has ended.
TEST(ViewerSearch, AQueryTypedAndConfirmedWithinOneFrameFindsItsHits) {
  ViewerFixture f;
  f.show(f.write_pdf("mime.pdf", {{"MIME types"}, {"no such word"}, {"the MIME header", "mime again"}}));
  ASSERT_TRUE(f.click("viewer.search"));
  f.frame();  // the field takes the focus
  for (char c : std::string_view("MIME")) ImGui::GetIO().AddInputCharacter(c);
  note_key(ImGuiKey_Enter, KeyAction::press);
  note_key(ImGuiKey_Enter, KeyAction::release);
  f.frame();
  ASSERT_TRUE(f.viewer->search.job);
  ASSERT_TRUE(f.frames_until([&] { return !f.viewer->search.job; }));
  EXPECT_EQ(f.viewer->search.query, "MIME");
  ASSERT_EQ(f.viewer->search.hits.size(), 2u);
  EXPECT_EQ(f.viewer->current_page, 0u);
  EXPECT_FALSE(ImGui::GetIO().KeysDown[ImGuiKey_Enter]);  // held for one frame only: no second step
  const auto status_after_click_on_page = [&]() -> std::string {
    if (!f.click("viewer.page.0")) return "no page";
    f.frame();
    const DrawnWidget* status = f.find_prefix("viewer.search_status.");
    return status ? status->key.substr(std::string_view("viewer.search_status.").size()) : std::string();
  };
  EXPECT_EQ(status_after_click_on_page(), f.app->i18n.tr_args("viewer.match_of", {{"current", "1"}, {"total", "2"}}));

  // Edited after the search: nothing while the field has the focus, "no matches" once it
  // is left, and again after the edited query is searched for.
  const std::string no_matches(f.app->i18n.tr("viewer.no_matches"));
  ASSERT_TRUE(f.click("viewer.search_field"));
  f.type("X");
  f.frame();
  EXPECT_EQ(f.find_prefix("viewer.search_status."), nullptr);
  EXPECT_EQ(status_after_click_on_page(), no_matches);
  ASSERT_TRUE(f.click("viewer.search_field"));
  f.press(ImGuiKey_Enter);
  ASSERT_TRUE(f.frames_until([&] { return !f.viewer->search.job; }));
  EXPECT_EQ(status_after_click_on_page(), no_matches);
}

// Opened again with the query kept, by the button or Ctrl+F, the bar shows that query's
// results at once: the count and the match buttons, with the field focused.
TEST(ViewerSearch, AReopenedSearchShowsTheKeptQuerysResults) {
  ViewerFixture f;
  f.show(f.write_pdf("a.pdf", {{"plain"}, {"apricot"}, {"apricot", "apricot"}, {"apricot"}}));
  ASSERT_TRUE(f.click("viewer.search"));
  f.frame();
  f.type("apricot");
  f.press(ImGuiKey_Enter);
  ASSERT_TRUE(f.frames_until([&] { return !f.viewer->search.job; }));
  const auto count = [&](int current) {
    return "viewer.search_status." +
           f.app->i18n.tr_args("viewer.match_of", {{"current", std::to_string(current)}, {"total", "3"}});
  };
  f.frame();
  ASSERT_NE(f.gui.find(count(1)), nullptr);
  struct Case {
    const char* how;
    std::function<void()> reopen;
  };
  const std::vector<Case> cases = {
      {"button", [&] { ASSERT_TRUE(f.click("viewer.search")); }},
      {"Ctrl+F",
       [&] {
         ImGui::GetIO().KeyCtrl = true;
         f.press(static_cast<ImGuiKey>('F'));
         ImGui::GetIO().KeyCtrl = false;
       }},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(f.click("viewer.search_close")) << c.how;
    ASSERT_FALSE(f.viewer->search.open) << c.how;
    c.reopen();
    ASSERT_TRUE(f.frames_until([&] { return !f.viewer->search.job && f.gui.find(count(1)) != nullptr; })) << c.how;
    EXPECT_EQ(f.viewer->search.query, "apricot") << c.how;
    EXPECT_TRUE(ImGui::GetIO().WantTextInput) << c.how;  // the field has the focus
    for (const char* key : {"viewer.search_prev", "viewer.search_next"}) EXPECT_TRUE(f.gui.find(key)->enabled) << c.how << key;
    ASSERT_TRUE(f.click("viewer.search_next")) << c.how;
    f.frame();
    EXPECT_NE(f.gui.find(count(2)), nullptr) << c.how;
  }
}

// Ctrl+F selects the query kept from before, so what is typed next replaces it: with the
// bar closed, open with the focus elsewhere, and with the field already focused.
TEST(ViewerSearch, CtrlFSelectsTheEarlierQuerySoTypingReplacesIt) {
  ViewerFixture f;
  f.show(f.write_pdf("a.pdf", {{"needle and pin"}}));
  const auto ctrl_f = [&] {
    ImGui::GetIO().KeyCtrl = true;
    f.press(static_cast<ImGuiKey>('F'));
    ImGui::GetIO().KeyCtrl = false;
    f.frame();
  };
  ASSERT_TRUE(f.click("viewer.search"));
  f.frame();  // the field takes the focus
  f.type("needle");
  struct Case {
    const char* where;
    std::function<void()> before;
  };
  const std::vector<Case> cases = {
      {"closed", [&] { f.press(ImGuiKey_Escape); }},
      {"open, focus on the page", [&] { ASSERT_TRUE(f.click("viewer.page.0")); }},
      {"open, field focused", [] {}},
  };
  std::string query = "needle";
  for (const Case& c : cases) {
    c.before();
    ASSERT_EQ(f.viewer->search.open, std::string_view(c.where) != "closed") << c.where;
    ctrl_f();
    ASSERT_TRUE(f.viewer->search.open) << c.where;
    query = query == "needle" ? "pin" : "needle";
    f.type(query);
    EXPECT_EQ(f.viewer->search.query, query) << c.where;
  }
}

// The view scrolls to the highlighted match, not only to the top of its page.
TEST(ViewerSearch, AMatchLowOnItsPageIsScrolledIntoView) {
  ViewerFixture f;
  std::vector<std::string> long_page(48, "filler line");
  long_page.push_back("the needle is here");
  std::vector<std::string> other = long_page;
  f.show(f.write_pdf("long.pdf", {{"nothing"}, long_page, {"plain"}, other}));
  ASSERT_TRUE(f.click("viewer.search"));
  f.type("needle");
  f.press(ImGuiKey_Enter);
  ASSERT_TRUE(f.frames_until([&] { return !f.viewer->search.job; }));
  for (const std::size_t page : {1u, 3u, 1u}) {
    f.frame();
    f.frame();
    EXPECT_EQ(f.viewer->search.hits[f.viewer->search.current].page, page);
    const DrawnWidget* hit = f.gui.find(fmt::format("viewer.hit.{}", page));
    const DrawnWidget* row = f.gui.find("viewer.top_row");
    const DrawnWidget* status = f.find_prefix("viewer.status.");
    ASSERT_TRUE(hit && row && status) << page;
    EXPECT_GT(hit->min.y, row->max.y) << page;
    EXPECT_LT(hit->max.y, status->min.y) << page;
    ASSERT_TRUE(f.click("viewer.search_next"));
  }
}

TEST(ViewerScreen, CopyPutsThePageTextOnTheClipboardOrSaysThereIsNone) {
  ViewerFixture f;
  const fs::path pdf = f.write_pdf("copy.pdf", {{"Alpha line one", "Beta line two"}, {}});
  f.show(pdf);
  ASSERT_TRUE(f.click("viewer.copy_text"));
  ASSERT_TRUE(f.frames_until([&] { return !f.viewer->copy_job; }));
  ASSERT_EQ(f.app->notices.toasts.size(), 1u);
  EXPECT_EQ(f.app->notices.toasts.back().kind, ToastKind::success);
  const auto expected = test::run_command({"pdftotext", "-f", "1", "-l", "1", pdf.string(), "-"});
  ASSERT_EQ(expected.status, 0);
  EXPECT_EQ(test::strip_white_space(ImGui::GetClipboardText()), test::strip_white_space(expected.out));

  f.viewer->go_to_page(1);
  f.frame();
  ASSERT_TRUE(f.click("viewer.copy_text"));
  ASSERT_TRUE(f.frames_until([&] { return !f.viewer->copy_job; }));
  EXPECT_EQ(f.app->notices.toasts.back().kind, ToastKind::info);
  EXPECT_EQ(f.app->notices.toasts.back().message, f.app->context.tr("viewer.no_text"));
}

TEST(ViewerScreen, ActionsHandTheDocumentToOtherScreens) {
  ViewerFixture f;
  const fs::path pdf = f.write_pdf("a.pdf", {{"A"}});
  f.show(pdf);
  ASSERT_TRUE(f.click("viewer.action.edit"));
  f.frame();
  f.frame();
  ASSERT_TRUE(f.click("tools.rotate"));
  EXPECT_EQ(f.app->nav.current, ScreenId::tools);
  f.app->nav.current = ScreenId::viewer;
  f.frame();
  ASSERT_TRUE(f.click("viewer.action.side_by_side"));
  EXPECT_TRUE(f.viewer->side_by_side);
  f.frame();
  EXPECT_TRUE(f.gui.find("viewer.action.side_by_side")->selected);
  EXPECT_NE(f.gui.find("viewer.panel_title"), nullptr);
  ASSERT_TRUE(f.click("viewer.panel_close"));
  EXPECT_FALSE(f.viewer->side_by_side);
}

// The side panel over a stand-in translation service, on a five-page document.
struct PanelFixture : ViewerFixture {
  PanelFixture() {
    app->settings.translate.base_url = stub.base_url();
    app->settings.translate.default_target = "kaa";
    show(write_pdf("five.pdf", {{"Page one words"}, {"Page two words"}, {"Page three words"}, {"Page four words"},
                                {"Page five words"}}));
    EXPECT_TRUE(click("viewer.action.side_by_side"));
  }
  // Frames with real pauses until the panel holds the page's text and the languages.
  void wait_for_text(std::size_t page) {
    ASSERT_TRUE(frames_until([&] {
      return viewer->translate_panel.page_texts.contains(page) && !viewer->translate_panel.languages.languages.empty() &&
             gui.find("viewer.translating") != nullptr;
    })) << page;
  }
  test::TranslateStub stub;
};

TEST(ViewerPanel, TheTranslationStarts600MsAfterTheTextArrived) {
  PanelFixture f;
  f.wait_for_text(0);
  for (int i = 0; i < 20; ++i) f.frame();
  EXPECT_EQ(f.stub.requests(), 0);
  f.gui.clock.advance(599ms);
  f.frame();
  EXPECT_EQ(f.stub.requests(), 0);
  f.gui.clock.advance(1ms);
  f.frame();
  ASSERT_TRUE(f.frames_until([&] { return f.gui.find("viewer.translation_text") != nullptr; }));
  ASSERT_EQ(f.stub.texts().size(), 1u);
  EXPECT_NE(f.stub.texts()[0].find("Page one words"), std::string::npos);
  EXPECT_TRUE(f.viewer->translate_panel.translations.contains({0, "auto", "kaa"}));
}

// Both language boxes fit the panel, whatever its width, each at most as wide as elsewhere.
TEST(ViewerPanel, BothLanguageBoxesFitThePanel) {
  PanelFixture f;
  f.wait_for_text(0);
  for (const char* language : {"en", "ru"}) {
    for (const float width : {1240.0f, 960.0f, 1920.0f}) {
      for (const std::optional<float> panel : {std::optional<float>(), std::optional<float>(300.0f)}) {
        f.app->i18n = I18n(language);
        f.viewer->panel_width = panel;
        ImGui::GetIO().DisplaySize = ImVec2(width, 820);
        f.frame();
        f.frame();
        const std::string where = fmt::format("{} at {}, panel {}", language, width, panel.value_or(0));
        const DrawnWidget* source = f.gui.find("combo.viewer-translate-source");
        const DrawnWidget* target = f.gui.find("combo.viewer-translate-target");
        ASSERT_NE(source, nullptr) << where;
        ASSERT_NE(target, nullptr) << where;
        EXPECT_GE(source->min.x, width / 4) << where;
        EXPECT_LT(source->max.x, target->min.x) << where;
        EXPECT_LE(target->max.x, width - 14.0f + 0.5f) << where;  // inside the panel's margin
        EXPECT_LE(target->max.x - target->min.x, kLanguageComboWidth + 0.5f) << where;
        EXPECT_NEAR(target->max.x - target->min.x, source->max.x - source->min.x, 0.5f) << where;
      }
    }
  }
}

TEST(ViewerPanel, FlippingTwoPagesASecondTranslatesOnlyTheLastPage) {
  PanelFixture f;
  f.wait_for_text(0);
  for (std::size_t page = 1; page < 5; ++page) {
    f.viewer->go_to_page(page);
    f.frame();
    f.wait_for_text(page);
    for (int step = 0; step < 5; ++step) {
      f.gui.clock.advance(100ms);
      f.frame();
    }
  }
  EXPECT_EQ(f.stub.requests(), 0);
  f.gui.clock.advance(200ms);
  f.frame();
  ASSERT_TRUE(f.frames_until([&] { return f.gui.find("viewer.translation_text") != nullptr; }));
  ASSERT_EQ(f.stub.texts().size(), 1u);
  EXPECT_NE(f.stub.texts()[0].find("Page five words"), std::string::npos);
}

TEST(ViewerPanel, AFailedTranslationIsOfferedAgainAndTheDocumentsStateIsForgotten) {
  PanelFixture f;
  f.stub.respond([](const std::string&) { return test::StubReply{500, "boom"}; });
  f.wait_for_text(0);
  f.gui.clock.advance(600ms);
  f.frame();
  ASSERT_TRUE(f.frames_until([&] { return f.gui.find("viewer.translate_page") != nullptr; }));
  EXPECT_EQ(f.app->notices.toasts.size(), 1u);
  EXPECT_EQ(f.app->notices.toasts.back().kind, ToastKind::error);
  f.stub.respond([](const std::string& text) { return test::translated("<" + text + ">"); });
  ASSERT_TRUE(f.click("viewer.translate_page"));
  ASSERT_TRUE(f.frames_until([&] { return f.gui.find("viewer.translation_text") != nullptr; }));
  EXPECT_EQ(f.stub.requests(), 2);
  // Another document: texts and translations go, the language choice stays.
  f.viewer->translate_panel.source = "eng_Latn";
  f.show(f.write_pdf("other.pdf", {{"Other"}}));
  EXPECT_TRUE(f.viewer->side_by_side);
  for (const auto& [key, text] : f.viewer->translate_panel.translations)
    EXPECT_EQ(text.find("Page one"), std::string::npos) << text;
  // The new document's text comes from a job of its own.
  ASSERT_TRUE(f.frames_until([&] { return f.viewer->translate_panel.page_texts.contains(0); }));
  EXPECT_EQ(*f.viewer->translate_panel.page_texts.at(0), "Other");
  EXPECT_TRUE(f.viewer->translate_panel.failed_translations.empty());
  EXPECT_EQ(f.viewer->translate_panel.source, "eng_Latn");
}

}  // namespace
}  // namespace velmar

namespace velmar {
namespace {

// How far below the top of the box drawn last frame under `key` its first ink is.
float ink_below_top(const test::GuiHarness& gui, std::string_view key) {
  const DrawnWidget* box = gui.find(key);
  if (box == nullptr) return FLT_MAX;
  const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
  float top = FLT_MAX;
  const ImDrawData* data = ImGui::GetDrawData();
  for (int l = 0; l < data->CmdListsCount; ++l)
    for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer)
      if ((v.uv.x != white.x || v.uv.y != white.y) && v.pos.x >= box->min.x && v.pos.x <= box->max.x &&
          v.pos.y >= box->min.y && v.pos.y <= box->max.y)
        top = std::min(top, v.pos.y);
  return top - box->min.y;
}

// The panel's text and its translation start at the top of their boxes, also where the
// page's text starts with the blank lines of its layout (a Persian form from a word
// processor) and the translation with them; the copy takes the translation whole.
TEST(ViewerPanel, ThePagesTextAndItsTranslationStartAtTheTopOfTheirBoxes) {
  ViewerFixture f;
  test::TranslateStub stub;
  stub.respond([](const std::string& text) { return test::translated(text); });
  f.app->settings.translate.base_url = stub.base_url();
  f.app->settings.translate.default_target = "kaa";
  f.show(test::real_pdf("text-rtl-persian-page-starts-low.pdf"));
  ASSERT_TRUE(f.click("viewer.action.side_by_side"));
  ASSERT_TRUE(f.frames_until([&] { return f.gui.find("viewer.original_text") != nullptr; }));
  f.frame();
  EXPECT_LT(ink_below_top(f.gui, "viewer.original_text"), ImGui::GetTextLineHeight())
      << "the text's ink starts below its first line";
  ASSERT_TRUE(f.frames_until([&] {
    f.gui.clock.advance(100ms);
    return f.gui.find("viewer.translation_text") != nullptr;
  }));
  const std::string& translation = f.viewer->translate_panel.translations.begin()->second;
  ASSERT_TRUE(translation.starts_with(" ") || translation.starts_with("\n")) << "the translation starts with its text";
  f.frame();
  // The box's text starts inside its frame's padding and first line.
  EXPECT_LT(ink_below_top(f.gui, "viewer.translation_text"),
            ImGui::GetTextLineHeight() + 2 * ImGui::GetStyle().FramePadding.y)
      << "the translation's ink starts below its first line";
  ASSERT_TRUE(f.click("common.copy"));
  EXPECT_EQ(ImGui::GetClipboardText(), translation);
}

}  // namespace
}  // namespace velmar
