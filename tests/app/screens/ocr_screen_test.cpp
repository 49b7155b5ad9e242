// The OCR screen's rules on the wizard page in the headless harness: its copy of the
// options, the automatic start and the selection's cut to the picker's rows. Models are
// stand-in files, so the jobs started here fail quickly; the recognition itself is tested
// with real models elsewhere.
#include "app/screens/ocr/ocr.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/app/app.hpp"
#include "tests/core/models/model_fixtures.hpp"
#include "app/theme/theme.hpp"
#include "tests/support/gui/colours.hpp"
#include "tests/support/gui/harness.hpp"
#include "tests/support/wait.hpp"

namespace velmar {
namespace {

using namespace std::chrono_literals;
using Codes = std::vector<std::string>;
namespace fs = std::filesystem;

struct OcrScreenFixture : test::AppFixture {
  OcrScreenFixture() {
    test::put_file(app->paths.data_dir / "tessdata" / "best" / "eng.traineddata", test::fake_model());
    test::write_bytes(dir / "scan.pdf", "%PDF-1.4\n");
    app->settings.ocr.languages = {"eng"};
    auto owned = std::make_unique<OcrScreen>();
    screen = owned.get();
    app->screens[ScreenId::ocr] = std::move(owned);
    app->nav.current = ScreenId::ocr;
  }
  // Frames until the picker has rows.
  void until_rows() {
    ASSERT_TRUE(frames_until([this] { return !screen->picker.rows.empty(); }));
    frame();
  }
  void choose(const fs::path& file) { screen->accept_files({file}, app->context); }

  OcrScreen* screen = nullptr;
};

// The options header is a plain bar, closed or open: the solid accent marks chosen items only.
TEST(OcrScreen, TheOptionsHeaderIsNotSolidAccent) {
  for (const bool dark : {false, true}) {
    OcrScreenFixture f;
    f.app->ui_state.dark_mode = dark;
    f.choose(f.dir / "scan.pdf");
    f.until_rows();
    for (const bool open : {false, true}) {
      const DrawnWidget* header = f.gui.find("wizard.options_section");
      ASSERT_NE(header, nullptr);
      EXPECT_EQ(header->selected, open);
      EXPECT_FALSE(test::drew_colour(*header, rgb(palette(dark).accent))) << "dark " << dark << " open " << open;
      if (!open) {
        ASSERT_TRUE(f.click("wizard.options_section"));
        f.gui.move_mouse(ImVec2(1200, 10));
        f.frame();
        f.frame();
      }
    }
  }
}

TEST(OcrScreen, OptionsAreCopiedFromTheSettingsOnce) {
  OcrScreenFixture f;
  f.app->settings.ocr.languages.clear();
  f.app->settings.ui_language = "uz";
  f.choose(f.dir / "scan.pdf");
  ASSERT_TRUE(f.screen->options);
  EXPECT_EQ(f.screen->options->languages, (Codes{"eng", "uzb", "uzb_cyrl"}));
  EXPECT_EQ(f.screen->options->dpi, f.app->settings.ocr.dpi);
  EXPECT_TRUE(f.screen->picker.row_job);  // registration reloads the picker
  EXPECT_EQ(f.app->ui_state.recent.front(), f.dir / "scan.pdf");

  f.app->settings.ocr.languages = {"rus"};
  f.screen->start_over();
  f.choose(f.dir / "scan.pdf");
  EXPECT_EQ(f.screen->options->languages, (Codes{"eng", "uzb", "uzb_cyrl"}));
}

TEST(OcrScreen, StartsByItselfOnlyWhenEveryLanguageIsInstalled) {
  OcrScreenFixture f;
  f.app->settings.ocr.languages = {"eng", "rus"};  // rus is not installed
  f.choose(f.dir / "scan.pdf");
  f.until_rows();
  EXPECT_FALSE(f.screen->job);
  // The button starts it either way (the job fetches rus first); only on its own it waits.
  EXPECT_TRUE(f.gui.find("ocr.start")->enabled);
  EXPECT_EQ(f.gui.find("ocr.start_hint"), nullptr);
  ASSERT_TRUE(f.click("wizard.options_section"));
  f.frame();
  EXPECT_TRUE(f.gui.find("ocr.start")->enabled);
  EXPECT_FALSE(f.screen->job);

  f.screen->options->languages = {"eng"};
  f.frame();
  ASSERT_TRUE(f.screen->job);  // with the rows already there: in the same frame
  EXPECT_TRUE(f.screen->scroll_to_result);
  EXPECT_TRUE(f.gui.find("wizard.run_again"));
  EXPECT_FALSE(f.gui.find("ocr.start"));

  // At most once per chosen input: the finished job stays, nothing starts again.
  ASSERT_TRUE(f.frames_until([&] { return f.screen->job->finished; }, test::kSlowWaitLimit));
  EXPECT_FALSE((*f.screen->job->outcome).has_value());  // stand-in model
  f.frame();
  EXPECT_TRUE(f.screen->job->finished);

  // Start over and a new file: it starts by itself again (the stand-in model may already
  // have ended that job).
  f.screen->start_over();
  ASSERT_FALSE(f.screen->job);
  f.choose(f.dir / "scan.pdf");
  f.until_rows();
  EXPECT_TRUE(f.screen->job);
}

TEST(OcrScreen, NoRowsYetNeitherStartsNorCutsTheSelection) {
  OcrScreenFixture f;
  f.app->settings.ocr.languages = {"eng", "xyz"};  // xyz: neither installed nor in the catalogue
  f.choose(f.dir / "scan.pdf");
  f.screen->picker.row_job.reset();  // as if the rows had not arrived
  f.frame();
  EXPECT_FALSE(f.screen->all_languages_installed(f.app->context));
  EXPECT_EQ(f.screen->options->languages, (Codes{"eng", "xyz"}));

  f.screen->picker.refresh(f.app->context);
  f.until_rows();
  EXPECT_FALSE(f.screen->job);                                      // xyz has no row
  EXPECT_EQ(f.screen->options->languages, (Codes{"eng", "xyz"}));  // the section is collapsed
  EXPECT_FALSE(f.gui.find("ocr.start")->enabled);
  EXPECT_NE(f.gui.find("ocr.start_hint"), nullptr);  // and says why
  ASSERT_TRUE(f.click("wizard.options_section"));
  EXPECT_EQ(f.screen->options->languages, Codes{"eng"});
}

TEST(OcrScreen, BadgesFollowTheModelsTheJobFetched) {
  OcrScreenFixture f;
  ImGui::GetIO().DisplaySize = ImVec2(1240, 1600);  // the open options and their start button in view
  f.app->settings.ocr.languages = {"eng", "rus"};
  f.choose(f.dir / "scan.pdf");
  f.until_rows();
  ASSERT_TRUE(f.click("wizard.options_section"));
  f.frame();
  ASSERT_NE(f.gui.find("ocr.badge.will_download.rus"), nullptr);
  // What the job's fetch leaves behind.
  test::put_file(f.app->paths.data_dir / "tessdata" / "best" / "rus.traineddata", test::fake_model());
  ASSERT_TRUE(f.click("ocr.start"));
  EXPECT_TRUE(test::wait_until([&] {
    f.frame();
    return f.screen->job && f.screen->job->finished && f.gui.find("ocr.badge.will_download.rus") == nullptr;
  }));
}

TEST(OcrScreen, UncheckingEveryLanguageDisablesTheStart) {
  OcrScreenFixture f;
  f.app->settings.ocr.languages = {"rus"};
  f.choose(f.dir / "scan.pdf");
  f.until_rows();
  ASSERT_TRUE(f.click("wizard.options_section"));
  f.frame();
  EXPECT_TRUE(f.gui.find("ocr.start")->enabled);
  ASSERT_TRUE(f.click("ocr.lang.rus"));
  EXPECT_TRUE(f.screen->options->languages.empty());
  f.frame();
  EXPECT_FALSE(f.gui.find("ocr.start")->enabled);
  EXPECT_FALSE(f.screen->job);
  // The output choice is the screen's own.
  ASSERT_TRUE(f.click("ocr.output_pdf"));
  EXPECT_FALSE(f.screen->output_text);
  EXPECT_TRUE(f.gui.find("ocr.output_pdf")->selected);
}

}  // namespace
}  // namespace velmar
