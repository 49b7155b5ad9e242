// The settings screen in the program's real window on the virtual X display: screenshots
// of its top, middle and end in Uzbek and Russian, light and dark, under build/screenshots.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/support/files.hpp"

namespace velmar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Brightness (0-255) of one pixel of a PNG, read by ImageMagick.
int brightness(const fs::path& png, int x, int y) {
  const auto r = test::run_command({"convert", png.string(), "-colorspace", "Gray", "-format",
                                    "%[fx:int(255*p{" + std::to_string(x) + "," + std::to_string(y) + "}.r)]", "info:"});
  return r.status == 0 ? std::stoi(r.out) : -1;
}

// The first line xdotool prints; it gives up after 30 s.
std::string xdotool(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"timeout", "30", "xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto r = test::run_command(argv);
  return r.out.substr(0, r.out.find('\n'));
}

TEST(SettingsWindow, ScreenshotsInUzbekAndRussianLightAndDark) {
  const fs::path out = test::build_dir() / "screenshots";
  fs::create_directories(out);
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
      const std::string exe = (test::build_dir() / "velmar-dazezaz").string();
      std::thread program([&] {
        test::run_command({"env", "-u", "XDG_CONFIG_HOME", "-u", "XDG_DATA_HOME", "-u", "XDG_CACHE_HOME", "-u",
                           "VELMAR_RESOURCES", "HOME=" + home.path().string(), "timeout", "60", exe});
      });
      const std::string window = xdotool({"search", "--sync", "--onlyvisible", "--name", "^Velmar Dazezaz$"});
      ASSERT_FALSE(window.empty());
      const std::string pid = xdotool({"getwindowpid", window});
      std::this_thread::sleep_for(1s);
      xdotool({"mousemove", "--window", window, "44", "740", "click", "1"});  // the rail's settings button
      std::this_thread::sleep_for(1500ms);
      const std::string name = "settings-" + lang + (dark ? "-dark" : "-light");
      test::run_command({"import", "-window", window, (out / (name + "-top.png")).string()});
      for (const auto& [part, wheel] : {std::pair{"-middle.png", "6"}, std::pair{"-end.png", "40"}}) {
        xdotool({"mousemove", "--window", window, "700", "400", "click", "--repeat", wheel, "--delay", "20", "5"});
        std::this_thread::sleep_for(1s);
        test::run_command({"import", "-window", window, (out / (name + part)).string()});
      }
      if (!pid.empty()) ::kill(std::stoi(pid), SIGTERM);
      program.join();
      // The margin beside the page column shows the theme's panel colour.
      for (const char* part : {"-top.png", "-middle.png", "-end.png"}) {
        const int b = brightness(out / (name + part), 1170, 420);
        if (dark) {
          EXPECT_LT(b, 60) << part;
        } else {
          EXPECT_GT(b, 200) << part;
        }
      }
    }
  }
}

}  // namespace
}  // namespace velmar
