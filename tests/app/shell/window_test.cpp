// The program in a real window under the virtual X display: first frame, colours,
// the theme toggle, glyphs in screenshots and the idle window's CPU use; in this
// process, a window at two pixels per point with notices in several scripts and the
// keyboard focus.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/app/app.hpp"
#include "app/app/startup.hpp"
#include "app/theme/fonts.hpp"
#include "core/updates/ledger.hpp"
#include "tests/support/files.hpp"
#include "tests/support/gui/frames.hpp"
#include "tests/support/gui/real_window.hpp"
#include "tests/support/gui/xdnd_source.hpp"

namespace velmar {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using test::describe;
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

// Waits until the window's pixel at (px, py) is one `wanted` accepts.
bool wait_for_pixel(X11& x, Window id, int px, int py, const std::function<bool(Rgb)>& wanted) {
  return test::wait_until(
      [&] {
        const auto p = x.pixel(id, px, py);
        return p && wanted(*p);
      },
      test::kWaitLimit, test::kLookPause);
}

// Waits for the program's window, its first frame (the rail's light fill) and its icon, which
// is set once that frame is on the screen.
void wait_for_first_frame(X11& x, std::string& window, Window& id) {
  const std::optional<std::string> shown = test::wait_for_window();
  ASSERT_TRUE(shown) << "no window";
  window = *shown;
  id = std::stoul(window);
  // The program's start on a loaded machine: a generous deadline.
  ASSERT_TRUE(test::wait_until(
      [&] {
        const auto p = x.pixel(id, kRailX, kRailY);
        return p && near(*p, hex(0xECEFF4));
      },
      test::kSlowWaitLimit, test::kLookPause))
      << "no frame drawn";
  ASSERT_TRUE(test::wait_until([&] { return x.icon_size(id) == std::pair<long, long>(512, 512); }, test::kSlowWaitLimit,
                               test::kLookPause))
      << "no icon";
}

// Resizes the window to `width` × 820 and waits for a frame laid out for that width: the
// home panel's own fill (`panel`) just inside the right edge, where a frame laid out for
// another width shows a card or nothing; nothing readable past the edge.
bool resize(X11& x, const std::string& window, int width, Rgb panel) {
  test::run_command({"xdotool", "windowsize", window, std::to_string(width), "820"});
  const Window id = std::stoul(window);
  return test::wait_until(
      [&] {
        const auto margin = x.pixel(id, width - 5, 150);
        return margin && near(*margin, panel) && !x.pixel(id, width + 5, 600);
      },
      test::kWaitLimit, test::kLookPause);
}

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

  std::string window;
  Window id = 0;
  ASSERT_NO_FATAL_FAILURE(wait_for_first_frame(x, window, id));
  {
    // The settings label at the rail's foot, from the one-channel atlas: grey glyphs on the
    // rail fill, never filled boxes or a colour cast.
    const int w = 80, h = 16;
    const std::vector<std::uint8_t> label = x.region(id, 4, 747, w, h);
    ASSERT_EQ(label.size(), std::size_t(w * h * 3));
    int ink = 0, fill = 0, cast = 0;
    for (std::size_t i = 0; i < label.size(); i += 3) {
      const Rgb p{label[i], label[i + 1], label[i + 2]};
      ink += p.r < 0x90 && p.g < 0x90 && p.b < 0x90;
      fill += near(p, hex(0xECEFF4), 2);
      cast += std::abs(p.r - p.g) > 16 || std::abs(p.g - p.b) > 16;
    }
    EXPECT_GT(ink, 20);
    EXPECT_GT(fill, w * h / 2);
    EXPECT_EQ(cast, 0);
  }

  auto expect_colour = [&](int px, int py, Rgb expected, int tolerance = 2) {
    const auto p = x.pixel(id, px, py);
    ASSERT_TRUE(p);
    EXPECT_TRUE(near(*p, expected, tolerance)) << px << "," << py << ": " << describe(*p) << " not " << describe(expected);
  };
  const fs::path shots = test::build_dir() / "gui-shots";
  save_png(window, shots / "light.png");
  ASSERT_TRUE(resize(x, window, 960, hex(0xF5F6F8)));
  save_png(window, shots / "home-light-960.png");
  ASSERT_TRUE(resize(x, window, 1240, hex(0xF5F6F8)));
  expect_colour(kPanelX, kPanelY, hex(0xF5F6F8));
  expect_colour(87, kRailY, hex(0xE1E5EB), 0);  // the rail border, at full strength
  // The selected section: the accent at 0.14 (premultiplied 5, 14, 33, 36) over the rail fill.
  const Rgb rail = hex(0xECEFF4);
  const double keep = 1.0 - 36.0 / 255.0;
  expect_colour(kHomeFillX, kHomeFillY,
                {int(std::lround(5 + rail.r * keep)), int(std::lround(14 + rail.g * keep)), int(std::lround(33 + rail.b * keep))},
                3);

  test::run_command({"xdotool", "mousemove", "--window", window, std::to_string(kToggleX), std::to_string(kToggleY),
                     "click", "1"});
  ASSERT_TRUE(wait_for_pixel(x, id, kRailX, kRailY, [](Rgb p) { return near(p, hex(0x0D0F13)); })) << "not dark";
  expect_colour(kPanelX, kPanelY, hex(0x121419));
  const Rgb dark_rail = hex(0x0D0F13);
  const double dark_keep = 1.0 - 36.0 / 255.0;  // accent #609CFA at 0.14: (13, 22, 35, 36)
  expect_colour(kHomeFillX, kHomeFillY,
                {int(std::lround(13 + dark_rail.r * dark_keep)), int(std::lround(22 + dark_rail.g * dark_keep)),
                 int(std::lround(35 + dark_rail.b * dark_keep))},
                3);
  save_png(window, shots / "dark.png");
  // The home page at the window's narrowest width, in both themes.
  ASSERT_TRUE(resize(x, window, 960, hex(0x121419)));
  save_png(window, shots / "home-dark-960.png");
  const std::string state = test::read_bytes(config / "ui_state.toml");
  EXPECT_NE(state.find("dark_mode = true"), std::string::npos) << state;

  // Pointer away, notice gone: then the idle window must not use the processor.
  test::run_command({"xdotool", "mousemove", "--window", window, "700", "400"});
  // The start-up notice lives 6 s; past that, the window must go still.
  ASSERT_TRUE(test::wait_until(
      [&] {
        const long ticks = program.cpu_ticks_over(500ms);
        return Clock::now() - program.started > 8s && ticks == 0;
      },
      test::kWaitLimit, 0ms))
      << "the window never went idle";
  const double seconds = double(program.cpu_ticks_over(10s)) / double(sysconf(_SC_CLK_TCK));
  std::printf("idle: %.3f s of CPU in 10 s\n", seconds);
  EXPECT_LT(seconds / 10.0, 0.02);

  x.close(id);
  const auto status = program.wait_exit();
  ASSERT_TRUE(status) << "still running after the window was closed";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  EXPECT_EQ(test::read_bytes(config / "ui_state.toml"), state);  // nothing saved at exit
}

// The libraries only jobs use (recognition, the network, the PDF object reader, the key
// store, the file manager's bus, archives and the rarer picture codecs) are opened on a job's
// first use: the window comes up without them. The recorded check keeps the start-up update
// check, and with it the network library, from running.
TEST(Window, StartsWithoutTheLibrariesOnlyJobsUse) {
  X11 x;
  ASSERT_TRUE(x.ok()) << "no X display";
  test::TempDir home;
  const fs::path config = home / ".config" / "velmar-dazezaz";
  const fs::path data = home / ".local" / "share" / "velmar-dazezaz";
  fs::create_directories(config);
  fs::create_directories(data);
  test::write_bytes(config / "ui_state.toml", "onboarded = true\n");
  UpdateLedger ledger;
  ledger.last_check = static_cast<std::uint64_t>(std::time(nullptr));
  test::write_bytes(data / "updates.toml", write_ledger_text(ledger));
  Program program(home.path());
  ASSERT_GT(program.pid, 0);
  std::string window;
  Window id = 0;
  // The icon comes with the work that waits for the first frame.
  ASSERT_NO_FATAL_FAILURE(wait_for_first_frame(x, window, id));
  const std::string maps = test::read_bytes(fs::path("/proc") / std::to_string(program.pid) / "maps");
  ASSERT_NE(maps.find("libglfw"), std::string::npos) << "the mapped files were not read";
  for (const char* library : {"libtesseract.", "liblept.", "libgomp.", "libcurl.", "libqpdf.", "libgnutls.", "libcrypto.",
                              "libsecret-1.", "libglib-2.0.", "libgio-2.0.", "libtiff.", "libgif.", "libwebp.", "libzip.",
                              "libarchive."})
    EXPECT_EQ(maps.find(std::string("/") + library), std::string::npos) << library << " is loaded at start";
  x.close(id);
  ASSERT_TRUE(program.wait_exit()) << "still running after the window was closed";
}

// Files dragged over the window by a drag source of ours: each drop is answered as taken;
// a file of no known kind dropped gives a notice; the overlay while files are over the window (below that
// notice), gone after a leave, and a dropped recognition model opens the models screen.
TEST(Window, DraggedFilesShowTheOverlayAndDropsReachTheScreen) {
  X11 x;
  test::XdndSource source;
  ASSERT_TRUE(x.ok() && source.ok()) << "no X display";
  test::TempDir home;
  const fs::path model = home / "uzb.traineddata";
  test::write_bytes(model, "model");
  const fs::path unknown = home / "notes.xyz", other = home / "notes2.xyz";
  test::write_bytes(unknown, "notes");
  test::write_bytes(other, "notes");
  const fs::path config = home / ".config" / "velmar-dazezaz";
  fs::create_directories(config);
  test::write_bytes(config / "ui_state.toml", "onboarded = true\n");  // past the welcome dialog
  Program program(home.path());
  ASSERT_GT(program.pid, 0);
  const std::optional<std::string> window = test::wait_for_window();
  ASSERT_TRUE(window);
  const Window id = std::stoul(*window);
  auto wait_for = [&](int px, int py, const std::function<bool(Rgb)>& wanted) { return wait_for_pixel(x, id, px, py, wanted); };
  const Rgb panel = hex(0xF5F6F8);
  ASSERT_TRUE(wait_for(kPanelX, kPanelY, [&](Rgb p) { return near(p, panel); }));
  // Black at alpha 120 over the panel fill.
  const Rgb dimmed{int(std::lround(panel.r * 135.0 / 255)), int(std::lround(panel.g * 135.0 / 255)),
                   int(std::lround(panel.b * 135.0 / 255))};
  const fs::path shots = test::build_dir() / "gui-shots";

  // The notice card: white at the bottom right. It lives a few seconds from the drop,
  // so the drag over the window follows at once.
  auto notice_shown = [&] {
    for (int y = 810; y > 650; --y) {
      const auto p = x.pixel(id, 1240 - 16 - 150, y);
      if (p && near(*p, hex(0xFFFFFF), 0)) return true;
    }
    return false;
  };
  // Every drop the window takes is answered as taken, whatever the length of the list
  // (the names differ by one letter, so one list has an odd and one an even byte count).
  for (const fs::path& file : {unknown, other}) {
    source.enter(id, {file}, 600, 400);
    EXPECT_EQ(source.drop(), std::optional<bool>(true)) << file;
  }
  ASSERT_TRUE(test::wait_until(notice_shown, test::kWaitLimit, test::kLookPause)) << "no notice for the unknown file";
  source.enter(id, {model}, 600, 400);
  // The window answers that it takes the drop, so the source shows it as accepted.
  EXPECT_EQ(source.status(), std::optional<bool>(true));
  EXPECT_TRUE(wait_for(kPanelX, kPanelY, [&](Rgb p) { return near(p, dimmed, 3); })) << "no overlay";
  EXPECT_TRUE(wait_for(25, 400, [&](Rgb p) { return near(p, hex(0x2563EB), 40); })) << "no accent frame";
  // The notice card stays white above the dimmed window.
  EXPECT_TRUE(notice_shown()) << "the notice is below the overlay";
  save_png(*window, shots / "drop-overlay.png");
  source.leave();
  EXPECT_TRUE(wait_for(kPanelX, kPanelY, [&](Rgb p) { return near(p, panel); })) << "overlay stayed after the leave";

  source.enter(id, {model}, 600, 400);
  EXPECT_TRUE(wait_for(kPanelX, kPanelY, [&](Rgb p) { return near(p, dimmed, 3); }));
  EXPECT_EQ(source.drop(), std::optional<bool>(true));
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
  const std::optional<std::string> window = test::wait_for_window();
  ASSERT_TRUE(window);
  // The backdrop, black at alpha 100, darkens the panel fill #F5F6F8 below the page fully,
  // not only its first fading frames.
  const Rgb panel = hex(0xF5F6F8);
  const Rgb dimmed{int(std::lround(panel.r * 155.0 / 255)), int(std::lround(panel.g * 155.0 / 255)),
                   int(std::lround(panel.b * 155.0 / 255))};
  EXPECT_TRUE(wait_for_pixel(x, std::stoul(*window), 1000, 800, [&](Rgb p) { return near(p, dimmed, 3); }));
  save_png(*window, test::build_dir() / "gui-shots" / "welcome.png");
  x.close(std::stoul(*window));
  EXPECT_TRUE(program.wait_exit());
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
                       {}, {}};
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
  test::FrameWatch frames;
  frames.watch(options);
  std::string failure;  // of the driver thread, reported once the window is closed
  bool saw_box_free_stack = false, saw_focus = false, rail_at_scale = false;
  std::thread driver([&] {
    const std::optional<std::string> window = test::wait_for_window(options.title);
    if (!window) {
      failure = "no window";
      return;
    }
    const Window id = std::stoul(*window);
    if (!wait_for_pixel(x, id, kRailX * S, 200 * S, [](Rgb p) { return near(p, hex(0xECEFF4)); })) {
      failure = "no frame drawn";
      x.close(id);
      return;
    }
    // Two pixels per point: the rail is 176 pixels wide with its border in the last two columns.
    auto at = [&](int px, int py) { return x.pixel(id, px, py).value_or(Rgb{-1, -1, -1}); };
    rail_at_scale = near(at(170, 400), hex(0xECEFF4)) && near(at(174, 400), hex(0xE1E5EB), 0) &&
                    near(at(175, 400), hex(0xE1E5EB), 0) && near(at(177, 400), hex(0xF5F6F8));
    // The notices show from the frame after the atlas took their glyphs.
    const int right = options.width * S - 16 * S;
    const int bottom = options.height * S - 16 * S;
    saw_box_free_stack = test::wait_until(
        [&] { return gaps_between_cards(x, id, right - 150 * S, bottom - 2, bottom - 400 * S) >= 3; }, test::kWaitLimit,
        test::kLookPause);
    save_png(*window, shots / "scale2-notices.png");

    // Tab from the panel: the first section button gets the focus ring in the accent.
    test::run_command({"xdotool", "mousemove", "--window", *window, "900", "300"});
    auto ring_drawn = [&] {
      for (int px = 6 * S; px <= 10 * S; ++px)
        if (is_accent(at(px, 90 * S))) return true;
      return false;
    };
    const bool ring_before = ring_drawn();
    const bool tabbed = frames.press("Tab");
    saw_focus = tabbed && !ring_before && test::wait_until(ring_drawn, test::kWaitLimit, test::kLookPause);
    save_png(*window, shots / "scale2-tab.png");
    // Two more Tabs reach the tools section; Space opens it with its tab row.
    const std::vector<std::uint8_t> panel_before = x.region(id, 200 * S, 0, 600 * S, 120 * S);
    for (const char* key : {"Tab", "Tab", "space"})
      if (!frames.press(key)) failure = std::string("no frames after ") + key;
    // The tab row shows at the top of the panel.
    test::wait_until([&] { return x.region(id, 200 * S, 0, 600 * S, 120 * S) != panel_before; }, test::kWaitLimit,
                     test::kLookPause);
    save_png(*window, shots / "scale2-tools.png");
    x.close(id);
  });
  auto ran = run_native(options, [&](CreationContext& ctx) {
    frames.repaint_with(ctx.repaint_callback());
    auto app = create_app(ctx, std::move(startup));
    if (app) {
      (*app)->ui_state.onboarded = true;
      (*app)->nav.current = ScreenId::viewer;  // a page that leaves the panel fill free beneath the notices
      // Dated as shown a minute ahead, the notices outlive the atlas build that takes their glyphs,
      // however long that is on this machine.
      const Instant stamp = (*app)->frame.now() + std::chrono::minutes(1);
      for (const std::string& n : notices) (*app)->notices.toasts.push_back({n, ToastKind::info, stamp});
      // No PDF component bar beside this test binary: Tab starts at the rail.
      (*app)->pdf_bar.prompt_dismissed = true;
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
