// The window's key events reach a text field in their order, each exactly once, however
// many arrive between two frames and however long a key is held.
#include "app/widgets/key_events.hpp"

#include <cctype>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include "app/widgets/focus.hpp"
#include "tests/support/gui/harness.hpp"

namespace velmar {
namespace {

constexpr int kLeftControl = 341;  // the window backend's code

// One event between two frames: a key's action, or a typed character.
struct Step {
  int key = -1;
  KeyAction action = KeyAction::press;
  char c = 0;
  int frames_after = 0;  // frames drawn after it, before the next step
};

Step down(int key, int frames_after = 0) { return {key, KeyAction::press, 0, frames_after}; }
Step again(int key) { return {key, KeyAction::repeat, 0, 0}; }
Step up(int key) { return {key, KeyAction::release, 0, 0}; }
Step typed(char c) { return {-1, KeyAction::press, c, 0}; }

// A tap: pressed and let go between the same two frames.
std::vector<Step> tap(int key) { return {down(key), up(key)}; }

// A letter typed as the window reads it: its key's press, the character, the release (the
// window backend's code of a letter is its capital).
std::vector<Step> letter(char c) {
  const int key = c == ' ' ? ' ' : std::toupper(static_cast<unsigned char>(c));
  return {down(key), typed(c), up(key)};
}
std::vector<Step> join(std::initializer_list<std::vector<Step>> parts) {
  std::vector<Step> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}
std::vector<Step> letters(std::string_view text) {
  std::vector<Step> all;
  for (char c : text) all = join({all, letter(c)});
  return all;
}

struct Field {
  test::GuiHarness gui;
  std::string text = "abcdef";
  bool focus = true;

  void frame() {
    gui.frame([&] {
      ImGui::Begin("field");
      if (std::exchange(focus, false)) ImGui::SetKeyboardFocusHere();
      ImGui::InputText("##text", &text);
      ImGui::End();
    });
  }
  // Frames until every event was taken, then two more for the field to settle.
  void drain() {
    for (int i = 0; i < 100 && key_events_pending(); ++i) frame();
    EXPECT_FALSE(key_events_pending());
    frame();
    frame();
  }
  // The events as the window notes them, each followed by its frames.
  void note(const std::vector<Step>& steps) {
    for (const Step& s : steps) {
      if (s.key < 0) {
        note_char(static_cast<unsigned char>(s.c));
      } else {
        note_key(s.key, s.action);
      }
      for (int i = 0; i < s.frames_after; ++i) frame();
    }
  }
  void run(const std::vector<Step>& steps) {
    note(steps);
    drain();
  }
};

TEST(KeyEvents, EveryPressCountsOnceInItsOrder) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"three taps of Backspace between two frames", join({tap(ImGuiKey_Backspace), tap(ImGuiKey_Backspace),
                                                           tap(ImGuiKey_Backspace)}),
       "abc"},
      {"letters and a Backspace between two frames", {typed('x'), typed('y'), down(ImGuiKey_Backspace),
                                                      up(ImGuiKey_Backspace), typed('z')},
       "abcdefxz"},
      {"a Backspace between two letters, then a Left and a letter",
       join({{typed('x')}, tap(ImGuiKey_Backspace), {typed('y')}, tap(ImGuiKey_LeftArrow), {typed('z')}}), "abcdefzy"},
      {"two repeats of a held Backspace", {down(ImGuiKey_Backspace), again(ImGuiKey_Backspace), again(ImGuiKey_Backspace),
                                          up(ImGuiKey_Backspace)},
       "abc"},
      // Two seconds of frames: the toolkit's own timer would repeat the key many times.
      {"a Backspace held through many frames", {down(ImGuiKey_Backspace, 120), up(ImGuiKey_Backspace)}, "abcde"},
      {"Ctrl+A, then a letter", join({{down(kLeftControl)}, tap(ImGuiKey_A), {up(kLeftControl), typed('q')}}), "q"},
      // A quick tap read over two frames: Ctrl in one, A with Ctrl let go before its
      // release in the next; A is still read with Ctrl.
      {"Ctrl, then A and Ctrl let go between two frames, then a letter",
       {down(kLeftControl, 1), down(ImGuiKey_A), up(kLeftControl), up(ImGuiKey_A), typed('q')}, "q"},
      // Ctrl pressed while Backspace is still down: the Backspace was plain.
      {"Backspace, then Ctrl pressed before the next frame",
       {down(ImGuiKey_Backspace), down(kLeftControl), up(ImGuiKey_Backspace), up(kLeftControl)}, "abcde"},
      {"typed keys around a Backspace and a Left",
       join({letters("xy"), tap(ImGuiKey_Backspace), letters("z"), tap(ImGuiKey_LeftArrow), letters("w")}), "abcdefxwz"},
      {"a held letter's repeats", {down('L'), typed('l'), again('L'), typed('l'), again('L'), typed('l'), up('L')},
       "abcdeflll"},
  };
  for (const Case& c : cases) {
    Field f;
    f.frame();  // the field takes the focus
    f.frame();  // and selects its text
    f.run(tap(ImGuiKey_End));
    ASSERT_EQ(f.text, "abcdef") << c.name;
    f.run(c.steps);
    EXPECT_EQ(f.text, c.text) << c.name;
    EXPECT_FALSE(ImGui::GetIO().KeyCtrl) << c.name;
  }
}

// Typing far faster than the frames: one frame takes every character typed since the last,
// and the keys that follow still come in their order.
TEST(KeyEvents, AFieldTakesEveryTypedCharacterInOneFrame) {
  Field f;
  f.frame();
  f.frame();
  f.run(tap(ImGuiKey_End));
  const std::string typed = "the quick brown fox jumps over the lazy dog";
  f.note(letters(typed));
  f.frame();
  EXPECT_EQ(f.text, "abcdef" + typed);
  EXPECT_FALSE(key_events_pending());

  f.run(join({tap(ImGuiKey_Backspace), letters("G"), tap(ImGuiKey_Home), letters("<")}));
  EXPECT_EQ(f.text, "<abcdef" + typed.substr(0, typed.size() - 1) + "G");
}

// Tab steps the focus once a press and once more for each of the window system's repeats.
TEST(KeyEvents, TabRepeatsStepTheFocus) {
  test::GuiHarness gui;
  std::vector<ImGuiID> ids;
  auto body = [&] {
    ImGui::Begin("buttons");
    ids.clear();
    for (const char* label : {"one", "two", "three", "four"}) {
      ImGui::Button(label);
      ids.push_back(ImGui::GetItemID());
      focus_order_add();
    }
    ImGui::End();
    keyboard_after_frame();
  };
  gui.frame(body);
  note_key(ImGuiKey_Tab, KeyAction::press);
  note_key(ImGuiKey_Tab, KeyAction::repeat);
  note_key(ImGuiKey_Tab, KeyAction::repeat);
  note_key(ImGuiKey_Tab, KeyAction::release);
  for (int i = 0; i < 10; ++i) gui.frame(body);
  // The first press lands on the first button, each repeat on the next.
  ASSERT_EQ(ids.size(), 4u);
  EXPECT_EQ(GImGui->NavId, ids[2]);
}

}  // namespace
}  // namespace velmar
