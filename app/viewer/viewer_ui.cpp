// Drawing of the viewer: the frame, the empty state, the bars and the toolbar.
#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include "app/kit/files.hpp"
#include "app/screens/screen.hpp"
#include "app/theme/fonts.hpp"
#include "app/theme/icons.hpp"
#include "app/theme/theme.hpp"
#include "app/viewer/viewer_screen.hpp"
#include "app/widgets/job_card.hpp"
#include "app/widgets/kit.hpp"
#include "app/widgets/reading_text.hpp"
#include "app/widgets/record.hpp"
#include "core/util/utf8.hpp"

namespace velmar {
namespace {

// Draws the viewer frame by frame: ui first takes in finished background work, then draws either
// the empty state or the document with its bars, side panels and page view. The top row is fitted
// before it is drawn: top_bar gives the toolbar a right limit, toolbar counts which button groups
// fit before it, and search_bar takes the room that remains. Most clicks call the screen's actions
// directly, while the empty state notes them and acts once its child window has ended. The width
// constants must agree with what the groups really draw, since the fitting adds them up without
// measuring.
constexpr float kRowHeight = 34.0f;
constexpr float kItemSpacing = 4.0f;
constexpr float kBarMarginX = 8.0f;
constexpr float kBarMarginY = 6.0f;
const ImVec2 kBarMargin(kBarMarginX, kBarMarginY);
// Two margins lie above the row and two below it: the panel's own padding, and the one between the
// rounded frame drawn by top_bar and the row. That makes 34 + 4 × 6 = 58.
constexpr float kTopBarHeight = kRowHeight + 4 * kBarMarginY;
constexpr float kEmptyColumnWidth = 460.0f;
constexpr float kBarGap = 12.0f;  // between the toolbar and the action bar
constexpr float kSearchFieldWidth = 180.0f;
constexpr float kMinSearchFieldWidth = 70.0f;
constexpr float kIconSide = 34.0f;
constexpr float kSeparatorWidth = 9.0f;
constexpr float kZoomResetWidth = 52.0f;
// A separator with the spacing on both sides, as the toolbar places one before each group.
constexpr float kSeparated = 2 * kItemSpacing + kSeparatorWidth;
// The zoom group (out, reset, in, fit) and the rotate/copy group, each with its separator,
// the open button, and the overflow button that holds what a narrow row has no room for.
constexpr float kZoomGroupWidth = kSeparated + 3 * kIconSide + kZoomResetWidth + 3 * kItemSpacing;
// 17 for the separator with its spacing, 68 for two buttons and 4 between them make 89. A button
// added to rotate_group has to be counted here as well, or parts_in_menu keeps a group in the row
// that no longer fits.
constexpr float kRotateGroupWidth = kSeparated + 2 * kIconSide + kItemSpacing;
constexpr float kOverflowWidth = kSeparated + kIconSide;
// The open button follows the thumbnails toggle without a separator, so it costs just one gap and
// the button, 38.
constexpr float kOpenWidth = kItemSpacing + kIconSide;
constexpr float kPageFieldWidth = 44.0f;
// Between the search field and its status, beyond the item spacing: room for the focus
// ring the toolkit draws around the field.
constexpr float kStatusGap = 4.0f;

void text(std::string_view t) { text_line(t); }

void weak_text(std::string_view t) {
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
  text(t);
  ImGui::PopStyleColor();
}

// A filled area at `min` of `size` with the bars' inner margin.
template <class F>
void panel(const char* id, ImVec2 min, ImVec2 size, std::uint32_t fill, ImVec2 margin, F&& content) {
  ImGui::SetCursorScreenPos(min);
  ImGui::PushStyleColor(ImGuiCol_ChildBg, rgb(fill));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, margin);
  // A child without a border ignores the window padding unless AlwaysUseWindowPadding is set. The
  // padding and fill are popped right after this call, so that the content draws with the ordinary
  // style.
  ImGui::BeginChild(id, size, false, ImGuiWindowFlags_AlwaysUseWindowPadding | ImGuiWindowFlags_NoScrollbar);
  ImGui::PopStyleVar();
  ImGui::PopStyleColor();
  content();
  // EndChild has to follow BeginChild whatever that returned, which is why the result is not
  // looked at.
  ImGui::EndChild();
}

void separator_item() {
  ImGui::Dummy(ImVec2(kSeparatorWidth, 24.0f));
  const ImVec2 min = ImGui::GetItemRectMin();
  // Rounding down and adding a half puts the one pixel line on the middle of a pixel column, so it
  // stays sharp: an item at x = 100.3 gets its line at 104.5.
  const float x = std::floor(min.x + 4.5f) + 0.5f;
  ImGui::GetWindowDrawList()->AddLine(ImVec2(x, min.y), ImVec2(x, min.y + 24.0f),
                                      ImGui::GetColorU32(rgb(palette(dark_theme_on()).stroke)), 1.0f);
}

// The gap is given explicitly, so the widths summed in the constants hold whatever item spacing
// the current style has.
void same_line() { ImGui::SameLine(0.0f, kItemSpacing); }

// How many of the parts that may leave the row, rotate/copy first, then zoom, then open,
// go into the overflow menu so that the rest and the menu's button fit into `room`.
std::size_t parts_in_menu(float room) {
  // The order here must match ToolbarPart, because the returned count is compared with the enum's
  // values. All three together need 89 + 183 + 38 = 310.
  constexpr std::array<float, 3> widths = {kRotateGroupWidth, kZoomGroupWidth, kOpenWidth};
  float kept = widths[0] + widths[1] + widths[2];
  if (room >= kept) return 0;
  for (std::size_t n = 1; n < widths.size(); ++n) {
    kept -= widths[n - 1];
    // From one moved part on, the overflow button's 51 is needed too. A room of 300 is short of
    // 310, but without rotate/copy 221 + 51 = 272 fits, so the result is 1; a room of 100 holds
    // only the open button, 38 + 51 = 89, so it is 2. Below 89 all three parts go into the menu.
    if (room >= kept + kOverflowWidth) return n;
  }
  return widths.size();
}

// What follows the search field: the status slot and the three buttons, spaced.
float search_tail_width(float slot) { return 4 * kItemSpacing + slot + 3 * kIconSide; }

// The next item centred in a column of `width` starting at `left`.
void centre_next(float left, float width, float item_width) {
  // `left` is in window coordinates, as GetCursorPosX gives it, not in screen coordinates. An item
  // wider than the column starts at its left edge instead of sticking out on that side.
  ImGui::SetCursorPosX(left + std::max(0.0f, (width - item_width) / 2));
}

// Text centred in [left, left + width), wrapped there, shaped and in reading order (a
// document's name in any script).
void centred_text(float left, float width, std::string_view t, ImFont* f = nullptr) {
  request_glyphs(t);
  if (f) ImGui::PushFont(f);
  // Measured after the font is pushed, since the width depends on it. Text wider than the column
  // is taken as `width` wide, so it starts at `left` and wraps there.
  const float w = std::min(width, drawn_width(t));
  centre_next(left, width, w);
  // The extra pixel keeps rounding from wrapping a text that has exactly its measured width.
  reading_text(t, TextDirection::ltr, ImGui::GetCursorPosX() + w + 1.0f);
  if (f) ImGui::PopFont();
}

// Draws nothing when there are no recent PDFs. The chosen path is only returned; empty_state opens
// it after its child window has ended.
std::optional<std::filesystem::path> recent_pdf_list(AppContext& app, float width) {
  const std::vector<std::filesystem::path> pdfs = recent_pdfs(app.ui_state.recent);
  if (pdfs.empty()) return std::nullopt;
  std::optional<std::filesystem::path> chosen;
  ImGui::Dummy(ImVec2(0.0f, 12.0f));
  within_width(width, [] { column_rule(); });
  ImGui::Dummy(ImVec2(0.0f, 2.0f));
  ImGui::PushFont(font(FontFamily::strong, kBodySize));
  text(app.tr("viewer.recent"));
  ImGui::PopFont();
  for (std::size_t i = 0; i < pdfs.size(); ++i) {
    const std::string whole = with_glyph(icon::file_pdf, path_display_name(pdfs[i]));
    request_glyphs(whole);
    const float arrow = ImGui::CalcTextSize(icon::arrow_right.data(), icon::arrow_right.data() + icon::arrow_right.size()).x;
    const float padding = ImGui::GetStyle().FramePadding.x;
    // The name ends a padding before the arrow, which ends a padding inside the row.
    const std::string name = fit_to_width(ImGui::GetFont(), ImGui::GetFontSize(), whole, width - 3 * padding - arrow).text;
    // The rows share one button label, so the index has to tell their ids apart.
    ImGui::PushID(static_cast<int>(i));
    const bool clicked = text_button("##recent", ImVec2(width, kRowHeight));
    ImGui::PopID();
    record_last_item(fmt::format("viewer.recent.{}", i));
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const float y = (min.y + max.y - ImGui::GetTextLineHeight()) / 2;
    // Name and arrow are painted over the unlabelled button through the draw list. That adds no
    // item, so the tooltip below still belongs to the button.
    draw_text_line(draw, ImGui::GetFont(), ImGui::GetFontSize(), ImVec2(min.x + padding, y),
                   ImGui::GetColorU32(ImGuiCol_Text), name);
    draw->AddText(ImVec2(max.x - padding - arrow, y), ImGui::GetColorU32(ImGuiCol_TextDisabled),
                  icon::arrow_right.data(), icon::arrow_right.data() + icon::arrow_right.size());
    item_tooltip(path_display(pdfs[i].parent_path()));
    if (clicked) chosen = pdfs[i];
  }
  return chosen;
}

}  // namespace

void ViewerScreen::open_pdf_dialog(AppContext& app) {
  // One dialog at a time: while one is open, a second click on any of the open buttons does
  // nothing. Its answer is collected at the top of ui in a later frame.
  if (open_dialog) return;
  static constexpr std::array<FileKind, 1> kinds = {FileKind::pdf};
  open_dialog = pick_files(app.job_runtime, app.i18n, kinds, false);
}

void ViewerScreen::ui(AppContext& app) {
  // Runs before the check for a document, so that a document that has finished opening is drawn in
  // this same frame.
  poll_opening(app);
  poll_edit_in_word(actions, app);
  // The answer is taken whether or not a document is shown, as both states can start the dialog.
  // An empty answer opens nothing; otherwise the first file is used.
  if (auto answer = take_dialog_answer(open_dialog); answer && !answer->empty()) open(answer->front(), app);
  if (!document) {
    empty_state(app);
    return;
  }
  take_render_replies(app);
  poll_search(app);
  poll_copy(app);
  // Keys are applied after the replies and before drawing, so a page or zoom change shows in this
  // frame. WantTextInput tells the key reader that a text field is taking the typing.
  apply_keys(read_viewer_keys(ImGui::GetIO().WantTextInput));
  document_frame(app);
}

void ViewerScreen::empty_state(AppContext& app) {
  // Clicks inside the card are only noted here and carried out after EndChild, so the card is
  // drawn from one unchanged state.
  std::optional<std::filesystem::path> chosen;
  bool dialog = false;
  ImGui::BeginChild("viewer-empty", ImVec2(0.0f, 0.0f), false);
  const float available = ImGui::GetContentRegionAvail().x;
  // The card starts 12% of the height down, but at least 24: 72 in an area 600 high, and 24 in any
  // area lower than 200.
  ImGui::Dummy(ImVec2(0.0f, std::max(0.12f * ImGui::GetContentRegionAvail().y, 24.0f)));
  const float width = std::min(kEmptyColumnWidth, available);
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (available - width) / 2));
  card_frame([&] {
    const float inner = width - 36.0f;
    const float left = ImGui::GetCursorPosX();
    // An item of full width and no height gives the card its whole inner width, even when all its
    // texts are short.
    ImGui::Dummy(ImVec2(inner, 0.0f));
    ImGui::PushStyleColor(ImGuiCol_Text, accent());
    centred_text(left, inner, icon::file_pdf, font(FontFamily::proportional, 52.0f));
    ImGui::PopStyleColor();
    centred_text(left, inner, app.tr("viewer.empty_title"), font(FontFamily::strong, 19.0f));
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
    centred_text(left, inner, app.tr("viewer.empty_hint"));
    ImGui::PopStyleColor();
    ImGui::Dummy(ImVec2(0.0f, 12.0f));
    // The opening job comes first: its progress while it runs, its status line once it has ended.
    // The text in open_error is used only without a job, and the outer condition then guarantees
    // that it is set.
    if (info_job || open_error) {
      centred_text(left, inner, opening ? path_display_name(*opening) : std::string(), font(FontFamily::strong, kBodySize));
      ImGui::SetCursorPosX(left);
      ImGui::BeginGroup();
      // Long failures wrap inside the card instead of widening it.
      within_width(inner, [&] {
        if (info_job && info_job->running()) {
          job_progress_row(app.i18n, *info_job);
        } else if (info_job) {
          job_status_line(app.i18n, *info_job);
          record_last_item("viewer.open_failed");
        } else {
          ImGui::PushStyleColor(ImGuiCol_Text, error_colour());
          ImGui::PushTextWrapPos(left + inner);
          text(fmt::format("{} {}", app.tr("job.failed"), *open_error));
          ImGui::PopTextWrapPos();
          ImGui::PopStyleColor();
          record_last_item("viewer.open_failed");
        }
      });
      ImGui::EndGroup();
      ImGui::Dummy(ImVec2(0.0f, 12.0f));
    }
    const std::string open_label = fmt::format("{}  {}", icon::folder_open, app.tr("viewer.open"));
    request_glyphs(open_label);
    const float button = std::max(120.0f, button_width(open_label));
    centre_next(left, inner, button);
    if (primary_button(open_label, !open_dialog, "viewer.open").clicked) dialog = true;
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
    centred_text(left, inner, app.tr("files.or_drop"));
    ImGui::PopStyleColor();
    ImGui::SetCursorPosX(left);
    chosen = recent_pdf_list(app, inner);
  });
  ImGui::EndChild();
  if (dialog) open_pdf_dialog(app);
  if (chosen) open(*chosen, app);
}

void ViewerScreen::document_frame(AppContext& app) {
  const Palette& p = palette(dark_theme_on());
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const ImVec2 area = ImGui::GetContentRegionAvail();
  const float bottom_height = ImGui::GetTextLineHeight() + 2 * kBarMargin.y;
  const float middle_top = origin.y + kTopBarHeight;
  // What the two bars leave, and not below zero in a tiny window. With an area 800 high and a text
  // line of 16, the bottom bar takes 28 and the middle 800 - 58 - 28 = 714.
  const float middle_height = std::max(0.0f, area.y - kTopBarHeight - bottom_height);

  // The top bar is drawn first because its buttons switch the thumbnails and the side panel; the
  // checks below then follow a click in the same frame.
  panel("viewer-top", origin, ImVec2(area.x, kTopBarHeight), p.panel_fill, kBarMargin, [&] { top_bar(app, area.x); });
  panel("viewer-bottom", ImVec2(origin.x, origin.y + area.y - bottom_height), ImVec2(area.x, bottom_height), p.panel_fill,
        kBarMargin, [&] { status_bar(app); });
  // `left` and `right` close in on the centre as the side panels take their widths, and the page
  // view gets what lies between them.
  float left = origin.x;
  float right = origin.x + area.x;
  if (thumbnails) {
    panel("viewer-left", ImVec2(left, middle_top), ImVec2(kThumbnailPanelWidth, middle_height), p.panel_fill, kBarMargin,
          [&] { thumbnail_strip(app); });
    left += kThumbnailPanelWidth;
  }
  if (side_by_side && document && path) {
    const float width = side_panel_width(area.x, panel_width);
    right -= width;
    bool keep_open = true;
    panel("viewer-right", ImVec2(right, middle_top), ImVec2(width, middle_height), p.window_fill, ImVec2(14.0f, 14.0f),
          [&] { keep_open = translate_panel.ui(app, *document, current_page, *path); });
    // The panel's left edge drags its width.
    ImGui::SetCursorScreenPos(ImVec2(right - 3.0f, middle_top));
    // The handle reaches 3 pixels to each side of the edge. Its height is at least 1 because the
    // toolkit does not accept an invisible button of size zero.
    ImGui::InvisibleButton("viewer-panel-edge", ImVec2(6.0f, std::max(1.0f, middle_height)));
    if (ImGui::IsItemHovered() || ImGui::IsItemActive()) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
    // The panel's right edge stays put, so moving the mouse left widens it: from 400, a move of
    // -10 gives 410, held to the allowed range again. The new width is used from the next frame
    // on.
    if (ImGui::IsItemActive()) panel_width = side_panel_width(area.x, width - ImGui::GetIO().MouseDelta.x);
    // The panel has already taken its width from `right`, so the centre grows back on the next
    // frame.
    if (!keep_open) side_by_side = false;
  }
  ImGui::SetCursorScreenPos(ImVec2(left, middle_top));
  // Both sizes are kept at 1 or more because the toolkit reads zero or a negative child size as a
  // share of the remaining space.
  ImGui::BeginChild("viewer-centre", ImVec2(std::max(1.0f, right - left), std::max(1.0f, middle_height)), false,
                    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
  page_view(app);
  ImGui::EndChild();
}

void ViewerScreen::top_bar(AppContext& app, float) {
  const Palette& p = palette(dark_theme_on());
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 min = ImGui::GetCursorScreenPos();
  // 34 for the row and a margin of 6 above and below make a frame 46 high; with the panel's own
  // padding this fills the bar's 58.
  const ImVec2 max(min.x + ImGui::GetContentRegionAvail().x, min.y + kRowHeight + 2 * kBarMargin.y);
  draw->AddRectFilled(min, max, ImGui::GetColorU32(rgb(p.window_fill)), 10.0f);
  draw->AddRect(min, max, ImGui::GetColorU32(rgb(p.stroke)), 10.0f, 0, 1.0f);
  const ImVec2 row(min.x + kBarMargin.x, min.y + kBarMargin.y);
  const float row_width = max.x - min.x - 2 * kBarMargin.x;
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(kItemSpacing, kItemSpacing));
  // Framed items come out as high as the row: with a font size of 16 the vertical padding is 9,
  // and 16 + 2 × 9 = 34.
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                      ImVec2(ImGui::GetStyle().FramePadding.x, (kRowHeight - ImGui::GetFontSize()) / 2));
  ImGui::SetCursorScreenPos(row);
  ImGui::PushClipRect(row, ImVec2(row.x + row_width, row.y + kRowHeight), true);
  record_rect("viewer.top_row", row, ImVec2(row.x + row_width, row.y + kRowHeight));
  ImGui::BeginGroup();
  // Gives the outer group the full row width. The cursor goes back to the row's start for the
  // toolbar afterwards.
  ImGui::Dummy(ImVec2(row_width, 0.0f));
  const float row_right = row.x + row_width;
  // The action bar needs at least its glyphs at the row's right end; the toolbar (its
  // search field first) gives way to them, and the labels take what room is left.
  const std::vector<ActionWidth> widths = path ? measure_action_widths(app.i18n) : std::vector<ActionWidth>{};
  // A Word job in progress takes one more place of 34 + 4 in the action bar, so it is reserved
  // here and taken off `room` again below.
  float glyphs = actions.word_job ? kRowHeight + kItemSpacing : 0.0f;
  for (const ActionWidth& w : widths) glyphs += w.compact;
  ImGui::SetCursorScreenPos(row);
  ImGui::BeginGroup();
  // The limit lies a bar gap before the compact action bar, with one item spacing given back. With
  // row_right at 1000 and glyphs of 150 it is 1000 - 150 + 4 - 12 = 842.
  toolbar(app, path ? row_right - glyphs + kItemSpacing - kBarGap : row_right);
  ImGui::EndGroup();
  // The inner group exists to be measured: its right edge is where the toolbar really ended, which
  // may be well before the limit.
  const float toolbar_end = ImGui::GetItemRectMax().x;
  if (path) {
    // The inverse of the limit above: a toolbar ending at 842 in a row up to 1000 leaves 1000 -
    // 842 - 12 + 4 = 150, just the compact widths. A shorter toolbar leaves more, which goes to
    // labels.
    const float room = row_right - toolbar_end - kBarGap + kItemSpacing - (actions.word_job ? kRowHeight + kItemSpacing : 0.0f);
    ImGui::SetCursorScreenPos(row);
    if (action_bar(actions, app, *path, side_by_side, fit_action_labels(room, widths), toolbar_end + kItemSpacing, row_right))
      side_by_side = !side_by_side;
  }
  ImGui::EndGroup();
  ImGui::PopClipRect();
  ImGui::PopStyleVar(2);
}

namespace {

// Places the next item of the row after the last one, centred on the row's height.
void next_in_row(float row_top, float height) {
  same_line();
  // The height is set from the row's top, not from the item before, so items of different heights
  // do not push each other down. A separator 24 high sits 5 below the top of the row.
  ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, row_top + (kRowHeight - height) / 2));
}

// A weak label as an item of the row: drawn where it stands, free of the baseline of the
// framed items before it.
void row_label(std::string_view t) {
  request_glyphs(t);
  const ImVec2 size = ImGui::CalcTextSize(t.data(), t.data() + t.size());
  // Read before the Dummy, which reserves the label's place and moves the cursor on.
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(size);
  ImGui::GetWindowDrawList()->AddText(at, ImGui::GetColorU32(ImGuiCol_TextDisabled), t.data(), t.data() + t.size());
}

}  // namespace

void ViewerScreen::toolbar(AppContext& app, float limit) {
  const float row_top = ImGui::GetCursorScreenPos().y;
  const auto next = [&](float height = kRowHeight) { next_in_row(row_top, height); };
  const std::string of_pages = app.i18n.tr_args("viewer.of_pages", {{"count", std::to_string(page_count())}});
  request_glyphs(of_pages);
  const float slot = search_status_slot(app);
  // What always stays in the row: the thumbnails toggle, page navigation and the search.
  const float fixed = kIconSide + kSeparated + 2 * kIconSide + kPageFieldWidth + ImGui::CalcTextSize(of_pages.c_str()).x +
                      3 * kItemSpacing + kSeparated + kIconSide +
                      (search.open ? kItemSpacing + kMinSearchFieldWidth + search_tail_width(slot) : 0.0f);
  const std::size_t moved = parts_in_menu(limit - ImGui::GetCursorScreenPos().x - fixed);
  // Parts leave in enum order, so those at or above the count stay: with two moved, only open is
  // left in the row.
  const auto shown = [&](ToolbarPart part) { return static_cast<std::size_t>(part) >= moved; };
  if (icon_button(icon::sidebar, app.tr("viewer.thumbnails"), thumbnails, "viewer.thumbnails").clicked) thumbnails = !thumbnails;
  if (shown(ToolbarPart::open)) {
    next();
    if (icon_button(icon::folder_open, app.tr("viewer.open"), false, "viewer.toolbar_open").clicked) {
      open_pdf_dialog(app);
      return;
    }
  }
  next(24.0f);
  separator_item();
  next();
  ImGui::BeginDisabled(current_page == 0);
  if (icon_button(icon::caret_up, app.tr("viewer.previous"), false, "viewer.previous").clicked)
    go_to_page(current_page > 0 ? current_page - 1 : 0);
  ImGui::EndDisabled();
  next(ImGui::GetFrameHeight());
  page_field(app);
  next(ImGui::GetTextLineHeight());
  row_label(of_pages);
  next();
  // Written as a sum so that a page count of zero disables the button too; subtracting 1 from an
  // unsigned zero would wrap around.
  ImGui::BeginDisabled(current_page + 1 >= page_count());
  if (icon_button(icon::caret_down, app.tr("viewer.next"), false, "viewer.next").clicked) go_to_page(current_page + 1);
  ImGui::EndDisabled();
  if (shown(ToolbarPart::zoom)) zoom_group(app, row_top);
  if (shown(ToolbarPart::rotate)) rotate_group(app, row_top);
  if (moved > 0) overflow_menu(app, row_top, moved);
  next(24.0f);
  separator_item();
  next();
  // A click may change search.open after `moved` was counted, so the groups settle into their new
  // places on the next frame.
  if (icon_button(icon::magnifying_glass, app.tr("viewer.search"), search.open, "viewer.search").clicked) {
    if (search.open) {
      search.close();
    } else {
      open_search();
    }
  }
  if (search.open) search_bar(app, row_top, limit, slot);
}

// Draws one separator, three icon buttons and the percentage, 183 wide in all. kZoomGroupWidth has
// to follow any change here.
void ViewerScreen::zoom_group(AppContext& app, float row_top) {
  const auto next = [&](float height = kRowHeight) { next_in_row(row_top, height); };
  next(24.0f);
  separator_item();
  next();
  if (icon_button(icon::magnifying_glass_minus, app.tr("viewer.zoom_out"), false, "viewer.zoom_out").clicked) zoom_by(false);
  next();
  {
    const std::string percent = zoom_percent(zoom);
    // The button's resting colour is made transparent, so the percentage reads as a label in the
    // row although a click resets the zoom to 100%.
    ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0, 0, 0, 0));
    if (text_button((percent + "##viewer-zoom").c_str(), ImVec2(kZoomResetWidth, kRowHeight))) set_zoom(1.0f);
    ImGui::PopStyleColor();
    record_last_item("viewer.zoom_reset");
    item_tooltip(app.tr("viewer.zoom_reset"));
  }
  next();
  if (icon_button(icon::magnifying_glass_plus, app.tr("viewer.zoom_in"), false, "viewer.zoom_in").clicked) zoom_by(true);
  next();
  if (icon_button(icon::arrows_out_line_horizontal, app.tr("viewer.fit_width"), fit_width, "viewer.fit_width").clicked)
    toggle_fit_width();
}

void ViewerScreen::rotate_group(AppContext& app, float row_top) {
  const auto next = [&](float height = kRowHeight) { next_in_row(row_top, height); };
  next(24.0f);
  separator_item();
  next();
  if (icon_button(icon::arrow_clockwise, app.tr("viewer.rotate"), false, "viewer.rotate").clicked) rotate();
  next();
  if (icon_button(icon::copy, app.tr("viewer.copy_text"), false, "viewer.copy_text").clicked) start_copy(app);
}

// The parts left out of the row, in the row's order, as entries of a menu under the
// overflow button.
void ViewerScreen::overflow_menu(AppContext& app, float row_top, std::size_t moved) {
  next_in_row(row_top, 24.0f);
  separator_item();
  next_in_row(row_top, kRowHeight);
  constexpr const char* kMenu = "viewer-more-menu";
  if (icon_button(icon::dots_three, app.tr("viewer.more"), ImGui::IsPopupOpen(kMenu), "viewer.more").clicked)
    ImGui::OpenPopup(kMenu);
  // Takes the position from the overflow button just drawn, so no other item may come between the
  // two. The menu opens 6 below it, aligned with its left edge.
  ImGui::SetNextWindowPos(ImVec2(ImGui::GetItemRectMin().x, ImGui::GetItemRectMax().y + kBarMarginY));
  if (!ImGui::BeginPopup(kMenu)) return;
  // The exact opposite of `shown` in toolbar, so a part is either in the row or in the menu. That
  // lets both places record the same item names.
  const auto in_menu = [&](ToolbarPart part) { return static_cast<std::size_t>(part) < moved; };
  if (in_menu(ToolbarPart::open)) {
    if (menu_item(icon::folder_open, app.tr("viewer.open"), true, "viewer.toolbar_open")) open_pdf_dialog(app);
    ImGui::Separator();
  }
  if (in_menu(ToolbarPart::zoom)) {
    if (menu_item(icon::magnifying_glass_minus, app.tr("viewer.zoom_out"), true, "viewer.zoom_out")) zoom_by(false);
    if (menu_item(icon::magnifying_glass, app.tr("viewer.zoom_reset"), true, "viewer.zoom_reset")) set_zoom(1.0f);
    if (menu_item(icon::magnifying_glass_plus, app.tr("viewer.zoom_in"), true, "viewer.zoom_in")) zoom_by(true);
    if (menu_item(icon::arrows_out_line_horizontal, app.tr("viewer.fit_width"), true, "viewer.fit_width", fit_width))
      toggle_fit_width();
    ImGui::Separator();
  }
  // Rotate and copy need no check: they are the first part to leave, and toolbar calls this only
  // when at least one has moved.
  if (menu_item(icon::arrow_clockwise, app.tr("viewer.rotate"), true, "viewer.rotate")) rotate();
  if (menu_item(icon::copy, app.tr("viewer.copy_text"), true, "viewer.copy_text")) start_copy(app);
  ImGui::EndPopup();
}

// The status has a slot as wide as its widest text, so nothing moves when it appears.
float ViewerScreen::search_status_slot(AppContext& app) const {
  // Hits are counted by page, so neither number can have more digits than the page count. A
  // document of 120 pages is measured with "888" for both.
  const std::string widest_count(std::to_string(page_count()).size(), '8');
  const std::string widest_status =
      app.i18n.tr_args("viewer.match_of", {{"current", widest_count}, {"total", widest_count}});
  const std::string_view no_matches = app.tr("viewer.no_matches");
  request_glyphs(no_matches);
  request_glyphs(widest_status);
  // The row height is the least width, which leaves room for the spinner shown while a search
  // runs.
  return kStatusGap + std::max({kRowHeight, ImGui::CalcTextSize(no_matches.data(), no_matches.data() + no_matches.size()).x,
                                ImGui::CalcTextSize(widest_status.c_str()).x});
}

void ViewerScreen::page_field(AppContext& app) {
  const ImGuiID id = ImGui::GetID("##viewer-page-field");
  // The field follows the current page except while it is being edited. The id is computed from
  // the same label and in the same id scope as the field below; if they differed, typing would be
  // overwritten in every frame.
  if (ImGui::GetActiveID() != id) page_field_text = std::to_string(current_page + 1);
  ImGui::SetNextItemWidth(kPageFieldWidth);
  {
    const FieldOutline outline;
    ImGui::InputText("##viewer-page-field", &page_field_text, ImGuiInputTextFlags_AutoSelectAll);
  }
  record_last_item("viewer.page_field");
  item_tooltip(app.tr("viewer.page_field"));
  // Acts when editing ends, not at each keystroke. Without pages nothing happens, which also keeps
  // the clamp's lower bound from exceeding its upper one.
  if (ImGui::IsItemDeactivated() && page_count() > 0) {
    // In a document of 12 pages, 0 leads to index 0 and 999 to index 11. Text that is no number is
    // dropped, and the field shows the current page again on a later frame.
    if (const std::optional<std::uint64_t> v = parse_page_field(page_field_text))
      go_to_page(std::clamp<std::uint64_t>(*v, 1, page_count()) - 1);
  }
}

void ViewerScreen::search_bar(AppContext& app, float row_top, float limit, float slot) {
  const auto next = [&](float height) { next_in_row(row_top, height); };
  const std::string no_matches(app.tr("viewer.no_matches"));
  next(ImGui::GetFrameHeight());
  // The field takes the room up to `limit` that the slot and the three buttons leave.
  const float field_width =
      std::clamp(limit - ImGui::GetCursorScreenPos().x - search_tail_width(slot), kMinSearchFieldWidth, kSearchFieldWidth);
  // The request is cleared as it is used; otherwise the field would pull the focus back in every
  // frame.
  if (search.focus_requested) {
    search.focus_requested = false;
    ImGui::SetKeyboardFocusHere();
  }
  ImGui::SetNextItemWidth(field_width);
  const std::string hint(app.tr("viewer.search"));
  request_glyphs(hint);
  request_glyphs(search.query);
  bool enter = false;
  {
    const FieldOutline outline;
    field_in_reading_order("##viewer-search", search.query, search.query, text_direction(app.i18n.current), [&] {
      // With EnterReturnsTrue the field reports Enter instead of changes, which is why edits are
      // asked for separately below.
      enter = ImGui::InputTextWithHint("##viewer-search", hint.c_str(), &search.query, ImGuiInputTextFlags_EnterReturnsTrue);
    });
  }
  const bool edited = ImGui::IsItemEdited();
  const bool field_focused = ImGui::IsItemActive();
  // The focus arrives only some time after it was requested, so the wish to select the query is
  // kept until the field is active.
  if (field_focused && search.select_query) {
    // Typing then replaces the earlier query.
    if (ImGuiInputTextState* state = ImGui::GetInputTextState(ImGui::GetItemID())) state->SelectAll();
    search.select_query = false;
  }
  record_last_item("viewer.search_field");
  if (edited) {
    // The results and a search still running are of the query before.
    search.job.reset();
    search.hits.clear();
    // Only results of the query in the field become those of an earlier one. When nothing has been
    // searched yet the state stays no_search, so no status appears.
    if (search.hits_of == SearchState::HitsOf::query) search.hits_of = SearchState::HitsOf::earlier_query;
  }
  if (enter) {
    // Enter steps on through results that are already there. An edit has cleared the hits just
    // above, so Enter after a change starts a new search, as it does when the last one found
    // nothing.
    if (!search.hits.empty() && !search.job) {
      step_match(true);
    } else {
      start_search(app);
    }
    // Enter takes the focus out of the field. The -1 names the item just drawn and gives the focus
    // back to it, so that Enter can be pressed again to step on.
    ImGui::SetKeyboardFocusHere(-1);
  }
  next(kRowHeight);
  const float slot_left = ImGui::GetCursorScreenPos().x;
  ImGui::SetCursorScreenPos(ImVec2(slot_left + kStatusGap, ImGui::GetCursorScreenPos().y));
  if (search.job) {
    spinner("viewer.search_spinner");
    record_last_item("viewer.search_running");
  } else if (search.shows_status(field_focused)) {
    const std::string status =
        search.hits.empty() ? no_matches
                            : app.i18n.tr_args("viewer.match_of", {{"current", std::to_string(search.current + 1)},
                                                                   {"total", std::to_string(search.hits.size())}});
    ImGui::SetCursorScreenPos(ImVec2(slot_left + kStatusGap, row_top + (kRowHeight - ImGui::GetTextLineHeight()) / 2));
    row_label(status);
    record_last_item("viewer.search_status." + status);
  }
  // Whatever was drawn, the cursor returns to the slot's start and the whole slot is claimed, so
  // the three buttons keep their places while the status comes and goes.
  ImGui::SetCursorScreenPos(ImVec2(slot_left, row_top));
  ImGui::Dummy(ImVec2(slot, kRowHeight));
  next(kRowHeight);
  ImGui::BeginDisabled(search.hits.empty());
  if (icon_button(icon::caret_left, app.tr("viewer.search_prev"), false, "viewer.search_prev").clicked) step_match(false);
  next(kRowHeight);
  if (icon_button(icon::caret_right, app.tr("viewer.search_next"), false, "viewer.search_next").clicked) step_match(true);
  // Ends before the close button, which has to work without any hits.
  ImGui::EndDisabled();
  next(kRowHeight);
  if (icon_button(icon::x, app.tr("viewer.search_close"), false, "viewer.search_close").clicked) search.close();
}

void ViewerScreen::status_bar(AppContext& app) {
  constexpr float kGap = 16.0f;
  const std::string right = fmt::format(
      "{}  ·  {}", app.i18n.tr_args("viewer.status_page", {{"current", std::to_string(current_page + 1)},
                                                            {"total", std::to_string(page_count())}}),
      zoom_percent(zoom));
  request_glyphs(right);
  const float left = ImGui::GetCursorPosX();
  const float width = ImGui::GetContentRegionAvail().x;
  const float right_width = ImGui::CalcTextSize(right.c_str()).x;
  // The name, and a rendering failure after it, end a gap before the page and zoom; with a
  // failure the name keeps at most half of that room.
  const float room = std::max(0.0f, width - right_width - kGap);
  const std::string whole = path ? fmt::format("{}  {}", icon::file_pdf, path_display_name(*path)) : std::string(icon::file_pdf);
  const std::string name = fit_in_current_font(whole, render_error ? room / 2 : room);
  weak_text(name);
  record_last_item("viewer.status_name." + name);
  if (render_error) {
    // Uses the name's real width, not the half it was allowed: a name 200 wide leaves the failure
    // text 664 - 216 = 448.
    const float used = ImGui::GetItemRectSize().x + kGap;
    ImGui::SameLine(0.0f, kGap);
    ImGui::PushStyleColor(ImGuiCol_Text, error_colour());
    text(fit_in_current_font(*render_error, room - used));
    ImGui::PopStyleColor();
    record_last_item("viewer.render_error");
  }
  // Placed from the bar's right edge, so the page and zoom stay there however long the name is.
  same_line_at(left + width - right_width);
  weak_text(right);
  record_last_item("viewer.status." + right);
}

}  // namespace velmar
