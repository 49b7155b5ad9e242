// Edit in Word from the viewer: the Word document beside the PDF, opened with the desktop's
// default program (a stand-in), and a taken name.
#include <gtest/gtest.h>

#include "tests/app/kit/stand_in.hpp"
#include "tests/app/viewer/viewer_fixture.hpp"

namespace velmar {
namespace {

namespace fs = std::filesystem;

TEST(ViewerWord, EditInWordMakesTheDocumentBesideThePdfAndOpensIt) {
  test::ViewerFixture f;
  const fs::path pdf = f.write_pdf("letter.pdf", {{"Dear reader, this is a letter."}});
  test::write_bytes(f.dir / "letter.docx", "an older document");
  f.show(pdf);
  test::StandInProgram opener("xdg-open", false);
  ASSERT_TRUE(f.click("viewer.action.edit"));
  f.frame();
  f.frame();
  ASSERT_TRUE(f.click("viewer.edit_in_word"));
  ASSERT_TRUE(f.viewer->actions.word_job);
  f.frame();
  EXPECT_NE(f.gui.find("viewer.word_spinner"), nullptr);
  // The entry stays disabled while the conversion runs.
  ASSERT_TRUE(f.click("viewer.action.edit"));
  f.frame();
  const DrawnWidget* entry = f.gui.find("viewer.edit_in_word");
  ASSERT_NE(entry, nullptr);
  EXPECT_FALSE(entry->enabled);
  ASSERT_TRUE(f.frames_until([&] { return !f.viewer->actions.word_job; }, test::kSlowWaitLimit));
  const fs::path made = f.dir / "letter (2).docx";
  ASSERT_TRUE(fs::exists(made)) << f.app->notices.toasts.back().message;
  EXPECT_EQ(test::read_bytes(f.dir / "letter.docx"), "an older document");
  const std::vector<std::string> args = opener.args();
  ASSERT_EQ(args.size(), 1u);
  EXPECT_EQ(fs::path(args[0]), made);
  bool ready = false;
  for (const Toast& t : f.app->notices.toasts) ready = ready || t.message == f.app->context.tr("viewer.word_ready");
  EXPECT_TRUE(ready);
}

}  // namespace
}  // namespace velmar
