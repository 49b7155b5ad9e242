#include "app/widgets/kit.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include <imgui_internal.h>

#include "app/theme/fonts.hpp"
#include "app/widgets/record.hpp"
#include "app/widgets/reading_text.hpp"
#include "app/widgets/shaping.hpp"
#include "app/widgets/text_breaks.hpp"
#include "core/util/utf8.hpp"

namespace velmar {
namespace {

const char* end_of(std::string_view s) { return s.data() + s.size(); }

}  // namespace

std::string with_glyph(std::string_view glyph, std::string_view label) {
  std::string text(glyph);
  text += "  ";
  text += label;
  return text;
}

FittedText fit_to_width(ImFont* f, float size, std::string_view given, float max_width) {
  std::string decoded;
  std::string_view text = given;
  if (!is_valid_utf8(given)) text = decoded = utf8_lossy(given);
  // Measured as drawn: a run shaped apart, in reading order, with the "…" in its face, is
  // wider or narrower than its letters' advances in the whole text.
  if (line_width(f, size, text) <= max_width) return {std::string(text), false};
  constexpr std::string_view kEllipsis = "\u2026";
  const float room = max_width - text_width(f, size, kEllipsis);
  const std::shared_ptr<const std::vector<float>> held = advance_sums(f, size, text);
  const std::vector<float>& sums = *held;
  const std::vector<std::size_t> clusters = cluster_boundaries(text);
  std::size_t fits = 0;  // clusters kept by the advances
  while (fits + 1 < clusters.size() && sums[clusters[fits + 1]] <= room) ++fits;
  // Back cluster by cluster until the cut line as drawn fits.
  for (std::size_t n = fits + 1; n-- > 0;) {
    std::string cut(trim_end(text.substr(0, clusters[n])));
    cut += kEllipsis;
    if (n == 0 || line_width(f, size, cut) <= max_width) return {std::move(cut), true};
  }
  return {std::string(kEllipsis), true};
}

std::vector<std::string> wrap_to_lines(ImFont* f, float size, std::string_view text, float max_width,
                                       std::size_t max_lines) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t from = 0; from <= text.size() && lines.size() < max_lines;) {
    const std::size_t end = std::min(text.find('\n', from), text.size());
    const std::string_view paragraph = text.substr(from, end - from);
    const std::vector<LineRange> ranges = break_lines(paragraph, max_width, f, size);
    for (std::size_t i = 0; i < ranges.size() && lines.size() < max_lines; ++i) {
      // The last line allowed takes the rest of the text.
      const bool last = lines.size() + 1 == max_lines;
      start = from + ranges[i].first;
      const std::size_t to = last ? text.size() : from + ranges[i].second;
      lines.push_back(fit_to_width(f, size, trim_end(text.substr(start, to - start)), max_width).text);
    }
    from = end + 1;
  }
  return lines;
}

std::string fit_in_current_font(std::string_view text, float max_width) {
  request_glyphs(text);
  return fit_to_width(ImGui::GetFont(), ImGui::GetFontSize(), text, std::max(0.0f, max_width)).text;
}

namespace {

// The tooltip's size for `text`, its padding included.
ImVec2 tooltip_size(std::string_view text) {
  const ImVec2 padding = ImGui::GetStyle().WindowPadding;
  const ImVec2 text_size(drawn_width(text), ImGui::GetTextLineHeight());
  return ImVec2(text_size.x + 2 * padding.x, text_size.y + 2 * padding.y);
}

void show_tooltip_at(std::string_view text, ImVec2 at) {
  ImGui::SetNextWindowPos(at);
  ImGui::BeginTooltip();
  text_line(text);
  ImGui::EndTooltip();
}

constexpr float kTooltipGap = 8.0f;  // clear of a bar's frame around the item

}  // namespace

void item_tooltip(std::string_view text, ImGuiHoveredFlags flags, float row_bottom) {
  if (text.empty() || !ImGui::IsItemHovered(flags)) return;
  request_glyphs(text);
  const ImVec2 size = tooltip_size(text);
  const ImVec2 min = ImGui::GetItemRectMin();
  const ImVec2 max = ImGui::GetItemRectMax();
  const ImGuiViewport* view = ImGui::GetMainViewport();
  const float right = view->WorkPos.x + view->WorkSize.x;
  float y = std::max(max.y, row_bottom) + kTooltipGap;
  if (y + size.y > view->WorkPos.y + view->WorkSize.y) y = std::max(view->WorkPos.y, min.y - kTooltipGap - size.y);
  show_tooltip_at(text, ImVec2(std::clamp(min.x, view->WorkPos.x, std::max(view->WorkPos.x, right - size.x)), y));
}

void item_tooltip_left_of(std::string_view text, float left_edge, ImGuiHoveredFlags flags) {
  if (text.empty() || !ImGui::IsItemHovered(flags)) return;
  request_glyphs(text);
  const ImVec2 size = tooltip_size(text);
  const float mid = (ImGui::GetItemRectMin().y + ImGui::GetItemRectMax().y) / 2;
  const ImGuiViewport* view = ImGui::GetMainViewport();
  const float bottom = view->WorkPos.y + view->WorkSize.y;
  const float y = std::clamp(mid - size.y / 2, view->WorkPos.y, std::max(view->WorkPos.y, bottom - size.y));
  show_tooltip_at(text, ImVec2(std::max(view->WorkPos.x, left_edge - kTooltipGap - size.x), y));
}

ItemResult icon_button(std::string_view glyph, std::string_view hover_text, bool selected, std::string_view key) {
  constexpr float kSide = 34.0f;
  const std::string id = std::string(key) + "##icon";
  ItemResult result;
  result.clicked = ImGui::InvisibleButton(id.c_str(), ImVec2(kSide, kSide));
  const bool enabled = (GImGui->CurrentItemFlags & ImGuiItemFlags_Disabled) == 0;
  result.hovered = ImGui::IsItemHovered();
  record_last_item(key, selected);
  const ImVec2 min = ImGui::GetItemRectMin();
  const ImVec2 max = ImGui::GetItemRectMax();
  ImGui::RenderNavHighlight(ImRect(min, max), ImGui::GetItemID());
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const Palette& p = palette(dark_theme_on());
  if (selected) {
    auto part = [](std::uint32_t c) { return static_cast<int>(static_cast<float>(c) * 0.16f + 0.5f); };
    draw->AddRectFilled(min, max,
                        ImGui::GetColorU32(from_premultiplied(part((p.accent >> 16) & 0xFF), part((p.accent >> 8) & 0xFF),
                                                              part(p.accent & 0xFF), 41)),
                        8.0f);
  } else if (result.hovered && enabled) {
    draw->AddRectFilled(min, max, ImGui::GetColorU32(rgb(p.widget_hovered_bg)), 8.0f);
  }
  const ImVec4 colour = !enabled ? ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled)
                        : selected ? rgb(p.accent)
                                   : ImGui::GetStyleColorVec4(ImGuiCol_Text);
  ImFont* f = font(FontFamily::proportional, 18.0f);
  const ImVec2 size = f->CalcTextSizeA(18.0f, FLT_MAX, 0.0f, glyph.data(), end_of(glyph));
  draw->AddText(f, 18.0f, ImVec2(std::floor((min.x + max.x - size.x) / 2), std::floor((min.y + max.y - size.y) / 2)),
                ImGui::GetColorU32(colour), glyph.data(), end_of(glyph));
  item_tooltip(hover_text);
  return result;
}

void column_rule() {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float width = std::max(0.0f, ImGui::GetContentRegionAvail().x);
  ImGui::Dummy(ImVec2(width, 1.0f));
  ImGui::GetWindowDrawList()->AddLine(ImVec2(at.x, at.y + 0.5f), ImVec2(at.x + width, at.y + 0.5f),
                                      ImGui::GetColorU32(ImGuiCol_Separator), 1.0f);
}

namespace {

// The width of a label as drawn: shaped when it needs shaping, else as the toolkit measures it.
float label_width(std::string_view label) {
  const std::string_view shown = visible_label(label);
  return needs_shaping(shown) ? std::ceil(drawn_width(shown)) : ImGui::CalcTextSize(shown.data(), end_of(shown)).x;
}

}  // namespace

float button_width(std::string_view text) { return label_width(text) + 2 * ImGui::GetStyle().FramePadding.x; }

bool text_button(const char* label, ImVec2 size, ImGuiButtonFlags flags) {
  const ImGuiStyle& style = ImGui::GetStyle();
  const std::string_view shown = visible_label(label);
  // Sized by the shaped label, which the toolkit would measure letter by letter.
  if (size.x == 0 && needs_shaping(shown)) size.x = button_width(shown);
  bool clicked = false;
  label_in_reading_order(label, style.FramePadding, style.FramePadding, style.ButtonTextAlign,
                         [&] { clicked = ImGui::ButtonEx(label, size, flags); });
  return clicked;
}

bool begin_combo(const char* label, const std::string& preview, ImGuiComboFlags flags) {
  if (!needs_shaping(preview)) return ImGui::BeginCombo(label, preview.c_str(), flags);
  // Drawn into the frame's window, which the open popup replaces as the current one.
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImVec2 min = window->DC.CursorPos;
  const float width = ImGui::CalcItemWidth();
  const bool open = ImGui::BeginCombo(label, nullptr, flags);
  const float height = ImGui::GetFrameHeight();
  const ImVec2 max(min.x + width - height, min.y + height);
  const ImVec2 pad = ImGui::GetStyle().FramePadding;
  window->DrawList->PushClipRect(min, max, true);
  draw_text_line(window->DrawList, ImGui::GetFont(), ImGui::GetFontSize(), ImVec2(min.x + pad.x, min.y + pad.y),
                 ImGui::GetColorU32(ImGuiCol_Text), preview);
  window->DrawList->PopClipRect();
  return open;
}

bool text_selectable(const char* label, bool selected, ImGuiSelectableFlags flags, ImVec2 size) {
  // The toolkit's label box: the row less half the item spacing around it.
  const ImVec2 spacing = (flags & ImGuiSelectableFlags_NoPadWithHalfSpacing) != 0 ? ImVec2(0, 0) : ImGui::GetStyle().ItemSpacing;
  const ImVec2 pad_min(std::floor(spacing.x * 0.5f), std::floor(spacing.y * 0.5f));
  const ImVec2 pad_max(spacing.x - pad_min.x, spacing.y - pad_min.y);
  bool clicked = false;
  label_in_reading_order(label, pad_min, pad_max, ImGui::GetStyle().SelectableTextAlign,
                         [&] { clicked = ImGui::Selectable(label, selected, flags, size); });
  return clicked;
}

void same_line_at(float x) {
  ImGui::SameLine();
  ImGui::SetCursorPosX(x);
}

void vertical_space(float height) {
  ImGui::Dummy(ImVec2(0.0f, std::max(0.0f, height - ImGui::GetStyle().ItemSpacing.y)));
}

void centre_in_row(float row_top, float row_height, float height) {
  ImGui::SetCursorPosY(row_top + std::max(0.0f, (row_height - height) / 2));
}

namespace {

const ImVec2 kPillPadding(10.0f, 5.0f);

}  // namespace

bool pill_button(const std::string& label) {
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, kPillPadding);
  // On a line of frame-aligned text its label sits on the text's baseline.
  const bool clicked = text_button(label.c_str(), ImVec2(0, 0), ImGuiButtonFlags_AlignTextBaseLine);
  ImGui::PopStyleVar();
  return clicked;
}

float pill_height() { return ImGui::GetFontSize() + 2 * kPillPadding.y; }

float pill_width(std::string_view label) {
  return label_width(label) + 2 * kPillPadding.x;
}

ColumnLimit::ColumnLimit(float width) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const float right = window->DC.CursorPos.x + std::max(0.0f, width);
  content_right_ = window->ContentRegionRect.Max.x;
  work_right_ = window->WorkRect.Max.x;
  window->ContentRegionRect.Max.x = std::min(content_right_, right);
  window->WorkRect.Max.x = std::min(work_right_, right);
}

ColumnLimit::~ColumnLimit() {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  window->ContentRegionRect.Max.x = content_right_;
  window->WorkRect.Max.x = work_right_;
}

float width_beside_scrollbar() {
  const float scrollbar = ImGui::GetCurrentWindow()->ScrollbarY ? 0.0f : ImGui::GetStyle().ScrollbarSize;
  return std::max(0.0f, ImGui::GetContentRegionAvail().x - scrollbar);
}

void section_heading(std::string_view text) {
  ImGui::Dummy(ImVec2(0.0f, 6.0f));
  ImGui::PushFont(font(FontFamily::strong, 16.0f));
  reading_text(text, TextDirection::ltr);
  ImGui::PopFont();
}

ItemResult primary_button(std::string_view label, bool enabled, std::string_view key) {
  const Palette& p = palette(dark_theme_on());
  const ImVec4 fill = rgb(p.accent);
  const ImVec4 text_colour = rgb(p.on_accent);
  // Hover and press move the fill away from the text's colour, so the label stays legible.
  const float away = text_colour.x > 0.5f ? 0.0f : 1.0f;
  auto mix = [&](float f) {
    return ImVec4(fill.x + (away - fill.x) * f, fill.y + (away - fill.y) * f, fill.z + (away - fill.z) * f, 1.0f);
  };
  ImGui::PushFont(font(FontFamily::strong, kBodySize));
  ImGui::PushStyleColor(ImGuiCol_Text, text_colour);
  ImGui::PushStyleColor(ImGuiCol_Button, fill);
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, mix(0.12f));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, mix(0.22f));
  const ImVec2 pad = ImGui::GetStyle().FramePadding;
  const ImVec2 size(std::max(120.0f, button_width(label)), std::max(36.0f, ImGui::GetFontSize() + pad.y * 2));
  ImGui::BeginDisabled(!enabled);
  ImGui::PushID(key.data(), end_of(key));
  const std::string shown(label);
  ItemResult result;
  result.clicked = text_button(shown.c_str(), size);
  result.hovered = ImGui::IsItemHovered();
  record_last_item(key);
  ImGui::PopID();
  ImGui::EndDisabled();
  ImGui::PopStyleColor(4);
  ImGui::PopFont();
  return result;
}

FieldOutline::FieldOutline() {
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
  ImGui::PushStyleColor(ImGuiCol_Border, rgb(palette(dark_theme_on()).control_stroke));
}

FieldOutline::~FieldOutline() {
  ImGui::PopStyleColor();
  ImGui::PopStyleVar();
}

bool radio_button(const std::string& label, bool active) {
  const FieldOutline outline;
  return ImGui::RadioButton(label.c_str(), active);
}

bool check_box(const std::string& label, bool* checked) {
  const FieldOutline outline;
  return ImGui::Checkbox(label.c_str(), checked);
}

bool choice_row(const std::string& label, bool chosen, ImGuiSelectableFlags flags, ImVec2 size) {
  int colours = 0;
  if (chosen) {
    const Palette& p = palette(dark_theme_on());
    ImGui::PushStyleColor(ImGuiCol_Text, rgb(p.on_accent));
    ImGui::PushStyleColor(ImGuiCol_HeaderHovered, rgb(p.accent));
    ImGui::PushStyleColor(ImGuiCol_HeaderActive, rgb(p.accent));
    colours = 3;
  }
  const bool clicked = text_selectable(label.c_str(), chosen, flags, size);
  ImGui::PopStyleColor(colours);
  if (chosen) focus_ring_inside(rgb(palette(dark_theme_on()).on_accent), 4.0f);
  return clicked;
}

void focus_ring_inside(ImVec4 colour, float rounding) {
  if (!ImGui::IsItemFocused() || GImGui->NavDisableHighlight) return;
  constexpr float kInset = 3.0f;
  constexpr float kRing = 2.0f;
  const ImVec2 min = ImGui::GetItemRectMin();
  const ImVec2 max = ImGui::GetItemRectMax();
  ImGui::GetWindowDrawList()->AddRect(ImVec2(min.x + kInset, min.y + kInset), ImVec2(max.x - kInset, max.y - kInset),
                                      ImGui::GetColorU32(colour), rounding, 0, kRing);
}

void weak_label(std::string_view text) {
  ImGui::PushFont(font(FontFamily::proportional, kSmallSize));
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
  reading_text(text, TextDirection::ltr);
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

ItemResult number_badge(std::string_view text, ImVec4 text_colour, ImVec4 fill, float side, std::string_view key) {
  ImGui::Dummy(ImVec2(side, side));
  ItemResult result;
  result.hovered = ImGui::IsItemHovered();
  if (!key.empty()) record_last_item(key);
  const ImVec2 min = ImGui::GetItemRectMin();
  const ImVec2 max = ImGui::GetItemRectMax();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddRectFilled(min, max, ImGui::GetColorU32(fill), 10.0f);
  const float size = side / 2;
  ImFont* f = font(FontFamily::proportional, size);
  const ImVec2 extent = f->CalcTextSizeA(size, FLT_MAX, 0.0f, text.data(), end_of(text));
  draw->AddText(f, size, ImVec2(std::floor((min.x + max.x - extent.x) / 2), std::floor((min.y + max.y - extent.y) / 2)),
                ImGui::GetColorU32(text_colour), text.data(), end_of(text));
  return result;
}

void screen_header(std::string_view glyph, std::string_view title, std::string_view hint) {
  request_glyphs(title);  // a title may name a file
  request_glyphs(hint);
  ImFont* icon_font = font(FontFamily::proportional, 26.0f);
  ImFont* title_font = font(FontFamily::strong, kHeadingSize);
  ImFont* hint_font = font(FontFamily::proportional, kBodySize);
  const float icon_h = font_points(icon_font);
  float text_h = font_points(title_font);
  if (!hint.empty()) text_h += ImGui::GetStyle().ItemSpacing.y / 2 + font_points(hint_font);
  const float row_h = std::max(icon_h, text_h);
  const ImVec2 start = ImGui::GetCursorPos();

  ImGui::SetCursorPos(ImVec2(start.x, start.y + (row_h - icon_h) / 2));
  ImGui::PushFont(icon_font);
  ImGui::PushStyleColor(ImGuiCol_Text, accent());
  ImGui::TextUnformatted(glyph.data(), end_of(glyph));
  ImGui::PopStyleColor();
  ImGui::PopFont();
  ImGui::SameLine();

  const float x = ImGui::GetCursorPosX();
  ImGui::SetCursorPos(ImVec2(x, start.y + (row_h - text_h) / 2));
  ImGui::BeginGroup();
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8.0f, ImGui::GetStyle().ItemSpacing.y / 2));
  ImGui::PushFont(title_font);
  ImGui::TextUnformatted(title.data(), end_of(title));
  ImGui::PopFont();
  if (!hint.empty()) {
    ImGui::PushFont(hint_font);
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
    ImGui::TextUnformatted(hint.data(), end_of(hint));
    ImGui::PopStyleColor();
    ImGui::PopFont();
  }
  ImGui::PopStyleVar();
  ImGui::EndGroup();
  ImGui::SetCursorPos(ImVec2(start.x, start.y + row_h));
  ImGui::Dummy(ImVec2(0.0f, 12.0f));
}

}  // namespace velmar
