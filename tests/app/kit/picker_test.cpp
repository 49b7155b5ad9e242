#include <fnmatch.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/theme/theme.hpp"
#include "app/widgets/file_picker.hpp"
#include "tests/app/kit/stand_in.hpp"
#include "tests/app/kit/repaint_counter.hpp"
#include "tests/support/files.hpp"
#include "tests/support/gui/harness.hpp"

namespace velmar {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;

using namespace std::chrono_literals;


// Polls until the job has an answer. The optional tells "no answer yet" from an answer with no
// files, which is what a cancelled dialog gives. ADD_FAILURE is used because ASSERT macros do not
// compile in a function that returns a value.
std::vector<fs::path> wait_answer(std::optional<DialogJob>& slot) {
  std::optional<std::vector<fs::path>> answer;
  if (test::wait_until([&] { return (answer = take_dialog_answer(slot)).has_value(); }, test::kWaitLimit, 10ms)) return *answer;
  ADD_FAILURE() << "the dialog did not close";
  return {};
}

TEST(FilePicker, MultiFileCardAppendsTheAnswerWhileTheWindowKeepsDrawing) {
  test::TempDir tmp;
  // A file name may hold a line feed but no slash, hence "//" between the paths of an answer.
  const fs::path png = tmp / "b.png", odd = tmp / "report\nfinal.pdf";
  test::write_bytes(png, "png");
  test::write_bytes(odd, "pdf");
  test::StandInProgram zenity("zenity", true);
  test::GuiHarness gui;
  apply_theme(false);
  I18n i18n("en");
  test::RepaintCounter repaints;
  const JobRuntime rt = repaints.runtime();
  Notices notices(i18n);
  set_dialog_parent(4242);
  std::vector<fs::path> files = {"/d/first.pdf"};
  const std::vector<FileKind> kinds = {FileKind::pdf, FileKind::image};
  bool changed = false;
  auto body = [&] {
    ImGui::Begin("w");
    // The card comes first in the or, so it is drawn in every frame; the other way round, a
    // changed already true would skip it.
    changed = multi_file_card(rt, i18n, notices, files, kinds, true) || changed;
    ImGui::End();
  };
  gui.frame(body);
  ASSERT_TRUE(gui.click("files.choose_many", body));
  EXPECT_THAT(zenity.args(),
              ElementsAre("--file-selection", "--modal", "--attach=4242", "--multiple", "--separator=//",
                          "--file-filter=PDF documents | *.[pP][dD][fF]",
                          "--file-filter=Images | *.[pP][nN][gG] *.[jJ][pP][gG] *.[jJ][pP][eE][gG] *.[tT][iI][fF] "
                          "*.[tT][iI][fF][fF] *.[bB][mM][pP] *.[wW][eE][bB][pP]"));
  for (int i = 0; i < 20; ++i) gui.frame(body);  // the dialog is open: frames go on
  EXPECT_TRUE(picker_dialog_open());
  EXPECT_FALSE(changed);
  // A chosen file deleted meanwhile is left out, and a notice names it.
  zenity.answer(png.string() + "//" + (tmp / "gone.pdf").string() + "//" + odd.string() + "\n");
  // The answer arrives outside the frame loop; the repaint request tells when the next frame can
  // take it.
  repaints.wait_for(1);
  gui.frame(body);
  EXPECT_TRUE(changed);
  // Paths are appended in the order of the answer, and only the line feed that ends it is dropped.
  EXPECT_EQ(files, (std::vector<fs::path>{"/d/first.pdf", png, odd}));
  ASSERT_EQ(notices.toasts.size(), 1u);
  EXPECT_NE(notices.toasts[0].message.find((tmp / "gone.pdf").string()), std::string::npos) << notices.toasts[0].message;
  EXPECT_FALSE(picker_dialog_open());
  // The parent window stays set after the test, and SaveAndFolderDialogs expects argument lists
  // without --attach.
  set_dialog_parent(0);
}

TEST(FilePicker, OneFileCardReplacesAndCancelChangesNothing) {
  test::GuiHarness gui;
  apply_theme(false);
  I18n i18n("en");
  test::RepaintCounter repaints;
  const JobRuntime rt = repaints.runtime();
  Notices notices(i18n);
  std::vector<fs::path> files = {"/d/a.pdf", "/d/b.pdf"};
  const std::vector<FileKind> kinds = {FileKind::pdf};
  bool changed = false;
  auto body = [&] {
    ImGui::Begin("w");
    changed = single_file_card(rt, i18n, notices, files, kinds, false) || changed;
    ImGui::End();
  };
  test::TempDir tmp;
  // "report" exists too: a line feed inside the chosen name does not split it.
  for (const char* name : {"new.pdf", "report", "report\nfinal.pdf"}) test::write_bytes(tmp / name, "pdf");
  const std::string chosen = (tmp / "report\nfinal.pdf").string();
  // Each round has an answer, an exit status and the files expected afterwards. The list carries
  // over from round to round, so order counts: the two rounds that change nothing must run while
  // it still has its two entries.
  for (const auto& [answer, status, expected] : std::vector<std::tuple<std::string, int, std::vector<fs::path>>>{
           {"", 1, {"/d/a.pdf", "/d/b.pdf"}},
           {(tmp / "gone.pdf").string() + "\n", 0, {"/d/a.pdf", "/d/b.pdf"}},  // names no file: left out, with a notice
           {(tmp / "new.pdf").string() + "\n", 0, {tmp / "new.pdf"}},
           {chosen + "\n", 0, {tmp / "report\nfinal.pdf"}}}) {
    test::StandInProgram zenity("zenity", true);
    changed = false;
    notices.toasts.clear();
    // The counter keeps running over all rounds, so each waits for one more than was seen before
    // its dialog opened.
    const int before = repaints.seen();
    gui.frame(body);
    ASSERT_TRUE(gui.click("files.replace", body));
    EXPECT_THAT(zenity.args(), Not(Contains("--multiple")));
    zenity.answer(answer, status);
    repaints.wait_for(before + 1);
    gui.frame(body);
    EXPECT_EQ(changed, expected.size() == 1);
    EXPECT_EQ(files, expected);
    const bool gone = answer.starts_with((tmp / "gone.pdf").string());
    ASSERT_EQ(notices.toasts.size(), gone ? 1u : 0u) << answer;
    if (gone) {
      EXPECT_EQ(notices.toasts[0].kind, ToastKind::error);
      EXPECT_NE(notices.toasts[0].message.find((tmp / "gone.pdf").string()), std::string::npos) << notices.toasts[0].message;
    }
  }
}

TEST(FilePicker, SaveAndFolderDialogs) {
  I18n i18n("en");
  const JobRuntime rt;
  struct Case {
    std::function<DialogJob()> open;
    std::vector<std::string> args;
  };
  // A folder gets a slash at its end, /srv/out to /srv/out/, and an empty one gives no --filename
  // at all; a save path is passed as it is.
  const std::vector<Case> cases = {
      {[&] { return save_file_dialog(rt, i18n, FileKind::text, "/srv/out/notes.txt"); },
       {"--file-selection", "--modal", "--save", "--confirm-overwrite", "--filename=/srv/out/notes.txt",
        "--file-filter=Text files | *.[tT][xX][tT] *.[mM][dD]"}},
      {[&] { return save_file_dialog(rt, i18n, FileKind::pdf, "draft.pdf"); },
       {"--file-selection", "--modal", "--save", "--confirm-overwrite", "--filename=draft.pdf",
        "--file-filter=PDF documents | *.[pP][dD][fF]"}},
      {[&] { return folder_dialog(rt, "/srv/out"); },
       {"--file-selection", "--modal", "--directory", "--filename=/srv/out/"}},
      {[&] { return folder_dialog(rt, ""); }, {"--file-selection", "--modal", "--directory"}},
  };
  for (const Case& c : cases) {
    test::StandInProgram zenity("zenity", true);
    std::optional<DialogJob> slot = c.open();
    EXPECT_EQ(zenity.args(), c.args);
    zenity.answer("/srv/report\nfinal\n");  // a new name, taken whole
    EXPECT_EQ(wait_answer(slot), std::vector<fs::path>{"/srv/report\nfinal"});
  }
}

TEST(FilePicker, KdialogWhereZenityIsMissing) {
  test::StandInProgram kdialog("kdialog", true, true);
  I18n i18n("en");
  const std::vector<FileKind> kinds = {FileKind::text, FileKind::pdf};
  std::optional<DialogJob> slot = pick_files(JobRuntime{}, i18n, kinds, true);
  EXPECT_THAT(kdialog.args(), Contains("--getopenfilename"));
  // kdialog gets the patterns first, then the name, one filter to a line; zenity gets one argument
  // per filter, name first.
  EXPECT_THAT(kdialog.args(), Contains("*.[tT][xX][tT] *.[mM][dD]|Text files\n*.[pP][dD][fF]|PDF documents"));
  test::TempDir tmp;
  for (const char* name : {"a.txt", "b\nc.pdf"}) test::write_bytes(tmp / name, "x");
  // Cut at line feeds this gives three pieces; the last two are one file's name and have to come
  // back joined.
  kdialog.answer((tmp / "a.txt").string() + "\n" + (tmp / "b\nc.pdf").string() + "\n");
  EXPECT_EQ(wait_answer(slot), (std::vector<fs::path>{tmp / "a.txt", tmp / "b\nc.pdf"}));
}

// The filters as the dialogs' glob matching reads them: a kind's files in any case.
TEST(FilePicker, FiltersShowTheKindsFilesInAnyCase) {
  test::StandInProgram zenity("zenity", true);
  I18n i18n("en");
  const std::vector<FileKind> kinds = {FileKind::pdf, FileKind::image};
  std::optional<DialogJob> slot = pick_files(JobRuntime{}, i18n, kinds, true);
  std::vector<std::string> globs;
  for (const std::string& arg : zenity.args()) {
    if (!arg.starts_with("--file-filter=")) continue;
    std::istringstream words(arg.substr(arg.find(" | ") + 3));
    for (std::string glob; words >> glob;) globs.push_back(glob);
  }
  // With no globs, the checks for names that must not show would pass for nothing.
  ASSERT_FALSE(globs.empty());
  // fnmatch with flags 0 minds the case, so a match of Scan.Pdf has to come from classes such as
  // [pP] in the glob.
  const auto shown = [&](const char* name) {
    return std::any_of(globs.begin(), globs.end(), [&](const std::string& g) { return fnmatch(g.c_str(), name, 0) == 0; });
  };
  for (const char* name : {"Scan.Pdf", "scan.pdf", "SCAN.PDF", "PHOTO.JPG", "photo.Jpeg", "page.TiFf", "a.WebP"})
    EXPECT_TRUE(shown(name)) << name;
  for (const char* name : {"notes.txt", "scan.pdf.bak", "pdf", "scan.pd"}) EXPECT_FALSE(shown(name)) << name;
  zenity.answer("");
  EXPECT_TRUE(wait_answer(slot).empty());
}

TEST(FilePicker, NoDialogProgramAnswersLikeCancel) {
  test::StandInProgram other("unrelated", false, true);
  I18n i18n("en");
  // No answer is fed in here: without a dialog program the job has to finish by itself, with an
  // empty list.
  std::optional<DialogJob> slot = pick_files(JobRuntime{}, i18n, {}, false);
  EXPECT_TRUE(wait_answer(slot).empty());
}

TEST(FilePicker, FamiliesLineAndDialogFilters) {
  I18n i18n("en");
  const std::vector<FileKind> kinds = {FileKind::office, FileKind::ocr_model};
  const FileDialog dialog = build_file_dialog(i18n, kinds);
  ASSERT_EQ(dialog.filters.size(), 2u);
  EXPECT_EQ(dialog.filters[0].name, "Office documents");
  EXPECT_EQ(dialog.filters[0].extensions,
            (std::vector<std::string>{"docx", "doc", "odt", "rtf", "pptx", "ppt", "odp", "xlsx", "xls", "ods"}));
  EXPECT_EQ(dialog.filters[1].name, "Recognition models (.traineddata)");
  EXPECT_TRUE(build_file_dialog(i18n, {}).filters.empty());
}

}  // namespace
}  // namespace velmar
