#include <chrono>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app/platform/dialogs.hpp"
#include "app/platform/process.hpp"
#include "tests/support/files.hpp"

namespace velmar {
namespace {

using namespace std::chrono_literals;

// The real zenity opens on the virtual display and is closed with Escape through xdotool.
TEST(ZenitySmoke, OpensAndClosesWithoutAnAnswer) {
  if (!find_program("zenity")) GTEST_SKIP() << "zenity is not installed";
  FileDialog dialog;
  dialog.filters.push_back({"PDF documents", {"pdf"}});
  auto answer = std::async(std::launch::async, [&] { return run_file_dialog(dialog, DialogMode::open_one); });
  std::string window;
  for (int i = 0; i < 150 && window.empty(); ++i) {
    const test::CommandResult found = test::run_command({"xdotool", "search", "--onlyvisible", "--class", "zenity"});
    if (found.status == 0) window = found.out.substr(0, found.out.find('\n'));
    if (window.empty()) std::this_thread::sleep_for(100ms);
  }
  ASSERT_FALSE(window.empty()) << "no dialog window appeared";
  for (int i = 0; i < 50 && answer.wait_for(0ms) != std::future_status::ready; ++i) {
    test::run_command({"xdotool", "windowfocus", "--sync", window});
    test::run_command({"xdotool", "key", "Escape"});
    answer.wait_for(200ms);
  }
  ASSERT_EQ(answer.wait_for(5s), std::future_status::ready) << "the dialog did not close";
  EXPECT_TRUE(answer.get().empty());
}

}  // namespace
}  // namespace velmar
