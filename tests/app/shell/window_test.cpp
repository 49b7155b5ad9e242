// The program in a real window under the virtual X display: first frame, colours,
// the theme toggle, glyphs in screenshots and the idle window's CPU use; in this
// process, a window at two pixels per point with notices in several scripts and the
// keyboard focus.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/app/app.hpp"
#include "app/app/startup.hpp"
#include "app/theme/fonts.hpp"
#include "tests/support/files.hpp"
#include "tests/support/gui/real_window.hpp"
#include "tests/support/gui/xdnd_source.hpp"

namespace velmar {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using test::describe;
using test::find_window;
using test::hex;
using test::near;
using test::Program;
using test::Rgb;
using test::save_png;
using X11 = test::XDisplay;
using Window = unsigned long;

constexpr int kRailX = 44, kRailY = 600;      // empty rail
constexpr int kPanelX = 700, kPanelY = 600;   // empty central panel
constexpr int kHomeFillX = 20, kHomeFillY = 66;  // inside the selected home button
constexpr int kToggleX = 44, kToggleY = 820 - 10 - 17;

TEST(Window, OpensQuicklyTogglesThemeIdlesAndCloses) {
  X11 x;
  ASSERT_TRUE(x.ok()) << "no X display";
  test::TempDir home;
  const fs::path config = home / ".config" / "velmar-dazezaz";
  fs::create_directories(config);
  // An invalid settings value becomes the start-up notice, so the window shows Uzbek,
  // Karakalpak and Cyrillic letters.
  test::write_bytes(config / "settings.toml",
                    "[ocr]\ndpi = \"Oʻzbekcha ‘matn’ — Qaraqalpaqsha ÁáǴǵÍıŃńÓóÚú — Русский текст\"\n");
  test::write_bytes(config / "ui_state.toml", "onboarded = true\n");  // past the welcome dialog
  Program program(home.path());
  ASSERT_GT(program.pid, 0);

  std::optional<std::string> window;
  Window id = 0;
  std::optional<Clock::duration> first_frame;
  while (!first_frame && Clock::now() - program.started < 10s) {
    if (!window && (window = find_window())) id = std::stoul(*window);
    if (window) {
      if (auto p = x.pixel(id, kRailX, kRailY); p && near(*p, hex(0xECEFF4))) first_frame = Clock::now() - program.started;
    }
    if (!first_frame) std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(first_frame) << "no frame drawn";
  std::printf("first frame seen after %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(*first_frame).count()));
  EXPECT_LT(*first_frame, 1s);

  auto expect_colour = [&](int px, int py, Rgb expected, int tolerance = 2) {
    const auto p = x.pixel(id, px, py);
    ASSERT_TRUE(p);
    EXPECT_TRUE(near(*p, expected, tolerance)) << px << "," << py << ": " << describe(*p) << " not " << describe(expected);
  };
  const fs::path shots = test::build_dir() / "gui-shots";
  save_png(*window, shots / "light.png");
  test::run_command({"xdotool", "windowsize", *window, "960", "820"});
  std::this_thread::sleep_for(300ms);
  save_png(*window, shots / "home-light-960.png");
  test::run_command({"xdotool", "windowsize", *window, "1240", "820"});
  std::this_thread::sleep_for(300ms);
  expect_colour(kPanelX, kPanelY, hex(0xF5F6F8));
  expect_colour(87, kRailY, hex(0xE1E5EB), 0);  // the rail border, at full strength
  // The selected section: the accent at 0.14 (premultiplied 5, 14, 33, 36) over the rail fill.
  const Rgb rail = hex(0xECEFF4);
  const double keep = 1.0 - 36.0 / 255.0;
  expect_colour(kHomeFillX, kHomeFillY,
                {int(std::lround(5 + rail.r * keep)), int(std::lround(14 + rail.g * keep)), int(std::lround(33 + rail.b * keep))},
                3);

  test::run_command({"xdotool", "mousemove", "--window", *window, std::to_string(kToggleX), std::to_string(kToggleY),
                     "click", "1"});
  bool dark = false;
  for (auto until = Clock::now() + 3s; Clock::now() < until && !dark;) {
    std::this_thread::sleep_for(20ms);
    const auto p = x.pixel(id, kRailX, kRailY);
    dark = p && near(*p, hex(0x0D0F13));
  }
  ASSERT_TRUE(dark);
  expect_colour(kPanelX, kPanelY, hex(0x121419));
  const Rgb dark_rail = hex(0x0D0F13);
  const double dark_keep = 1.0 - 36.0 / 255.0;  // accent #609CFA at 0.14: (13, 22, 35, 36)
  expect_colour(kHomeFillX, kHomeFillY,
                {int(std::lround(13 + dark_rail.r * dark_keep)), int(std::lround(22 + dark_rail.g * dark_keep)),
                 int(std::lround(35 + dark_rail.b * dark_keep))},
                3);
  save_png(*window, shots / "dark.png");
  // The home page at the window's narrowest width, in both themes.
  test::run_command({"xdotool", "windowsize", *window, "960", "820"});
  std::this_thread::sleep_for(300ms);
  save_png(*window, shots / "home-dark-960.png");
  const std::string state = test::read_bytes(config / "ui_state.toml");
  EXPECT_NE(state.find("dark_mode = true"), std::string::npos) << state;

  // Pointer away, notice expired: then the idle window must not use the processor.
  test::run_command({"xdotool", "mousemove", "--window", *window, "700", "400"});
  std::this_thread::sleep_until(program.started + 8s);
  const long before = program.cpu_ticks();
  std::this_thread::sleep_for(10s);
  const double seconds = double(program.cpu_ticks() - before) / double(sysconf(_SC_CLK_TCK));
  std::printf("idle: %.3f s of CPU in 10 s\n", seconds);
  EXPECT_LT(seconds / 10.0, 0.02);

  x.close(id);
  const auto status = program.wait_exit(5s);
  ASSERT_TRUE(status) << "still running after the window was closed";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  EXPECT_EQ(test::read_bytes(config / "ui_state.toml"), state);  // nothing saved at exit
}

// Files dragged over the window by a drag source of ours: the overlay while they are
// over it (below the notices), gone after a leave, and a dropped recognition model
// opens the models screen.
TEST(Window, DraggedFilesShowTheOverlayAndDropsReachTheScreen) {
  X11 x;
  test::XdndSource source;
  ASSERT_TRUE(x.ok() && source.ok()) << "no X display";
  test::TempDir home;
  const fs::path model = home / "uzb.traineddata";
  test::write_bytes(model, "model");
  const fs::path config = home / ".config" / "velmar-dazezaz";
  fs::create_directories(config);
  test::write_bytes(config / "ui_state.toml", "onboarded = true\n");  // past the welcome dialog
  test::write_bytes(config / "settings.toml", "[ocr]\ndpi = \"high\"\n");  // a start-up notice
  Program program(home.path());
  ASSERT_GT(program.pid, 0);
  std::optional<std::string> window;
  Window id = 0;
  auto wait_for = [&](int px, int py, auto&& wanted) {
    for (auto until = Clock::now() + 5s; Clock::now() < until; std::this_thread::sleep_for(10ms)) {
      if (auto p = x.pixel(id, px, py); p && wanted(*p)) return true;
    }
    return false;
  };
  for (auto until = Clock::now() + 10s; !window && Clock::now() < until; std::this_thread::sleep_for(10ms))
    if ((window = find_window())) id = std::stoul(*window);
  ASSERT_TRUE(window);
  const Rgb panel = hex(0xF5F6F8);
  ASSERT_TRUE(wait_for(kPanelX, kPanelY, [&](Rgb p) { return near(p, panel); }));
  // Black at alpha 120 over the panel fill.
  const Rgb dimmed{int(std::lround(panel.r * 135.0 / 255)), int(std::lround(panel.g * 135.0 / 255)),
                   int(std::lround(panel.b * 135.0 / 255))};
  const fs::path shots = test::build_dir() / "gui-shots";

  source.enter(id, {model}, 600, 400);
  EXPECT_TRUE(wait_for(kPanelX, kPanelY, [&](Rgb p) { return near(p, dimmed, 3); })) << "no overlay";
  EXPECT_TRUE(wait_for(25, 400, [&](Rgb p) { return near(p, hex(0x2563EB), 40); })) << "no accent frame";
  // The notice card stays white above the dimmed window.
  bool notice_above = false;
  for (int y = 810; y > 650 && !notice_above; --y) {
    const auto p = x.pixel(id, 1240 - 16 - 150, y);
    notice_above = p && near(*p, hex(0xFFFFFF), 0);
  }
  EXPECT_TRUE(notice_above) << "the notice is below the overlay";
  save_png(*window, shots / "drop-overlay.png");
  source.leave();
  EXPECT_TRUE(wait_for(kPanelX, kPanelY, [&](Rgb p) { return near(p, panel); })) << "overlay stayed after the leave";

  source.enter(id, {model}, 600, 400);
  EXPECT_TRUE(wait_for(kPanelX, kPanelY, [&](Rgb p) { return near(p, dimmed, 3); }));
  EXPECT_TRUE(source.drop());
  // The models screen is in the settings section: its rail button is selected now.
  const Rgb rail = hex(0xECEFF4);
  EXPECT_TRUE(wait_for(kHomeFillX, 740, [&](Rgb p) { return !near(p, rail) && !near(p, dimmed, 3); }))
      << "the settings section is not selected";
  EXPECT_TRUE(wait_for(kHomeFillX, kHomeFillY, [&](Rgb p) { return near(p, rail); })) << "home still selected";
  EXPECT_TRUE(wait_for(kPanelX, kPanelY, [&](Rgb p) { return !near(p, dimmed, 3); })) << "overlay stayed after the drop";
  save_png(*window, shots / "drop-done.png");
}

TEST(Window, FreshStartShowsTheWelcomeDialog) {
  X11 x;
  ASSERT_TRUE(x.ok()) << "no X display";
  test::TempDir home;
  Program program(home.path());
  ASSERT_GT(program.pid, 0);
  std::optional<std::string> window;
  bool dimmed = false;
  // The backdrop darkens the panel fill #F5F6F8 below the page.
  for (auto until = Clock::now() + 10s; Clock::now() < until && !dimmed;) {
    if (!window) window = find_window();
    if (window) {
      const auto p = x.pixel(std::stoul(*window), 1000, 800);
      dimmed = p && p->r < 0xF5 - 40 && p->g < 0xF6 - 40 && p->b < 0xF8 - 40;
    }
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(window);
  EXPECT_TRUE(dimmed);
  save_png(*window, test::build_dir() / "gui-shots" / "welcome.png");
  x.close(std::stoul(*window));
  EXPECT_TRUE(program.wait_exit(5s));
}

bool is_accent(Rgb c) { return near(c, hex(0x2563EB), 40); }

// Rows of the panel fill between cards in one pixel column, from the bottom up to `top`.
int gaps_between_cards(X11& x, Window id, int column, int bottom, int top) {
  int gaps = 0;
  bool in_card = false;
  for (int y = bottom; y > top; --y) {
    const auto p = x.pixel(id, column, y);
    if (!p) continue;
    if (near(*p, hex(0xFFFFFF), 0)) {
      in_card = true;
    } else if (near(*p, hex(0xF5F6F8), 0) && in_card) {
      ++gaps;
      in_card = false;
    }
  }
  return gaps;
}

TEST(Window, AtTwoPixelsPerPointWithNoticesInManyScriptsAndTabFocus) {
  X11 x;
  ASSERT_TRUE(x.ok()) << "no X display";
  test::TempDir home;
  StartupState startup{AppPaths::from_dirs(home / "data", home / "config", home / "cache"), Settings::embedded_defaults(),
                       {}};
  ASSERT_TRUE(startup.paths.ensure_dirs());
  WindowOptions options = window_options(startup.settings);
  options.title = "Velmar Dazezaz at scale 2";
  options.width = 900;  // points; 1800 × 1120 pixels fit the virtual screen
  options.height = 560;
  options.min_width = options.min_height = 0;
  options.content_scale = 2;
  const std::vector<std::string> notices = {
      "Ελληνικά: Καλημέρα σε όλους, το αρχείο «Οδηγός χρήσης.pdf» αποθηκεύτηκε στον φάκελο Έγγραφα.",
      "Tiếng Việt: Tệp «Hướng dẫn sử dụng.pdf» đã được lưu vào thư mục Tài liệu của bạn.",
      "Հայերեն: «Օգտագործման ուղեցույց.pdf» ֆայլը պահպանվեց Փաստաթղթեր թղթապանակում։",
      "中文：文件《使用指南.pdf》已保存到您的文档文件夹中，可以随时打开查看。",
  };
  const fs::path shots = test::build_dir() / "gui-shots";
  constexpr int S = 2;
  std::string failure;  // of the driver thread, reported once the window is closed
  bool saw_box_free_stack = false, saw_focus = false, rail_at_scale = false;
  std::thread driver([&] {
    std::optional<std::string> window;
    Window id = 0;
    for (auto until = Clock::now() + 10s; Clock::now() < until;) {
      if (!window && (window = find_window(options.title))) id = std::stoul(*window);
      if (window) {
        if (auto p = x.pixel(id, kRailX * S, 200 * S); p && near(*p, hex(0xECEFF4))) break;
      }
      std::this_thread::sleep_for(10ms);
    }
    if (!window) {
      failure = "no window";
      return;
    }
    // Two pixels per point: the rail is 176 pixels wide with its border in the last two columns.
    auto at = [&](int px, int py) { return x.pixel(id, px, py).value_or(Rgb{-1, -1, -1}); };
    rail_at_scale = near(at(170, 400), hex(0xECEFF4)) && near(at(174, 400), hex(0xE1E5EB), 0) &&
                    near(at(175, 400), hex(0xE1E5EB), 0) && near(at(177, 400), hex(0xF5F6F8));
    // The notices show from the frame after the atlas took their glyphs.
    const int right = options.width * S - 16 * S;
    const int bottom = options.height * S - 16 * S;
    for (auto until = Clock::now() + 5s; Clock::now() < until && !saw_box_free_stack;) {
      saw_box_free_stack = gaps_between_cards(x, id, right - 150 * S, bottom - 2, bottom - 400 * S) >= 3;
      if (!saw_box_free_stack) std::this_thread::sleep_for(50ms);
    }
    std::this_thread::sleep_for(100ms);
    save_png(*window, shots / "scale2-notices.png");

    // Tab from the panel: the first section button gets the focus ring in the accent.
    test::run_command({"xdotool", "mousemove", "--window", *window, "900", "300"});
    auto ring_drawn = [&] {
      for (int px = 6 * S; px <= 10 * S; ++px)
        if (is_accent(at(px, 90 * S))) return true;
      return false;
    };
    const bool ring_before = ring_drawn();
    test::run_command({"xdotool", "keydown", "Tab"});
    std::this_thread::sleep_for(100ms);
    test::run_command({"xdotool", "keyup", "Tab"});
    for (auto until = Clock::now() + 3s; Clock::now() < until && !saw_focus;) {
      std::this_thread::sleep_for(20ms);
      saw_focus = !ring_before && ring_drawn();
    }
    save_png(*window, shots / "scale2-tab.png");
    // Two more Tabs reach the tools section; Space opens it with its tab row.
    auto key = [](const char* name) {
      test::run_command({"xdotool", "keydown", name});
      std::this_thread::sleep_for(100ms);
      test::run_command({"xdotool", "keyup", name});
      std::this_thread::sleep_for(100ms);
    };
    key("Tab");
    key("Tab");
    key("space");
    std::this_thread::sleep_for(300ms);
    save_png(*window, shots / "scale2-tools.png");
    x.close(id);
  });
  auto ran = run_native(options, [&](CreationContext& ctx) {
    auto app = create_app(ctx, std::move(startup));
    if (app) {
      (*app)->ui_state.onboarded = true;
      (*app)->current = ScreenId::viewer;  // a page that leaves the panel fill free beneath the notices
      for (const std::string& n : notices) (*app)->toasts.push_back({n, (*app)->now(), ToastKind::info});
      // No PDF component bar beside this test binary: Tab starts at the rail.
      (*app)->pdf_prompt_dismissed = true;
    }
    return app;
  });
  driver.join();
  ASSERT_TRUE(ran) << ran.error();
  ASSERT_EQ(failure, "");
  EXPECT_EQ(pixels_per_point(), 2.0f);
  const AtlasStats stats = atlas_stats();
  std::printf("atlas at scale 2 with the notices' scripts: %d x %d, %d glyphs, last built in %.1f ms\n", stats.width,
              stats.height, stats.glyphs, stats.build_ms);
  EXPECT_TRUE(rail_at_scale);
  EXPECT_TRUE(saw_box_free_stack) << "no panel fill between the notice cards";
  EXPECT_TRUE(saw_focus) << "no focus ring after Tab";
}

}  // namespace
}  // namespace velmar
