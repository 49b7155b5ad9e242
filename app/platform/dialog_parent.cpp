#include "app/platform/dialog_parent.hpp"

#include "app/platform/dialogs.hpp"

// GLFW's X11 accessor; an X11 Window is an unsigned long. Declared here so that the
// Xlib and XRandR headers stay out of the build.
extern "C" unsigned long glfwGetX11Window(GLFWwindow* window);

namespace velmar {

void attach_dialogs_to(GLFWwindow* window) {
  set_dialog_parent(window != nullptr ? static_cast<std::uint64_t>(glfwGetX11Window(window)) : 0);
}

}  // namespace velmar
