// The text translation screen in a real window: typed text is translated by the
// stand-in service and the copy button puts the translation on the X clipboard; lines of
// the shaped scripts pasted into the box read back as hb-view draws them.
#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/files.hpp"
#include "tests/support/gui/read_back.hpp"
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
constexpr int kBoxX0 = 104, kBoxY0 = 160, kBoxX1 = 650, kBoxY1 = 200;  // the input box's first line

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

// The program's window once it shows the text screen, opened from the home screen's card.
std::optional<std::string> open_text_screen(test::XDisplay& x) {
  const auto window = test::wait_for_window();
  if (!window) return std::nullopt;
  const unsigned long id = std::stoul(*window);
  auto rail_at = [&](int px, int py) {
    const auto p = x.pixel(id, px, py);
    return p && test::near(*p, test::hex(0xECEFF4));
  };
  if (!test::wait_until([&] { return rail_at(44, 600); }, test::kWaitLimit, test::kLookPause)) return std::nullopt;
  click(*window, kCardX, kCardY);
  // The text screen is open once the home button is no longer selected.
  if (!test::wait_until([&] { return rail_at(20, 66); }, test::kWaitLimit, test::kLookPause)) return std::nullopt;
  return window;
}

// The program started past the welcome, translating through a stub service.
struct TranslatingProgram {
  static const fs::path& past_welcome(const test::TempDir& home, const test::TranslateStub& service) {
    test::write_past_welcome(home.path(), "[translate]\nbase_url = \"" + service.base_url() + "\"\n");
    return home.path();
  }
  test::TranslateStub service;
  test::TempDir home;
  test::Program program{past_welcome(home, service)};
};

TEST(TextTranslateWindow, TypedTextIsTranslatedAndCopiedToTheClipboard) {
  test::XDisplay x;
  ASSERT_TRUE(x.ok()) << "no X display";
  TranslatingProgram run;
  ASSERT_GT(run.program.pid, 0);
  const auto window = open_text_screen(x);
  ASSERT_TRUE(window) << "the text screen did not open";
  const unsigned long id = std::stoul(*window);
  click(*window, kInputX, kInputY);
  test::run_command({"xdotool", "type", "--delay", "30", "Salom dunyo"});
  ASSERT_TRUE(test::wait_until([&] { return sent_whole(run.service, {}, "Salom dunyo"); }, test::kWaitLimit, test::kLookPause));
  // Copy again until the reply has reached the screen and the clipboard.
  std::string clipboard;
  test::wait_until(
      [&] {
        click(*window, kCopyX, kCopyY);
        clipboard = test::run_command({"xclip", "-o", "-selection", "clipboard"}).out;
        return clipboard == "<Salom dunyo>";
      },
      test::kWaitLimit, 200ms);
  EXPECT_TRUE(typed_in_turn(run.service.texts(), {}, "Salom dunyo")) << listed(run.service.texts());
  EXPECT_EQ(clipboard, "<Salom dunyo>");
  test::save_png(*window, test::build_dir() / "gui-shots" / "text-translate-copied.png");

  // A long paragraph: both boxes wrap it at word boundaries (photographed). The click is
  // below the one line of text, which puts the caret at its end.
  click(*window, kInputX, kInputY);
  const std::string paragraph =
      " Bu juda uzun paragraf bir nechta qatorga bo'linishi kerak, chunki u quti kengligidan ancha uzun va "
      "so'zlar orasidagi bo'shliqlarda yangi qatorga o'tadi, hech bir so'z ikkiga bo'linmaydi.";
  const std::size_t before = run.service.texts().size();
  test::run_command({"xdotool", "type", "--delay", "8", paragraph});
  // Typed into the wrapped field as one line.
  ASSERT_TRUE(test::wait_until([&] { return sent_whole(run.service, before, "Salom dunyo" + paragraph); },
                               test::kWaitLimit, test::kLookPause));
  const std::vector<std::string> texts = run.service.texts();
  EXPECT_TRUE(typed_in_turn({texts.begin() + long(before), texts.end()}, "Salom dunyo", "Salom dunyo" + paragraph))
      << listed(texts);
  test::save_png(*window, test::build_dir() / "gui-shots" / "text-translate-long.png");
  x.close(id);
  EXPECT_TRUE(run.program.wait_exit());
}

std::string joined(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& w : words) line += (line.empty() ? "" : " ") + w;
  return line;
}

// Whether the box shows no text but its hint and caret: no column of the region holds a
// pixel as dark as typed text (the hint is drawn lighter, the caret is one column wide).
bool shows_no_text(test::XDisplay& x, unsigned long id, const test::Region& box) {
  const int w = box.x1 - box.x0, h = box.y1 - box.y0;
  const std::vector<std::uint8_t> rgb = x.region(id, box.x0, box.y0, w, h);
  if (rgb.size() != std::size_t(w) * std::size_t(h) * 3) return false;
  int inked = 0;
  for (int col = 0; col < w; ++col)
    for (int row = 0; row < h; ++row) {
      const std::size_t i = (std::size_t(row) * std::size_t(w) + std::size_t(col)) * 3;
      if (rgb[i] + rgb[i + 1] + rgb[i + 2] < 0x50 * 3) {
        ++inked;
        break;
      }
    }
  return inked <= 2;
}

// Puts `text` on the X clipboard and pastes it into the focused field.
void paste(const std::string& text) {
  test::set_clipboard(text);
  test::run_command({"xdotool", "key", "ctrl+v"});
}

// A line of each script whose letters change shape, order or place with their neighbours,
// pasted into the text box: tesseract's model for the script reads the box's pixels as it
// reads the same line drawn by hb-view in the same face.
TEST(TextTranslateWindow, PastedScriptsReadAsTheirFontsShapeThem) {
  test::XDisplay x;
  ASSERT_TRUE(x.ok()) << "no X display";
  const struct {
    const char* language;
    const char* face;
    std::vector<std::string> words;
  } scripts[] = {
      {"hin", "NotoSansDevanagari-Regular.ttf", {"हिन्दी", "किताब", "क्षत्रिय", "विद्यालय"}},
      {"ben", "NotoSansBengali-Regular.ttf", {"বাংলা", "ভাষা", "আমার"}},
      {"tam", "NotoSansTamil-Regular.ttf", {"தமிழ்", "மொழி", "கொடு"}},
      {"sin", "NotoSansSinhala-Regular.ttf", {"සිංහල", "භාෂාව", "ලංකාව"}},
      {"mya", "NotoSansMyanmar-Regular.ttf", {"မြန်မာ", "ဘာသာ", "စကား"}},
      {"khm", "NotoSansKhmer-Regular.ttf", {"ភាសា", "ខ្មែរ", "កម្ពុជា", "សួស្តី"}},
      {"tha", "NotoSansThai-Regular.ttf", {"ภาษา", "ไทย", "ประเทศ", "สวัสดี", "ขอบคุณ", "ความรัก"}},
  };
  TranslatingProgram run;
  ASSERT_GT(run.program.pid, 0);
  const auto window = open_text_screen(x);
  ASSERT_TRUE(window) << "the text screen did not open";
  const unsigned long id = std::stoul(*window);
  const fs::path shot = test::build_dir() / "gui-shots" / "text-translate-scripts.png";
  fs::create_directories(shot.parent_path());
  const test::Region box = {kBoxX0, kBoxY0, kBoxX1, kBoxY1};
  std::string failures;
  for (const auto& s : scripts) {
    // The line replaces what the box held, and the box keeps the focus: it is drawn as edited.
    const std::string line = joined(s.words);
    // Keys that reach the program in the frame of the click find no focused box: the line is
    // pasted only once the box shows no text, and cleared and pasted again if it went astray.
    ASSERT_TRUE(test::wait_until(
        [&] {
          click(*window, kInputX, kInputY);
          if (!test::wait_until(
                  [&] {
                    test::run_command({"xdotool", "key", "ctrl+a", "BackSpace"});
                    return test::wait_until([&] { return shows_no_text(x, id, box); }, 2s, test::kLookPause);
                  },
                  10s, 0ms))
            return false;
          paste(line);
          return test::wait_until([&] { return sent_whole(run.service, {}, line); }, 10s, test::kLookPause);
        },
        test::kSlowWaitLimit, test::kLookPause))
        << listed(run.service.texts());
    const std::string drawn = test::text_as_drawn(line, fs::path("/usr/share/fonts/truetype/noto") / s.face, 48,
                                                  run.home.path() / (std::string(s.language) + "-hb.png"), s.language);
    std::string read;
    // Glyphs reach the atlas in the frame after they are asked for: read until the box agrees.
    const bool same = test::wait_until(
        [&] {
          test::save_png(*window, shot);
          read = test::text_in(shot, box, 3, run.home.path() / (std::string(s.language) + "-box.png"), s.language);
          return test::reads_as(drawn, read, s.words);
        },
        test::kSlowWaitLimit, 500ms);
    if (!same) failures += fmt::format("{}: hb-view \"{}\", box \"{}\"\n", s.language, drawn, read);
  }
  EXPECT_EQ(failures, "");
  x.close(id);
  EXPECT_TRUE(run.program.wait_exit());
}

}  // namespace
}  // namespace velmar
