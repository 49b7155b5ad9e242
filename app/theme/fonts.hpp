// The embedded fonts, baked into the font atlas at the sizes the interface uses.
#pragma once

#include <cstdint>

#include <imgui.h>

namespace velmar {

// proportional: Noto Sans Regular, then the icon font, then the toolkit's default font;
// strong: Noto Sans SemiBold followed by that list; monospace: the toolkit's default.
enum class FontFamily : std::uint8_t { proportional, strong, monospace };

// Text sizes of the theme, in points.
inline constexpr float kHeadingSize = 22.0f;
inline constexpr float kBodySize = 15.0f;
inline constexpr float kButtonSize = 14.5f;
inline constexpr float kSmallSize = 12.5f;
inline constexpr float kMonospaceSize = 13.5f;

// Adds every family at its sizes to the current context's font atlas, builds it and
// makes body-size proportional the default font.
void install_fonts();

// The baked font of the family nearest to the size (the default font when none is baked).
ImFont* font(FontFamily family, float size);

}  // namespace velmar
