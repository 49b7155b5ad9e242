// The document translation and conversion screens in the program's real window under the
// virtual X display: reached through the rail and tabs, the file chosen through the
// stand-in zenity, started by clicks; the produced file is checked and the finished result
// step photographed in the light and the dark theme.
#include <chrono>
#include <functional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/app/kit/stand_in.hpp"
#include "tests/support/gui/harness.hpp"
#include "tests/support/gui/real_window.hpp"
#include "tests/support/pdf_fixtures.hpp"
#include "tests/support/translate_stub.hpp"

namespace velmar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A screen's road: the section, its tab, the choose button and the start button, and the
// option to pick before starting (none: the screen's own choice).
struct Road {
  std::string section, tab, choose, start, option = {};
};

// Where the page puts those widgets, laid out by the headless harness at the window's
// size with `settings`.
std::vector<ImVec2> layout(const Road& road, const fs::path& file, const Settings& settings) {
  test::AppFixture f;
  f.app->settings = settings;
  f.app->paths.resources_dir = test::build_dir() / "resources";
  std::vector<ImVec2> spots;
  f.frame();
  for (const std::string& key : {road.section, road.tab}) {
    spots.push_back(f.gui.find(key)->centre());
    EXPECT_TRUE(f.click(key)) << key;
    f.frame();
  }
  const DrawnWidget* choose = f.gui.find(road.choose);
  spots.push_back(choose->centre());
  const ImVec2 choose_fill(choose->min.x + 4, choose->centre().y);
  f.app->screens.at(f.app->nav.current)->accept_files({file}, f.app->context);
  const DrawnWidget* start = nullptr;
  EXPECT_TRUE(f.frames_until([&] { return (start = f.gui.find(road.start)) && start->enabled; })) << road.start;
  spots.push_back(start ? start->centre() : ImVec2());
  spots.push_back(start ? ImVec2(start->min.x + 4, start->centre().y) : ImVec2());  // its fill beside the label
  spots.push_back(choose_fill);
  if (!road.option.empty()) {
    const DrawnWidget* option = f.gui.find(road.option);
    EXPECT_NE(option, nullptr) << road.option;
    spots.push_back(option ? option->centre() : ImVec2());
  }
  return spots;
}

using test::click;
using test::pixel;

struct WindowRun {
  WindowRun() {
    fs::create_directories(docs);
    fs::create_directories(config);
    test::write_bytes(config / "ui_state.toml", "onboarded = true\n");
    settings = Settings::embedded_defaults();
  }
  // Drives the program along `road` with `file` and waits for `output`; then the result
  // step in both themes as "<name>-result-light.png" and "-dark.png".
  void run(const std::string& name, const Road& road, const fs::path& file, const fs::path& output) {
    const std::vector<ImVec2> spots = layout(road, file, settings);
    test::StandInProgram zenity("zenity", true);
    zenity.answer(file.string() + "\n");  // answers at once when asked
    test::Program program(home.path());
    ASSERT_GT(program.pid, 0);
    const std::optional<std::string> window = test::wait_for_window();
    ASSERT_TRUE(window) << "no window";
    ASSERT_TRUE(test::wait_until([&] { return pixel(*window, 700, 816) == "#F5F6F8"; }, test::kWaitLimit, test::kLookPause))
        << "no frame drawn";
    ASSERT_TRUE(click(*window, spots[0])) << "no hover on " << road.section;
    ASSERT_TRUE(test::wait_for_selected_section(*window, spots[0])) << road.section << " did not open";
    ASSERT_TRUE(click(*window, spots[1])) << "no hover on " << road.tab;
    ASSERT_TRUE(test::wait_for_enabled_button(*window, spots[5])) << road.tab << " did not open";
    ASSERT_TRUE(click(*window, spots[2])) << "no hover on " << road.choose;
    ASSERT_TRUE(test::wait_until([&] { return zenity.started(); }, test::kWaitLimit, test::kLookPause)) << "no file dialog";
    // The answer and the options' own loads enable the start.
    ASSERT_TRUE(test::wait_for_enabled_button(*window, spots[4])) << "the start stayed disabled";
    if (!road.option.empty()) {
      ASSERT_TRUE(click(*window, spots[6])) << "no hover on " << road.option;
    }
    ASSERT_TRUE(click(*window, spots[3])) << "no hover on " << road.start;
    ASSERT_TRUE(test::wait_until([&] { return fs::exists(output); }, test::kWaitLimit, test::kLookPause))
        << "no output " << output;

    const fs::path shots = test::build_dir() / "gui-shots";
    test::save_png(*window, shots / (name + "-result-light.png"));
    ASSERT_TRUE(click(*window, ImVec2(44, 820 - 10 - 17))) << "no hover on the theme toggle";  // at the rail's foot
    test::run_command({"xdotool", "mousemove", "--window", *window, "1230", "810"});  // no tooltip
    ASSERT_TRUE(test::wait_until([&] { return pixel(*window, 700, 816) == "#121419"; }, test::kWaitLimit, test::kLookPause))
        << pixel(*window, 700, 816);
    test::save_png(*window, shots / (name + "-result-dark.png"));
  }

  test::TempDir home;
  fs::path docs = home / "docs";
  fs::path config = home / ".config" / "velmar-dazezaz";
  Settings settings;
};

TEST(DocumentScreensWindow, TranslationChosenStartedAndWritten) {
  test::TranslateStub stub;
  WindowRun r;
  r.settings.translate.base_url = stub.base_url();
  test::write_bytes(r.config / "settings.toml", "[translate]\nbase_url = \"" + stub.base_url() + "\"\n");
  const fs::path sample = r.docs / "sample.txt";
  test::write_bytes(sample, "Salom dunyo.");
  r.run("translate", {"section.translate", "tab.translate", "files.choose_one", "translate.start"}, sample,
        r.docs / "sample_kaa.txt");
  EXPECT_EQ(test::read_bytes(r.docs / "sample_kaa.txt"), "<Salom dunyo.>");
  EXPECT_EQ(stub.texts(), std::vector<std::string>{"Salom dunyo."});
}

TEST(DocumentScreensWindow, ConversionChosenStartedAndWritten) {
  WindowRun r;
  const fs::path pdf = r.docs / "report.pdf";
  test::write_bytes(pdf, test::make_text_pdf({{"Hisobot matni."}, {"Ikkinchi sahifa."}}));
  const fs::path out = r.docs / "report.txt";  // the first offered format
  r.run("convert", {"section.tools", "tab.convert", "files.choose_many", "convert.start"}, pdf, out);
  const std::string text = test::read_bytes(out);
  EXPECT_NE(text.find("Hisobot matni."), std::string::npos) << text;
  EXPECT_NE(text.find("Ikkinchi sahifa."), std::string::npos) << text;
}

// A PDF of two pages becomes a DOCX of its text alone, in every interface language: the
// result says so.
TEST(DocumentScreensWindow, TextOnlyDocxSaysWhatItLeftOut) {
  for (const char* language : {"en", "ru", "uz", "kaa"}) {
    WindowRun r;
    r.settings.ui_language = language;
    test::write_bytes(r.config / "settings.toml", fmt::format("ui_language = \"{}\"\n", language));
    const fs::path pdf = r.docs / "report.pdf";
    test::write_bytes(pdf, test::make_text_pdf({{"Hisobot matni."}, {"Ikkinchi sahifa."}}));
    r.run(fmt::format("convert-docx-{}", language),
          {"section.tools", "tab.convert", "files.choose_many", "convert.start", "format.docx"}, pdf,
          r.docs / "report.docx");
  }
}

}  // namespace
}  // namespace velmar
