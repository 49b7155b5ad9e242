// The update dialog in the program's real window: the start-up check reads a newer
// release from a local manifest host; screenshots under build/screenshots.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/updates/ledger.hpp"
#include "tests/support/files.hpp"
#include "tests/support/gui/real_window.hpp"
#include "tests/support/local_server.hpp"

namespace velmar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(UpdateWindow, TheStartUpCheckReadsTheLocalManifestAndShowsTheDialog) {
  test::XDisplay x;
  ASSERT_TRUE(x.ok()) << "no X display";
  test::LocalServer host;
  std::atomic<int> gets = 0;
  host.routes().Get("/dazezaz/latest.json", [&](const httplib::Request&, httplib::Response& res) {
    ++gets;
    res.set_content(R"({"version":"0.2.0","assets":{"linux-x64":{"url":"https://velmar.uz/v.tgz","size":31457280}}})",
                    "application/json");
  });
  host.start();
  for (const std::string lang : {"uz", "ru"}) {
    SCOPED_TRACE(lang);
    test::TempDir home;
    const fs::path config = home / ".config" / "velmar-dazezaz";
    fs::create_directories(config);
    test::write_bytes(config / "settings.toml",
                      "ui_language = \"" + lang + "\"\n[updates]\nmanifest_url = \"" + host.url("/dazezaz/latest.json") + "\"\n");
    test::write_bytes(config / "ui_state.toml", std::string("dark_mode = ") + (lang == "ru" ? "true" : "false") +
                                                    "\nonboarded = true\n");
    const int before = gets;
    test::Program program(home.path());
    const auto window = test::wait_for_window();
    ASSERT_TRUE(window);
    EXPECT_TRUE(test::wait_until([&] { return gets > before; }, test::kWaitLimit, test::kLookPause));
    EXPECT_EQ(gets, before + 1);
    // The dialog's backdrop dims the panel fill (black is a window not drawn yet).
    const std::string panel = lang == "ru" ? "#121419" : "#F5F6F8";
    EXPECT_TRUE(test::wait_until(
        [&] {
          const std::string p = test::pixel(*window, 1000, 800);
          return !p.empty() && p != panel && p != "#000000";
        },
        test::kWaitLimit, test::kLookPause))
        << "no dialog";
    test::save_png(*window, test::build_dir() / "gui-shots" / ("update-dialog-" + lang + ".png"));
    // The check started at start-up is in the ledger; nothing was dismissed.
    const fs::path ledger = home / ".local" / "share" / "velmar-dazezaz" / "updates.toml";
    EXPECT_TRUE(UpdateLedger::load(ledger).last_check);
    EXPECT_FALSE(UpdateLedger::load(ledger).dismissed_app);
  }
}

}  // namespace
}  // namespace velmar
