// Text drawn in reading order and shaped: each paragraph takes its direction, is wrapped at
// line-break opportunities with widths measured on the shaped text, and each line is drawn
// run by run as HarfBuzz shapes it (bidi.hpp, shaping.hpp); text the toolkit draws alike
// (Latin, Cyrillic, CJK) goes to the toolkit.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "app/i18n/i18n.hpp"
#include "app/widgets/bidi.hpp"

namespace velmar {

// The width of a piece of text as drawn (shaped) in the font at `size` points.
float text_width(const ImFont* f, float size, std::string_view text);
// What the shaped lines of paragraphs and the advances of measured texts keep, each: the
// least recently used are dropped past it, and lines no frame drew in the last 2 frames
// and advances no frame measured in the last 60, so typing into a long text keeps only
// the lines of its current paragraphs.
inline constexpr std::size_t kShapedTextBudget = std::size_t{16} << 20;
// The bytes kept for shaped paragraphs' lines and measured texts' advances.
std::size_t shaped_text_bytes();

// The width text_line and draw_text_line draw `text` at: its widest line, each laid out
// as drawn (in reading order, its runs shaped apart), shaped lines to their ink's end.
float line_width(ImFont* f, float size, std::string_view text, TextDirection fallback = TextDirection::ltr);

// The width of text[0, i) for each byte offset i of the text as drawn, in points at `size`.
std::shared_ptr<const std::vector<float>> advance_sums(const ImFont* f, float size, std::string_view text);
// text_width in the current font.
float drawn_width(std::string_view text);

// advance_sums measured anew, not kept.
std::vector<float> measured_sums(const ImFont* f, float size, std::string_view text);
// advance_sums of shaped text measured word by word (pieces ending after their spaces),
// short words' advances kept (advance_sums), so wrapping a paragraph again after a key
// shapes only the words that changed. Widths of other text as measured_sums.
std::vector<float> word_sums(const ImFont* f, float size, std::string_view text);

// The lines of one paragraph (no line break in it) within `width` points: each ends at a
// line-break opportunity (ICU), its trailing spaces left out of its range. A piece wider
// than the width stays whole on a line of its own.
std::vector<LineRange> break_lines(std::string_view paragraph, float width, const ImFont* f, float size);
// break_lines over the paragraph's advance sums (advance_sums, measured_sums).
std::vector<LineRange> break_lines(std::string_view paragraph, float width, const std::vector<float>& sums);

// Wrapped text at the cursor, as TextUnformatted under PushTextWrapPos(wrap_pos_x) (0:
// the content region's right end); `fallback` directs paragraphs without a strong letter.
void reading_text(std::string_view text, TextDirection fallback, float wrap_pos_x = 0.0f);

// The size reading_text takes for `text` wrapped within `width` points in the current font:
// its widest line and its lines' height.
ImVec2 reading_text_size(std::string_view text, TextDirection fallback, float width);

// One line of text at the cursor, as TextUnformatted draws it, in reading order and shaped;
// its glyphs requested.
void text_line(std::string_view text, TextDirection fallback = TextDirection::ltr);

// One line of text drawn at `pos` (its left end) in reading order and shaped.
void draw_text_line(ImDrawList* draw, ImFont* f, float size, ImVec2 pos, ImU32 colour, std::string_view text,
                    TextDirection fallback = TextDirection::ltr);

// The part of a widget label the toolkit shows: up to its "##".
std::string_view visible_label(std::string_view label);

// Runs `draw_item`, one widget (button, selectable) with `label`, and when the label needs
// shaping draws it in reading order in place of the toolkit's: inside the item's rectangle
// less `pad_min` at its top left and `pad_max` at its bottom right, placed by `align` as the
// toolkit places it, in the style colour `colour`. The item's id, size and hit area stay
// the toolkit's.
void label_in_reading_order(std::string_view label, ImVec2 pad_min, ImVec2 pad_max, ImVec2 align,
                            const std::function<void()>& draw_item, ImGuiCol colour = ImGuiCol_Text);

// Runs `draw_field`, a multi-line or single-line input field under `label`, and when it
// holds text that needs shaping draws its lines in reading order in place of the
// toolkit's, while edited too, with the caret and selection on cluster boundaries: `real`
// is the text, `shown` the field's buffer (the real text with some spaces turned into line
// breaks). Both are read after the field ran. The `hint` of an empty single-line field is
// drawn shaped too.
void field_in_reading_order(const char* label, const std::string& real, const std::string& shown,
                            TextDirection fallback, const std::function<void()>& draw_field,
                            std::string_view hint = {});

}  // namespace velmar
