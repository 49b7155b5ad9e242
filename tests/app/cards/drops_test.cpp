/*
 * Puts paths into the app as a drop, or hands them to the navigation directly, and checks where
 * they lead: to the current screen, to another one, to the chooser dialog or to a notice. Each
 * test builds its own English, already onboarded app, so nothing carries over between tests. State
 * is read from the navigation and the notices, and the dialog and overlay from the widgets the
 * harness recorded. The tests create none of the /d paths, so the expected routes rest on the
 * names alone.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>

#include "app/app/drops.hpp"
#include "tests/support/gui/harness.hpp"

namespace velmar {
namespace {

namespace fs = std::filesystem;
using Files = std::vector<fs::path>;

struct DropFixture : test::AppFixture {
  DropFixture() {
    app->i18n = I18n("en");
    app->ui_state.onboarded = true;
  }
  // The tests read the route right after this call, so the app has to take and route the files
  // within this one frame.
  void drop(Files files) {
    app->dropped_files = std::move(files);
    frame();
  }
};

TEST(DropRouting, TableOfScreensAndFiles) {
  struct Case {
    ScreenId current;
    Files dropped;
    std::optional<ScreenId> shown;  // after the frame
    std::optional<fs::path> chooser;
    bool notice = false;
  };
  // A lone PDF on home waits for a choice, while the OCR screen takes two PDFs itself. With
  // several files on the viewer the chooser gets the first. An empty path is skipped: before
  // "/d/r.docx" it leaves that file for the chooser, and alone it does nothing, not even raise a
  // notice.
  const std::vector<Case> cases = {
      {ScreenId::home, {"/d/a.pdf"}, ScreenId::home, fs::path("/d/a.pdf")},
      {ScreenId::ocr, {"/d/a.pdf", "/d/b.pdf"}, ScreenId::ocr, std::nullopt},
      {ScreenId::ocr, {"/d/a.pdf", "/d/notes.txt"}, ScreenId::ocr, std::nullopt},
      {ScreenId::viewer, {"/d/p.png", "/d/a.pdf"}, ScreenId::viewer, fs::path("/d/p.png")},
      {ScreenId::tools, {"/d/eng.traineddata"}, ScreenId::models, std::nullopt},
      {ScreenId::home, {"/d/x.unknown"}, ScreenId::home, std::nullopt, true},
      {ScreenId::text_translate, {"/d/a.pdf"}, ScreenId::text_translate, fs::path("/d/a.pdf")},
      {ScreenId::settings, {"", "/d/r.docx"}, ScreenId::settings, fs::path("/d/r.docx")},
      {ScreenId::home, {""}, ScreenId::home, std::nullopt},
  };
  for (const Case& c : cases) {
    DropFixture f;
    f.app->nav.current = c.current;
    f.frame();
    f.drop(c.dropped);
    const std::string label = fmt::format("{} ← {}", screen_name(c.current), c.dropped.size());
    EXPECT_EQ(f.app->nav.current, c.shown) << label;
    EXPECT_EQ(f.app->nav.drop_chooser_file, c.chooser) << label;
    EXPECT_EQ(f.app->notices.toasts.size(), c.notice ? 1u : 0u) << label;
  }
}

TEST(DropRouting, OpenFileHandsTheFileToTheOneTaker) {
  DropFixture f;
  // No frame runs between these calls, so the navigation request is still pending when it is read.
  f.app->nav.open_file("/d/eng.traineddata", f.app->notices);
  ASSERT_TRUE(f.app->nav.pending_nav);
  EXPECT_EQ(f.app->nav.pending_nav->screen, ScreenId::models);
  EXPECT_EQ(f.app->nav.pending_nav->files, Files{"/d/eng.traineddata"});
  f.app->nav.open_file("/d/a.pdf", f.app->notices);
  EXPECT_EQ(f.app->nav.drop_chooser_file, fs::path("/d/a.pdf"));
  f.app->nav.open_file("/d/b.jpg", f.app->notices);  // replaces the waiting file
  EXPECT_EQ(f.app->nav.drop_chooser_file, fs::path("/d/b.jpg"));
}

TEST(DropChooser, ButtonsChoiceCancelAndEscape) {
  DropFixture f;
  f.frame();
  f.drop({"/d/a.pdf"});
  f.frame();
  std::vector<std::string> buttons;
  // Keys are collected in drawing order, so the comparison below fixes the order of the buttons as
  // well as their set.
  for (const DrawnWidget& w : f.gui.record.widgets)
    if (w.key.starts_with("drop.") && w.key != "drop.cancel") buttons.push_back(w.key);
  EXPECT_EQ(buttons, (std::vector<std::string>{"drop.viewer", "drop.ocr", "drop.convert", "drop.tools", "drop.translate",
                                               "drop.ask"}));
  ASSERT_TRUE(f.click("drop.tools"));
  EXPECT_FALSE(f.app->nav.drop_chooser_file);
  EXPECT_EQ(f.app->nav.current, ScreenId::tools);

  // An image gets a chooser without the viewer button. The screen is still tools from the click
  // above, and Escape must leave it there.
  f.app->nav.open_file("/d/p.png", f.app->notices);
  f.frame();
  ASSERT_NE(f.gui.find("drop.ocr"), nullptr);
  EXPECT_EQ(f.gui.find("drop.viewer"), nullptr);
  f.gui.press_key(ImGuiKey_Escape, [&] { f.app->update(); });
  EXPECT_FALSE(f.app->nav.drop_chooser_file);
  EXPECT_EQ(f.app->nav.current, ScreenId::tools);

  f.app->nav.open_file("/d/p.png", f.app->notices);
  f.frame();
  ASSERT_TRUE(f.click("drop.cancel"));
  EXPECT_FALSE(f.app->nav.drop_chooser_file);
  // The record still shows the frame before, so the closed dialog is only gone from it after
  // another frame.
  f.frame();
  EXPECT_EQ(f.gui.find("drop.ocr"), nullptr);
}

// A long file name is cut to the buttons' width: the dialog stays as wide as its buttons
// and centred, short names or long.
TEST(DropChooser, ALongNameKeepsTheDialogToItsButtons) {
  std::string long_name;
  for (int i = 0; i < 120; ++i) long_name += "Ш";
  for (const std::string& name : {std::string("a"), long_name}) {
    DropFixture f;
    f.frame();
    f.drop({"/d/" + name + ".pdf"});
    f.frame();
    f.frame();  // placed with its size
    const DrawnWidget* shown = f.gui.find("drop_chooser.name");
    const DrawnWidget* button = f.gui.find("drop.viewer");
    ASSERT_NE(shown, nullptr);
    ASSERT_NE(button, nullptr);
    EXPECT_LE(shown->max.x, button->max.x + 0.5f) << name.size();
    // The button's middle stands for the dialog's: (min + max) / 2 must fall within a pixel of
    // half the display width.
    EXPECT_NEAR((button->min.x + button->max.x) / 2, ImGui::GetIO().DisplaySize.x / 2, 1.0f) << name.size();
  }
}

TEST(DropOverlay, DrawnWhileFilesAreDraggedOver) {
  DropFixture f;
  f.app->files_dragged_over = true;
  f.frame();
  const DrawnWidget* overlay = f.gui.find("drop.overlay");
  ASSERT_NE(overlay, nullptr);
  EXPECT_FLOAT_EQ(overlay->max.x, 1240.0f);
  f.app->files_dragged_over = false;
  f.frame();
  EXPECT_EQ(f.gui.find("drop.overlay"), nullptr);
}

}  // namespace
}  // namespace velmar
