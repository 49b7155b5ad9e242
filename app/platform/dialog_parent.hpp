// Attaches the native dialogs to the program's window.
#pragma once

struct GLFWwindow;

namespace velmar {

// The window's X11 id becomes the dialogs' parent; nullptr clears it.
void attach_dialogs_to(GLFWwindow* window);

}  // namespace velmar
