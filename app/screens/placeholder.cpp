#include "app/screens/placeholder.hpp"

#include <string>

#include "app/app/app.hpp"
#include "app/widgets/kit.hpp"

namespace velmar {

void PlaceholderScreen::ui(App& app) {
  const std::string title_key = std::string("nav.") + std::string(screen_name(id_));
  screen_header(screen_glyph(id_), app.tr(title_key), app.tr(title_key + "_hint"));
}

}  // namespace velmar
