#include "app/widgets/key_events.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <limits>
#include <utility>
#include <vector>

#include <imgui_internal.h>

namespace velmar {
namespace {

// Key codes of the window backend for the modifiers, left and right of each.
constexpr std::array kShiftKeys = {340, 344};
constexpr std::array kControlKeys = {341, 345};
constexpr std::array kAltKeys = {342, 346};
constexpr std::array kSuperKeys = {343, 347};

struct Event {
  int key = -1;  // -1: a character
  KeyAction action = KeyAction::press;
  unsigned int c = 0;
};

// Per interface context: the program has one; the tests make one at a time.
struct KeyState {
  ImGuiContext* context = nullptr;
  int frame = 0;  // a new context at the old one's address counts its frames from 0 again
  std::deque<Event> events;
  std::vector<int> delivered;  // keys pressed or repeated by the last delivery
};

KeyState g_keys;

KeyState& keys() {
  if (g_keys.context != GImGui || (GImGui != nullptr && GImGui->FrameCount < g_keys.frame)) {
    g_keys = KeyState{};
    g_keys.context = GImGui;
  }
  if (GImGui != nullptr) g_keys.frame = GImGui->FrameCount;
  return g_keys;
}

template <std::size_t N>
bool any_down(const ImGuiIO& io, const std::array<int, N>& codes) {
  return std::any_of(codes.begin(), codes.end(), [&](int k) { return io.KeysDown[k]; });
}

bool is_modifier(int key) {
  for (const auto* codes : {&kShiftKeys, &kControlKeys, &kAltKeys, &kSuperKeys})
    if (std::find(codes->begin(), codes->end(), key) != codes->end()) return true;
  return false;
}

// A key the toolkit saw down that goes down again: it reads a press from the time the key
// has been down, which it counts from 0 again after a time below 0, and so do the
// navigation inputs the keys drive.
void read_as_new_press(ImGuiIO& io, int key) {
  io.KeysDownDuration[key] = -1.0f;
  constexpr std::pair<ImGuiKey, ImGuiNavInput> kNavigation[] = {
      {ImGuiKey_Space, ImGuiNavInput_Activate},    {ImGuiKey_Enter, ImGuiNavInput_Activate},
      {ImGuiKey_Enter, ImGuiNavInput_Input},       {ImGuiKey_Escape, ImGuiNavInput_Cancel},
      {ImGuiKey_LeftArrow, ImGuiNavInput_KeyLeft_}, {ImGuiKey_RightArrow, ImGuiNavInput_KeyRight_},
      {ImGuiKey_UpArrow, ImGuiNavInput_KeyUp_},     {ImGuiKey_DownArrow, ImGuiNavInput_KeyDown_},
  };
  for (const auto& [named, input] : kNavigation)
    if (io.KeyMap[named] == key) io.NavInputsDownDuration[input] = -1.0f;
}

}  // namespace

bool valid_key(int key) { return key >= 0 && key < IM_ARRAYSIZE(ImGuiIO::KeysDown); }

void note_key(int key, KeyAction action) {
  if (valid_key(key)) keys().events.push_back({key, action, 0});
}

void note_char(unsigned int c) { keys().events.push_back({-1, KeyAction::press, c}); }

void deliver_key_events() {
  KeyState& s = keys();
  ImGuiIO& io = ImGui::GetIO();
  // Repeats are the window system's alone.
  io.KeyRepeatDelay = std::numeric_limits<float>::max();
  s.delivered.clear();
  bool pressed = false;  // a key other than a modifier went down in this frame
  bool modifiers = false;
  // A text field with the keyboard reads typed text from the characters alone, so a press
  // or repeat that typed the character after it is left out and the field takes every
  // typed character in one frame; presses that type nothing keep their order.
  const bool field = GImGui->ActiveId != 0 && GImGui->ActiveId == GImGui->InputTextState.ID;
  while (!s.events.empty()) {
    const Event& e = s.events.front();
    if (field && e.key >= 0 && e.action != KeyAction::release && !is_modifier(e.key) && s.events.size() > 1 &&
        s.events[1].key < 0) {
      s.events.pop_front();  // its release then finds the key up, as the toolkit has it
      continue;
    }
    if (e.key < 0) {
      // The toolkit takes a frame's characters before its keys.
      if (pressed) break;
      io.AddInputCharacter(e.c);
    } else if (e.action == KeyAction::release) {
      const bool modifier = is_modifier(e.key);
      // A key pressed in this frame is read with the modifiers held at its press: Ctrl let
      // go right after C (a quick tap of Ctrl+C) waits for the next frame.
      if ((pressed && modifier) || std::find(s.delivered.begin(), s.delivered.end(), e.key) != s.delivered.end()) break;
      io.KeysDown[e.key] = false;
      modifiers = modifiers || modifier;
    } else {
      const bool modifier = is_modifier(e.key);
      if (pressed || std::find(s.delivered.begin(), s.delivered.end(), e.key) != s.delivered.end()) break;
      // Held, or let go in this frame after the toolkit saw it down: a new press all the same.
      if (io.KeysDown[e.key] || io.KeysDownDuration[e.key] >= 0.0f) read_as_new_press(io, e.key);
      io.KeysDown[e.key] = true;
      s.delivered.push_back(e.key);
      pressed = pressed || !modifier;
      modifiers = modifiers || modifier;
    }
    s.events.pop_front();
  }
  if (modifiers) {
    io.KeyShift = any_down(io, kShiftKeys);
    io.KeyCtrl = any_down(io, kControlKeys);
    io.KeyAlt = any_down(io, kAltKeys);
    io.KeySuper = any_down(io, kSuperKeys);
  }
}

bool key_delivered(int key) {
  const KeyState& s = keys();
  return std::find(s.delivered.begin(), s.delivered.end(), key) != s.delivered.end();
}

bool key_events_pending() { return !keys().events.empty(); }

}  // namespace velmar
