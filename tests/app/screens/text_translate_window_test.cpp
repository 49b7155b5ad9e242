// The text translation screen in a real window: typed text is translated by the
// stand-in service and the copy button puts the translation on the X clipboard.
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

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

// Whether the stand-in has been asked, after its first `skip` requests, for `whole`.
bool sent_whole(const test::TranslateStub& service, std::size_t skip, const std::string& whole) {
  const std::vector<std::string> texts = service.texts();
  return std::find(texts.begin() + long(std::min(skip, texts.size())), texts.end(), whole) != texts.end();
}

// The requests for text typed after `start`: one after the pause for the whole text, or,
// when a busy machine held the program past the pause between two keys, first ones for
// what had been typed by then; never one sent twice.
bool typed_in_turn(const std::vector<std::string>& texts, const std::string& start, const std::string& whole) {
  if (texts.empty() || texts.back() != whole) return false;
  for (std::size_t i = 0; i < texts.size(); ++i)
    if (!whole.starts_with(texts[i]) || texts[i].size() <= start.size() || (i > 0 && texts[i].size() <= texts[i - 1].size()))
      return false;
  return true;
}

std::string listed(const std::vector<std::string>& texts) {
  std::string all;
  for (const std::string& t : texts) all += "[" + t + "] ";
  return all;
}

void click(const std::string& window, int x, int y) {
  test::run_command({"xdotool", "mousemove", "--window", window, std::to_string(x), std::to_string(y), "click", "1"});
}

TEST(TextTranslateWindow, TypedTextIsTranslatedAndCopiedToTheClipboard) {
  test::XDisplay x;
  ASSERT_TRUE(x.ok()) << "no X display";
  test::TranslateStub service;
  test::TempDir home;
  test::write_past_welcome(home.path(), "[translate]\nbase_url = \"" + service.base_url() + "\"\n");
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
  ASSERT_TRUE(test::wait_until([&] { return sent_whole(service, {}, "Salom dunyo"); }, test::kWaitLimit, test::kLookPause));
  // Copy again until the reply has reached the screen and the clipboard.
  std::string clipboard;
  test::wait_until(
      [&] {
        click(*window, kCopyX, kCopyY);
        clipboard = test::run_command({"xclip", "-o", "-selection", "clipboard"}).out;
        return clipboard == "<Salom dunyo>";
      },
      test::kWaitLimit, 200ms);
  EXPECT_TRUE(typed_in_turn(service.texts(), {}, "Salom dunyo")) << listed(service.texts());
  EXPECT_EQ(clipboard, "<Salom dunyo>");
  test::save_png(*window, test::build_dir() / "gui-shots" / "text-translate-copied.png");

  // A long paragraph: both boxes wrap it at word boundaries (photographed). The click is
  // below the one line of text, which puts the caret at its end.
  click(*window, kInputX, kInputY);
  const std::string paragraph =
      " Bu juda uzun paragraf bir nechta qatorga bo'linishi kerak, chunki u quti kengligidan ancha uzun va "
      "so'zlar orasidagi bo'shliqlarda yangi qatorga o'tadi, hech bir so'z ikkiga bo'linmaydi.";
  const std::size_t before = service.texts().size();
  test::run_command({"xdotool", "type", "--delay", "8", paragraph});
  // Typed into the wrapped field as one line.
  ASSERT_TRUE(test::wait_until([&] { return sent_whole(service, before, "Salom dunyo" + paragraph); },
                               test::kWaitLimit, test::kLookPause));
  const std::vector<std::string> texts = service.texts();
  EXPECT_TRUE(typed_in_turn({texts.begin() + long(before), texts.end()}, "Salom dunyo", "Salom dunyo" + paragraph))
      << listed(texts);
  test::save_png(*window, test::build_dir() / "gui-shots" / "text-translate-long.png");
  x.close(id);
  EXPECT_TRUE(program.wait_exit());
}

}  // namespace
}  // namespace velmar
