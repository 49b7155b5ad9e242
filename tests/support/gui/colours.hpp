// Colours read back from the last frame's draw data, and the contrast between colours.
#pragma once

#include <initializer_list>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>

#include "app/widgets/record.hpp"

namespace velmar::test {

// The colours of the vertices drawn inside [min, max] (half a pixel of slack) in the last frame.
std::vector<ImU32> colours_within(ImVec2 min, ImVec2 max);
// The largest x of the vertices of `colour` drawn inside [min, max] in the last frame;
// -FLT_MAX when there is none.
float rightmost_of_colour(ImU32 colour, ImVec2 min, ImVec2 max);
// Whether the last vertex of `top` inside [min, max] is drawn after the first vertex of
// `under` there in the last frame (false when either is missing), so `top` shows over it.
bool drawn_over(ImU32 top, ImU32 under, ImVec2 min, ImVec2 max);
// Whether a vertex inside the widget's rect has the colour.
bool drew_colour(const DrawnWidget& w, ImVec4 colour);
// Every widget noted under one of the keys was drawn and drew the outline of the theme's
// fields (`control_stroke`) inside its rect; the failure names the others.
::testing::AssertionResult fields_outlined(const WidgetRecord& record, std::initializer_list<const char*> keys);

// WCAG 2.1 contrast ratio of two opaque colours.
double contrast(ImVec4 a, ImVec4 b);
// `tint` (straight alpha) laid over the opaque `under`.
ImVec4 over(ImVec4 tint, ImVec4 under);

}  // namespace velmar::test
