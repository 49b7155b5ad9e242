// The viewer in a real window under the virtual X display: the first page's pixels against
// mutool draw at the same scale, thumbnails, both themes, rotation, search with its
// highlight, the page text on the clipboard, and the page translation beside the page;
// screenshots of the toolbar at the default and the least width in build/gui-shots/.
// Arabic and Hebrew lines in the side panel read by tesseract as the page beside them, with
// bodies of ink nearer hb-view's joined lines than its letters drawn apart; a Persian page's lines
// flush right from the top of the panel.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "app/app/app.hpp"
#include "app/app/startup.hpp"
#include "app/viewer/viewer_screen.hpp"
#include "app/widgets/record.hpp"
#include "tests/support/files.hpp"
#include "tests/support/gui/frames.hpp"
#include "tests/support/gui/read_back.hpp"
#include "tests/support/gui/real_window.hpp"
#include "tests/support/pdf_fixtures.hpp"
#include "tests/support/translate_stub.hpp"


namespace velmar {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct Rect {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  int width() const { return x1 - x0; }
  int height() const { return y1 - y0; }
};

Rect rect_of(const DrawnWidget& w) {
  return {int(std::lround(w.min.x)), int(std::lround(w.min.y)), int(std::lround(w.max.x)), int(std::lround(w.max.y))};
}

// What the interface thread saw in its last frame, for the driver thread.
struct Seen {
  std::optional<Rect> page0, page1, hit, rotate, copy, thumb0, next_match, side_by_side, original, translation;
  bool page0_ready = false;  // rendered at the scale shown
  bool searching = false;
  bool typing = false;      // the search field takes the keys
  std::string query;
  bool translated = false;  // the side panel shows the page's translation
  float width = 0;          // of the window, in points
  std::size_t hits = 0;
  std::size_t current_page = 0;
  std::uint8_t rotation = 0;
};

// The viewer screen with a probe: it keeps the zoom (100 %: a rendering is shown pixel for
// pixel), and publishes what it drew.
class ProbeViewer : public ViewerScreen {
 public:
  explicit ProbeViewer(float zoom) : zoom_(zoom) {}
  void ui(AppContext& app) override {
    record_.widgets.clear();
    set_widget_record(&record_);
    if (document && fit_width) set_zoom(zoom_);
    ViewerScreen::ui(app);
    set_widget_record(nullptr);
    std::lock_guard lock(mutex);
    auto find = [&](std::string_view key) -> std::optional<Rect> {
      const DrawnWidget* w = record_.find(key);
      return w ? std::optional(rect_of(*w)) : std::nullopt;
    };
    seen.page0 = find("viewer.page.0");
    seen.page1 = find("viewer.page.1");
    seen.hit = find("viewer.hit.1");
    seen.rotate = find("viewer.rotate");
    seen.copy = find("viewer.copy_text");
    seen.thumb0 = find("viewer.thumb.0");
    seen.next_match = find("viewer.search_next");
    seen.side_by_side = find("viewer.action.side_by_side");
    seen.original = find("viewer.original_text");
    seen.translation = find("viewer.translation_text");
    seen.translated = record_.find("viewer.translation_text") != nullptr;
    seen.width = ImGui::GetIO().DisplaySize.x;
    const CachedTexture* t = page_textures.find(0);
    seen.page0_ready = t && t->scale_key == std::uint32_t(std::lround(zoom_ * 100)) && !fit_width;
    seen.hits = search.hits.size();
    seen.searching = search.open;
    seen.typing = search.open && ImGui::GetIO().WantTextInput;
    seen.query = search.query;
    seen.current_page = current_page;
    seen.rotation = rotation;
  }
  Seen snapshot() {
    std::lock_guard lock(mutex);
    return seen;
  }

 private:
  float zoom_;
  std::mutex mutex;
  Seen seen;
  WidgetRecord record_;
};

// The program's window on the probe viewer, the stand-in as its translation service.
struct ViewerWindow {
  ViewerWindow(const test::TempDir& home, const test::TranslateStub& service, const std::string& title, float zoom)
      : startup{AppPaths::from_dirs(home / "data", home / "config", home / "cache"), Settings::embedded_defaults(), {}, {}},
        zoom(zoom) {
    startup.settings.translate.base_url = service.base_url();
    startup.paths.resources_dir = test::build_dir() / "resources";
    folders = startup.paths.ensure_dirs().has_value();
    options = window_options(startup.settings);
    options.title = title;
    options.width = 1240;
    options.height = 820;
    options.content_scale = 1;
    frames.watch(options);
  }

  // Shows `pdf` in the window while `drive` works it from a second thread.
  std::expected<void, std::string> run(const fs::path& pdf, const std::function<void()>& drive) {
    if (!folders) return std::unexpected("the folders could not be made");
    std::thread driver(drive);
    auto ran = run_native(options, [&](CreationContext& ctx) {
      frames.repaint_with(ctx.repaint_callback());
      auto app = create_app(ctx, std::move(startup));
      if (app) {
        (*app)->ui_state.onboarded = true;
        (*app)->pdf_bar.prompt_dismissed = true;
        auto owned = std::make_unique<ProbeViewer>(zoom);
        probe = owned.get();
        ProbeViewer* viewer = owned.get();
        (*app)->screens[ScreenId::viewer] = std::move(owned);
        (*app)->nav.current = ScreenId::viewer;
        viewer->open(pdf, (*app)->context);
      }
      return app;
    });
    driver.join();
    return ran;
  }

  // Waits until the probe's last frame shows what `done` asks.
  bool wait(const std::function<bool(const Seen&)>& done, std::chrono::milliseconds limit = test::kWaitLimit) {
    return test::wait_until([&] { return probe && done(probe.load()->snapshot()); }, limit, test::kLookPause);
  }
  Seen seen() { return probe.load()->snapshot(); }

  StartupState startup;
  bool folders = false;
  float zoom;
  WindowOptions options;
  test::FrameWatch frames;
  std::atomic<ProbeViewer*> probe = nullptr;  // set once the App exists
};

double mean_of(const std::vector<std::uint8_t>& rgb) {
  double sum = 0;
  for (std::uint8_t v : rgb) sum += v;
  return rgb.empty() ? 255 : sum / double(rgb.size());
}

TEST(ViewerWindow, ShowsSearchesRotatesAndCopiesInARealWindow) {
  test::XDisplay x;
  ASSERT_TRUE(x.ok()) << "no X display";
  test::TempDir home;
  test::TranslateStub service;
  ViewerWindow shown(home, service, "Velmar Dazezaz viewer", 1.0f);
  std::vector<std::vector<std::string>> pages = {
      {"THE FIRST PAGE", "with several lines of text", "and no fruit"},
      {"Second page", "apricot twice apricot",
       "A long paragraph of the second page that runs as one line far past the edge of the side panel, so that its "
       "translation has to wrap at the spaces between its words to stay inside the panel's box."},
      {"Third page", "one apricot"},
  };
  for (int i = 0; i < 40; ++i) pages[0].push_back("Line " + std::to_string(i) + " of the first page, in Helvetica.");
  const fs::path pdf = home / "window.pdf";
  test::write_bytes(pdf, test::make_text_pdf(pages));
  const fs::path shots = test::build_dir() / "gui-shots";
  fs::create_directories(shots);
  std::string failure;
  std::string clipboard;
  std::optional<double> difference;
  double page_mean = 255;
  bool wrapped = false, landscape = false, highlighted = false, thumbs_drawn = false, scrolled = false, dark_drawn = false;
  bool narrow = false, panel = false;

  auto ran = shown.run(pdf, [&] {
    const std::optional<std::string> window = test::wait_for_window(shown.options.title);
    if (!window) {
      failure = "no window";
      return;
    }
    const unsigned long id = std::stoul(*window);
    auto wait = [&](const std::function<bool(const Seen&)>& done) { return shown.wait(done); };
    test::FrameWatch& frames = shown.frames;
    auto centre_mean = [&](const Seen& s) { return mean_of(x.region(id, s.page0->x1 + 4, 300, 4, 4)); };
    auto xdo = [&](std::vector<std::string> args) {
      args.insert(args.begin(), "xdotool");
      test::run_command(args);
    };
    auto click = [&](const Rect& r) {
      xdo({"mousemove", "--window", *window, std::to_string((r.x0 + r.x1) / 2), std::to_string((r.y0 + r.y1) / 2), "click", "1"});
    };
    if (!wait([](const Seen& s) { return s.page0_ready && s.page0 && s.thumb0; })) {
      failure = "the first page was not drawn";
      x.close(id);
      return;
    }
    const Seen first = shown.seen();
    // The frame with the texture is on the screen once the page shows its text.
    test::wait_until([&] { return mean_of(x.region(id, first.page0->x0, first.page0->y0, first.page0->width(), 200)) < 254.5; },
                     test::kWaitLimit, test::kLookPause);
    // The first page pixel for pixel against mutool draw at 72 dpi.
    const fs::path reference = home / "page1.ppm";
    test::run_command({"mutool", "draw", "-q", "-r", "72", "-c", "rgb", "-o", reference.string(), pdf.string(), "1"});
    if (const auto ppm = test::read_pnm(reference); ppm && ppm->channels == 3) {
      Rect r = *first.page0;
      r.x1 = r.x0 + std::min<int>(r.width(), int(ppm->width));
      r.y1 = std::min(r.y0 + std::min<int>(r.height(), int(ppm->height)), 820 - 40);
      const std::vector<std::uint8_t> shown = x.region(id, r.x0, r.y0, r.width(), r.height());
      if (!shown.empty()) {
        double sum = 0;
        for (int yy = 0; yy < r.height(); ++yy)
          for (int xx = 0; xx < r.width() * 3; ++xx)
            sum += std::abs(int(shown[std::size_t(yy) * r.width() * 3 + xx]) - int(ppm->pixels[std::size_t(yy) * ppm->width * 3 + xx]));
        difference = sum / double(shown.size());
        page_mean = mean_of(shown);
      }
    }
    thumbs_drawn = test::wait_until(
        [&] {
          return mean_of(x.region(id, first.thumb0->x0, first.thumb0->y0, first.thumb0->width(), first.thumb0->height())) < 254.5;
        },
        test::kWaitLimit, test::kLookPause);
    test::save_png(*window, shots / "viewer-light.png");

    // Dark theme: the page stays white, the centre turns dark.
    xdo({"mousemove", "--window", *window, "44", std::to_string(820 - 10 - 17), "click", "1"});
    dark_drawn = test::wait_until([&] { return centre_mean(first) < 40; }, test::kWaitLimit, test::kLookPause);
    test::save_png(*window, shots / "viewer-dark.png");
    xdo({"mousemove", "--window", *window, "44", std::to_string(820 - 10 - 17), "click", "1"});
    if (!test::wait_until([&] { return centre_mean(first) > 200; }, test::kWaitLimit, test::kLookPause)) {
      failure = "the light theme did not come back";
      x.close(id);
      return;
    }

    // Copy the first page's text, over a mark on the clipboard: a test before may have
    // left text there, which the program's copy replaces.
    if (!test::set_clipboard("unset") && failure.empty()) failure = "the clipboard did not take the mark";
    click(*first.copy);
    test::wait_until(
        [&] {
          clipboard = test::clipboard();
          return !clipboard.empty() && clipboard != "unset";
        },
        test::kWaitLimit, 100ms);

    // Search: Ctrl+F, the word, Enter; the view moves to the second page with its highlight.
    xdo({"mousemove", "--window", *window, "700", "500"});
    xdo({"windowfocus", "--sync", *window});
    auto hold = [&](const std::string& keys) {
      if (!frames.press(keys) && failure.empty()) failure = "no frames after " + keys;
    };
    hold("ctrl+f");
    // Typed once the field has the keys, confirmed once it holds the word.
    if (!wait([](const Seen& s) { return s.typing; }) && failure.empty()) failure = "the search field did not take the keys";
    xdo({"type", "--delay", "30", "apricot"});
    if (!wait([](const Seen& s) { return s.query == "apricot"; }) && failure.empty()) failure = "the query was not typed";
    // Pressed and let go at once: a key held through slow frames repeats, and a second
    // Enter would move on to the next match.
    xdo({"key", "Return"});
    // The view moves to the second page: its top near the top of the view.
    scrolled = wait([](const Seen& s) { return s.hits == 2 && s.hit && s.page1 && s.page1->y0 < 100; });
    if (scrolled) {
      const Rect h = *shown.seen().hit;
      // Blue over white: the blue channel stays above red.
      highlighted = test::wait_until(
          [&] {
            const std::vector<std::uint8_t> mark = x.region(id, h.x0 + 1, h.y0 + 1, 3, h.height() - 2);
            return !mark.empty() && mark[2] > mark[0] + 40 && mark[0] < 200;
          },
          test::kWaitLimit, test::kLookPause);
    }
    test::save_png(*window, shots / "viewer-search.png");
    // Next goes to the third page, and again wraps back to the second.
    if (const auto next = shown.seen().next_match) {
      click(*next);
      wrapped = wait([](const Seen& s) { return s.current_page == 2; });
      click(*next);
      wrapped = wrapped && wait([](const Seen& s) { return s.current_page == 1; });
    }
    // The toolbar at the least width, with the search open and closed.
    auto resize = [&](int width) {
      xdo({"windowsize", *window, std::to_string(width), "820"});
      return wait([width](const Seen& s) { return s.width == float(width); }) && frames.wait_for_frames();
    };
    narrow = resize(960);
    test::save_png(*window, shots / "viewer-search-960.png");
    hold("Escape");
    wait([](const Seen& s) { return !s.searching; });
    frames.wait_for_frames();
    test::save_png(*window, shots / "viewer-960.png");
    narrow = resize(1240) && narrow;

    // The second page's translation beside it, its long line wrapped in the panel.
    if (const auto side = shown.seen().side_by_side) {
      click(*side);
      panel = wait([](const Seen& s) { return s.translated; }) && frames.wait_for_frames();
      test::save_png(*window, shots / "viewer-translation-panel.png");
      click(*side);
      wait([](const Seen& s) { return !s.translated; });
    }

    // Rotate: the first page turns landscape.
    click(*first.rotate);
    landscape = wait([](const Seen& s) { return s.rotation == 1 && s.page0 && s.page0->width() > s.page0->height(); });
    test::save_png(*window, shots / "viewer-rotated.png");
    x.close(id);
  });
  ASSERT_TRUE(ran) << ran.error();
  ASSERT_EQ(failure, "");
  ASSERT_TRUE(difference);
  std::printf("first page against mutool draw: mean difference %.2f of 255\n", *difference);
  EXPECT_LT(*difference, 4.0);
  EXPECT_LT(page_mean, 253.0);  // text pixels, not a blank page
  EXPECT_TRUE(thumbs_drawn);
  EXPECT_TRUE(dark_drawn);
  const auto expected = test::run_command({"pdftotext", "-f", "1", "-l", "1", pdf.string(), "-"});
  EXPECT_EQ(test::strip_white_space(clipboard), test::strip_white_space(expected.out));
  EXPECT_TRUE(scrolled);
  EXPECT_TRUE(highlighted);
  EXPECT_TRUE(wrapped);
  EXPECT_TRUE(narrow);
  EXPECT_TRUE(panel);
  EXPECT_GE(service.requests(), 1);
  EXPECT_TRUE(landscape);
}

std::string text_in(const fs::path& shot, const Rect& r, int times, const fs::path& dir, const std::string& name) {
  return test::text_in(shot, {r.x0, r.y0, r.x1, r.y1}, times, dir / (name + ".png"), "ara+heb");
}

// Waits for the window and its first page and opens the side panel: the window's id, or
// empty with `failure` set (the window then closed).
std::optional<std::string> open_side_panel(ViewerWindow& shown, test::XDisplay& x, std::string& failure) {
  const std::optional<std::string> window = test::wait_for_window(shown.options.title);
  if (!window) {
    failure = "no window";
    return std::nullopt;
  }
  if (!shown.wait([](const Seen& s) { return s.page0_ready && s.side_by_side; })) {
    failure = "the page was not drawn";
    x.close(std::stoul(*window));
    return std::nullopt;
  }
  const Rect side = *shown.seen().side_by_side;
  test::run_command({"xdotool", "mousemove", "--window", *window, std::to_string((side.x0 + side.x1) / 2),
                     std::to_string((side.y0 + side.y1) / 2), "click", "1"});
  return window;
}

// Arabic and Hebrew lines of a LibreOffice PDF at 200 %: the side panel's page text and its
// translation (the stand-in gives the text back) read as the page drawn beside them.
TEST(ViewerWindow, PanelDrawsArabicAndHebrewAsThePageShowsThem) {
  test::XDisplay x;
  ASSERT_TRUE(x.ok()) << "no X display";
  test::TempDir home;
  const std::vector<std::string> words = {"انواع", "الخطوط", "العربية", "مرحبا", "بالعالم", "שלום", "עולם", "כולם"};
  const auto pdf = test::office_pdf(home.path(), "scripts", "انواع الخطوط العربية\nمرحبا بالعالم\nשלום עולם\nמה שלום כולם\n");
  ASSERT_TRUE(pdf) << pdf.error();
  test::TranslateStub service;
  service.respond([](const std::string& text) { return test::translated(text); });
  ViewerWindow shown(home, service, "Velmar Dazezaz right to left", 2.0f);
  const fs::path shot = test::build_dir() / "gui-shots" / "viewer-rtl-panel.png";
  fs::create_directories(shot.parent_path());
  std::string failure;
  std::string page_words, original_words, translation_words;
  int box_bodies = 0, joined_bodies = 0, apart_bodies = 0;
  auto ran = shown.run(*pdf, [&] {
    const std::optional<std::string> window = open_side_panel(shown, x, failure);
    if (!window) return;
    const unsigned long id = std::stoul(*window);
    if (!shown.wait([](const Seen& s) { return s.page0_ready && s.original && s.translation; }, test::kSlowWaitLimit)) {
      failure = "the panel did not show the page's text and its translation";
      x.close(id);
      return;
    }
    // Glyphs are baked in the frame after they are asked for: read until the boxes agree.
    const bool same = test::wait_until(
        [&] {
          const Seen s = shown.seen();
          test::save_png(*window, shot);
          Rect page = *s.page0;
          page.x0 = std::max(page.x0, 0);
          page.x1 = std::min(page.x1, s.original->x0 - 8);  // the part left of the panel
          page.y1 = std::min(page.y1, page.y0 + 400);
          page_words = text_in(shot, page, 1, home.path(), "page");
          original_words = text_in(shot, *s.original, 3, home.path(), "original");
          translation_words = text_in(shot, *s.translation, 3, home.path(), "translation");
          return test::reads_as(page_words, original_words, words) && test::reads_as(page_words, translation_words, words);
        },
        5 * test::kSlowWaitLimit, std::chrono::milliseconds(500));
    if (!same) failure = "the panel does not read as the page";
    // Tesseract reads Arabic letters drawn apart as the same words: the panel's text must
    // also hold as many bodies of ink as hb-view's joined lines, nearer to them than to the
    // same lines drawn by its fallback shaper, letters apart (both measured here).
    const Rect box = *shown.seen().original;
    box_bodies = test::ink_bodies_in(shot, {box.x0, box.y0, box.x1, box.y1}, 3, home.path() / "bodies.png");
    const fs::path noto = "/usr/share/fonts/truetype/noto";
    auto bodies = [&](bool shaped) {
      const std::string name = shaped ? "shaped" : "apart";
      return test::ink_bodies_as_drawn("انواع الخطوط العربية\nمرحبا بالعالم", noto / "NotoSansArabic-Regular.ttf", 45,
                                       home.path() / ("arabic-" + name + ".png"), shaped) +
             test::ink_bodies_as_drawn("שלום עולם\nמה שלום כולם", noto / "NotoSansHebrew-Regular.ttf", 45,
                                       home.path() / ("hebrew-" + name + ".png"), shaped);
    };
    joined_bodies = bodies(true);
    apart_bodies = bodies(false);
    x.close(id);
  });
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(failure, "") << "page: " << page_words << "\noriginal: " << original_words
                         << "\ntranslation: " << translation_words;
  EXPECT_GT(joined_bodies, 0);
  // The two references stand apart (the Arabic letters drawn apart add one body a letter).
  EXPECT_GE(apart_bodies - joined_bodies, 10) << "hb-view: " << joined_bodies << " bodies shaped, " << apart_bodies << " apart";
  EXPECT_LT(2 * box_bodies, joined_bodies + apart_bodies)
      << "the panel's text has " << box_bodies << " bodies of ink, hb-view's " << joined_bodies << " shaped and "
      << apart_bodies << " with its letters apart";
}

// A page of two justified Persian paragraphs and a date as a word processor lays them out
// (right to left, a Latin name and Persian digits inside), made by LibreOffice as a tagged PDF, as
// Word makes them: its page text has a space at the end of each wrapped line.
std::expected<fs::path, std::string> persian_page(const fs::path& dir) {
  const std::string paragraphs[] = {
      "این سند برای آزمایش متن فارسی ساخته شده است. هر بند چند خط دارد تا شکستن خطوط و ترازبندی از راست دیده "
      "شود. نرم‌افزار Word و LibreOffice هر دو این‌گونه صفحه‌ها را می‌سازند و در سال ۱۴۰۲ بسیار به کار رفته‌اند.",
      "کتابخانه‌های عمومی کشور در سال ۲۰۲۳ بیش از ۱۲۳ هزار کتاب تازه خریدند. خوانندگان می‌توانند کتاب‌ها را تا دو "
      "هفته به امانت ببرند و سپس بازگردانند.",
      "19 / 09 / 1403",  // a date alone, as in a form's cell: no letter to take a direction from
  };
  std::string body;
  for (const std::string& p : paragraphs) body += R"(<text:p text:style-name="P1">)" + p + "</text:p>\n";
  const fs::path document = dir / "persian.fodt";
  test::write_bytes(document,
                    test::flat_odt("<style:style style:name=\"P1\" style:family=\"paragraph\">\n"
                                   "<style:paragraph-properties fo:text-align=\"justify\" style:writing-mode=\"rl-tb\" "
                                   "fo:margin-bottom=\"0.2cm\"/>\n<style:text-properties style:font-size-complex=\"14pt\" "
                                   "style:language-complex=\"fa\" style:country-complex=\"IR\"/>\n</style:style>\n",
                                   body));
  return test::office_file_pdf(document, true);
}

// The lines of a text box in a screenshot: each band of rows with ink (lines are as tall as
// their glyphs reach, so rows without ink lie between this page's lines, not evenly
// spaced), the right end of its ink. `first_top` gets the top row of the first band.
constexpr int kPanelLine = 15;  // body text at content scale 1

std::vector<int> line_ends(const fs::path& shot, const Rect& r, const fs::path& dir, int& first_top) {
  const fs::path crop = dir / "panel.ppm";
  test::run_command({"convert", shot.string(), "-crop", fmt::format("{}x{}+{}+{}", r.width(), r.height(), r.x0, r.y0),
                     "+repage", "-colorspace", "Gray", crop.string()});
  std::vector<int> ends;
  first_top = -1;
  const auto image = test::read_pnm(crop);
  if (!image || image->width == 0) return ends;
  const auto at = [&](std::uint32_t x, std::uint32_t y) {
    return int(image->pixels[(std::size_t(y) * image->width + x) * std::size_t(image->channels)]);
  };
  const int background = at(0, 0);
  std::vector<int> inked(image->height, 0);
  std::vector<int> right(image->height, -1);
  for (std::uint32_t y = 0; y < image->height; ++y)
    for (std::uint32_t x = 0; x < image->width; ++x)
      if (std::abs(at(x, y) - background) > 60) {
        ++inked[y];
        right[y] = int(x);
      }
  for (std::uint32_t y = 0; y < image->height;) {
    if (inked[y] == 0) {
      ++y;
      continue;
    }
    if (first_top < 0) first_top = int(y);
    int end = -1;
    for (; y < image->height && inked[y] > 0; ++y) end = std::max(end, right[y]);
    ends.push_back(end);
  }
  return ends;
}

// Opens `pdf` in the program's window at 100 % (the stand-in giving the text back as its
// translation) and its side panel, and once `ready` holds for what it drew, screenshots it
// into `shot` until `looks` holds for what it drew and that screenshot. What did not come,
// or nothing.
std::string panel_shots(test::XDisplay& x, const test::TempDir& home, const fs::path& pdf, const std::string& title,
                        const fs::path& shot, const std::function<bool(const Seen&)>& ready,
                        const std::function<bool(const Seen&)>& looks, const std::string& otherwise) {
  test::TranslateStub service;
  service.respond([](const std::string& text) { return test::translated(text); });
  ViewerWindow shown(home, service, title, 1.0f);
  fs::create_directories(shot.parent_path());
  std::string failure;
  auto ran = shown.run(pdf, [&] {
    const std::optional<std::string> window = open_side_panel(shown, x, failure);
    if (!window) return;
    const unsigned long id = std::stoul(*window);
    if (!shown.wait(ready, test::kSlowWaitLimit)) {
      failure = "the panel did not show the page's text";
      x.close(id);
      return;
    }
    // Glyphs are baked in the frame after they are asked for: look until the lines stand,
    // each time at a frame that showed every glyph it asked for (glyphs of an earlier
    // window of this process are there from the first frame, others not yet).
    const bool drawn = test::wait_until(
        [&] {
          shown.frames.wait_for_frames();
          test::save_png(*window, shot);
          return looks(shown.seen());
        },
        test::kSlowWaitLimit, std::chrono::milliseconds(500));
    if (!drawn) failure = otherwise;
    x.close(id);
  });
  return ran ? failure : ran.error();
}

// The page text of a Persian page in the side panel starts at the top of its box and every
// line ends at the box's right side, as right-to-left lines do, the date's too (the
// interface is left to right).
TEST(ViewerWindow, PanelDrawsAPersianPageFlushRightFromTheTop) {
  test::XDisplay x;
  ASSERT_TRUE(x.ok()) << "no X display";
  test::TempDir home;
  const auto pdf = persian_page(home.path());
  ASSERT_TRUE(pdf) << pdf.error();
  const fs::path shot = test::build_dir() / "gui-shots" / "viewer-persian-panel.png";
  std::vector<int> ends;
  int first_top = -1;
  std::size_t inked = 0;
  const std::string failure = panel_shots(
      x, home, *pdf, "Velmar Dazezaz Persian", shot, [](const Seen& s) { return s.original.has_value(); },
      [&](const Seen& s) {
        ends = line_ends(shot, *s.original, home.path(), first_top);
        inked = std::size_t(std::count_if(ends.begin(), ends.end(), [](int e) { return e >= 0; }));
        return inked >= 6;
      },
      "the panel shows fewer than six lines");
  ASSERT_EQ(failure, "") << inked << " lines with ink, see " << shot;
  // Six lines of page text, the first in the box's first line, each ending where the
  // others do.
  EXPECT_LT(first_top, kPanelLine);
  const int rightmost = *std::max_element(ends.begin(), ends.end());
  for (std::size_t k = 0; k < 6; ++k)
    EXPECT_GE(ends[k], rightmost - 3) << "line " << k << " ends at " << ends[k] << ", the rightmost at " << rightmost;
}

}  // namespace
}  // namespace velmar

namespace velmar {
namespace {

// A page of Tibetan paragraphs in Noto Serif Tibetan, made by LibreOffice: tall stacks above
// and below the line.
std::expected<fs::path, std::string> tibetan_page(const fs::path& dir) {
  const std::string paragraphs[] = {
      "༄༅། །འགྲོ་བ་མིའི་རིགས་རྒྱུད་ཡོངས་ལ་སྐྱེས་ཙམ་ཉིད་ནས་ཆེ་མཐོངས་དང༌། ཐོབ་ཐངགི་རང་དབང་འདྲ་མཉམ་དུ་ཡོད་ལ། "
      "ཁོང་ཚོར་རང་བྱུང་གི་བློ་རྩལ་དང་བསམ་ཚུལ་བཟང་པོ་འདོན་པའི་འོས་བབ་ཡོད།",
      "དེ་བཞིན་ཕན་ཚུན་གཅིག་གིས་གཅིག་ལ་བུ་སྤུན་གྱི་འདུ་ཤེས་འཛིན་པའི་བྱ་སྤྱོད་ཀྱང་ལག་ལེན་བསྟར་དགོས་པ་ཡིན༎",
      "བསྒྲུབས་པ། རྒྱལ་ཁབ། བོད་ཀྱི་སྐད་ཡིག",
  };
  std::string body;
  for (const std::string& p : paragraphs) body += R"(<text:p text:style-name="P1">)" + p + "</text:p>\n";
  const fs::path document = dir / "tibetan.fodt";
  test::write_bytes(document,
                    test::flat_odt("<style:style style:name=\"P1\" style:family=\"paragraph\">\n"
                                   "<style:paragraph-properties fo:margin-bottom=\"0.2cm\"/>\n<style:text-properties "
                                   "fo:font-family=\"'Noto Serif Tibetan'\" style:font-family-complex=\"'Noto Serif "
                                   "Tibetan'\" style:font-family-asian=\"'Noto Serif Tibetan'\" fo:font-size=\"14pt\" "
                                   "style:font-size-complex=\"14pt\"/>\n</style:style>\n",
                                   body));
  return test::office_file_pdf(document);
}

// The page text of a Tibetan page in the side panel starts at the top of its box, and the
// lines of both boxes stand apart: no stack of one line runs into the next, in the
// translation's field too (the stand-in gives the text back).
TEST(ViewerWindow, PanelDrawsATibetanPageFromTheTopWithItsLinesApart) {
  test::XDisplay x;
  ASSERT_TRUE(x.ok()) << "no X display";
  test::TempDir home;
  const auto pdf = tibetan_page(home.path());
  ASSERT_TRUE(pdf) << pdf.error();
  const fs::path shot = test::build_dir() / "gui-shots" / "viewer-tibetan-panel.png";
  std::vector<int> ends, translated;
  int first_top = -1, translated_top = -1;
  const std::string failure = panel_shots(
      x, home, *pdf, "Velmar Dazezaz Tibetan", shot,
      [](const Seen& s) { return s.original.has_value() && s.translation.has_value(); },
      [&](const Seen& s) {
        ends = line_ends(shot, *s.original, home.path(), first_top);
        translated = line_ends(shot, *s.translation, home.path(), translated_top);
        return ends.size() >= 5 && translated.size() >= 5;
      },
      "a box shows fewer than five lines apart");
  ASSERT_EQ(failure, "") << ends.size() << " and " << translated.size() << " lines with ink apart, see " << shot;
  EXPECT_LT(first_top, kPanelLine) << "see " << shot;
}

}  // namespace
}  // namespace velmar
