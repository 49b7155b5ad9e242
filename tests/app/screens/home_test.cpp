/*
 * Checks the home screen in two layers: plain rule functions for breakpoints, ages, buttons,
 * accents and reading times, then the drawn screen driven by clicks and keys in a headless App.
 * The screen tests plant recent files in the UI state, run frames until a background thread has
 * read their facts, and then act on widgets found by key. Recording screens stand in for click
 * targets, so a test can see which files and messages arrived. Widgets reflect the last drawn
 * frame, so state changed by hand needs a frame before it is looked up or clicked.
 */
#include "app/screens/home/home.hpp"

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "app/app/app.hpp"
#include "core/util/fs.hpp"
#include "core/util/utf8.hpp"
#include "tests/app/kit/stand_in.hpp"
#include "tests/app/screens/recording_screen.hpp"
#include "tests/support/gui/colours.hpp"
#include "tests/support/gui/harness.hpp"

namespace velmar {
namespace {

using test::AppFixture;
using test::RecordingScreen;

// From 640 points the two cards stand side by side: a gap of 12 is taken off and the open card
// gets 0.6 of the rest, so 640 gives 0.6 × 628 = 376.8. At 639 they are stacked and the card takes
// the full width.
TEST(HomeRules, TaskRowAndGridBreakpoints) {
  struct Row {
    float width;
    bool side_by_side;
    float open_width;
  };
  for (const Row& r : {Row{639, false, 639}, Row{640, true, 0.6f * 628}, Row{920, true, 0.6f * 908}}) {
    const TaskRowLayout layout = task_row_layout(r.width);
    EXPECT_EQ(layout.side_by_side, r.side_by_side) << r.width;
    EXPECT_FLOAT_EQ(layout.open_card_width, r.open_width) << r.width;
  }
  struct Grid {
    float width;
    int columns;
    float card_width;
  };
  // Each gap between cards is 12 points, so the card width is (width - 12 × (columns - 1)) /
  // columns. For 400 that is (400 - 12) / 2 = 194, and for 800 it is (800 - 36) / 4 = 191. The
  // pairs 399/400 and 799/800 sit on either side of a column change.
  for (const Grid& g : {Grid{150, 1, 150}, Grid{399, 1, 399}, Grid{400, 2, 194}, Grid{799, 3, (799 - 24) / 3.0f},
                        Grid{800, 4, 191}, Grid{920, 4, 221}}) {
    EXPECT_EQ(quick_action_columns(g.width), g.columns) << g.width;
    EXPECT_FLOAT_EQ(quick_action_card_width(g.width, g.columns), g.card_width) << g.width;
  }
}

TEST(HomeRules, AgeBucketEdges) {
  I18n en("en");
  struct Row {
    std::int64_t seconds;
    std::string text;
  };
  // Each unit starts exactly at its edge and the count is rounded down. A month is 30 days and a
  // year 365, so the last second before a year reads "12 mo ago" (31'535'999 / 2'592'000 = 12.17),
  // and 100'000'000 seconds are 3.17 years, shown as 3.
  for (const Row& r : {Row{0, "just now"}, Row{59, "just now"}, Row{60, "1 min ago"}, Row{3'599, "59 min ago"},
                       Row{3'600, "1 h ago"}, Row{86'399, "23 h ago"}, Row{86'400, "1 d ago"},
                       Row{2'591'999, "29 d ago"}, Row{2'592'000, "1 mo ago"}, Row{31'535'999, "12 mo ago"},
                       Row{31'536'000, "1 yr ago"}, Row{100'000'000, "3 yr ago"}})
    EXPECT_EQ(age_bucket_text(en, age_of(r.seconds)), r.text) << r.seconds;

  const auto now = std::chrono::system_clock::now();
  const FileFacts facts{2048, now - std::chrono::seconds(120)};
  // The same clock reading goes into the facts and the call, so the age is exactly 120 seconds
  // however slowly the test runs.
  EXPECT_EQ(age_text(en, facts, now), format_size(en, 2048) + " \u00B7 2 min ago");
  EXPECT_EQ(age_text(en, {2048, now + std::chrono::seconds(5)}, now), format_size(en, 2048));  // changed in the future
}

TEST(HomeRules, RowButtonsByKindAndPresence) {
  struct Row {
    const char* name;
    bool exists;
    bool open, translate;
  };
  for (const Row& r : {Row{"a.pdf", true, true, true}, Row{"a.docx", true, true, true}, Row{"a.txt", true, true, true},
                       Row{"a.png", true, true, false}, Row{"uzb.traineddata", true, true, false},
                       Row{"a.xyz", true, true, false}, Row{"a.pdf", false, false, false}}) {
    // Button 0 opens and button 1 translates, which also needs a kind that holds text to
    // translate. Button 2 depends on presence alone, and button 3 stays enabled even for a missing
    // file, so that its row can still be removed.
    const auto b = recent_row_buttons(r.exists, file_kind(r.name));
    EXPECT_EQ(b[0].enabled, r.open) << r.name;
    EXPECT_EQ(b[1].enabled, r.translate) << r.name;
    EXPECT_EQ(b[2].enabled, r.exists) << r.name;
    EXPECT_TRUE(b[3].enabled) << r.name;
  }
}

TEST(HomeRules, AccentsLightenInTheDarkThemeOnly) {
  I18n en("en");
  EXPECT_EQ(home_action_card(HomeAction::ocr, en, false).accent, 0x0891B2u);
  EXPECT_EQ(home_action_card(HomeAction::ocr, en, true).accent, blend_toward_white(0x0891B2));
  // Worked per channel: 0x25 = 37 gives 102.4, so 0x66; 0x63 = 99 gives 145.8, so 0x92; 0xEB = 235
  // gives 241, so 0xF1.
  EXPECT_EQ(blend_toward_white(0x2563EB), 0x6692F1u);  // 0.7 × c + 76.5, rounded
  EXPECT_EQ(home_action_card(HomeAction::write, en, false).title, "Write a document");
}

struct HomeFixture : AppFixture {
  // Swaps in a screen that records the files and messages it receives. The App owns it, so the
  // reference holds until that map entry is replaced.
  RecordingScreen& record_at(ScreenId id) {
    auto screen = std::make_unique<RecordingScreen>();
    RecordingScreen& kept = *screen;
    app->screens[id] = std::move(screen);
    return kept;
  }
  // Draws a frame before looking the screen up, so every call also moves the App on by one frame.
  // The cast to a reference throws if another type of screen stands under the home id.
  HomeScreen& home() {
    frame();
    return dynamic_cast<HomeScreen&>(*app->screens.at(ScreenId::home));
  }
  // Frames until the facts of path were read on their thread.
  void wait_for_facts(const std::filesystem::path& path) {
    // Each look goes through home() and so runs a frame, which lets the App collect the thread's
    // result while waiting. The last frame draws the rows with the facts now known.
    ASSERT_TRUE(test::wait_until([&] { return home().facts_of(path).has_value(); }));
    frame();
  }
};

TEST(Home, QuickActionsAndCardsLeadWhereTheyShould) {
  struct Row {
    const char* key;
    ScreenId screen;
    std::optional<ToolKind> tool;
  };
  for (const Row& r : {Row{"home.text_translate", ScreenId::text_translate, {}},
                       Row{"home.action_viewer", ScreenId::viewer, {}},
                       Row{"home.action_translate", ScreenId::translate, {}}, Row{"home.action_ocr", ScreenId::ocr, {}},
                       Row{"home.action_convert", ScreenId::convert, {}},
                       Row{"home.action_merge", ScreenId::tools, ToolKind::merge},
                       Row{"home.action_compress", ScreenId::tools, ToolKind::compress},
                       Row{"home.action_ask", ScreenId::ask, {}}, Row{"home.action_write", ScreenId::ai, {}}}) {
    // A fresh App for each row, because the click leaves the home screen and the messages must be
    // counted from zero.
    HomeFixture f;
    RecordingScreen& target = f.record_at(r.screen);
    f.frame();
    ASSERT_TRUE(f.click(r.key)) << r.key;
    EXPECT_EQ(f.app->nav.current, r.screen) << r.key;
    // These cards only navigate: no file goes along. Merge and compress share the tools screen, so
    // they alone send a message saying which tool to show.
    EXPECT_TRUE(target.files.empty());
    if (r.tool) {
      ASSERT_EQ(target.messages.size(), 1u) << r.key;
      EXPECT_EQ(target.messages[0], (ScreenMessage{ScreenMessage::Tool{*r.tool}}));
    } else {
      EXPECT_TRUE(target.messages.empty()) << r.key;
    }
  }
}

TEST(Home, QuickActionGridAndTaskRowFollowTheWidth) {
  for (float display : {1240.0f, 700.0f}) {
    HomeFixture f;
    ImGui::GetIO().DisplaySize = ImVec2(display, 820);
    f.frame();
    f.frame();
    const auto* drop = f.gui.find("home.drop_card");
    const auto* translate = f.gui.find("home.text_translate");
    ASSERT_TRUE(drop && translate);
    // The fourth action tells the layouts apart: with four columns convert shares the first row,
    // with two it drops to the second. Merge comes fifth and lies below the first row in both
    // cases.
    const int columns = display > 1000 ? 4 : 2;
    const float first_row = f.gui.find("home.action_viewer")->min.y;
    EXPECT_EQ(f.gui.find("home.action_translate")->min.y, first_row) << display;
    EXPECT_EQ(f.gui.find("home.action_convert")->min.y == first_row, columns == 4) << display;
    EXPECT_GT(f.gui.find("home.action_merge")->min.y, first_row) << display;
    const bool side_by_side = translate->min.y == drop->min.y;
    EXPECT_EQ(side_by_side, display > 1000) << display;
    if (side_by_side) {
      // Side by side, the two cards must also end at the same height, not just start at it.
      EXPECT_FLOAT_EQ(translate->max.y, drop->max.y);
    }
  }
}

// The glyphs drawn in the text colour inside a rectangle: each visible letter is one quad.
int text_glyphs_within(ImVec2 min, ImVec2 max) {
  const ImU32 text = ImGui::GetColorU32(ImGuiCol_Text);
  int vertices = 0;
  const ImDrawData* data = ImGui::GetDrawData();
  // Walks the vertices of the last drawn frame and keeps those that have exactly the text colour
  // and lie inside the rectangle, edges included. Letters drawn in another colour, such as an
  // accent, are not counted.
  for (int l = 0; l < data->CmdListsCount; ++l)
    for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer)
      if (v.col == text && v.pos.x >= min.x && v.pos.x <= max.x && v.pos.y >= min.y && v.pos.y <= max.y) ++vertices;
  // A glyph's quad has four vertices, so 48 matching vertices mean 12 letters.
  return vertices / 4;
}

// At the narrowest window the quick actions' titles are shown whole in every interface
// language: a title wider than its card's text column goes on to a second line.
TEST(Home, QuickActionTitlesAreWholeAtTheNarrowestWindow) {
  for (const char* language : {"uz", "kaa", "ru", "en"}) {
    HomeFixture f;
    f.app->i18n = I18n(language);
    ImGui::GetIO().DisplaySize = ImVec2(960, 640);
    f.frame();
    f.frame();
    for (HomeAction action : kQuickActions) {
      const std::string key(home_action_key(action));
      const DrawnWidget* card = f.gui.find(key);
      ASSERT_NE(card, nullptr) << key;
      const std::string_view title = f.app->i18n.tr(key);
      int letters = 0;
      // Steps by whole UTF-8 characters, so a two-byte Cyrillic letter counts once. Spaces are
      // left out because they draw no quad.
      for (std::size_t at = 0; at < title.size(); next_char(title, at)) letters += title[at] == ' ' ? 0 : 1;
      // Equality catches both directions: a title cut short draws too few letters, and any other
      // writing in the text colour on the card gives too many.
      EXPECT_EQ(text_glyphs_within(card->min, card->max), letters) << language << " " << title;
    }
  }
}

TEST(Home, MissingRecentFileOffersOnlyForget) {
  HomeFixture f;
  const auto gone = f.dir / "gone.pdf";
  const auto here = f.dir / "notes.txt";
  ASSERT_TRUE(write_file_atomic(here, "hello"));
  // The missing file is listed twice, at rows 0 and 2, so that forgetting it once can show that
  // both entries go.
  f.app->ui_state.recent = {gone, here, gone};
  f.wait_for_facts(here);
  // The nesting keeps two cases apart: an empty outer optional means the facts were not read yet,
  // while a set outer one with an empty inner one means they were read and the file is not there.
  EXPECT_EQ(f.home().facts_of(gone), std::optional<std::optional<FileFacts>>(std::optional<FileFacts>()));
  const RecentRow row = recent_row(f.app->i18n, gone, f.home().facts_of(gone), false, std::chrono::system_clock::now());
  EXPECT_FALSE(row.exists);
  EXPECT_EQ(row.meta, f.app->context.tr("home.missing"));
  for (int b = 0; b < 3; ++b) EXPECT_FALSE(f.gui.find("home.recent.0." + std::to_string(b))->enabled) << b;
  EXPECT_TRUE(f.gui.find("home.recent.0.3")->enabled);
  EXPECT_TRUE(f.gui.find("home.recent.1.1")->enabled);  // a text file can be translated

  ASSERT_TRUE(f.click("home.recent.0"));  // the body of a missing row does nothing
  EXPECT_EQ(f.app->nav.current, ScreenId::home);
  EXPECT_FALSE(f.app->nav.drop_chooser_file);

  ASSERT_TRUE(f.click("home.recent.0.3"));  // forget removes every equal entry and saves
  EXPECT_EQ(f.app->ui_state.recent, std::vector<std::filesystem::path>{here});
  // Reading the state back from the config folder proves that the removal reached the disk and not
  // only the memory.
  EXPECT_EQ(load_ui_state(f.app->paths.config_dir).recent, f.app->ui_state.recent);
}

TEST(Home, RecentRowActionsRouteTheFile) {
  HomeFixture f;
  const auto text = f.dir / "notes.txt";
  const auto model = f.dir / "uzb.traineddata";
  ASSERT_TRUE(write_file_atomic(text, "hello"));
  ASSERT_TRUE(write_file_atomic(model, "model"));
  RecordingScreen& translate = f.record_at(ScreenId::translate);
  RecordingScreen& models = f.record_at(ScreenId::models);
  f.app->ui_state.recent = {text, model};
  // Waits for the facts of the last row, since a click on a row whose file is not known to exist
  // would not route it.
  f.wait_for_facts(model);

  // The translate button hands the file straight to its screen, without the chooser that a click
  // on the row's body opens for the same file.
  ASSERT_TRUE(f.click("home.recent.0.1"));
  EXPECT_EQ(f.app->nav.current, ScreenId::translate);
  EXPECT_EQ(translate.files, std::vector<std::filesystem::path>{text});

  // The click moved the App to another screen, so home is made current by hand and drawn again
  // before its rows can be clicked.
  f.app->nav.current = ScreenId::home;
  f.frame();
  ASSERT_TRUE(f.click("home.recent.0"));  // a text file has several takers: the chooser
  EXPECT_EQ(f.app->nav.drop_chooser_file, text);
  f.app->nav.drop_chooser_file.reset();  // the chooser's own tests answer it
  f.frame();
  ASSERT_TRUE(f.click("home.recent.1"));  // a model has one: straight there
  EXPECT_EQ(f.app->nav.current, ScreenId::models);
  EXPECT_EQ(models.files, std::vector<std::filesystem::path>{model});
}

// The open dialog's answer names a file deleted meanwhile: a notice names it and no
// screen is offered the file.
TEST(Home, AChosenFileThatIsGoneIsNamedInANotice) {
  HomeFixture f;
  const auto gone = f.dir / "gone.pdf";
  f.frame();
  test::StandInProgram zenity("zenity", true);
  ASSERT_TRUE(f.click("home.open_file"));
  zenity.answer(gone.string() + "\n");
  // The answer comes from another process, so frames are run until the App has picked it up and
  // raised the notice.
  ASSERT_TRUE(f.frames_until([&] { return !f.app->notices.toasts.empty(); }));
  EXPECT_EQ(f.app->notices.toasts[0].kind, ToastKind::error);
  EXPECT_NE(f.app->notices.toasts[0].message.find(gone.string()), std::string::npos) << f.app->notices.toasts[0].message;
  EXPECT_FALSE(f.app->nav.drop_chooser_file);
  EXPECT_EQ(f.app->nav.current, ScreenId::home);
}

TEST(Home, ClearListShowsTheEmptyCardAtOnce) {
  HomeFixture f;
  f.frame();
  EXPECT_NE(f.gui.find("home.recent_empty"), nullptr);
  EXPECT_EQ(f.gui.find("home.clear_recent"), nullptr);
  f.app->ui_state.recent = {f.dir / "a.pdf", f.dir / "b.pdf"};
  f.frame();
  ASSERT_TRUE(f.click("home.clear_recent"));
  // No frame is requested between the click and these checks: the list, the drawn card and the
  // saved state must all have changed by the time the click returns.
  EXPECT_TRUE(f.app->ui_state.recent.empty());
  EXPECT_NE(f.gui.find("home.recent_empty"), nullptr);
  EXPECT_TRUE(load_ui_state(f.app->paths.config_dir).recent.empty());
}

TEST(Home, ClearListEndsAtTheColumnEdge) {
  HomeFixture f;
  f.app->ui_state.recent = {f.dir / "a.pdf"};
  f.frame();
  f.frame();
  const auto* clear = f.gui.find("home.clear_recent");
  const auto* row = f.gui.find("home.recent.0");
  ASSERT_TRUE(clear && row);
  // The rows are inset 6 points into the column; the button's right end is the column's.
  EXPECT_NEAR(clear->max.x, row->max.x + 6.0f, 1.0f);
  // Y grows downwards, so the button's lower edge must not pass the first row's upper edge.
  EXPECT_LE(clear->max.y, row->min.y);  // on the heading's line, above the list
  const auto* title = f.gui.find("home.recent");
  ASSERT_NE(title, nullptr);
  EXPECT_NEAR((clear->min.y + clear->max.y) / 2, (title->min.y + title->max.y) / 2, 1.0f);  // centred on it
}

// Under the keyboard focus the blue card gets a white ring inside its edge, which stands
// out 3:1 from the fill, in both themes; without the focus its edge is the fill alone.
TEST(Home, KeyboardFocusRingsTheBlueCard) {
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    HomeFixture f;
    f.app->ui_state.dark_mode = dark;
    f.frame();
    f.frame();
    const std::string card = "home.text_translate";
    // The top band of the card, above its badge: where the ring lies.
    auto band = [&] {
      const DrawnWidget* w = f.gui.find(card);
      // Only the top 6 points are sampled, since the white drawn further down in the card would
      // pass for a ring.
      return test::colours_within(w->min, ImVec2(w->max.x, w->min.y + 6));
    };
    const ImU32 white = IM_COL32_WHITE;
    ASSERT_NE(f.gui.find(card), nullptr);
    std::vector<ImU32> seen = band();
    EXPECT_EQ(std::find(seen.begin(), seen.end(), white), seen.end()) << "a ring without the focus";
    // Tabs onwards until the card has the focus. The limit of 20 presses ends the loop if the card
    // is never reached, and the assertion after it then reports that.
    for (int i = 0; i < 20 && f.gui.focused() != card; ++i) f.gui.press_key(ImGuiKey_Tab, f.body);
    ASSERT_EQ(f.gui.focused(), card);
    seen = band();
    ASSERT_NE(std::find(seen.begin(), seen.end(), white), seen.end()) << "no ring";
    for (ImU32 c : seen) {
      // The ring's own white and colours that are not fully opaque are skipped. The contrast is
      // defined between solid colours, and a see-through one has no final colour of its own.
      if (c == white || (c >> IM_COL32_A_SHIFT) != 0xFF) continue;
      EXPECT_GE(test::contrast(ImVec4(1, 1, 1, 1), ImGui::ColorConvertU32ToFloat4(c)), 3.0) << std::hex << c;
    }
  }
}

// The arguments are the wanted list, the list last read, the time of that reading, whether a
// reading is running, and the time now. A changed list is due at once, without waiting out the
// second, but a running reading holds back even that.
TEST(Home, FileFactsAreReadAtMostOnceASecond) {
  const std::vector<std::filesystem::path> list = {"/a.pdf"};
  const Instant t0{};
  EXPECT_TRUE(facts_due(list, {}, std::nullopt, false, t0));                         // never read
  EXPECT_FALSE(facts_due(list, list, t0, false, t0 + std::chrono::milliseconds(999)));
  EXPECT_TRUE(facts_due(list, list, t0, false, t0 + std::chrono::seconds(1)));
  EXPECT_TRUE(facts_due({"/b.pdf"}, list, t0, false, t0));                          // the list changed
  EXPECT_FALSE(facts_due({"/b.pdf"}, list, t0, true, t0 + std::chrono::seconds(5)));  // one reading at a time
}

}  // namespace
}  // namespace velmar
