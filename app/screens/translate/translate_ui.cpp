// Drawing of the document translation screen's options; the rules are in translate.cpp.
#include <imgui.h>

#include "app/screens/screen.hpp"
#include "app/screens/translate/translate.hpp"
#include "app/theme/icons.hpp"
#include "app/widgets/kit.hpp"

namespace velmar {
namespace {

void frame_label(std::string_view text) {
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
}

}  // namespace

bool TranslateScreen::options_content(AppContext& app) {
  section_heading(app.tr("translate.languages"));
  weak_label(app.tr("common.needs_internet"));
  const std::vector<Language>* list = languages.poll(app.i18n, app.frame);
  if (!list) return false;
  const std::vector<LanguageOption> choices = language_options(*list);
  frame_label(app.tr("translate.from"));
  ImGui::SameLine();
  language_combo(app.i18n, "translate-source", choices, source, source_filter);
  ImGui::SameLine();
  if (icon_button(icon::arrows_left_right, app.tr("translate.swap"), false, "translate.swap").clicked) std::swap(source, target);
  ImGui::SameLine();
  frame_label(app.tr("translate.to"));
  ImGui::SameLine();
  language_combo(app.i18n, "translate-target", choices, target, target_filter);
  return translation_languages_ready(source, target);
}

}  // namespace velmar
