// The settings screen in the program's real window on the virtual X display: screenshots
// of its top, middle and end in Uzbek and Russian, light and dark, under build/screenshots.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "app/theme/theme.hpp"
#include "tests/support/files.hpp"
#include "tests/support/gui/real_window.hpp"

namespace velmar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void xdotool(const std::string& window, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"xdotool", "mousemove", "--window", window};
  argv.insert(argv.end(), args.begin(), args.end());
  test::run_command(argv);
}

TEST(SettingsWindow, ScreenshotsInUzbekAndRussianLightAndDark) {
  test::XDisplay x;
  ASSERT_TRUE(x.ok()) << "no X display";
  const fs::path out = test::build_dir() / "gui-shots";
  for (const std::string lang : {"uz", "ru"}) {
    for (const bool dark : {false, true}) {
      SCOPED_TRACE(lang + (dark ? " dark" : " light"));
      test::TempDir home;
      const fs::path config = home / ".config" / "velmar-dazezaz";
      fs::create_directories(config);
      // No request leaves the machine: the update manifest lies on a closed local port.
      test::write_bytes(config / "settings.toml", "ui_language = \"" + lang +
                                                      "\"\n[updates]\nmanifest_url = \"http://127.0.0.1:9/latest.json\"\n");
      test::write_bytes(config / "ui_state.toml",
                        std::string("dark_mode = ") + (dark ? "true" : "false") + "\nonboarded = true\n");
      test::Program program(home.path());
      const auto window = test::wait_for_window();
      ASSERT_TRUE(window);
      const unsigned long id = std::stoul(*window);
      auto rail_at = [&](int px, int py) {
        const auto p = x.pixel(id, px, py);
        return p && test::near(*p, test::hex(palette(dark).rail_fill));
      };
      ASSERT_TRUE(test::wait_until([&] { return rail_at(44, 600); }, test::kWaitLimit, test::kLookPause)) << "no frame";
      xdotool(*window, {"44", "740", "click", "1"});  // the rail's settings button
      // Settings open once the home button is no longer selected.
      ASSERT_TRUE(test::wait_until([&] { return rail_at(20, 66); }, test::kWaitLimit, test::kLookPause)) << "home stayed";
      const std::string name = "settings-" + lang + (dark ? "-dark" : "-light");
      const test::Rgb panel = test::hex(palette(dark).panel_fill);
      for (const auto& [part, wheel] : {std::pair{"-top.png", "0"}, std::pair{"-middle.png", "6"}, std::pair{"-end.png", "40"}}) {
        if (std::string(wheel) != "0") {
          const std::vector<std::uint8_t> before = x.region(id, 200, 0, 900, 820);
          xdotool(*window, {"700", "400", "click", "--repeat", wheel, "--delay", "20", "5"});
          EXPECT_TRUE(test::wait_until([&] { return x.region(id, 200, 0, 900, 820) != before; }, test::kWaitLimit,
                                       test::kLookPause))
              << part << ": the page did not move";
        }
        test::save_png(*window, out / (name + part));
        // The margin beside the page column shows the theme's panel colour.
        const auto p = x.pixel(std::stoul(*window), 1170, 420);
        ASSERT_TRUE(p) << part;
        EXPECT_TRUE(test::near(*p, panel)) << part << " " << test::describe(*p);
      }
    }
  }
}

}  // namespace
}  // namespace velmar
