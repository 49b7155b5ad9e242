// The OCR screen end to end in the headless harness, with the system's models: a
// dropped picture is recognised by itself into a text file beside it.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/screens/ocr/ocr.hpp"
#include "tests/app/kit/documents_fixture.hpp"
#include "tests/support/gui/harness.hpp"
#include "tests/support/ocr_pages.hpp"
#include "tests/support/pdf_fixtures.hpp"

namespace velmar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(OcrScreenRun, DroppedPictureIsRecognisedByItself) {
  test::AppFixture f;
  f.app->paths.resources_dir = test::build_dir() / "resources";
  f.app->settings.ocr.languages = {"eng"};
  f.app->settings.ocr.dpi = 200;
  const fs::path best = f.app->paths.data_dir / "tessdata" / "best";
  fs::create_directories(best);
  fs::create_symlink(test::kSystemTessdata / "eng.traineddata", best / "eng.traineddata");
  test::write_bytes(f.dir / "page.pdf", test::make_text_pdf({{"Quiet rivers carry golden leaves."}}));
  const fs::path png = test::render_page_png(f.dir / "page.pdf", 1, 200, f.dir / "photo.png");
  ASSERT_FALSE(png.empty());

  f.app->nav.current = ScreenId::ocr;
  f.frame();
  f.app->dropped_files = {png};
  auto* screen = dynamic_cast<OcrScreen*>(f.app->screens.at(ScreenId::ocr).get());
  ASSERT_TRUE(screen);
  ASSERT_TRUE(f.frames_until([&] { return screen->job && screen->job->finished; }, test::kSlowWaitLimit));
  ASSERT_TRUE(screen->job->outcome->has_value()) << screen->job->outcome->error().text();
  EXPECT_EQ(**screen->job->outcome, std::vector<fs::path>{f.dir / "photo_ocr.txt"});
  EXPECT_LE(test::char_error_rate("Quiet rivers carry golden leaves.", test::read_bytes(f.dir / "photo_ocr.txt")), 0.03);
  f.frame();
  EXPECT_TRUE(f.gui.find("job.preview"));  // the card shows the text
}

}  // namespace
}  // namespace velmar
