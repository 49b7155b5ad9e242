// One pixel of a window on the X display, read with XGetImage.
#pragma once

#include <cstdint>
#include <optional>

namespace velmar::test {

// 0xRRGGBB of the window's pixel; none when the display or the window cannot be read
// (a window not mapped yet).
std::optional<std::uint32_t> window_pixel(unsigned long window, int x, int y);

}  // namespace velmar::test
