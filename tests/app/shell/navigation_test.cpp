/*
 * Drives the app shell through a simulated GUI and checks how the current screen changes: by
 * keyboard, by clicks on sections and tabs, and by requests that wait for the end of a frame.
 * Tests draw frames on a fresh AppFixture and look up the recorded widgets by key. Since
 * navigate() only stores a request, a frame has to run before nav.current shows the result.
 * Delivery tests put a RecordingScreen in place of the real screen and read its log. The last
 * tests cover the theme switch and the notices that follow a save.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <imgui_internal.h>

#include "app/theme/theme.hpp"
#include "tests/support/gui/harness.hpp"

namespace velmar {
namespace {

using test::AppFixture;
namespace fs = std::filesystem;

// A screen that notes what it is handed and may ask for a navigation in return.
class RecordingScreen : public Screen {
 public:
  void ui(AppContext&) override { log.push_back("ui"); }
  void accept_files(std::vector<fs::path> files, AppContext& app) override {
    log.push_back("files:" + std::to_string(files.size()));
    if (then) app.nav.navigate(*then, {});
    // Comes after the request for `then`, so with both set this one would win. Its list holds one
    // path, so each further round logs "files:1" again.
    if (always_again) app.nav.navigate(ScreenId::ask, {"/again.pdf"});
  }
  void accept_message(ScreenMessage message) override {
    log.push_back(std::holds_alternative<ScreenMessage::Text>(message.value) ? "message:text" : "message:other");
  }
  // Calls in the order they came, which lets a test compare the sequence as well as the content.
  std::vector<std::string> log;
  std::optional<ScreenId> then;
  bool always_again = false;
};

// Replaces whatever screen is stored under the id. The map takes over the pointer, not the object,
// so the returned reference holds until that entry is replaced or the app goes away.
RecordingScreen& install(App& app, ScreenId id) {
  auto screen = std::make_unique<RecordingScreen>();
  RecordingScreen& ref = *screen;
  app.screens[id] = std::move(screen);
  return ref;
}

// Also false when no widget with this key was found, so a false result does not tell a missing
// widget from an unselected one.
bool selected(const AppFixture& f, const char* key) {
  const DrawnWidget* w = f.gui.find(key);
  return w != nullptr && w->selected;
}

TEST(Navigation, FirstFrameShowsHomeWithThemeAndNoTabs) {
  AppFixture f;
  f.frame();
  EXPECT_EQ(f.app->nav.current, ScreenId::home);
  EXPECT_EQ(f.app->applied_dark_mode, false);
  EXPECT_TRUE(selected(f, "section.home"));
  // rfind with start 0 can match only at the very beginning, which makes this a prefix test: no
  // widget key may start with "tab.".
  for (const DrawnWidget& w : f.gui.record.widgets) EXPECT_NE(w.key.rfind("tab.", 0), 0u) << w.key;
  EXPECT_TRUE(f.app->screens.contains(ScreenId::home));
}

TEST(Navigation, TabMovesTheFocusAndEnterOrSpaceActivates) {
  AppFixture f;
  auto body = [&] { f.app->update(); };
  f.app->nav.current = ScreenId::viewer;  // its empty state has one Tab stop: the open button
  f.frame();
  EXPECT_EQ(f.gui.focused(), "");
  const std::vector<std::string> order = {"section.home",      "section.document", "section.tools", "section.translate",
                                          "section.assistant", "section.settings", "app.dark_mode", "viewer.open"};
  for (const std::string& key : order) {
    f.gui.press_key(ImGuiKey_Tab, body);
    EXPECT_EQ(f.gui.focused(), key);
  }
  f.gui.press_key(ImGuiKey_Tab, body);
  EXPECT_EQ(f.gui.focused(), "section.home");  // round again
  ImGui::GetIO().KeyShift = true;
  f.gui.press_key(ImGuiKey_Tab, body);
  EXPECT_EQ(f.gui.focused(), "viewer.open");
  // Shift is still down, so this step goes back once more, from viewer.open to app.dark_mode.
  f.gui.press_key(ImGuiKey_Tab, body);
  ImGui::GetIO().KeyShift = false;
  EXPECT_EQ(f.gui.focused(), "app.dark_mode");

  f.gui.press_key(ImGuiKey_Enter, body);
  EXPECT_TRUE(f.app->ui_state.dark_mode);
  f.frame();
  EXPECT_EQ(f.gui.focused(), "app.light_mode");  // the same button, now named for the way back

  for (int i = 0; i < 3; ++i) f.gui.press_key(ImGuiKey_Tab, body);
  EXPECT_EQ(f.gui.focused(), "section.tools");
  f.gui.press_key(ImGuiKey_Space, body);
  EXPECT_EQ(f.app->nav.current, ScreenId::tools);
}

TEST(Navigation, SectionsRememberTheirLastTab) {
  AppFixture f;
  f.frame();
  ASSERT_TRUE(f.click("section.tools"));
  EXPECT_EQ(f.app->nav.current, ScreenId::tools);
  f.frame();
  EXPECT_TRUE(selected(f, "tab.tools"));
  ASSERT_NE(f.gui.find("tab.convert"), nullptr);

  ASSERT_TRUE(f.click("tab.ocr"));
  EXPECT_EQ(f.app->nav.current, ScreenId::ocr);
  f.frame();
  EXPECT_TRUE(selected(f, "tab.ocr"));
  EXPECT_TRUE(selected(f, "section.tools"));

  ASSERT_TRUE(f.click("section.home"));
  EXPECT_EQ(f.app->nav.current, ScreenId::home);
  ASSERT_TRUE(f.click("section.tools"));
  // The section leads back to its last used tab, not to its default screen, which is tools.
  EXPECT_EQ(f.app->nav.current, ScreenId::ocr);

  // The sections from here on have not been visited yet, so each opens on its default screen.
  ASSERT_TRUE(f.click("section.translate"));
  EXPECT_EQ(f.app->nav.current, ScreenId::text_translate);
  ASSERT_TRUE(f.click("section.assistant"));
  EXPECT_EQ(f.app->nav.current, ScreenId::ask);
  ASSERT_TRUE(f.click("section.document"));
  EXPECT_EQ(f.app->nav.current, ScreenId::viewer);
}

// Each screen keeps its own scroll position: Settings opens at its top after Tools was
// scrolled, and Tools comes back where it was left.
TEST(Navigation, EachScreenKeepsItsOwnScroll) {
  AppFixture f;
  ImGui::GetIO().DisplaySize = ImVec2(960, 400);  // both pages run past the window
  // The column moves up as its page scrolls, so its top edge stands in for the scroll position: a
  // smaller y means further down the page.
  auto column_top = [&] { return f.gui.find("page.column")->min.y; };
  auto show = [&](ScreenId id) {
    f.app->nav.show(id);
    f.frame();
    f.frame();
    ASSERT_NE(f.gui.find("page.column"), nullptr);
  };
  show(ScreenId::settings);
  const float settings_top = column_top();
  show(ScreenId::tools);
  const float tools_top = column_top();
  // ImGui sends the wheel to the window under the mouse, so the pointer has to rest over the page
  // first.
  f.gui.move_mouse(ImVec2(500, 300));
  for (int i = 0; i < 5; ++i) {
    // A negative value scrolls down. ImGui clears the wheel when a frame ends, so it is set anew
    // for each one.
    ImGui::GetIO().MouseWheel = -5.0f;
    f.frame();
  }
  f.frame();
  const float scrolled = column_top();
  // Makes sure the page really moved by more than 100 points; otherwise the final comparison would
  // hold even if no position were kept.
  ASSERT_LT(scrolled, tools_top - 100.0f);
  show(ScreenId::settings);
  EXPECT_FLOAT_EQ(column_top(), settings_top);
  show(ScreenId::tools);
  EXPECT_FLOAT_EQ(column_top(), scrolled);
}

TEST(Navigation, ClickOnTheSelectedTabChangesNothing) {
  AppFixture f;
  f.frame();
  ASSERT_TRUE(f.click("section.settings"));
  EXPECT_EQ(f.app->nav.current, ScreenId::settings);
  ASSERT_TRUE(f.click("tab.settings"));
  EXPECT_EQ(f.app->nav.current, ScreenId::settings);
  ASSERT_TRUE(f.click("tab.models"));
  EXPECT_EQ(f.app->nav.current, ScreenId::models);
  f.frame();
  // Models is a tab of the settings section, so the section stays marked when the tab changes.
  EXPECT_TRUE(selected(f, "section.settings"));
}

TEST(Navigation, PendingRequestAppliedAtTheEndOfTheFrame) {
  AppFixture f;
  f.frame();
  f.app->nav.navigate(ScreenId::translate, {});
  f.app->nav.navigate(ScreenId::models, {});  // the last call wins
  // Both calls have only stored a request; the screen stays the same until a frame runs.
  EXPECT_EQ(f.app->nav.current, ScreenId::home);
  f.frame();
  EXPECT_EQ(f.app->nav.current, ScreenId::models);
  EXPECT_FALSE(f.app->nav.pending_nav);
  // Applying a request also makes the screen its section's last one, just as a click on a tab
  // does.
  EXPECT_EQ(f.app->nav.section_screens[Section::settings], ScreenId::models);
  EXPECT_FALSE(f.app->screens.contains(ScreenId::models));  // created when first drawn
  // The switch came after the previous frame had drawn its screen, so models is drawn for the
  // first time here.
  f.frame();
  EXPECT_TRUE(f.app->screens.contains(ScreenId::models));
  EXPECT_TRUE(selected(f, "section.settings"));
}

TEST(Navigation, MessageGoesFirstThenFiles) {
  struct Case {
    bool files;
    bool message;
    std::vector<std::string> expected;
  };
  // An empty file list means no accept_files call at all, so the log stays empty instead of
  // holding "files:0". No row has "ui" either, because the target is not drawn in the frame that
  // switches to it.
  const Case cases[] = {
      {false, false, {}},
      {true, false, {"files:2"}},
      {false, true, {"message:text"}},
      {true, true, {"message:text", "files:2"}},
  };
  for (const Case& c : cases) {
    AppFixture f;
    f.frame();
    // Has to be in place before the frame that applies the request, since that frame hands over
    // the message and files.
    RecordingScreen& ask = install(*f.app, ScreenId::ask);
    std::vector<fs::path> files;
    if (c.files) files = {"/a.pdf", "/b.txt"};
    if (c.message) {
      f.app->nav.navigate_with_message(ScreenId::ask, files, ScreenMessage{ScreenMessage::Text{"hi"}});
    } else {
      f.app->nav.navigate(ScreenId::ask, files);
    }
    f.frame();
    EXPECT_EQ(ask.log, c.expected);
    EXPECT_EQ(f.app->nav.current, ScreenId::ask);
  }
}

TEST(Navigation, RequestFromAcceptFilesAppliedInTheSameFrame) {
  AppFixture f;
  f.frame();
  RecordingScreen& ask = install(*f.app, ScreenId::ask);
  ask.then = ScreenId::tools;
  f.app->nav.navigate(ScreenId::ask, {"/a.pdf"});
  f.frame();
  EXPECT_EQ(f.app->nav.current, ScreenId::tools);
  // Ask was current only in passing and was never drawn, yet it still counts as the last screen of
  // its section.
  EXPECT_EQ(f.app->nav.section_screens[Section::assistant], ScreenId::ask);
  EXPECT_EQ(f.app->nav.section_screens[Section::tools], ScreenId::tools);
}

// Each delivery asks for the next one, so without a limit a single frame would never end. The
// limit stops the chain and leaves the newest request pending.
TEST(Navigation, AtMostEightRequestsPerFrame) {
  AppFixture f;
  f.frame();
  RecordingScreen& ask = install(*f.app, ScreenId::ask);
  ask.always_again = true;
  f.app->nav.navigate(ScreenId::ask, {"/a.pdf"});
  (void)f.app->frame.take_repaint_deadline();
  // The deadline was taken just before, so one found after this frame was set by the frame itself.
  f.frame();
  EXPECT_EQ(std::count(ask.log.begin(), ask.log.end(), "files:1"), kMaxNavPerFrame);
  EXPECT_TRUE(f.app->nav.pending_nav);
  EXPECT_TRUE(f.app->frame.take_repaint_deadline());  // the rest waits for the next frame
  f.frame();
  // The request left over starts the next frame's round, which again runs up to the full limit:
  // the total doubles.
  EXPECT_EQ(std::count(ask.log.begin(), ask.log.end(), "files:1"), 2 * kMaxNavPerFrame);
}

TEST(Navigation, ThemeToggleSavesAndRecoloursNextFrame) {
  AppFixture f;
  f.frame();
  ASSERT_NE(f.gui.find("app.dark_mode"), nullptr);
  ASSERT_TRUE(f.click("app.dark_mode"));
  EXPECT_TRUE(f.app->ui_state.dark_mode);
  // Read back from disk before another frame is drawn, so the click itself must have saved the
  // state; only the colours wait for the next frame.
  EXPECT_EQ(load_ui_state(f.dir / "config").dark_mode, true);
  f.frame();
  EXPECT_EQ(f.app->applied_dark_mode, true);
  const ImVec4 panel = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
  const ImVec4 dark = rgb(0x121419);
  // Red (0x12) and blue (0x19) differ in this colour, so swapped channels would fail too.
  EXPECT_EQ(panel.x, dark.x);
  EXPECT_EQ(panel.z, dark.z);
  ASSERT_NE(f.gui.find("app.light_mode"), nullptr);
  ASSERT_TRUE(f.click("app.light_mode"));
  EXPECT_FALSE(load_ui_state(f.dir / "config").dark_mode);
}

TEST(Navigation, UnwritableFolderGivesOneErrorNoticeEach) {
  AppFixture f;
  f.app->i18n.current = UiLanguage::en;
  // A plain file where the folder should be makes every write below it fail, whatever rights the
  // user running the tests has.
  test::write_bytes(f.dir / "not-a-folder", "x");
  f.app->paths.config_dir = f.dir / "not-a-folder";
  f.app->context.save_settings_now();
  ASSERT_EQ(f.app->notices.toasts.size(), 1u);
  EXPECT_EQ(f.app->notices.toasts[0].kind, ToastKind::error);
  // Only the start is compared, because the path that follows belongs to the fixture's own folder.
  EXPECT_EQ(f.app->notices.toasts[0].message.rfind("Error: io error at ", 0), 0u) << f.app->notices.toasts[0].message;
  f.app->context.save_ui_state();
  // A second failure adds its own notice instead of replacing or joining the first.
  ASSERT_EQ(f.app->notices.toasts.size(), 2u);
  EXPECT_EQ(f.app->notices.toasts[1].message.rfind("Error: ", 0), 0u);
}

// The counterpart with a usable folder: one save gives exactly one notice, of the success kind.
TEST(Navigation, SavedSettingsNotice) {
  AppFixture f;
  f.app->i18n.current = UiLanguage::en;
  f.app->context.save_settings_now();
  ASSERT_EQ(f.app->notices.toasts.size(), 1u);
  EXPECT_EQ(f.app->notices.toasts[0].message, "Settings saved.");
  EXPECT_EQ(f.app->notices.toasts[0].kind, ToastKind::success);
}

}  // namespace
}  // namespace velmar
