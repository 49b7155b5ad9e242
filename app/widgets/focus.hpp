// Keyboard focus: Tab and Shift+Tab move between the widgets of the frame in drawing
// order, Enter and Space activate the focused one. The toolkit's own Tab only cycles
// through text fields, so the widgets register here (record_last_item does it).
#pragma once

namespace velmar {

// Before the toolkit's new frame: keyboard navigation on, Enter acting as Space, a Tab
// press taken over while no text field is being edited, and a key pressed and let go
// again since the last frame held down for this one, so that the frame sees the press.
void keyboard_before_frame();

// Notes a key press as the window reads it (the toolkit's key index); between two frames.
void note_key_press(int key);

// Notes the last item drawn as a Tab stop (disabled items and windows without keyboard
// navigation are skipped).
void focus_order_add();

// After the frame's widgets: moves the focus for a Tab press taken over this frame.
void keyboard_after_frame();

}  // namespace velmar
