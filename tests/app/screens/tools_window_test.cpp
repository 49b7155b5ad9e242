// The PDF tools screen in the program's real window under the virtual X display: a file
// chosen through the (stand-in) file dialog, compressed by clicks, the result step
// photographed in the light and the dark theme.
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "app/screens/tools/tools.hpp"
#include "tests/app/kit/stand_in.hpp"
#include "tests/support/gui/harness.hpp"
#include "tests/support/gui/real_window.hpp"
#include "tests/support/page_tool_fixtures.hpp"

namespace velmar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Where the page puts its widgets, laid out by the headless harness at the window's size.
struct Spots {
  // The centres are clicked; the fill points, 4 pixels inside a button's left edge, are where the
  // test looks to see whether the button is enabled.
  ImVec2 section, compress, choose, choose_fill, start, start_fill;
};

// Walks the same path as the real test, since a widget has a place only once its page is drawn:
// section, tool, then file. The checks are EXPECT because gtest's ASSERT cannot be used in a
// function that returns a value.
Spots layout(const fs::path& sample) {
  test::AppFixture f;
  Spots s;
  f.frame();
  s.section = f.gui.find("section.tools")->centre();
  EXPECT_TRUE(f.click("section.tools"));
  f.frame();
  s.compress = f.gui.find("tools.compress")->centre();
  EXPECT_TRUE(f.click("tools.compress"));
  f.frame();
  s.choose = f.gui.find("files.choose_one")->centre();
  s.choose_fill = ImVec2(f.gui.find("files.choose_one")->min.x + 4, s.choose.y);
  // The file is handed over without a dialog, so the start button is measured on the page as it
  // looks after a file was chosen.
  f.app->screens[ScreenId::tools]->accept_files({sample}, f.app->context);
  f.frame();
  s.start = f.gui.find("wizard.start")->centre();
  s.start_fill = ImVec2(f.gui.find("wizard.start")->min.x + 4, s.start.y);
  return s;
}

using test::click;
using test::pixel;

TEST(ToolsWindow, CompressChosenThroughTheDialogByClicks) {
  test::TempDir home;
  const fs::path docs = home / "docs";
  fs::create_directories(docs);
  const fs::path sample = docs / "sample.pdf";
  test::write_bytes(sample, test::labelled_pdf(3));
  // Written before the program starts, so that it finds the welcome already done and opens on its
  // normal screen.
  const fs::path config = home / ".config" / "velmar-dazezaz";
  fs::create_directories(config);
  test::write_bytes(config / "ui_state.toml", "onboarded = true\n");
  const Spots spots = layout(sample);

  test::StandInProgram zenity("zenity", true);
  // The real zenity prints the chosen path and a newline, so the answer has the same form.
  zenity.answer(sample.string() + "\n");  // answers at once when asked
  test::Program program(home.path());
  ASSERT_GT(program.pid, 0);
  const std::optional<std::string> window = test::wait_for_window();
  ASSERT_TRUE(window) << "no window";
  ASSERT_TRUE(test::wait_until([&] { return pixel(*window, 700, 816) == "#F5F6F8"; }, test::kWaitLimit, test::kLookPause))
      << "no frame drawn";

  // The program runs in its own process, so each click is followed by a wait for its visible
  // effect; without it the next click could land on the old page.
  ASSERT_TRUE(click(*window, spots.section)) << "no hover on the section";
  ASSERT_TRUE(test::wait_for_selected_section(*window, spots.section)) << "the section did not open";
  ASSERT_TRUE(click(*window, spots.compress)) << "no hover on the tool";
  ASSERT_TRUE(test::wait_for_enabled_button(*window, spots.choose_fill)) << "the tool did not open";
  ASSERT_TRUE(click(*window, spots.choose)) << "no hover on the choose button";
  ASSERT_TRUE(test::wait_until([&] { return zenity.started(); }, test::kWaitLimit, test::kLookPause)) << "no file dialog";
  ASSERT_TRUE(test::wait_for_enabled_button(*window, spots.start_fill)) << "the answer did not enable the start";
  ASSERT_TRUE(click(*window, spots.start)) << "no hover on the start";

  // The result goes beside its source with the tool's name added: sample.pdf gives
  // sample_compress.pdf.
  const fs::path output = docs / "sample_compress.pdf";
  ASSERT_TRUE(test::wait_until([&] { return fs::exists(output); }, test::kWaitLimit, test::kLookPause)) << "no output";
  std::string report;
  EXPECT_TRUE(test::qpdf_check_clean(output, &report)) << report;
  EXPECT_EQ(test::qpdf_page_count(output), 3);
  // The two entries are the source and the result; any temporary file left in the folder would
  // make it three.
  EXPECT_EQ(std::distance(fs::directory_iterator(docs), {}), 2);  // no scratch left behind

  const fs::path shots = test::build_dir() / "gui-shots";
  test::save_png(*window, shots / "tools-result-light.png");
  // The window is 820 pixels high, so the toggle is clicked at y = 820 - 10 - 17 = 793.
  ASSERT_TRUE(click(*window, ImVec2(44, 820 - 10 - 17))) << "no hover on the theme toggle";  // at the rail's foot
  // The same point was #F5F6F8 in the light theme; waiting for the dark colour keeps the second
  // picture from being taken too early.
  ASSERT_TRUE(test::wait_until([&] { return pixel(*window, 700, 816) == "#121419"; }, test::kWaitLimit, test::kLookPause))
      << pixel(*window, 700, 816);
  test::save_png(*window, shots / "tools-result-dark.png");
}

}  // namespace
}  // namespace velmar
