// The OCR screen in a real window under the virtual X display: a picture chosen through
// the stand-in zenity by xdotool clicks is recognised by itself, and the finished result
// step is captured in the light and the dark theme.
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app/app/app.hpp"
#include "app/app/startup.hpp"
#include "app/app/window.hpp"
#include "app/screens/ocr/ocr.hpp"
#include "app/widgets/record.hpp"
#include "tests/app/kit/documents_fixture.hpp"
#include "tests/app/kit/stand_in.hpp"
#include "tests/support/files.hpp"
#include "tests/support/gui/frames.hpp"
#include "tests/support/gui/real_window.hpp"
#include "tests/support/ocr_pages.hpp"
#include "tests/support/pdf_fixtures.hpp"

namespace velmar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The OCR screen, handing a copy of each frame's widget record to the driver thread.
class SharedRecordScreen : public Screen {
 public:
  void ui(AppContext& app) override {
    {
      // Everything drawn since the last copy: this frame's rail and the last frame's page.
      std::lock_guard lock(mutex_);
      shown_ = record_.widgets;
    }
    record_.widgets.clear();
    inner_.ui(app);
  }
  void accept_files(std::vector<fs::path> files, AppContext& app) override { inner_.accept_files(std::move(files), app); }
  WidgetRecord& record() { return record_; }
  std::optional<DrawnWidget> find(std::string_view key) {
    std::lock_guard lock(mutex_);
    for (const DrawnWidget& w : shown_)
      if (w.key == key) return w;
    return std::nullopt;
  }
  std::optional<DrawnWidget> wait_for(std::string_view key, std::chrono::milliseconds limit = test::kWaitLimit) {
    std::optional<DrawnWidget> w;
    test::wait_until([&] { return (w = find(key)).has_value(); }, limit, test::kLookPause);
    return w;
  }

 private:
  OcrScreen inner_;
  WidgetRecord record_;
  std::mutex mutex_;
  std::vector<DrawnWidget> shown_;
};

// Pointer there, button down and up, each seen by frames of the window.
bool click_at(test::FrameWatch& frames, const std::string& window, const DrawnWidget& w) {
  const ImVec2 c = w.centre();
  test::run_command({"xdotool", "mousemove", "--window", window, std::to_string(int(c.x)), std::to_string(int(c.y))});
  if (!frames.wait_for_frames()) return false;
  test::run_command({"xdotool", "mousedown", "1"});
  if (!frames.wait_for_frames()) return false;
  test::run_command({"xdotool", "mouseup", "1"});
  return true;
}

TEST(OcrWindow, PictureChosenByClicksIsRecognisedAndTheResultCaptured) {
  test::TempDir home;
  test::StandInProgram zenity("zenity", true);
  test::write_bytes(home / "page.pdf", test::make_text_pdf({{"Bright lanterns guide evening ships."}}));
  const fs::path png = test::render_page_png(home / "page.pdf", 1, 200, home / "photo.png");
  ASSERT_FALSE(png.empty());

  StartupState startup{AppPaths::from_dirs(home / "data", home / "config", home / "cache"), Settings::embedded_defaults(),
                       {}, {}};
  ASSERT_TRUE(startup.paths.ensure_dirs());
  startup.paths.resources_dir = test::build_dir() / "resources";
  startup.settings.ocr.languages = {"eng"};
  startup.settings.ocr.dpi = 200;
  startup.settings.ui_language = "en";
  const fs::path best = startup.paths.data_dir / "tessdata" / "best";
  fs::create_directories(best);
  fs::create_symlink(test::kSystemTessdata / "eng.traineddata", best / "eng.traineddata");

  WindowOptions options = window_options(startup.settings);
  options.title = "OCR window test";
  options.content_scale = 1;
  test::FrameWatch frames;
  frames.watch(options);
  auto owned = std::make_unique<SharedRecordScreen>();
  SharedRecordScreen* screen = owned.get();
  set_widget_record(&screen->record());

  const fs::path shots = test::build_dir() / "gui-shots";
  test::XDisplay x;
  ASSERT_TRUE(x.ok()) << "no X display";
  std::string failure;
  bool recognised = false;
  std::optional<test::Rgb> light, dark;  // left of the page column
  std::thread driver([&] {
    const std::optional<std::string> window = test::wait_for_window(options.title);
    if (!window) {
      failure = "no window";
      return;
    }
    auto finish = [&](std::string why) {
      failure = std::move(why);
      x.close(std::stoul(*window));
    };
    const auto choose = screen->wait_for("files.choose_one");
    if (!choose) return finish("no choose button");
    if (!click_at(frames, *window, *choose)) return finish("no frames at the choose button");
    if (zenity.args().empty()) return finish("no file dialog");
    zenity.answer(png.string() + "\n");
    const auto done = screen->wait_for("wizard.start_over", test::kSlowWaitLimit);
    if (!done) return finish("the job did not finish");
    recognised = fs::exists(home / "photo_ocr.txt");
    // Left of the page column, once it shows the panel fill of the theme.
    auto panel = [&](std::uint32_t fill) {
      std::optional<test::Rgb> p;
      test::wait_until([&] { return (p = x.pixel(std::stoul(*window), 150, 600)) && test::near(*p, test::hex(fill)); },
                       test::kWaitLimit, test::kLookPause);
      return p;
    };
    light = panel(0xF5F6F8);
    test::save_png(*window, shots / "ocr-result-light.png");
    const auto toggle = screen->wait_for("app.dark_mode");
    if (!toggle) return finish("no theme toggle");
    if (!click_at(frames, *window, *toggle)) return finish("no frames at the theme toggle");
    if (!screen->wait_for("app.light_mode")) return finish("the theme did not change");
    dark = panel(0x121419);
    test::save_png(*window, shots / "ocr-result-dark.png");
    x.close(std::stoul(*window));
  });
  auto ran = run_native(options, [&](CreationContext& ctx) {
    frames.repaint_with(ctx.repaint_callback());
    auto app = create_app(ctx, std::move(startup));
    if (app) {
      (*app)->ui_state.onboarded = true;
      (*app)->pdf_bar.prompt_dismissed = true;
      (*app)->screens[ScreenId::ocr] = std::move(owned);
      (*app)->nav.current = ScreenId::ocr;
    }
    return app;
  });
  driver.join();
  set_widget_record(nullptr);
  ASSERT_TRUE(ran) << ran.error();
  ASSERT_EQ(failure, "");
  ASSERT_TRUE(recognised);
  EXPECT_LE(test::char_error_rate("Bright lanterns guide evening ships.", test::read_bytes(home / "photo_ocr.txt")), 0.03);
  // The panel fill of each theme.
  ASSERT_TRUE(light && dark);
  EXPECT_TRUE(test::near(*light, test::hex(0xF5F6F8))) << test::describe(*light);
  EXPECT_TRUE(test::near(*dark, test::hex(0x121419))) << test::describe(*dark);
}

}  // namespace
}  // namespace velmar
