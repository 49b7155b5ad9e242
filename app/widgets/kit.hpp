// Shared widgets of the pages: icon button, heading, primary button, weak label, screen
// header, badge, card frame and the scrolling page with its centred column. Callers pass
// texts already translated; `key` names a widget in the widget record.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <imgui.h>

#include "app/theme/theme.hpp"
#include "app/widgets/record.hpp"

namespace velmar {

struct ItemResult {
  bool clicked = false;
  bool hovered = false;
};

// The label of a button or text that carries a glyph: the glyph, two spaces, the text.
std::string with_glyph(std::string_view glyph, std::string_view label);

// `text` shortened to fit `max_width` points at `size` points of `f` as text_line and
// draw_text_line draw it (line_width): cut between grapheme clusters, trailing white space
// dropped, and ended with "…"; the whole text when it fits. `cut` tells which.
struct FittedText {
  std::string text;
  bool cut = false;
};
FittedText fit_to_width(ImFont* f, float size, std::string_view text, float max_width);

// `text` broken at line-break opportunities into at most `max_lines` lines of `max_width`
// points (break_lines); a word, or the rest of the text on the last line, that is still wider is
// cut as fit_to_width cuts it.
std::vector<std::string> wrap_to_lines(ImFont* f, float size, std::string_view text, float max_width,
                                       std::size_t max_lines);

// `text` as fit_to_width cuts it for `max_width` points in the current font (no room:
// the ellipsis alone), its glyphs requested.
std::string fit_in_current_font(std::string_view text, float max_width);

// The last item's tooltip while it is hovered, placed under the item (over it where the
// window has no room below) and kept inside the window, so that it covers neither the
// item's row nor the text typed there. `flags` are those of the hover test; a row taller
// than the item gives its bottom (screen y) in `row_bottom`.
void item_tooltip(std::string_view text, ImGuiHoveredFlags flags = 0, float row_bottom = 0.0f);
// The same, placed left of `left_edge` (screen x) and centred on the item's height: for
// the items at the right end of a list's rows, whose next row has buttons under them.
void item_tooltip_left_of(std::string_view text, float left_edge, ImGuiHoveredFlags flags = 0);

// A flat 34 × 34 square with one glyph; the hover text is its tooltip. `key` names it
// in the widget record.
ItemResult icon_button(std::string_view glyph, std::string_view hover_text, bool selected, std::string_view key);

// 6 points of space, then the text in the strong family at 16 points, wrapped.
void section_heading(std::string_view text);

// The accent-filled call to action: strong 15-point label in the on-accent colour, at
// least 120 × 36. Disabled when `enabled` is false or the surrounding scope is disabled.
ItemResult primary_button(std::string_view label, bool enabled, std::string_view key);

// While it lives, the frames drawn (text fields, combo boxes, radios, checkboxes, the
// popups they open) are outlined in the control stroke, which stands out 3:1 from the
// page, the cards and the fields' own fill.
class FieldOutline {
 public:
  FieldOutline();
  ~FieldOutline();
  FieldOutline(const FieldOutline&) = delete;
  FieldOutline& operator=(const FieldOutline&) = delete;
};

// A radio button and a checkbox outlined in the control stroke, so that an unchosen one
// stands out from its background.
bool radio_button(const std::string& label, bool active);
// The gap between choices side by side on one line.
inline constexpr float kChoiceGap = 20.0f;
bool check_box(const std::string& label, bool* checked);

// One item of a choice list: the chosen one solid in the accent with on-accent text, also
// while hovered, and a ring in the on-accent colour inside it under the keyboard focus;
// the others tinted under the pointer or the keyboard focus.
bool choice_row(const std::string& label, bool chosen, ImGuiSelectableFlags flags = 0, ImVec2 size = ImVec2(0, 0));

// Under the keyboard focus, a 2-point ring in `colour` 3 points inside the last item, for
// items on a solid fill where the toolkit's accent focus line would not show.
void focus_ring_inside(ImVec4 colour, float rounding);

// Small (12.5) text in the weak colour, wrapped at the available width.
void weak_label(std::string_view text);

// A side × side tile (radius 10) with the text centred at half the side; hover only.
ItemResult number_badge(std::string_view text, ImVec4 text_colour, ImVec4 fill, float side, std::string_view key = {});

// A separator line from the cursor across the available width of the current column (a
// plain separator runs to the window's edges).
void column_rule();

// ImGui::Button and ImGui::Selectable with the label drawn in reading order and shaped
// (label_in_reading_order); same ids, sizes and hit areas.
bool text_button(const char* label, ImVec2 size = ImVec2(0, 0), ImGuiButtonFlags flags = 0);
bool text_selectable(const char* label, bool selected, ImGuiSelectableFlags flags = 0, ImVec2 size = ImVec2(0, 0));

// ImGui::BeginCombo with the preview drawn in reading order and shaped, left of the arrow.
bool begin_combo(const char* label, const std::string& preview, ImGuiComboFlags flags = 0);

// The width of a framed button with the text in the current font.
float button_width(std::string_view text);

// Continues the line at `x`, a window-relative position as GetCursorPosX gives. Unlike
// SameLine(x), which counts from the enclosing group's start, it is right inside groups too.
void same_line_at(float x);

// Vertical space of `height` points between two items (the item spacing included).
void vertical_space(float height);

// Puts the cursor where an item `height` high is centred on a row `row_height` high
// whose top is `row_top` (window-relative, as GetCursorPosY gives).
void centre_in_row(float row_top, float row_height, float height);

// A small button with room around its label (10 × 5 points in the current font), for
// the row buttons and copy buttons; pill_height() is its height.
bool pill_button(const std::string& label);
float pill_height();
float pill_width(std::string_view label);

// While it lives, the current window's content region ends `width` points right of the
// cursor where it was made, so widgets that fill the available width (cards, wrapped
// text, right-aligned buttons) stay inside a column.
class ColumnLimit {
 public:
  explicit ColumnLimit(float width);
  ~ColumnLimit();
  ColumnLimit(const ColumnLimit&) = delete;
  ColumnLimit& operator=(const ColumnLimit&) = delete;

 private:
  float content_right_ = 0.0f;
  float work_right_ = 0.0f;
};

// Runs `content` inside a ColumnLimit of `width`.
template <class F>
void within_width(float width, F&& content) {
  ColumnLimit limit(width);
  content();
}

// Widest content column of a page.
inline constexpr float kPageColumnWidth = 920.0f;

// The current window's available width less its vertical scrollbar also while none
// shows, so that what is laid out in it stays put when the scrollbar appears.
float width_beside_scrollbar();

// The page of a screen: a vertical scroll area filling the space given, its content
// column min(available, 920) wide and centred in the room the scrollbar leaves. `content(width)` draws the page. The
// area is named by `id` (the screen's name), so each screen keeps its own scroll position.
template <class F>
void page_scroll(std::string_view id, F&& content) {
  ImGui::PushID(id.data(), id.data() + id.size());
  ImGui::BeginChild("page", ImVec2(0.0f, 0.0f), false);
  const float available = width_beside_scrollbar();
  const float width = std::min(available, kPageColumnWidth);
  const float gap = std::max(0.0f, (available - width) / 2);
  if (gap > 0) {
    ImGui::Dummy(ImVec2(gap, 0.0f));
    ImGui::SameLine(0.0f, 0.0f);
  }
  const ImVec2 column = ImGui::GetCursorScreenPos();
  record_rect("page.column", column, ImVec2(column.x + width, column.y));
  ImGui::BeginGroup();
  content(width);
  ImGui::EndGroup();
  ImGui::EndChild();
  ImGui::PopID();
}

// The glyph in the accent at 26 points beside the title (heading) and the hint (weak).
void screen_header(std::string_view glyph, std::string_view title, std::string_view hint);

// Draws `content` inside a frame: window fill, separator stroke, radius 10, `kMargin` on
// every side.
template <int kMargin = 18, class F>
auto card_frame(F&& content) -> std::invoke_result_t<F> {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 start = ImGui::GetCursorScreenPos();
  draw->ChannelsSplit(2);
  draw->ChannelsSetCurrent(1);
  ImGui::SetCursorScreenPos(ImVec2(start.x + kMargin, start.y + kMargin));
  ImGui::BeginGroup();
  auto finish = [&] {
    ImGui::EndGroup();
    const ImVec2 end(ImGui::GetItemRectMax().x + kMargin, ImGui::GetItemRectMax().y + kMargin);
    const Palette& p = palette(dark_theme_on());
    draw->ChannelsSetCurrent(0);
    draw->AddRectFilled(start, end, ImGui::GetColorU32(rgb(p.window_fill)), 10.0f);
    draw->AddRect(start, end, ImGui::GetColorU32(rgb(p.stroke)), 10.0f, 0, 1.0f);
    draw->ChannelsMerge();
    ImGui::SetCursorScreenPos(start);
    ImGui::Dummy(ImVec2(end.x - start.x, end.y - start.y));
  };
  if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
    content();
    finish();
  } else {
    auto result = content();
    finish();
    return result;
  }
}

}  // namespace velmar
