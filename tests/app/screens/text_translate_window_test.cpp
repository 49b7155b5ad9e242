// The text translation screen in a real window: typed text is translated by the
// stand-in service and the copy button puts the translation on the X clipboard.
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/files.hpp"
#include "tests/support/gui/real_window.hpp"
#include "tests/support/translate_stub.hpp"
#include "tests/support/wait.hpp"

namespace velmar {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Points of the 1240 × 820 window without the PDF component bar.
constexpr int kCardX = 800, kCardY = 290;  // the home screen's text translation card
constexpr int kInputX = 400, kInputY = 300;
constexpr int kCopyX = 1196, kCopyY = 427;

void click(const std::string& window, int x, int y) {
  test::run_command({"xdotool", "mousemove", "--window", window, std::to_string(x), std::to_string(y), "click", "1"});
}

TEST(TextTranslateWindow, TypedTextIsTranslatedAndCopiedToTheClipboard) {
  test::XDisplay x;
  ASSERT_TRUE(x.ok()) << "no X display";
  test::TranslateStub service;
  test::TempDir home;
  const fs::path config = home / ".config" / "velmar-dazezaz";
  fs::create_directories(config);
  test::write_bytes(config / "ui_state.toml", "onboarded = true\n");
  test::write_bytes(config / "settings.toml", "[translate]\nbase_url = \"" + service.base_url() + "\"\n");
  test::Program program(home.path());
  ASSERT_GT(program.pid, 0);
  const auto window = test::wait_for_window();
  ASSERT_TRUE(window);
  const unsigned long id = std::stoul(*window);
  auto rail_at = [&](int px, int py) {
    const auto p = x.pixel(id, px, py);
    return p && test::near(*p, test::hex(0xECEFF4));
  };
  ASSERT_TRUE(test::wait_until([&] { return rail_at(44, 600); }, test::kWaitLimit, test::kLookPause)) << "no frame drawn";

  click(*window, kCardX, kCardY);
  // The text screen is open once the home button is no longer selected.
  ASSERT_TRUE(test::wait_until([&] { return rail_at(20, 66); }, test::kWaitLimit, test::kLookPause)) << "home stayed";
  click(*window, kInputX, kInputY);
  test::run_command({"xdotool", "type", "--delay", "30", "Salom dunyo"});
  ASSERT_TRUE(test::wait_until([&] { return service.requests() > 0; }, test::kWaitLimit, test::kLookPause));
  // Copy again until the reply has reached the screen and the clipboard.
  std::string clipboard;
  test::wait_until(
      [&] {
        click(*window, kCopyX, kCopyY);
        clipboard = test::run_command({"xclip", "-o", "-selection", "clipboard"}).out;
        return clipboard == "<Salom dunyo>";
      },
      test::kWaitLimit, 200ms);
  EXPECT_EQ(service.texts(), std::vector<std::string>{"Salom dunyo"});  // one request, after the pause
  EXPECT_EQ(clipboard, "<Salom dunyo>");
  test::save_png(*window, test::build_dir() / "gui-shots" / "text-translate-copied.png");

  // A long paragraph: both boxes wrap it at word boundaries (photographed).
  click(*window, kInputX, kInputY);
  // To the end of the text; the key is held for a few frames. The caret may be there
  // already, so no pixel tells when the program read the key: a fixed hold.
  test::run_command({"xdotool", "keydown", "ctrl+End"});
  std::this_thread::sleep_for(150ms);
  test::run_command({"xdotool", "keyup", "ctrl+End"});
  const std::string paragraph =
      " Bu juda uzun paragraf bir nechta qatorga bo'linishi kerak, chunki u quti kengligidan ancha uzun va "
      "so'zlar orasidagi bo'shliqlarda yangi qatorga o'tadi, hech bir so'z ikkiga bo'linmaydi.";
  test::run_command({"xdotool", "type", "--delay", "8", paragraph});
  ASSERT_TRUE(test::wait_until([&] { return service.requests() >= 2; }, test::kWaitLimit, 20ms));
  ASSERT_EQ(service.requests(), 2);
  EXPECT_EQ(service.texts().back(), "Salom dunyo" + paragraph);  // typed into the wrapped field as one line
  test::save_png(*window, test::build_dir() / "gui-shots" / "text-translate-long.png");
  x.close(id);
  EXPECT_TRUE(program.wait_exit());
}

}  // namespace
}  // namespace velmar
