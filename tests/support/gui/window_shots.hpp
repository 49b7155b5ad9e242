// Real windows under the virtual X display: finding one by title, saving it as a PNG
// and closing it the way a window manager does.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace velmar::test {

// The X11 id (decimal text) of the first window with exactly this title.
std::optional<std::string> find_window(const std::string& title = "Velmar Dazezaz");
// The window's content as a PNG (ImageMagick's import); the folder is created.
void save_png(const std::string& window, const std::filesystem::path& file);
// Sends WM_DELETE_WINDOW, as a window manager does when the user closes the window.
void close_window(std::uint64_t window);

}  // namespace velmar::test
