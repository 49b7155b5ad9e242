#include "app/screens/home/home.hpp"

#include <cmath>

#include <fmt/format.h>

#include "app/screens/screen.hpp"
#include "app/theme/fonts.hpp"
#include "app/theme/icons.hpp"
#include "app/widgets/kit.hpp"
#include "app/widgets/reading_text.hpp"

namespace velmar {
namespace {

constexpr std::array kOpenFamilies = {FileKind::pdf, FileKind::office, FileKind::text, FileKind::image};
constexpr auto kFactsEvery = std::chrono::seconds(1);

ImVec4 weak_colour() { return ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled); }

void text_in(FontFamily family, float size, ImVec4 colour, std::string_view text, bool wrapped = false) {
  ImGui::PushFont(font(family, size));
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  if (wrapped) {
    reading_text(text, TextDirection::ltr);
  } else {
    text_line(text);
  }
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

void centred_glyph(ImDrawList* draw, float size, ImVec2 min, ImVec2 max, ImU32 colour, std::string_view glyph) {
  ImFont* f = font(FontFamily::proportional, size);
  const ImVec2 extent = f->CalcTextSizeA(size, FLT_MAX, 0.0f, glyph.data(), glyph.data() + glyph.size());
  draw->AddText(f, size, ImVec2(std::floor((min.x + max.x - extent.x) / 2), std::floor((min.y + max.y - extent.y) / 2)),
                colour, glyph.data(), glyph.data() + glyph.size());
}

// A clickable card drawn behind `content`; its rectangle is known after the content.
template <class F>
bool clickable_card(std::string_view key, float width, float min_height, F&& draw_content, auto&& paint) {
  constexpr float kSideMargin = 24.0f, kTopMargin = 28.0f;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 start = ImGui::GetCursorScreenPos();
  draw->ChannelsSplit(2);
  draw->ChannelsSetCurrent(1);
  ImGui::SetCursorScreenPos(ImVec2(start.x + kSideMargin, start.y + kTopMargin));
  ImGui::BeginGroup();
  ImGui::PushTextWrapPos(start.x + width - kSideMargin - ImGui::GetWindowPos().x);
  draw_content(width - 2 * kSideMargin);
  ImGui::PopTextWrapPos();
  ImGui::EndGroup();
  const float height = std::max(ImGui::GetItemRectMax().y + kTopMargin - start.y, min_height);
  const ImVec2 end(start.x + width, start.y + height);
  ImGui::SetCursorScreenPos(start);
  ImGui::SetItemAllowOverlap();
  const bool clicked = ImGui::InvisibleButton(std::string(key).c_str(), ImVec2(width, height));
  const bool hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenOverlapped);
  record_last_item(key);
  draw->ChannelsSetCurrent(0);
  paint(draw, start, end, hovered);
  draw->ChannelsMerge();
  if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  return clicked;
}

}  // namespace

bool facts_due(const std::vector<std::filesystem::path>& recent, const std::vector<std::filesystem::path>& read_for,
               std::optional<Instant> read_at, bool reading, Instant now) {
  if (reading) return false;
  return recent != read_for || !read_at || now - *read_at >= kFactsEvery;
}

std::optional<std::optional<FileFacts>> HomeScreen::facts_of(const std::filesystem::path& path) const {
  auto found = facts_.find(path);
  if (found == facts_.end()) return std::nullopt;
  return found->second;
}

void HomeScreen::refresh_facts(AppContext& app) {
  if (facts_job_) {
    facts_job_->poll();
    if (facts_job_->finished) {
      if (facts_job_->outcome && *facts_job_->outcome) {
        facts_.clear();
        for (auto& [path, facts] : **facts_job_->outcome) facts_[path] = facts;
      }
      facts_job_.reset();
    }
  }
  const auto& recent = app.ui_state.recent;
  if (recent.empty() || !facts_due(recent, facts_for_, facts_at_, facts_job_.has_value(), app.now())) return;
  facts_for_ = recent;
  facts_at_ = app.now();
  facts_job_ = spawn_job(app.job_runtime, recent, [](std::vector<std::filesystem::path> paths, const JobContext&) {
    RecentFacts read;
    for (auto& path : paths) read.emplace_back(path, read_file_facts(path));
    return read;
  });
}

void HomeScreen::ui(AppContext& app) {
  refresh_facts(app);
  if (auto answer = take_dialog_answer(dialog_); answer && !answer->empty() && exists_or_notice(app.notices, answer->front()))
    app.nav.open_file(answer->front(), app.notices);
  page_scroll("home", [&](float width) { content(app, width); });
}

void HomeScreen::content(AppContext& app, float width) {
  const bool dark = dark_theme_on();
  ImGui::Dummy(ImVec2(0, 24.0f));
  text_in(FontFamily::strong, 26.0f, ImGui::GetStyleColorVec4(ImGuiCol_Text), app.tr("home.welcome"));
  text_in(FontFamily::proportional, 14.5f, weak_colour(), app.tr("home.subtitle"), true);
  ImGui::Dummy(ImVec2(0, 12.0f));
  task_row(app, width);
  ImGui::Dummy(ImVec2(0, 24.0f));

  text_in(FontFamily::strong, 16.0f, ImGui::GetStyleColorVec4(ImGuiCol_Text), app.tr("home.quick_actions"));
  const int columns = quick_action_columns(width);
  const float card_width = quick_action_card_width(width, columns);
  const float row_gap = std::round((12.0f - ImGui::GetStyle().ItemSpacing.y) * 32.0f) / 32.0f;
  std::optional<HomeAction> chosen;
  for (std::size_t i = 0; i < kQuickActions.size(); ++i) {
    if (i % static_cast<std::size_t>(columns) != 0) ImGui::SameLine(0.0f, 12.0f);
    const QuickActionCard card = home_action_card(kQuickActions[i], app.i18n, dark);
    const std::string key(home_action_key(kQuickActions[i]));
    const bool clicked = ImGui::InvisibleButton(key.c_str(), ImVec2(card_width, 78.0f));
    const bool hovered = ImGui::IsItemHovered();
    record_last_item(key);
    const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
    const Palette& p = palette(dark);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(min, max, ImGui::GetColorU32(rgb(p.window_fill)), 10.0f);
    draw->AddRect(min, max, ImGui::GetColorU32(hovered ? scaled(card.accent, 0.8f) : rgb(p.stroke)), 10.0f, 0, 1.0f);
    const ImVec2 tile(min.x + 14.0f, min.y + 20.0f);
    draw->AddRectFilled(tile, ImVec2(tile.x + 38, tile.y + 38), ImGui::GetColorU32(scaled(card.accent, hovered ? 0.224f : 0.14f)),
                        10.0f);
    centred_glyph(draw, 20.0f, tile, ImVec2(tile.x + 38, tile.y + 38), ImGui::GetColorU32(rgb(card.accent)), card.glyph);
    ImFont* title_font = font(FontFamily::strong, 15.0f);
    ImFont* hint_font = font(FontFamily::proportional, 12.5f);
    const float text_width = std::max(card_width - 78.0f, 1.0f);
    // A title wider than the text column wraps to a second line: the card has room for
    // two title lines above two hint lines.
    const std::vector<std::string> title = wrap_to_lines(title_font, 14.5f, card.title, text_width, 2);
    const float title_height = 14.5f * static_cast<float>(title.size());
    const ImVec2 hint_size = hint_font->CalcTextSizeA(12.5f, FLT_MAX, text_width, card.hint.data(), card.hint.data() + card.hint.size());
    const float hint_height = std::min(hint_size.y, 2 * 12.5f + 1.0f);
    const float block = title_height + 2.0f + hint_height;
    const float top = min.y + (78.0f - block) / 2;
    for (std::size_t line = 0; line < title.size(); ++line)
      draw->AddText(title_font, 14.5f, ImVec2(min.x + 64.0f, top + 14.5f * static_cast<float>(line)),
                    ImGui::GetColorU32(ImGuiCol_Text), title[line].c_str());
    const float hint_top = top + title_height + 2.0f;
    draw->PushClipRect(ImVec2(min.x + 64.0f, hint_top), ImVec2(min.x + 64.0f + text_width, top + block), true);
    draw->AddText(hint_font, 12.5f, ImVec2(min.x + 64.0f, hint_top), ImGui::GetColorU32(weak_colour()), card.hint.data(),
                  card.hint.data() + card.hint.size(), text_width);
    draw->PopClipRect();
    if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    if (clicked) chosen = kQuickActions[i];
    if ((i + 1) % static_cast<std::size_t>(columns) == 0 || i + 1 == kQuickActions.size()) ImGui::Dummy(ImVec2(0, row_gap));
  }
  if (chosen) {
    NavRequest nav = home_action_nav(*chosen);
    if (nav.message) {
      app.nav.navigate_with_message(nav.screen, {}, std::move(*nav.message));
    } else {
      app.nav.navigate(nav.screen, {});
    }
  }
  recent_section(app, width);
  ImGui::Dummy(ImVec2(0, 24.0f));
}

void HomeScreen::task_row(AppContext& app, float width) {
  const TaskRowLayout layout = task_row_layout(width);
  const bool dark = dark_theme_on();
  const std::uint32_t accent = dark ? 0x609CFA : 0x2563EB;
  const bool dragging = ImGui::GetDragDropPayload() != nullptr;
  bool open_dialog = false;
  const float row_top = ImGui::GetCursorScreenPos().y;
  const bool card_clicked = clickable_card(
      "home.drop_card", layout.open_card_width, 0.0f,
      [&](float inner) {
        const float x = ImGui::GetCursorPosX();
        ImGui::SetCursorPosX(x + (inner - 56.0f) / 2);
        number_badge(icon::file_arrow_up, rgb(accent), scaled(accent, 0.14f), 56.0f);
        ImGui::Dummy(ImVec2(0, 6.0f));
        auto centred = [&](FontFamily family, float size, ImVec4 colour, std::string_view text) {
          ImFont* f = font(family, size);
          const float w = std::min(inner, f->CalcTextSizeA(size, FLT_MAX, inner, text.data(), text.data() + text.size()).x);
          ImGui::SetCursorPosX(x + (inner - w) / 2);
          text_in(family, size, colour, text, true);
        };
        centred(FontFamily::strong, 19.0f, ImGui::GetStyleColorVec4(ImGuiCol_Text), app.tr("home.drop_title"));
        centred(FontFamily::proportional, 14.5f, weak_colour(), app.tr("home.drop_formats"));
        ImGui::Dummy(ImVec2(0, 6.0f));
        const std::string label = fmt::format("{}  {}", icon::folder_open, app.tr("home.open_file"));
        ImGui::SetCursorPosX(x + (inner - 150.0f) / 2);
        if (primary_button(label, true, "home.open_file").clicked) open_dialog = true;
      },
      [&](ImDrawList* draw, ImVec2 min, ImVec2 max, bool hovered) {
        const float fill = hovered ? 0.09f : dragging ? 0.16f : 0.05f;
        draw->AddRectFilled(min, max, ImGui::GetColorU32(scaled(accent, fill)), 12.0f);
        draw->AddRect(min, max, ImGui::GetColorU32(hovered ? rgb(accent) : scaled(accent, 0.4f)), 12.0f, 0, 1.5f);
      });
  if ((card_clicked || open_dialog) && !dialog_) dialog_ = pick_files(app.job_runtime, app.i18n, kOpenFamilies, false);
  const float open_height = ImGui::GetItemRectMax().y - row_top;
  if (layout.side_by_side) {
    ImGui::SameLine(0.0f, 12.0f);
  } else {
    ImGui::Dummy(ImVec2(0, 12.0f - ImGui::GetStyle().ItemSpacing.y));
  }
  const QuickActionCard card = home_action_card(HomeAction::text_translate, app.i18n, false);
  const ImVec4 white(1, 1, 1, 1), soft = from_premultiplied(217, 217, 217, 217);
  const bool translate_clicked = clickable_card(
      "home.text_translate", layout.side_by_side ? width - 12.0f - layout.open_card_width : width,
      layout.side_by_side ? open_height : 0.0f,
      [&](float) {
        number_badge(card.glyph, white, from_premultiplied(46, 46, 46, 46), 44.0f);
        ImGui::Dummy(ImVec2(0, 6.0f));
        text_in(FontFamily::strong, 19.0f, white, card.title);
        text_in(FontFamily::proportional, 14.5f, soft, card.hint, true);
        ImGui::Dummy(ImVec2(0, 6.0f));
        text_in(FontFamily::strong, 15.0f, white, fmt::format("{}  {}", app.tr("home.start"), icon::arrow_right));
        text_in(FontFamily::proportional, 12.5f, soft, fmt::format("{}  {}", icon::globe, app.tr("common.needs_internet")));
      },
      [&](ImDrawList* draw, ImVec2 min, ImVec2 max, bool hovered) {
        draw->AddRectFilled(min, max, ImGui::GetColorU32(rgb(hovered ? blend_toward_white(0x2563EB, 0.1f) : 0x2563EB)), 12.0f);
        focus_ring_inside(white, 9.0f);  // the toolkit's accent focus line is unseen on the blue
      });
  if (translate_clicked) app.nav.navigate(ScreenId::text_translate, {});
}

void HomeScreen::recent_section(AppContext& app, float column_width) {
  auto& recent = app.ui_state.recent;
  const bool dark = dark_theme_on();
  const Palette& p = palette(dark);
  const float left = ImGui::GetCursorPosX();
  // The title and the clear button centred on one row.
  ImFont* small = font(FontFamily::proportional, 12.5f);
  const float top = ImGui::GetCursorPosY();
  const float clear_h = font_points(small) + 2 * ImGui::GetStyle().FramePadding.y;
  const float title_h = font_points(font(FontFamily::strong, 16.0f));
  const float height = recent.empty() ? title_h : std::max(title_h, clear_h);
  centre_in_row(top, height, title_h);
  text_in(FontFamily::strong, 16.0f, ImGui::GetStyleColorVec4(ImGuiCol_Text), app.tr("home.recent"));
  record_last_item("home.recent");
  if (!recent.empty()) {
    const std::string_view label = app.tr("home.clear_recent");
    const float w = small->CalcTextSizeA(12.5f, FLT_MAX, 0.0f, label.data(), label.data() + label.size()).x +
                    2 * ImGui::GetStyle().FramePadding.x;
    same_line_at(left + column_width - w);
    centre_in_row(top, height, clear_h);
    ImGui::PushFont(small);
    ImGui::PushStyleColor(ImGuiCol_Text, weak_colour());
    ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0, 0, 0, 0));
    const bool clear = text_button(std::string(label).c_str());
    record_last_item("home.clear_recent");
    ImGui::PopStyleColor(2);
    ImGui::PopFont();
    if (clear) {
      recent.clear();
      app.save_ui_state();
    }
  }
  if (recent.empty()) {
    card_frame([&] {
      const float inner = column_width - 36.0f;
      ImGui::Dummy(ImVec2(inner, 0.0f));
      ImGui::SetCursorPosX(ImGui::GetCursorPosX() + inner / 2 - 13.0f);
      text_in(FontFamily::proportional, 26.0f, weak_colour(), icon::clock_counter_clockwise);
      const std::string_view empty = app.tr("home.recent_empty");
      const float w = font(FontFamily::proportional, 14.5f)->CalcTextSizeA(14.5f, FLT_MAX, 0.0f, empty.data(), empty.data() + empty.size()).x;
      ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (inner - w) / 2));
      text_in(FontFamily::proportional, 14.5f, weak_colour(), empty);
      record_last_item("home.recent_empty");
    });
    return;
  }
  const auto now = std::chrono::system_clock::now();
  std::optional<std::pair<RecentAction, std::filesystem::path>> chosen;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  card_frame<6>([&] {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0.0f));
    const float row_width = column_width - 12.0f;
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    for (std::size_t i = 0; i < recent.size(); ++i) {
      const std::filesystem::path& path = recent[i];
      RecentRow row = recent_row(app.i18n, path, facts_of(path), dark, now);
      request_glyphs(row.name);
      request_glyphs(row.folder);
      const auto buttons = recent_row_buttons(row.exists, file_kind(path));
      const ImVec2 min = ImGui::GetCursorScreenPos();
      const ImVec2 max(min.x + row_width, min.y + 50.0f);
      const std::string row_key = fmt::format("home.recent.{}", i);
      ImGui::SetItemAllowOverlap();
      const bool body_clicked = ImGui::InvisibleButton(row_key.c_str(), ImVec2(row_width, 50.0f)) && row.exists;
      ImGui::SetItemAllowOverlap();
      const bool hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenOverlapped);
      record_last_item(row_key);
      if (hovered) draw->AddRectFilled(min, max, ImGui::GetColorU32(rgb(p.widget_hovered_bg)), 8.0f);
      const ImU32 icon_colour = row.exists ? ImGui::GetColorU32(rgb(row.icon_colour)) : ImGui::GetColorU32(weak_colour());
      const ImVec2 tile(min.x + 10.0f, min.y + 9.0f);
      draw->AddRectFilled(tile, ImVec2(tile.x + 32, tile.y + 32),
                          ImGui::GetColorU32(row.exists ? scaled(row.icon_colour, 0.14f) : ImVec4(0.5f, 0.5f, 0.5f, 0.14f)), 10.0f);
      centred_glyph(draw, 18.0f, tile, ImVec2(tile.x + 32, tile.y + 32), icon_colour, row.glyph);
      float right = max.x - 10.0f;
      for (std::size_t b = buttons.size(); b-- > 0;) {
        ImGui::SetCursorScreenPos(ImVec2(right - 34.0f, min.y + 8.0f));
        ImGui::BeginDisabled(!buttons[b].enabled);
        const std::string key = fmt::format("home.recent.{}.{}", i, static_cast<int>(buttons[b].action));
        if (icon_button(buttons[b].glyph, app.tr(buttons[b].tooltip_key), false, key).clicked)
          chosen.emplace(buttons[b].action, path);
        ImGui::EndDisabled();
        right -= 34.0f + spacing / 2;
      }
      ImFont* small = font(FontFamily::proportional, 12.5f);
      const float meta_right = right + spacing / 2 - 8.0f - spacing / 2;
      const float meta_w = small->CalcTextSizeA(12.5f, FLT_MAX, 0.0f, row.meta.c_str()).x;
      draw->AddText(small, 12.5f, ImVec2(meta_right - meta_w, min.y + 25.0f - 8.0f), ImGui::GetColorU32(weak_colour()),
                    row.meta.c_str());
      const float text_x = min.x + 54.0f;
      const float text_w = meta_right - meta_w - 16.0f - text_x;
      ImFont* body = font(FontFamily::proportional, 14.5f);
      const bool has_folder = !row.folder.empty();
      const float top = min.y + (50.0f - (has_folder ? 14.5f + 2.0f + 12.5f : 14.5f)) / 2 - 2.0f;
      draw_text_line(draw, body, 14.5f, ImVec2(text_x, top),
                     row.exists ? ImGui::GetColorU32(ImGuiCol_Text) : ImGui::GetColorU32(weak_colour()),
                     fit_to_width(body, 14.5f, row.name, text_w).text);
      if (has_folder)
        draw_text_line(draw, small, 12.5f, ImVec2(text_x, top + 16.5f), ImGui::GetColorU32(weak_colour()),
                       fit_to_width(small, 12.5f, row.folder, text_w).text);
      if (hovered && row.exists) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
      if (body_clicked && !chosen) chosen.emplace(RecentAction::open, path);
      ImGui::SetCursorScreenPos(ImVec2(min.x, max.y));
      ImGui::Dummy(ImVec2(row_width, 0.0f));
    }
    ImGui::PopStyleVar();
  });
  if (!chosen) return;
  auto& [action, path] = *chosen;
  switch (action) {
    case RecentAction::open: app.nav.open_file(path, app.notices); break;
    case RecentAction::translate: app.nav.navigate(ScreenId::translate, {path}); break;
    case RecentAction::show_in_folder: reveal_in_folder(app.notices, path); break;
    case RecentAction::forget:
      forget_recent(recent, path);
      app.save_ui_state();
      break;
  }
}

}  // namespace velmar
