// The OCR language picker and the quality options drawn alone in the headless harness,
// over an empty model store.
#pragma once

#include <string>
#include <vector>

#include <imgui.h>

#include "app/app/app.hpp"
#include "app/screens/ocr/ocr_picker.hpp"
#include "tests/support/gui/harness.hpp"

namespace velmar::test {

using Codes = std::vector<std::string>;

struct PickerFixture : AppFixture {
  PickerFixture() {
    app->settings.ui_language = "uz";
    app->settings.ocr.languages.clear();
    app->recommended_ocr = {"eng", "rus", "uzb", "uzb_cyrl"};
    // Downloads fail at once on a closed local port, never reaching the internet.
    for (ModelSource& s : app->settings.models.sources) s.url_template = "http://127.0.0.1:9/{code}.traineddata";
    body = [this] { picker_frame(); };
  }
  void picker_frame() {
    app->poll_downloads();  // the frame's download polling
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1000, 800));
    ImGui::Begin("picker");
    picker.ui(app->context, languages, variant);
    ocr_quality_options(app->context, quality_variant, dpi);
    ImGui::End();
  }
  void until_rows() {
    EXPECT_TRUE(frames_until([this] { return !picker.rows.empty(); }));
    frame();
  }

  OcrLanguagePicker picker;
  Codes languages;
  std::string variant = "best";
  std::string quality_variant = "best";
  std::uint32_t dpi = 300;
};

}  // namespace velmar::test
