// Keyboard focus: Tab and Shift+Tab move between the widgets of the frame in drawing
// order, Enter and Space activate the focused one. The toolkit's own Tab only cycles
// through text fields, so the widgets register here (record_last_item does it).
#pragma once

namespace velmar {

// Before the toolkit's new frame: the key events this frame shows (`deliver_key_events`),
// keyboard navigation on, Enter acting as Space, and a Tab press taken over while no text
// field is being edited.
void keyboard_before_frame();

// Notes the last item drawn as a Tab stop (disabled items and windows without keyboard
// navigation are skipped).
void focus_order_add();

// After the frame's widgets: moves the focus for a Tab press taken over this frame.
void keyboard_after_frame();

// While it lives and `active`, the widgets drawn see no press of Enter (main or keypad) in
// this frame: a shortcut with Enter leaves the multi-line field being edited as it was,
// where the toolkit would end its editing.
class EnterHidden {
 public:
  explicit EnterHidden(bool active);
  ~EnterHidden();
  EnterHidden(const EnterHidden&) = delete;
  EnterHidden& operator=(const EnterHidden&) = delete;

 private:
  bool active_;
  float durations_[2] = {};
  float nav_duration_ = 0;
};

}  // namespace velmar
