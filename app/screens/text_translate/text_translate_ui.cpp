// Drawing of the text translation screen; the rules are in text_translate.cpp.
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include "app/screens/screen.hpp"
#include "app/screens/text_translate/text_translate.hpp"
#include "app/theme/fonts.hpp"
#include "app/theme/icons.hpp"
#include "app/widgets/focus.hpp"
#include "app/widgets/job_card.hpp"
#include "app/widgets/kit.hpp"
#include "app/widgets/wrapped_text.hpp"
#include "core/util/utf8.hpp"

namespace velmar {
namespace {

constexpr float kCardMargin = 18.0f;

void small_text(ImVec4 colour, std::string_view text) {
  ImGui::PushFont(font(FontFamily::proportional, 12.5f));
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

ImVec4 weak() { return ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled); }

// A text box of the given width and fill: margin 18, radius 10, outlined in the control
// stroke like the fields; noted under its id.
template <class F>
void text_card(const char* id, float width, std::uint32_t fill, F&& content) {
  const Palette& p = palette(dark_theme_on());
  ImGui::PushStyleColor(ImGuiCol_ChildBg, rgb(fill));
  ImGui::PushStyleColor(ImGuiCol_Border, rgb(p.control_stroke));
  ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 10.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, 1.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(kCardMargin, kCardMargin));
  const float rows = ImGui::GetTextLineHeight() * 14 + ImGui::GetStyle().FramePadding.y * 2;
  ImGui::BeginChild(id, ImVec2(width, rows + 2 * kCardMargin + 52.0f), true,
                    ImGuiWindowFlags_AlwaysUseWindowPadding | ImGuiWindowFlags_NoScrollbar);
  content(width - 2 * kCardMargin, rows);
  ImGui::EndChild();
  record_last_item(id);
  ImGui::PopStyleVar(3);
  ImGui::PopStyleColor(2);
}

// The hint over the empty multi-line field drawn last, where its text would start. The
// field is a child window whose frame covers what its parent draws, so the hint goes into
// the field's own draw list, clipped to it.
void field_hint(std::string_view hint) {
  const ImGuiWindow* parent = ImGui::GetCurrentWindow();
  if (parent->DC.ChildWindows.empty()) return;
  ImGuiWindow* field = parent->DC.ChildWindows.back();
  request_glyphs(hint);
  const ImVec2 padding = ImGui::GetStyle().FramePadding;
  const ImVec2 at(field->Pos.x + padding.x, field->Pos.y + padding.y);
  const ImRect clip = field->InnerClipRect;
  const ImVec4 clip_rect(clip.Min.x, clip.Min.y, clip.Max.x, clip.Max.y);
  ImDrawList* draw = field->DrawList;
  draw->PushClipRect(clip.Min, clip.Max, true);
  draw->AddText(ImGui::GetFont(), ImGui::GetFontSize(), at, ImGui::GetColorU32(ImGuiCol_TextDisabled), hint.data(),
                hint.data() + hint.size(), field->Size.x - 2 * padding.x, &clip_rect);
  draw->PopClipRect();
}

// Places the next item at the right end of the row.
void at_right_end(float row_left, float width) { same_line_at(row_left + width - 34.0f); }

}  // namespace

void TextTranslateScreen::ui(AppContext& app) {
  poll_jobs(app);
  const ImGuiIO& io = ImGui::GetIO();
  const bool shortcut = io.KeyCtrl && (ImGui::IsKeyPressed(io.KeyMap[ImGuiKey_Enter], false) ||
                                       ImGui::IsKeyPressed(io.KeyMap[ImGuiKey_KeyPadEnter], false));
  apply_start_rules(app, shortcut);
  if (last_edit || running()) app.frame.request_repaint_after(std::chrono::milliseconds(200));
  ImGui::BeginChild("text-translate", ImVec2(0, 0), false);
  body(app);
  ImGui::EndChild();
}

void TextTranslateScreen::body(AppContext& app) {
  const Palette& p = palette(dark_theme_on());
  ImGui::Dummy(ImVec2(0, 12.0f));
  if (const std::vector<Language>* list = languages.poll(app.i18n, app.frame)) {
    if (target.empty()) target = app.settings.translate.default_target;
    const std::vector<LanguageOption> options = language_options(*list);
    const std::vector<LanguageOption> sources = language_options_with_auto(*list, app.tr("text_translate.auto"));
    const std::string old_source = source, old_target = target;
    language_combo(app.i18n, "text-translate-source", sources, source, source_filter);
    ImGui::SameLine();
    if (icon_button(icon::arrows_left_right, app.tr("translate.swap"), false, "translate.swap").clicked)
      swap(app.settings.translate.default_source);
    ImGui::SameLine();
    language_combo(app.i18n, "text-translate-target", options, target, target_filter);
    ImGui::SameLine();
    small_text(weak(), fmt::format("{}  {}", icon::globe_simple, app.tr("common.needs_internet")));
    if (source != old_source || target != old_target) languages_changed();
  }
  ImGui::Dummy(ImVec2(0, 12.0f - ImGui::GetStyle().ItemSpacing.y));
  const float width = ImGui::GetContentRegionAvail().x;
  const bool narrow = width < 760.0f;
  const float card_width = narrow ? width : (width - ImGui::GetStyle().ItemSpacing.x) / 2;

  text_card("text_translate.input_box", card_width, p.window_fill, [&](float inner, float rows) {
    request_glyphs(input);
    {
      // Ctrl+Enter is the screen's shortcut: the field keeps the keys.
      const EnterHidden shortcut(ImGui::GetIO().KeyCtrl);
      if (wrapped_text_field("##input", input, ImVec2(inner, rows), text_direction(app.i18n.current))) edited(app.now());
    }
    record_last_item("text_translate.input");
    if (input.empty()) field_hint(app.tr("text_translate.input_hint"));
    ImGui::Separator();
    const float left = ImGui::GetCursorPosX();
    const std::size_t count = char_count(input);
    small_text(count > kTextTranslateLimit ? error_colour() : weak(), fmt::format("{} / {}", count, kTextTranslateLimit));
    record_last_item(fmt::format("text_translate.count.{}", count), count > kTextTranslateLimit);
    at_right_end(left, inner);
    if (icon_button(icon::x, app.tr("text_translate.clear"), false, "text_translate.clear").clicked) clear();
  });
  if (!narrow) ImGui::SameLine();
  text_card("text_translate.output_box", card_width, p.faint_bg, [&](float inner, float rows) {
    request_glyphs(output);
    wrapped_text_field("##output", output, ImVec2(inner, rows), text_direction(app.i18n.current),
                       ImGuiInputTextFlags_ReadOnly);
    record_rect("text_translate.output", ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    if (output.empty()) field_hint(app.tr("text_translate.output_hint"));
    ImGui::Separator();
    const float left = ImGui::GetCursorPosX();
    if (running()) {
      spinner("text_translate.spinner");
      ImGui::SameLine();
      small_text(weak(), app.tr("text_translate.translating"));
    } else if (error_text) {
      small_text(error_colour(), *error_text);
      record_last_item("text_translate.error");
    } else {
      ImGui::Dummy(ImVec2(0, 0));
    }
    at_right_end(left, inner);
    ImGui::BeginDisabled(output.empty());
    if (icon_button(icon::copy, app.tr("text_translate.copy"), false, "text_translate.copy").clicked) {
      ImGui::SetClipboardText(output.c_str());
      app.notices.toast(ToastKind::success, "text_translate.copied");
    }
    ImGui::EndDisabled();
  });

  ImGui::Dummy(ImVec2(0, 12.0f - ImGui::GetStyle().ItemSpacing.y));
  if (primary_button(app.tr("text_translate.translate"), languages_differ() && has_text() && !running(),
                     "text_translate.translate")
          .clicked)
    start(app);
  ImGui::SameLine();
  small_text(weak(), app.tr("text_translate.shortcut"));
}

}  // namespace velmar
