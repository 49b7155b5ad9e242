#include "app/screens/screen.hpp"

#include "app/screens/ai/ai_writer.hpp"
#include "app/screens/ask/ask.hpp"
#include "app/screens/convert/convert.hpp"
#include "app/screens/home/home.hpp"
#include "app/screens/models/models.hpp"
#include "app/screens/ocr/ocr.hpp"
#include "app/screens/settings/settings.hpp"
#include "app/screens/text_translate/text_translate.hpp"
#include "app/screens/tools/tools.hpp"
#include "app/screens/translate/translate.hpp"
#include "app/viewer/viewer_screen.hpp"

namespace velmar {

void AppContext::save_ui_state() {
  auto written = save_ui_state_changes(ui_state, saved_ui_state, paths.config_dir);
  if (!written) return notices.error_toast(written.error());
  ui_state = saved_ui_state = *std::move(written);
}

bool AppContext::save_settings() {
  auto saved = settings.save_changes(paths, saved_settings);
  if (!saved) {
    notices.error_toast(saved.error().message());
    return false;
  }
  settings = saved_settings = *std::move(saved);
  return true;
}

void AppContext::save_settings_now() {
  if (save_settings()) notices.toast(ToastKind::success, "settings.saved");
}

void Screen::accept_files(std::vector<std::filesystem::path>, AppContext&) {}
void Screen::accept_message(ScreenMessage) {}

std::unique_ptr<Screen> new_screen(ScreenId id) {
  switch (id) {
    case ScreenId::viewer:
      return std::make_unique<ViewerScreen>();
    case ScreenId::ocr:
      return std::make_unique<OcrScreen>();
    case ScreenId::convert:
      return std::make_unique<ConvertScreen>();
    case ScreenId::tools:
      return std::make_unique<ToolsScreen>();
    case ScreenId::translate:
      return std::make_unique<TranslateScreen>();
    case ScreenId::text_translate:
      return std::make_unique<TextTranslateScreen>();
    case ScreenId::ai:
      return std::make_unique<AiWriterScreen>();
    case ScreenId::ask:
      return std::make_unique<AskScreen>();
    case ScreenId::models:
      return std::make_unique<ModelsScreen>();
    case ScreenId::settings:
      return std::make_unique<SettingsScreen>();
    case ScreenId::home:
      break;
  }
  return std::make_unique<HomeScreen>();
}

}  // namespace velmar
