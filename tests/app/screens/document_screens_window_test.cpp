// The document translation and conversion screens in a real window on the virtual
// display: reached through the rail and tabs, the file chosen through the stand-in
// zenity, started with a click; the produced file is checked and the finished result
// step saved in the light and the dark theme.
#include <gtest/gtest.h>

#include "app/app/app.hpp"
#include "tests/app/kit/stand_in.hpp"
#include "tests/support/files.hpp"
#include "tests/support/gui/real_window.hpp"
#include "tests/support/pdf_fixtures.hpp"
#include "tests/support/translate_stub.hpp"

namespace velmar {
namespace {

namespace fs = std::filesystem;

struct WindowRun {
  WindowRun() {
    startup.settings = Settings::embedded_defaults();
    startup.paths = AppPaths::from_dirs(home / "data", home / "config", home / "cache");
    startup.paths.resources_dir = test::build_dir() / "resources";
    EXPECT_TRUE(startup.paths.ensure_dirs());
    fs::create_directories(docs);
  }
  // Goes to the screen, picks `file` through the stand-in dialog, starts it and waits for
  // the result; then the result step in both themes.
  std::string run(const std::string& name, std::string_view section, std::string_view choose, const fs::path& file,
                  std::string_view start) {
    test::StandInProgram zenity("zenity", true);
    zenity.answer(file.string() + "\n");
    const fs::path shots = test::build_dir() / "gui-shots";
    return test::RealWindow::run("Velmar Dazezaz " + name, std::move(startup), [&](test::RealWindow& w) {
      if (!w.click(section) || !w.click("tab." + name) || !w.click(choose) || !w.click(start))
        return w.screenshot(shots / (name + "-stuck.png"));
      if (!w.wait_for("job.done")) return w.fail("no finished result step");
      w.screenshot(shots / (name + "-result-light.png"));
      light_rail = w.pixel(44, 600);
      if (!w.click("app.dark_mode") || !w.wait_for("app.light_mode")) return;
      if (!w.wait_for("job.done")) return w.fail("the result step went away");
      w.screenshot(shots / (name + "-result-dark.png"));
      dark_rail = w.pixel(44, 600);
    });
  }
  void expect_themes() const {
    ASSERT_TRUE(light_rail && dark_rail);
    EXPECT_EQ(*light_rail, (test::Rgb{0xEC, 0xEF, 0xF4}));
    EXPECT_LT(dark_rail->r + dark_rail->g + dark_rail->b, 150);
  }

  test::TempDir home;
  fs::path docs = home / "docs";
  StartupState startup;
  std::optional<test::Rgb> light_rail, dark_rail;
};

TEST(DocumentScreensWindow, TranslationChosenStartedAndWritten) {
  test::TranslateStub stub;
  WindowRun r;
  r.startup.settings.translate.base_url = stub.base_url();
  const fs::path sample = r.docs / "sample.txt";
  test::write_bytes(sample, "Salom dunyo.");
  EXPECT_EQ(r.run("translate", "section.translate", "files.choose_one", sample, "translate.start"), "");
  EXPECT_EQ(test::read_bytes(r.docs / "sample_kaa.txt"), "<Salom dunyo.>");
  EXPECT_EQ(stub.texts(), std::vector<std::string>{"Salom dunyo."});
  r.expect_themes();
}

TEST(DocumentScreensWindow, ConversionChosenStartedAndWritten) {
  WindowRun r;
  const fs::path pdf = r.docs / "report.pdf";
  test::write_bytes(pdf, test::make_text_pdf({{"Hisobot matni."}, {"Ikkinchi sahifa."}}));
  EXPECT_EQ(r.run("convert", "section.tools", "files.choose_many", pdf, "convert.start"), "");
  const std::string text = test::read_bytes(r.docs / "report.txt");  // the first offered format
  EXPECT_NE(text.find("Hisobot matni."), std::string::npos) << text;
  EXPECT_NE(text.find("Ikkinchi sahifa."), std::string::npos) << text;
  r.expect_themes();
}

}  // namespace
}  // namespace velmar
