// The page view in the centre and the thumbnail strip at the left of the viewer.
#include <cmath>
#include <utility>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "app/theme/fonts.hpp"
#include "app/theme/theme.hpp"
#include "app/viewer/viewer_screen.hpp"
#include "app/widgets/job_card.hpp"
#include "app/widgets/record.hpp"

namespace velmar {
namespace {

ImTextureID texture_id(TextureHandle handle) { return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(handle)); }

ImVec2 add(ImVec2 a, ImVec2 b) { return ImVec2(a.x + b.x, a.y + b.y); }

// A soft shadow: layers growing outwards with falling strength.
void soft_shadow(ImDrawList* draw, ImVec2 min, ImVec2 max, float blur, int alpha) {
  constexpr int kLayers = 4;
  // The outermost layer comes first and the layers overlap, so the shadow is darkest next to the
  // page. An alpha of 110 gives the layers 13, 27, 41 and 55 from the outside in.
  for (int i = kLayers; i >= 1; --i) {
    const float grow = blur * 0.5f * static_cast<float>(i) / kLayers;
    const int a = alpha * (kLayers + 1 - i) / (kLayers * 2);
    draw->AddRectFilled(ImVec2(min.x - grow, min.y - grow), ImVec2(max.x + grow, max.y + grow), IM_COL32(0, 0, 0, a),
                        2.0f + grow);
  }
}

// Reads the scroll of the current ImGui window, so it must be called between BeginChild and
// EndChild of the area that shows `layout`.
VisibleRange visible_in_window(const PageLayout& layout) {
  if (layout.tops.empty()) return {};
  const float y0 = ImGui::GetScrollY();
  return visible_range(layout.tops, y0, y0 + ImGui::GetWindowHeight());
}

}  // namespace

// Shared by the page view and the thumbnail strip. It only draws what the cache holds; both
// callers ask for renderings after their loops.
void ViewerScreen::paint_page(RenderKind kind, std::size_t page, ImVec2 min, ImVec2 max) {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const bool dark = dark_theme_on();
  const float drop = kind == RenderKind::Page ? 3.0f : 1.0f;
  soft_shadow(draw, ImVec2(min.x, min.y + drop), ImVec2(max.x, max.y + drop), kind == RenderKind::Page ? 14.0f : 4.0f,
              dark ? 110 : 38);
  draw->AddRectFilled(min, max, IM_COL32_WHITE);
  // The lookup is by page alone and no scale is compared here, so a texture rendered at another
  // scale is stretched to the rectangle.
  const CachedTexture* held = cache(kind).find(page);
  const ImVec2 centre((min.x + max.x) / 2, (min.y + max.y) / 2);
  if (held == nullptr) {
    // A page waiting for its rendering turns its spinner; one that failed shows it still.
    const bool waiting = worker && std::any_of(worker->pending().begin(), worker->pending().end(),
                                               [&](const RenderKey& k) { return k.page == page && k.kind == kind; });
    ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(0x80, 0x86, 0x90, 0xFF));
    draw_spinner(draw, centre, 9.0f, waiting);
    ImGui::PopStyleColor();
    return;
  }
  // The image has the unrotated page's shape and is turned about its centre.
  float w = max.x - min.x;
  float h = max.y - min.y;
  // The rectangle has the turned shape, so an odd turn swaps the sides back. A 100 × 200 page
  // turned once fills 200 × 100; its image corner (-50, -100) becomes (100, -50), the top right of
  // that rectangle.
  if (rotation % 2 == 1) std::swap(w, h);
  ImVec2 corners[4] = {{-w / 2, -h / 2}, {w / 2, -h / 2}, {w / 2, h / 2}, {-w / 2, h / 2}};
  for (ImVec2& c : corners) {
    for (int turn = 0; turn < rotation; ++turn) c = ImVec2(-c.y, c.x);  // a quarter turn clockwise (y down)
    // Whole coordinates keep the image from being blurred across neighbouring pixels.
    c = ImVec2(std::round(centre.x + c.x), std::round(centre.y + c.y));
  }
  draw->AddImageQuad(texture_id(held->texture), corners[0], corners[1], corners[2], corners[3]);
}

// The order matters: the zoom fixes the layout, the layout fixes the scroll, and the scroll must
// be set before BeginChild. The reader's place is read back after drawing, for the next frame to
// compare with.
void ViewerScreen::page_view(AppContext& app) {
  const Palette& p = palette(dark_theme_on());
  // The vertical scroll bar is always there, so the width inside is known before the area.
  const float available = ImGui::GetContentRegionAvail().x - ImGui::GetStyle().ScrollbarSize;
  // Worked out anew each frame while the fit is on, so a resize or a turn changes the zoom, which
  // the check below then notices.
  if (fit_width) zoom = fit_width_zoom(page_sizes, rotation, available);
  const PageLayout layout = page_layout(page_sizes, zoom, rotation);
  const float view_height = ImGui::GetContentRegionAvail().y;
  // A new zoom or view size (a resize, fit to width, the side panel) keeps the reader's
  // place, and the thumbnail strip shows its page in its new height.
  if (place_ && (zoom != placed_zoom_ || view_height != placed_height_)) {
    // ImGui limits a scroll to the content size measured a frame earlier, so after zooming in the
    // first frame can fall short and the second reaches the place.
    placing_frames_ = 2;
    thumbnail_target = current_page;
  }
  placed_zoom_ = zoom;
  placed_height_ = view_height;
  bool placing = false;
  // Taking the target clears it, so it moves the view once and the reader can scroll freely
  // afterwards.
  if (const std::optional<std::size_t> target = std::exchange(scroll_target, std::nullopt)) {
    // An explicit jump beats keeping the place; frames left over would pull the view back to the
    // old one.
    placing_frames_ = 0;
    float offset = scroll_offset_for_page(layout, *target);
    // The exchange comes first so that the flag is cleared even when the later conditions fail.
    // Those guard the indexing of the hits, the page sizes and the first rectangle.
    if (std::exchange(scroll_to_match, false) && search.current < search.hits.size() && *target < page_sizes.size() &&
        !search.hits[search.current].rects.empty()) {
      const ViewRect hit = turn_hit_rect(search.hits[search.current].rects.front(), page_sizes[*target], zoom, rotation);
      offset = scroll_offset_for_hit(layout, *target, hit, view_height);
    }
    // The -1 leaves the horizontal scroll as it is.
    ImGui::SetNextWindowScroll(ImVec2(-1.0f, std::max(0.0f, offset)));
  } else if (placing_frames_ > 0 && place_) {
    --placing_frames_;
    placing = true;
    // place_ is not overwritten while placing, so both frames aim at the same spot and a limited
    // scroll cannot shift it.
    ImGui::SetNextWindowScroll(ImVec2(-1.0f, scroll_for_place(layout, *place_, view_height)));
  }
  ImGui::PushStyleColor(ImGuiCol_ChildBg, rgb(dark_theme_on() ? p.extreme_bg : p.faint_bg));
  // Without padding the cursor starts at the content's corner, so layout coordinates can be added
  // to `origin` directly.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
  ImGui::BeginChild("viewer-pages", ImVec2(0.0f, 0.0f), false,
                    ImGuiWindowFlags_HorizontalScrollbar | ImGuiWindowFlags_AlwaysVerticalScrollbar);
  const float scale = render_scale(zoom, pixels_per_point());
  // The cursor position already includes the scroll, so the loop does not subtract it again.
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const float content_width = page_view_content_width(layout, available);
  const VisibleRange range = visible_in_window(layout);
  // Read while the child is the current window, because place_at needs both values after EndChild.
  const float scroll_y = ImGui::GetScrollY();
  const float window_height = ImGui::GetWindowHeight();
  record_rect("viewer.pages", ImGui::GetWindowPos(),
              ImVec2(ImGui::GetWindowPos().x + ImGui::GetWindowWidth(), ImGui::GetWindowPos().y + window_height));
  const bool dark = dark_theme_on();
  for (std::size_t i = range.first; i < range.end; ++i) {
    const ImVec2 min = add(origin, ImVec2(centred_page_left(layout, i, content_width), layout.tops[i]));
    const ImVec2 max = add(min, ImVec2(layout.sizes[i].first, layout.sizes[i].second));
    paint_page(RenderKind::Page, i, min, max);
    record_rect(fmt::format("viewer.page.{}", i), min, max);
    if (!document || i >= page_sizes.size()) continue;
    for (std::size_t entry = 0; entry < search.hits.size(); ++entry) {
      if (search.hits[entry].page != i) continue;
      const bool current = entry == search.current;
      const ImVec4 colour = current ? (dark ? from_premultiplied(43, 70, 113, 115) : from_premultiplied(17, 45, 106, 115))
                                    : from_premultiplied(180, 140, 0, 96);
      for (const MatchRect& hit : search.hits[entry].rects) {
        // Hits are stored for the unrotated page in points, so they get the same zoom and turn as
        // the image beneath them.
        const ViewRect r = turn_hit_rect(hit, page_sizes[i], zoom, rotation);
        const ImVec2 a = add(min, ImVec2(r.x, r.y));
        const ImVec2 b = add(a, ImVec2(r.width, r.height));
        ImGui::GetWindowDrawList()->AddRectFilled(a, b, ImGui::GetColorU32(colour), 2.0f);
        if (current) record_rect(fmt::format("viewer.hit.{}", i), a, b);
      }
    }
  }
  // Drawing through the draw list does not extend the content; this item gives the scroll bars the
  // full column, including the pages not drawn.
  ImGui::Dummy(ImVec2(content_width, layout.total_height));
  ImGui::EndChild();
  ImGui::PopStyleVar();
  ImGui::PopStyleColor();
  // On a placing frame the scroll may not have settled, so neither the place nor the current page
  // is taken from it.
  if (!placing) {
    place_ = place_at(layout, scroll_y, window_height);
    // The strip follows the page the reader scrolled to.
    if (!scroll_target && range.centre != current_page) {
      current_page = range.centre;
      thumbnail_target = current_page;
    }
  }
  request_visible_pages(app, RenderKind::Page, range.first, range.end, scale);
}

// Lays out its own column at thumbnail scale, with the same functions as the page view. It follows
// current_page through thumbnail_target and reports a click through go_to_page.
void ViewerScreen::thumbnail_strip(AppContext& app) {
  const float s = thumbnail_scale(page_sizes, rotation);
  const PageLayout layout = page_layout(page_sizes, s, rotation);
  const float scale = render_scale(s, pixels_per_point());
  std::optional<std::size_t> clicked;
  // Room for the number under a thumbnail, as drawn below.
  constexpr float kNumberRoom = 5.0f + 16.0f;
  if (const std::optional<std::size_t> page = std::exchange(thumbnail_target, std::nullopt)) {
    // The child is not open yet, so this uses the scroll stored on the previous frame. An
    // unchanged result sets nothing.
    const float to = scroll_to_show(layout, *page, kNumberRoom, thumbnail_scroll, ImGui::GetContentRegionAvail().y);
    if (to != thumbnail_scroll) ImGui::SetNextWindowScroll(ImVec2(-1.0f, to));
  }
  ImGui::BeginChild("viewer-thumbnails", ImVec2(0.0f, 0.0f), false);
  // Read after BeginChild, so it holds the scroll ImGui applied, limited to the content, rather
  // than the one asked for.
  thumbnail_scroll = ImGui::GetScrollY();
  const float available = ImGui::GetContentRegionAvail().x;
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const VisibleRange range = visible_in_window(layout);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const bool dark = dark_theme_on();
  const Palette& p = palette(dark);
  for (std::size_t i = range.first; i < range.end; ++i) {
    const ImVec2 min = add(origin, ImVec2((available - layout.sizes[i].first) / 2, layout.tops[i]));
    const ImVec2 max = add(min, ImVec2(layout.sizes[i].first, layout.sizes[i].second));
    ImGui::SetCursorScreenPos(min);
    // Every button has the label "thumb"; the page index keeps their ids apart.
    ImGui::PushID(static_cast<int>(i));
    // ImGui does not accept an invisible button with a zero side, so each side is at least 1.
    const bool pressed = ImGui::InvisibleButton("thumb", ImVec2(std::max(1.0f, max.x - min.x), std::max(1.0f, max.y - min.y)));
    ImGui::PopID();
    const bool hovered = ImGui::IsItemHovered();
    const bool is_current = i == current_page;
    record_last_item(fmt::format("viewer.thumb.{}", i), is_current);
    paint_page(RenderKind::Thumbnail, i, min, max);
    if (is_current) {
      draw->AddRect(ImVec2(min.x - 3, min.y - 3), ImVec2(max.x + 3, max.y + 3), ImGui::GetColorU32(rgb(p.accent)), 3.0f, 0, 2.0f);
    } else if (hovered) {
      const ImVec4 half = dark ? from_premultiplied(48, 78, 125, 128) : from_premultiplied(19, 50, 118, 128);
      draw->AddRect(ImVec2(min.x - 3, min.y - 3), ImVec2(max.x + 3, max.y + 3), ImGui::GetColorU32(half), 3.0f, 0, 1.0f);
    }
    const std::string number = std::to_string(i + 1);
    ImFont* f = is_current ? font(FontFamily::strong, 11.5f) : font(FontFamily::proportional, 11.0f);
    const float size = is_current ? 11.5f : 11.0f;
    // Measured in the font and size it is drawn with, or the number would sit off centre. With
    // edges at 20 and 140 and text 10 wide, it starts at 75.
    const ImVec2 text = f->CalcTextSizeA(size, FLT_MAX, 0.0f, number.c_str());
    draw->AddText(f, size, ImVec2(std::floor((min.x + max.x - text.x) / 2), max.y + 5.0f),
                  ImGui::GetColorU32(is_current ? rgb(p.accent) : ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled)),
                  number.c_str());
    if (pressed) clicked = i;
  }
  // The buttons have moved the cursor, so it returns to the top before the full column height is
  // claimed.
  ImGui::SetCursorScreenPos(origin);
  ImGui::Dummy(ImVec2(available, layout.total_height));
  ImGui::EndChild();
  request_visible_pages(app, RenderKind::Thumbnail, range.first, range.end, scale);
  // Held back until the strip is finished, so the jump changes nothing in the middle of the loop.
  if (clicked) go_to_page(*clicked);
}

}  // namespace velmar
