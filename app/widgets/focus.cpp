#include "app/widgets/focus.hpp"

#include <array>
#include <vector>

#include <imgui_internal.h>

#include "app/widgets/key_events.hpp"

namespace velmar {
namespace {

struct TabStop {
  ImGuiID id;
  ImGuiWindow* window;
  ImRect rect;
};

// Per interface context: the program has one; the tests make one at a time.
struct FocusState {
  ImGuiContext* context = nullptr;
  int frame = 0;  // a new context at the old one's address counts its frames from 0 again
  std::vector<TabStop> stops;
  bool tab_was_down = false;
  bool tab_pressed = false;
  ImGuiID placed = 0;  // the focus the user placed last, by a click or Tab
};

FocusState g_focus;

FocusState& focus() {
  if (g_focus.context != GImGui || GImGui->FrameCount < g_focus.frame) {
    g_focus = FocusState{};
    g_focus.context = GImGui;
  }
  g_focus.frame = GImGui->FrameCount;
  return g_focus;
}

}  // namespace

void keyboard_before_frame() {
  deliver_key_events();
  FocusState& f = focus();
  ImGuiContext& g = *GImGui;
  ImGuiIO& io = g.IO;
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  f.stops.clear();
  const int tab = io.KeyMap[ImGuiKey_Tab];
  const bool editing = g.ActiveId != 0;
  f.tab_pressed = false;
  if (valid_key(tab)) {
    const bool down = io.KeysDown[tab];
    f.tab_pressed = down && (!f.tab_was_down || key_delivered(tab)) && !editing && !io.KeyCtrl;
    f.tab_was_down = down;
    if (!editing) io.KeysDown[tab] = false;
  }
  const int enter = io.KeyMap[ImGuiKey_Enter];
  const bool enter_down = valid_key(enter) && io.KeysDown[enter];
  io.NavInputs[ImGuiNavInput_Activate] = enter_down && !editing ? 1.0f : 0.0f;
}

void focus_order_add() {
  ImGuiContext& g = *GImGui;
  ImGuiWindow* window = g.CurrentWindow;
  if (window == nullptr || g.LastItemData.ID == 0 || (g.LastItemData.InFlags & ImGuiItemFlags_Disabled) != 0) return;
  if ((window->Flags & (ImGuiWindowFlags_NoNavInputs | ImGuiWindowFlags_NoNavFocus)) != 0) return;
  focus().stops.push_back({g.LastItemData.ID, window, g.LastItemData.Rect});
}

void keyboard_after_frame() {
  FocusState& f = focus();
  ImGuiContext& g = *GImGui;
  if (g.ActiveId != 0) f.placed = g.ActiveId;
  if (!f.tab_pressed) return;
  // Under a modal dialog only its own stops take the focus.
  if (ImGuiWindow* modal = ImGui::GetTopMostPopupModal())
    std::erase_if(f.stops, [&](const TabStop& s) { return !ImGui::IsWindowChildOf(s.window, modal, true); });
  if (f.stops.empty()) return;
  const auto n = static_cast<long>(f.stops.size());
  // A focus the toolkit gave a window that appeared, unseen, is no place to go on from:
  // the first Tab then lands on the first stop.
  const bool from_focus = g.NavId == f.placed || !g.NavDisableHighlight;
  long at = -1;
  for (long i = 0; i < n; ++i)
    if (from_focus && f.stops[static_cast<std::size_t>(i)].id == g.NavId) at = i;
  const bool back = g.IO.KeyShift;
  const long next = at < 0 ? (back ? n - 1 : 0) : ((at + (back ? n - 1 : 1)) % n);
  const TabStop& stop = f.stops[static_cast<std::size_t>(next)];
  f.placed = stop.id;
  ImGui::FocusWindow(stop.window);
  ImGui::SetFocusID(stop.id, stop.window);
  const ImVec2 origin = stop.window->Pos;
  stop.window->NavRectRel[g.NavLayer] = ImRect(stop.rect.Min.x - origin.x, stop.rect.Min.y - origin.y,
                                               stop.rect.Max.x - origin.x, stop.rect.Max.y - origin.y);
  g.NavDisableHighlight = false;
  g.NavDisableMouseHover = true;
}

namespace {

// The toolkit's key indices of Enter and keypad Enter.
std::array<int, 2> enter_keys() {
  const ImGuiIO& io = ImGui::GetIO();
  return {io.KeyMap[ImGuiKey_Enter], io.KeyMap[ImGuiKey_KeyPadEnter]};
}

}  // namespace

// The toolkit reads a press from the time the key has been down: 0 in the frame it went
// down; a negative time reads as up.
// The keyboard's Enter also presses the toolkit's navigation input, which text fields read
// as Enter too.
EnterHidden::EnterHidden(bool active) : active_(active) {
  if (!active_) return;
  ImGuiIO& io = ImGui::GetIO();
  const std::array<int, 2> keys = enter_keys();
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (!valid_key(keys[i])) continue;
    durations_[i] = io.KeysDownDuration[keys[i]];
    io.KeysDownDuration[keys[i]] = -1.0f;
  }
  nav_duration_ = io.NavInputsDownDuration[ImGuiNavInput_Input];
  io.NavInputsDownDuration[ImGuiNavInput_Input] = -1.0f;
}

EnterHidden::~EnterHidden() {
  if (!active_) return;
  ImGuiIO& io = ImGui::GetIO();
  const std::array<int, 2> keys = enter_keys();
  for (std::size_t i = 0; i < keys.size(); ++i)
    if (valid_key(keys[i])) io.KeysDownDuration[keys[i]] = durations_[i];
  io.NavInputsDownDuration[ImGuiNavInput_Input] = nav_duration_;
}

}  // namespace velmar
