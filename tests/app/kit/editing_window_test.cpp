// Editing shaped text in a real window: a wrapped text box of the program's widgets on a
// screen of its own, driven by the X server's mouse and keys (xdotool) and read from its
// clipboard (xclip). A drag over a word copies that word and a double click selects it,
// in Hindi, Arabic, Thai and Latin; Backspace and the letter typed again give the word
// back; Delete takes a whole cluster; Thai and Khmer paragraphs wrap inside the box. Every
// wait is for frames drawn after the input.
#include <algorithm>
#include <cfloat>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "app/app/app.hpp"
#include "app/app/startup.hpp"
#include "app/screens/screen.hpp"
#include "app/widgets/bidi.hpp"
#include "app/widgets/shaping.hpp"
#include "app/widgets/wrapped_text.hpp"
#include "tests/app/kit/word_cases.hpp"
#include "tests/support/files.hpp"
#include "tests/support/gui/frames.hpp"
#include "tests/support/gui/real_window.hpp"

namespace velmar {
namespace {

namespace fs = std::filesystem;

// What the driver thread and the frames share.
struct Shared {
  std::mutex mutex;
  std::optional<std::string> set_text;  // put into the box by the next frame
  std::string word;                     // whose drawn span the frames report
  std::string text;                     // the box's text after the last frame
  float low = 0, high = 0, middle = 0;  // the word's left and right ends and its line's height
  float left = 0;                       // the left end of the box's lines
  ImVec4 frame;                         // the box's frame: left, top, right, bottom
  float line_height = 0;
  double since_click = 0;    // the window's seconds since its last click
  double double_click = 0;   // the longest pause it joins two clicks over
  int double_clicks = 0;     // double clicks it saw
};

// A screen that is only a wrapped text box, reporting where the word of `Shared` is drawn
// on its first line (as field_in_reading_order places the line: from the left end, or
// flush with the right end in a right-to-left paragraph).
class BoxScreen : public Screen {
 public:
  explicit BoxScreen(Shared& s) : s_(s) {}
  void ui(AppContext& app) override {
    std::lock_guard lock(s_.mutex);
    const ImGuiIO& io = ImGui::GetIO();
    s_.since_click = ImGui::GetTime() - io.MouseClickedTime[0];
    s_.double_click = io.MouseDoubleClickTime;
    s_.double_clicks += ImGui::IsMouseDoubleClicked(0) ? 1 : 0;
    if (s_.set_text) {
      // An edited field keeps its own buffer: the new text is taken once it is let go.
      ImGui::ClearActiveID();
      text_ = *s_.set_text;
      s_.set_text.reset();
    }
    ImGui::SetCursorPos(ImVec2(40, 100));  // below the screen's tabs
    ImGuiWindow* parent = ImGui::GetCurrentWindow();
    wrapped_text_field("##box", text_, ImVec2(700, 200), text_direction(app.i18n.current));
    s_.text = text_;
    if (parent->DC.ChildWindows.Size == 0) return;
    const ImGuiWindow* box = parent->DC.ChildWindows.back();
    const ImVec2 pad = ImGui::GetStyle().FramePadding;
    s_.left = box->DC.CursorStartPos.x + pad.x;
    s_.line_height = ImGui::GetTextLineHeight();
    s_.frame = ImVec4(box->Rect().Min.x, box->Rect().Min.y, box->Rect().Max.x, box->Rect().Max.y);
    s_.middle = box->DC.CursorStartPos.y + pad.y + ImGui::GetFontSize() / 2;
    const std::size_t from = text_.find(s_.word);
    if (s_.word.empty() || from == std::string::npos) return;
    if (!needs_shaping(text_)) {  // drawn by the toolkit
      s_.low = s_.left + ImGui::CalcTextSize(text_.substr(0, from).c_str()).x;
      s_.high = s_.low + ImGui::CalcTextSize(s_.word.c_str()).x;
      return;
    }
    const TextDirection direction = paragraph_direction(text_, TextDirection::ltr);
    const std::vector<LineRange> whole = {{0, text_.size()}};
    const ShapedLine line = shape_line(text_, visual_runs(text_, direction, whole).front(), ImGui::GetFont());
    const float k = ImGui::GetFontSize() / line.pixel_size;
    const float right = box->InnerRect.Max.x - box->WindowPadding.x - pad.x - box->Scroll.x;
    const float left = direction == TextDirection::rtl ? right - line.width * k : box->DC.CursorStartPos.x + pad.x;
    s_.low = FLT_MAX;
    s_.high = -FLT_MAX;
    for (const ShapedGlyph& g : line.glyphs) {
      if (g.cluster < from || g.cluster >= from + s_.word.size()) continue;
      s_.low = std::min(s_.low, left + g.x * k);
      s_.high = std::max(s_.high, left + (g.x + g.advance) * k);
    }
  }

 private:
  Shared& s_;
  std::string text_;
};

struct Driver {
  Shared& s;
  test::FrameWatch& frames;
  std::string window;

  void xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    test::run_command(args);
  }
  // A key pressed and let go at once (a key held through frames could repeat on a slow
  // machine), then frames that read it. Chords are held (frames.press).
  void key(const std::string& keys) {
    xdotool({"key", keys});
    frames.wait_for_frames();
  }
  // Waits until the window's last click is too long ago to join the next one, so a
  // click is read as one and a double click is not a triple one.
  bool no_recent_click() {
    return test::wait_until(
        [&] {
          frames.repaint();
          std::lock_guard lock(s.mutex);
          return s.since_click > s.double_click;
        },
        test::kWaitLimit, test::kLookPause);
  }
  // A double click where the pointer is, read as one by the window: clicks that frames
  // too slow to join them kept apart are clicked again.
  bool double_click() {
    return test::wait_until(
        [&] {
          if (!no_recent_click()) return false;
          const int before = double_clicks();
          xdotool({"click", "--repeat", "2", "--delay", "60", "1"});
          frames.wait_for_frames();
          return double_clicks() > before;
        },
        test::kWaitLimit, test::kLookPause);
  }
  int double_clicks() {
    std::lock_guard lock(s.mutex);
    return s.double_clicks;
  }
  // `text` pasted at the caret through the clipboard: typing a letter outside the keymap
  // maps it to a spare key for a moment, which a busy window may read after it is undone.
  void paste(const std::string& text) {
    test::set_clipboard(text);
    frames.press("ctrl+v");
  }
  void move(float x, float y) {
    xdotool({"mousemove", "--window", window, std::to_string(static_cast<int>(x)), std::to_string(static_cast<int>(y))});
  }
  // The box holding `text`, reporting where `word` is, after frames that drew it.
  bool show(const std::string& text, const std::string& word) {
    {
      std::lock_guard lock(s.mutex);
      s.set_text = text;
      s.word = word;
    }
    return frames.wait_for_frames() && text_is(text);
  }
  bool text_is(const std::string& want) {
    return test::wait_until(
        [&] {
          frames.repaint();
          std::lock_guard lock(s.mutex);
          return s.text == want;
        },
        test::kWaitLimit, test::kLookPause);
  }
  std::pair<float, float> span(float& middle) {
    std::lock_guard lock(s.mutex);
    middle = s.middle;
    return {s.low, s.high};
  }
  float left() {
    std::lock_guard lock(s.mutex);
    return s.left;
  }
  float line_height() {
    std::lock_guard lock(s.mutex);
    return s.line_height;
  }
  ImVec4 frame() {
    std::lock_guard lock(s.mutex);
    return s.frame;
  }
  // Ctrl+C, then the clipboard once it changed from `before`.
  std::string copied() {
    test::set_clipboard("unset");
    frames.press("ctrl+c");
    std::string got;
    test::wait_until(
        [&] {
          got = test::clipboard();
          return got != "unset";
        },
        test::kWaitLimit, test::kLookPause);
    return got;
  }
};

TEST(EditingWindow, DragsAndDoubleClicksSelectWordsAndBackspaceAndDeleteKeepClusters) {
  test::TempDir home;
  Shared shared;
  StartupState startup{AppPaths::from_dirs(home / "data", home / "config", home / "cache"), Settings::embedded_defaults(),
                       {}, {}};
  ASSERT_TRUE(startup.paths.ensure_dirs());
  WindowOptions options = window_options(startup.settings);
  options.title = "Velmar Dazezaz editing";
  options.content_scale = 1;
  test::FrameWatch frames;
  frames.watch(options);
  std::string failures;
  std::thread driver_thread([&] {
    const std::optional<std::string> window = test::wait_for_window(options.title);
    if (!window) {
      failures = "no window";
      return;
    }
    Driver d{shared, frames, *window};
    for (const test::WordCase& c : test::kWords) {
      // A drag from the word's one end to its other copies the word.
      if (!d.show(c.text, c.word)) failures += std::string("not shown: ") + c.text + "\n";
      float y = 0;
      const auto [low, high] = d.span(y);
      d.no_recent_click();
      d.move(low + 2, y);
      d.xdotool({"mousedown", "1"});
      frames.wait_for_frames();
      for (int step = 1; step <= 3; ++step) {
        d.move(low + 2 + (high - low - 4) * static_cast<float>(step) / 3, y);
        frames.wait_for_frames();
      }
      d.xdotool({"mouseup", "1"});
      frames.wait_for_frames();
      if (const std::string got = d.copied(); got != c.word)
        failures += std::string("drag over ") + c.word + " copied \"" + got + "\"\n";
      // A double click on it selects it.
      d.move((low + high) / 2, y);
      frames.wait_for_frames();
      if (!d.double_click()) failures += std::string("no double click read on ") + c.word + "\n";
      if (const std::string got = d.copied(); got != c.word)
        failures += std::string("double click on ") + c.word + " selected \"" + got + "\"\n";
    }
    test::save_png(*window, test::build_dir() / "gui-shots" / "editing-words.png");
    // Backspace after a conjunct's last letter and that letter typed again; Delete at the
    // start of a word.
    const struct {
      const char* text;
      int rights;
      const char* keys;
      const char* after_key;
      const char* typed;  // then, at the caret
      const char* result;
    } edits[] = {
        {"पुस्तक", 2, "BackSpace", "पुस्क", "त", "पुस्तक"},
        {"क्षत्रिय", 1, "BackSpace", "क्त्रिय", "ष", "क्षत्रिय"},
        {"किताब", 0, "Delete", "ताब", "", "ताब"},
        {"กำลัง", 0, "Delete", "ลัง", "", "ลัง"},
    };
    for (const auto& e : edits) {
      if (!d.show(e.text, "")) failures += std::string("not shown: ") + e.text + "\n";
      float y = 0;
      d.span(y);
      // Into the box, at the start of its text.
      d.no_recent_click();
      d.move(d.left() + 2, y);
      d.xdotool({"click", "1"});
      frames.wait_for_frames();
      d.key("Home");
      for (int i = 0; i < e.rights; ++i) d.key("Right");
      d.key(e.keys);
      if (!d.text_is(e.after_key)) {
        std::lock_guard lock(shared.mutex);
        failures += std::string(e.keys) + " in " + e.text + " left \"" + shared.text + "\"\n";
        continue;
      }
      // The letter the press took, typed again.
      if (*e.typed) d.paste(e.typed);
      if (!d.text_is(e.result)) {
        std::lock_guard lock(shared.mutex);
        failures += std::string(e.keys) + " in " + e.text + " gave \"" + shared.text + "\"\n";
      }
    }
    test::save_png(*window, test::build_dir() / "gui-shots" / "editing-clusters.png");
    // Paragraphs without spaces wrap inside the box: ink over several lines of it, none in
    // the 40 pixels right of it.
    test::XDisplay x;
    const unsigned long id = std::stoul(*window);
    for (const char* paragraph : {"ภาษาไทยเป็นภาษาที่มีระดับเสียงของคำแน่นอนภาษาไทยเป็นภาษาที่มีระดับเสียงของคำแน่นอนภาษาไทยเป็นภาษาที่มีระดับเสียงของคำแน่นอนภาษาไทยเป็นภาษาที่มีระดับเสียง",
                                  "ភាសាខ្មែរគឺជាភាសាផ្លូវការរបស់ប្រទេសកម្ពុជាភាសាខ្មែរគឺជាភាសាផ្លូវការរបស់ប្រទេសកម្ពុជាភាសាខ្មែរគឺជាភាសាផ្លូវការរបស់ប្រទេសកម្ពុជាភាសាខ្មែរគឺជាភាសា"}) {
      const std::string text = std::string(paragraph) + paragraph + paragraph + paragraph;  // some four lines
      if (!d.show(text, "") || !frames.wait_for_frames()) failures += std::string("not shown: ") + paragraph + "\n";
      const ImVec4 f = d.frame();
      const int top = static_cast<int>(f.y) + 2, height = static_cast<int>(f.w - f.y) - 4;
      const std::vector<std::uint8_t> inside = x.region(id, static_cast<int>(f.x) + 2, top, static_cast<int>(f.z - f.x) - 4, height);
      const std::vector<std::uint8_t> beside = x.region(id, static_cast<int>(f.z) + 2, top, 40, height);
      const auto inked = [](const std::uint8_t* p) { return p[0] < 128 && p[1] < 128 && p[2] < 128; };
      const int width = static_cast<int>(f.z - f.x) - 4;
      // The rows of the first and last ink: several lines' heights apart.
      int first = -1, last = -1;
      for (int r = 0; r < height && !inside.empty(); ++r)
        for (int c = 0; c < width; ++c)
          if (inked(&inside[(static_cast<std::size_t>(r) * width + c) * 3])) {
            if (first < 0) first = r;
            last = r;
            break;
          }
      const float lines = static_cast<float>(last - first) / d.line_height();
      bool beside_ink = false;
      for (std::size_t i = 0; i + 2 < beside.size(); i += 3) beside_ink |= inked(&beside[i]);
      if (inside.empty() || first < 0 || lines < 2.5f || beside_ink)
        failures += std::string(paragraph).substr(0, 12) + ": ink over " + std::to_string(lines) + " lines" +
                    (beside_ink ? ", ink right of the box" : "") + "\n";
    }
    test::save_png(*window, test::build_dir() / "gui-shots" / "editing-wrapped.png");
    x.close(id);
  });
  auto ran = test::run_app_window(options, std::move(startup), frames, [&](App& app) {
    app.screens[ScreenId::text_translate] = std::make_unique<BoxScreen>(shared);
    app.nav.current = ScreenId::text_translate;
  });
  driver_thread.join();
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(failures, "");
}

}  // namespace
}  // namespace velmar
