#include "app/widgets/toast.hpp"

#include <algorithm>
#include <optional>

#include <fmt/format.h>
#include <imgui_internal.h>

#include "app/theme/fonts.hpp"
#include "app/theme/icons.hpp"
#include "app/theme/theme.hpp"
#include "app/widgets/kit.hpp"
#include "app/widgets/record.hpp"
#include "app/widgets/reading_text.hpp"

namespace velmar {
namespace {

constexpr float kMaxWidth = 420.0f;
constexpr float kCardMargin = 18.0f;
constexpr float kIconSize = 20.0f;

std::string_view kind_glyph(ToastKind kind) {
  switch (kind) {
    case ToastKind::success: return icon::check_circle;
    case ToastKind::error: return icon::warning_circle;
    case ToastKind::info: break;
  }
  return icon::info;
}

ImVec4 kind_colour(ToastKind kind) {
  switch (kind) {
    case ToastKind::success: return success_colour();
    case ToastKind::error: return error_colour();
    case ToastKind::info: break;
  }
  return accent();
}

// One notice's row; true when its close button was clicked.
bool toast_row(const Toast& toast, std::size_t index) {
  const ImGuiStyle& style = ImGui::GetStyle();
  ImFont* icon_font = font(FontFamily::proportional, kIconSize);
  const std::string_view glyph = kind_glyph(toast.kind);
  const ImVec2 icon_size = icon_font->CalcTextSizeA(kIconSize, FLT_MAX, 0, glyph.data(), glyph.data() + glyph.size());
  const std::string close_label = fmt::format("{}##toast{}", icon::x, index);
  const ImVec2 close_size = ImGui::CalcTextSize(close_label.c_str(), nullptr, true);
  const float close_w = close_size.x + style.FramePadding.x * 2;
  const float close_h = ImGui::GetFontSize();
  const float wrap_w = kMaxWidth - 2 * kCardMargin - icon_size.x - close_w - 2 * style.ItemSpacing.x;
  // Measured as drawn; a piece wider than the room (a long name without a break) is cut
  // at the room's end, before the close button.
  ImVec2 text_size = reading_text_size(toast.message, TextDirection::ltr, wrap_w);
  text_size.x = std::min(text_size.x, wrap_w);
  const float row_h = std::max({icon_size.y, text_size.y, close_h});
  const ImVec2 start = ImGui::GetCursorPos();

  ImGui::SetCursorPos(ImVec2(start.x, start.y + (row_h - icon_size.y) / 2));
  ImGui::PushFont(icon_font);
  ImGui::PushStyleColor(ImGuiCol_Text, kind_colour(toast.kind));
  ImGui::TextUnformatted(glyph.data(), glyph.data() + glyph.size());
  ImGui::PopStyleColor();
  ImGui::PopFont();

  ImGui::SameLine();
  const float text_x = ImGui::GetCursorPosX();
  ImGui::SetCursorPos(ImVec2(text_x, start.y + (row_h - text_size.y) / 2));
  const ImVec2 text_min = ImGui::GetCursorScreenPos();
  ImGui::PushClipRect(text_min, ImVec2(text_min.x + wrap_w, text_min.y + text_size.y), true);
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const float widest_before = window->DC.CursorMaxPos.x;
  reading_text(toast.message, TextDirection::ltr, text_x + wrap_w);
  window->DC.CursorMaxPos.x = std::max(widest_before, text_min.x + text_size.x);  // the cut piece widens nothing
  ImGui::PopClipRect();

  ImGui::SetCursorPos(ImVec2(text_x + text_size.x + style.ItemSpacing.x, start.y + (row_h - close_h) / 2));
  const bool closed = ImGui::SmallButton(close_label.c_str());
  record_last_item(fmt::format("toast.close.{}", index));
  ImGui::SetCursorPos(ImVec2(start.x, start.y + row_h));
  return closed;
}

}  // namespace

void expire_toasts(std::vector<Toast>& toasts, Instant now) {
  std::erase_if(toasts, [now](const Toast& t) {
    return t.shown && std::chrono::duration_cast<std::chrono::seconds>(now - *t.shown) > kToastMaxAge;
  });
}

bool show_toasts(std::vector<Toast>& toasts, Instant now) {
  expire_toasts(toasts, now);
  if (toasts.empty()) return false;
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  ImGui::SetNextWindowPos(ImVec2(display.x - 16.0f, display.y - 16.0f), ImGuiCond_Always, ImVec2(1.0f, 1.0f));
  for (Toast& t : toasts) {
    request_glyphs(t.message);
    if (!t.shown) t.shown = now;
  }
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  // A tooltip window takes the popup border; the area itself has none and no fill.
  ImGui::PushStyleVar(ImGuiStyleVar_PopupBorderSize, 0.0f);
  // The tooltip flag puts the area on the top layer, above panels and modal dialogs.
  constexpr ImGuiWindowFlags kFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize |
                                      ImGuiWindowFlags_NoBackground |
                                      ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing |
                                      ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_Tooltip;
  std::optional<std::size_t> closed;
  if (ImGui::Begin("##notices", nullptr, kFlags)) {
    for (std::size_t i = 0; i < toasts.size(); ++i) {
      if (card_frame([&] { return toast_row(toasts[i], i); })) closed = i;
    }
  }
  ImGui::End();
  ImGui::PopStyleVar(2);
  if (closed) toasts.erase(toasts.begin() + static_cast<std::ptrdiff_t>(*closed));
  return true;
}

}  // namespace velmar
