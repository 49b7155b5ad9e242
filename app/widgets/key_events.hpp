// Key presses, repeats, releases and typed characters as the window reads them, handed to
// the toolkit in their order and each exactly once, however far apart the frames are. The
// toolkit's own repeat timer is off: repeats come from the window system, so they follow
// the desktop's repeat settings and a slow frame never stretches a press into several.
#pragma once

#include <cstdint>

namespace velmar {

enum class KeyAction : std::uint8_t { press, repeat, release };

// Between two frames, as the window reads them: a key (the toolkit's key index) and a
// typed character.
void note_key(int key, KeyAction action);
void note_char(unsigned int c);

// Before the toolkit's new frame: hands over the events in their order up to what one frame
// can show (at most one press of a key other than the modifiers, no modifier pressed or let
// go after it, a release only in a frame after its press, a character never after a press),
// leaving the rest for later frames.
// A repeat reads as a new press of the held key. While a text field has the keyboard, the
// presses that typed characters are left out, so one frame takes every typed character.
void deliver_key_events();

// Whether `key` is an index into the toolkit's key table.
bool valid_key(int key);

// Whether the last delivery pressed or repeated `key`.
bool key_delivered(int key);

// Whether events wait for a later frame: the window then draws one at once.
bool key_events_pending();

}  // namespace velmar
