// The OCR screen's options content; the rules are in ocr.cpp.
#include <imgui.h>

#include "app/screens/ocr/ocr.hpp"
#include "app/screens/screen.hpp"
#include "app/widgets/kit.hpp"
#include "app/widgets/record.hpp"

namespace velmar {
namespace {

void output_choice(AppContext& app, bool& output_text) {
  for (const bool text : {true, false}) {
    const std::string_view key = text ? "ocr.output_text" : "ocr.output_pdf";
    if (radio_button(std::string(app.tr(key)), output_text == text)) output_text = text;
    record_last_item(key, output_text == text);
  }
}

}  // namespace

bool OcrScreen::options_content(AppContext& app) {
  if (!options) options = effective_options(app);
  section_heading(app.tr("ocr.languages"));
  picker.ui(app, options->languages, options->variant);
  keep_listed_languages(options->languages, picker.rows);
  section_heading(app.tr("ocr.output"));
  output_choice(app, output_text);
  section_heading(app.tr("ocr.quality"));
  ocr_quality_options(app, options->variant, options->dpi);
  return !options->languages.empty();
}

}  // namespace velmar
