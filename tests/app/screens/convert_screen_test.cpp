// The conversion screen with the build's PDF engine: the offered formats per input
// kind with and without an office converter, the choice after each file list, the
// output folder and the produced files.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "app/app/app.hpp"
#include "app/jobs/catalogue.hpp"
#include "app/screens/convert/convert.hpp"
#include "tests/app/kit/run_job.hpp"
#include "tests/app/kit/stand_in.hpp"
#include "tests/support/gui/harness.hpp"
#include "tests/support/pdf_fixtures.hpp"

namespace velmar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using F = ConvertFormat;
using Formats = std::vector<ConvertFormat>;

struct ConvertFixture : test::AppFixture {
  ConvertFixture() {
    app->paths.resources_dir = test::build_dir() / "resources";
    auto owned = std::make_unique<ConvertScreen>();
    screen = owned.get();
    app->screens[ScreenId::convert] = std::move(owned);
    app->nav.current = ScreenId::convert;
    test::write_bytes(dir / "a.pdf", test::make_text_pdf({{"Birinchi sahifa."}, {"Ikkinchi sahifa."}, {"Uchinchi."}}));
    test::write_bytes(dir / "b.png", "x");
  }
  // A new file list handed to the screen, then frames until its formats are known.
  void choose(std::vector<fs::path> files) {
    screen->accept_files(files, app->context);
    EXPECT_TRUE(frames_until([&] { return screen->targets_job && screen->targets_job->finished; }));
    frame();
  }
  std::vector<fs::path> run(Job<std::vector<fs::path>> job) {
    auto outcome = test::run_job(std::move(job));
    if (!outcome) {
      ADD_FAILURE() << outcome.error().text();
      return {};
    }
    return *outcome;
  }
  ConvertScreen* screen = nullptr;
};

TEST(ConvertTargets, OfferedPerInputKindWithAndWithoutAnOfficeConverter) {
  ConvertFixture f;
  struct Row {
    std::string file;
    Formats without, with;
  };
  const std::vector<Row> rows = {
      {"in.pdf", {F::Txt, F::Docx, F::Png, F::Jpg}, {F::Txt, F::Docx, F::Png, F::Jpg}},
      {"in.txt", {}, {F::Pdf, F::Docx, F::Doc, F::Odt, F::Rtf}},
      {"in.docx", {F::Txt}, {F::Pdf, F::Txt, F::Doc, F::Odt, F::Rtf}},
      {"in.doc", {}, {F::Pdf, F::Txt, F::Docx, F::Odt, F::Rtf}},
      {"in.odt", {}, {F::Pdf, F::Txt, F::Docx, F::Doc, F::Rtf}},
      {"in.RTF", {}, {F::Pdf, F::Txt, F::Docx, F::Doc, F::Odt}},
      {"in.png", {F::Pdf, F::Txt, F::Docx}, {F::Pdf, F::Txt, F::Docx}},
      {"in.jpeg", {F::Pdf, F::Txt, F::Docx}, {F::Pdf, F::Txt, F::Docx}},
      {"in.tif", {F::Pdf, F::Txt, F::Docx}, {F::Pdf, F::Txt, F::Docx}},
  };
  const JobEnv env = f.app->context.job_env();
  const test::StandInProgram converter("soffice", false);  // first on PATH while it lives
  const fs::path soffice = converter.program("soffice");
  for (const Row& r : rows) {
    const std::vector<fs::path> files = {f.dir / r.file};
    auto without = common_convert_targets(env, files, std::nullopt);
    ASSERT_TRUE(without) << without.error().message();
    EXPECT_EQ(*without, r.without) << r.file;
    // The job finds the converter on PATH (it is searched before any fixed place).
    f.choose(files);
    ASSERT_NE(f.screen->offered(), nullptr) << r.file;
    EXPECT_EQ(*f.screen->offered(), r.with) << r.file;
  }
  // Two kinds keep what both offer, in the first file's order.
  auto mixed = common_convert_targets(env, std::vector<fs::path>{f.dir / "in.docx", f.dir / "in.pdf"}, soffice);
  ASSERT_TRUE(mixed);
  EXPECT_EQ(*mixed, Formats{F::Txt});
}

TEST(ConvertScreenOptions, ChoiceFollowsClicksPreferenceAndNewFileLists) {
  ConvertFixture f;
  f.choose({f.dir / "a.pdf"});
  ASSERT_NE(f.screen->offered(), nullptr);
  EXPECT_EQ(f.screen->target, F::Txt);  // resolved in the first frame the list is known
  EXPECT_EQ(f.screen->output_folder, f.dir.path());
  ASSERT_TRUE(f.click("format.png"));
  f.frame();
  EXPECT_EQ(f.screen->target, F::Png);
  EXPECT_TRUE(f.gui.find("format.png")->selected);

  f.screen->output_folder = f.dir / "elsewhere";
  f.app->nav.navigate_with_message(ScreenId::convert, {}, ScreenMessage{ScreenMessage::ConvertTarget{F::Docx}});
  f.frame();
  f.frame();
  EXPECT_EQ(f.screen->target, F::Docx);

  f.choose({f.dir / "b.png", f.dir / "a.pdf"});  // offers txt, docx: the preferred one wins
  EXPECT_EQ(*f.screen->offered(), (Formats{F::Txt, F::Docx}));
  EXPECT_EQ(f.screen->target, F::Docx);
  EXPECT_EQ(f.screen->output_folder, f.dir.path());  // the first file's folder again

  test::write_bytes(f.dir / "notes.md", "x");
  f.choose({f.dir / "a.pdf", f.dir / "notes.md"});
  EXPECT_EQ(f.screen->offered(), nullptr);
  EXPECT_NE(f.gui.find("job.error"), nullptr);
  EXPECT_EQ(f.gui.find("format.txt"), nullptr);
  EXPECT_FALSE(f.gui.find("convert.start")->enabled);

  // No common format (what a text file offers without a converter): the hint, no start.
  f.screen->targets_job = spawn_job(f.app->job_runtime, 0, [](int, const JobContext&) { return Formats{}; });
  EXPECT_TRUE(f.frames_until([&] { return f.gui.find("convert.no_targets") != nullptr; }));
  EXPECT_FALSE(f.gui.find("convert.start")->enabled);

}

TEST(ConvertScreenJob, PdfToPngGivesOneImagePerPageAndNamesStayFree) {
  ConvertFixture f;
  f.choose({f.dir / "a.pdf"});
  f.screen->target = F::Png;
  const fs::path out = f.dir / "out";
  fs::create_directories(out / "a");  // taken: the images go to "a (2)"
  f.screen->output_folder = out;
  const std::vector<fs::path> made = f.run(f.screen->start(f.app->context, f.screen->files));
  ASSERT_EQ(made, std::vector<fs::path>{out / "a (2)"});
  std::vector<std::string> pages;
  for (const auto& e : fs::directory_iterator(out / "a (2)")) {
    pages.push_back(e.path().filename().string());
    EXPECT_EQ(test::read_bytes(e.path()).substr(0, 8), "\x89PNG\r\n\x1A\n") << e.path();
  }
  std::sort(pages.begin(), pages.end());
  EXPECT_EQ(pages, (std::vector<std::string>{"a-1.png", "a-2.png", "a-3.png"}));
  f.screen->target = F::Txt;
  f.screen->output_folder.reset();  // none: beside each file
  const std::vector<fs::path> texts = f.run(f.screen->start(f.app->context, {f.dir / "a.pdf", f.dir / "a.pdf"}));
  EXPECT_EQ(texts, (std::vector<fs::path>{f.dir / "a.txt", f.dir / "a (2).txt"}));
  EXPECT_NE(test::read_bytes(f.dir / "a.txt").find("Uchinchi."), std::string::npos);
}

}  // namespace
}  // namespace velmar
