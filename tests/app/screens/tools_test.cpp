/*
 * Checks the PDF tools on two levels: the plain rules (page lists, watermark text, readiness) are
 * called directly with tables of cases, and the tools screen is driven headless through a fixture.
 * A screen test sets fields, clicks a widget by its key or sends a navigation message, draws a
 * frame, then looks widgets up or reads the screen's files, options and job. Widgets are found as
 * last drawn, so a change must be followed by a frame before its effect on them can be checked.
 * Tests that run a job draw frames until the start-over button appears.
 */
#include "app/screens/tools/tools.hpp"

#include <gtest/gtest.h>

#include "app/app/app.hpp"
#include "app/kit/pdf_tool.hpp"
#include "tests/support/gate.hpp"
#include "tests/support/gui/harness.hpp"
#include "tests/support/pdf_fixtures.hpp"
#include "tests/support/wait.hpp"

namespace velmar {
namespace {

namespace fs = std::filesystem;

// Pages are written from 1 and returned from 0: of four pages, "3, 1-2, 3" becomes 2, 0, 1, 2,
// neither sorted nor stripped of the repeat.
TEST(ToolRules, ExpandPageListKeepsTheWrittenOrderAndRepeats) {
  struct Case {
    std::string text;
    std::vector<std::size_t> pages;
  };
  // An empty or blank list stands for the whole document, and a range left open runs to the last
  // page, so "3-" of four pages gives 2 and 3.
  for (const Case& c : std::vector<Case>{{"3, 1-2, 3", {2, 0, 1, 2}}, {"", {0, 1, 2, 3}}, {"  ", {0, 1, 2, 3}},
                                         {"3-", {2, 3}}, {"2, 2", {1, 1}}}) {
    auto pages = expand_page_list(c.text, 4);
    ASSERT_TRUE(pages) << c.text;
    EXPECT_EQ(*pages, c.pages) << c.text;
  }
  // A page past the end makes the whole list fail; it is not clamped to the last page.
  EXPECT_FALSE(expand_page_list("5", 4));
}

TEST(ToolRules, WatermarkTextFollowsTheEncoder) {
  struct Case {
    std::string text;
    bool encodable;
  };
  // Characters up to U+00FF pass, except controls such as the tab and U+0085. The last text ends
  // in 0xC3, which opens a two-byte UTF-8 sequence that never comes, so broken input is refused
  // too.
  for (const Case& c : std::vector<Case>{{"Draft", true},
                                         {"Caf\u00E9 \u00A9 \u00FF", true},
                                         {"\u041C\u0430\u0442\u043D", false},  // Cyrillic
                                         {"O\u02BBzbek", false},               // modifier letter turned comma
                                         {"a\u0085b", false},                  // a C1 control below U+00FF
                                         {"tab\there", false},
                                         {"\u20AC", false},
                                         {std::string("bad \xC3", 5), false}}) {
    EXPECT_EQ(watermark_text_encodable(c.text), c.encodable) << c.text;
    ToolOptions o;
    o.tool = ToolKind::watermark;
    o.watermark_text = c.text;
    // With one file and no blank text among the cases, the encoding alone decides readiness, so
    // both functions must agree.
    EXPECT_EQ(tool_ready(o, 1), c.encodable) << c.text;
  }
}

TEST(ToolRules, ReadinessPerTool) {
  struct Case {
    ToolKind tool;
    std::string pages;
    bool split_each;
    std::size_t files;
    bool ready;
  };
  // Merge needs two files where the others here need one. Split may start with no pages while it
  // splits at each page, but needs a list once that is off; delete and reorder need one too, and "
  // \t" counts as none.
  const std::vector<Case> cases = {
      {ToolKind::merge, "", true, 1, false},       {ToolKind::merge, "", true, 2, true},
      {ToolKind::images, "", true, 1, true},       {ToolKind::images, "", true, 0, false},
      {ToolKind::split, "", true, 1, true},        {ToolKind::split, " ", false, 1, false},
      {ToolKind::split, "1-3, 5", false, 1, true}, {ToolKind::rotate, "", true, 1, true},
      {ToolKind::delete_pages, " \t", true, 1, false}, {ToolKind::delete_pages, "2", true, 1, true},
      {ToolKind::reorder, "", true, 1, false},     {ToolKind::compress, "", true, 1, true},
  };
  for (const Case& c : cases) {
    ToolOptions o;
    o.tool = c.tool;
    o.pages = c.pages;
    o.split_each = c.split_each;
    EXPECT_EQ(tool_ready(o, c.files), c.ready) << tool_name(c.tool) << " '" << c.pages << "' " << c.files;
  }
  ToolOptions blank_stamp;
  blank_stamp.tool = ToolKind::watermark;
  blank_stamp.watermark_text = "   ";
  EXPECT_FALSE(tool_ready(blank_stamp, 1));
}

struct ToolsFixture : test::AppFixture {
  // The screen exists only once it has been drawn, so the pointer is fetched after the frames;
  // earlier the cast would yield null. The app keeps ownership.
  ToolsFixture() {
    app->nav.navigate(ScreenId::tools, {});
    frame();
    frame();  // drawn once: created
    screen = dynamic_cast<ToolsScreen*>(app->screens[ScreenId::tools].get());
  }
  // A widget missing from the last frame counts as disabled, so a false result alone does not
  // prove that the button was drawn.
  bool enabled(std::string_view key) const { return gui.find(key) != nullptr && gui.find(key)->enabled; }
  ToolsScreen* screen = nullptr;
};

TEST(ToolsScreenTest, ChoosingAnotherToolResetsTheOptionsAndTheFilesFollowIt) {
  ToolsFixture f;
  ASSERT_NE(f.screen, nullptr);
  EXPECT_TRUE(f.gui.find("tools.merge")->selected);
  // The screen starts on merge, which keeps both PDFs in order and drops the image.
  f.screen->accept_files({"/d/a.pdf", "/d/b.pdf", "/d/p.png"}, f.app->context);
  EXPECT_EQ(f.screen->files, (std::vector<fs::path>{"/d/a.pdf", "/d/b.pdf"}));
  f.frame();
  EXPECT_TRUE(f.enabled("wizard.start"));

  ASSERT_TRUE(f.click("tools.delete"));
  f.frame();
  EXPECT_EQ(f.screen->files, std::vector<fs::path>{"/d/a.pdf"});  // one file for delete
  EXPECT_FALSE(f.enabled("wizard.start"));                        // no pages yet
  f.screen->options.pages = "2";
  f.screen->options.font_size = 90;
  f.frame();
  EXPECT_TRUE(f.enabled("wizard.start"));

  ASSERT_TRUE(f.click("tools.delete"));  // the current tool: nothing changes
  EXPECT_EQ(f.screen->options.pages, "2");
  ASSERT_TRUE(f.click("tools.watermark"));
  // Comparing the whole struct proves that the pages "2" and the font size 90 set above went back
  // to their defaults, with only the tool differing.
  ToolOptions expected;
  expected.tool = ToolKind::watermark;
  EXPECT_EQ(f.screen->options, expected);

  ASSERT_TRUE(f.click("tools.images"));
  f.frame();
  EXPECT_TRUE(f.screen->files.empty());  // PDFs are no images
}

TEST(ToolsScreenTest, AResultBelongsToTheToolThatMadeIt) {
  ToolsFixture f;
  const fs::path pdf = f.dir / "five.pdf";
  test::write_bytes(pdf, test::make_text_pdf({{"1"}, {"2"}}));
  // Returns nothing because gtest's ASSERT macros need a void function; a failure in here leaves
  // the lambda, not the test.
  const auto run = [&] {
    ASSERT_TRUE(f.click("wizard.start"));
    // Frames are drawn while waiting because the screen notices the job's end only when it is
    // drawn.
    ASSERT_TRUE(test::wait_until([&] {
      f.frame();
      return f.gui.find("wizard.start_over") != nullptr;
    }));
    // The outcome is empty until the job ends and then holds a value or an error, so both levels
    // are checked before the error text is read.
    ASSERT_TRUE(f.screen->job->outcome && f.screen->job->outcome->has_value())
        << (f.screen->job->outcome ? f.screen->job->outcome->error().text() : "");
  };
  ASSERT_TRUE(f.click("tools.compress"));
  f.screen->accept_files({pdf}, f.app->context);
  f.frame();
  run();
  ASSERT_TRUE(f.click("tools.compress"));  // the same tool keeps it
  EXPECT_NE(f.gui.find("wizard.start_over"), nullptr);
  // Another tool drops the finished job but keeps the file, since one PDF suits delete as well.
  ASSERT_TRUE(f.click("tools.delete"));
  f.frame();
  EXPECT_FALSE(f.screen->job);
  EXPECT_EQ(f.gui.find("wizard.start_over"), nullptr);
  EXPECT_EQ(f.screen->files, std::vector<fs::path>{pdf});

  // A tool handed over from elsewhere drops it the same way.
  ASSERT_TRUE(f.click("tools.compress"));
  run();
  f.app->nav.navigate_with_message(ScreenId::tools, {}, ScreenMessage{ScreenMessage::Tool{ToolKind::rotate}});
  f.frame();
  EXPECT_EQ(f.screen->options.tool, ToolKind::rotate);
  EXPECT_FALSE(f.screen->job);
}

TEST(ToolsScreenTest, TheToolStaysWhileItsJobRuns) {
  ToolsFixture f;
  // Holds the job inside its body until release(), so the checks in between see it running however
  // fast the machine is.
  test::Gate gate;
  f.screen->files = {"/d/a.pdf"};
  f.screen->job = spawn_job(JobRuntime{}, 0, [&](int, const JobContext&) -> Result<std::vector<fs::path>> {
    gate.wait();
    return std::vector<fs::path>{};
  });
  f.frame();
  EXPECT_FALSE(f.gui.find("tools.delete")->enabled);
  // The message asks for compress while the job runs; the tool must stay on merge, the one the
  // screen started with.
  f.app->nav.navigate_with_message(ScreenId::tools, {}, ScreenMessage{ScreenMessage::Tool{ToolKind::compress}});
  f.frame();
  EXPECT_EQ(f.screen->options.tool, ToolKind::merge);
  EXPECT_TRUE(f.screen->job);
  gate.release();
  ASSERT_TRUE(test::wait_until([&] {
    f.frame();
    return f.gui.find("wizard.start_over") != nullptr;
  }));
  f.frame();  // the tools are drawn before the job's card notices the end
  EXPECT_TRUE(f.gui.find("tools.delete")->enabled);
}

TEST(ToolsScreenTest, AToolHandedOverKeepsTheOtherOptionsAndJudgesTheFile) {
  ToolsFixture f;
  // Set directly, not by a click, so the pages "1-2" are in place to show that a handover, unlike
  // a click on another tool, does not reset them.
  f.screen->options.tool = ToolKind::delete_pages;
  f.screen->options.pages = "1-2";
  f.app->nav.navigate_with_message(ScreenId::tools, {"/d/doc.pdf", "/d/two.pdf"},
                               ScreenMessage{ScreenMessage::Tool{ToolKind::rotate}});
  f.frame();
  EXPECT_EQ(f.screen->options.tool, ToolKind::rotate);
  EXPECT_EQ(f.screen->options.pages, "1-2");
  EXPECT_EQ(f.screen->files, std::vector<fs::path>{"/d/doc.pdf"});  // judged by the new tool
  f.frame();
  EXPECT_TRUE(f.gui.find("tools.rotate")->selected);
  // No rotation was set here, so 90 is the default choice and the start needs nothing more.
  EXPECT_TRUE(f.gui.find("tools.rotation.90")->selected);
  EXPECT_TRUE(f.enabled("wizard.start"));
}

TEST(ToolsScreenTest, WatermarkOutsideTheFontShowsTheHintAndBlocksTheStart) {
  ToolsFixture f;
  f.screen->options.tool = ToolKind::watermark;
  f.screen->accept_files({"/d/doc.pdf"}, f.app->context);
  struct Case {
    std::string text;
    bool hint;
    bool start;
  };
  // An empty text blocks the start without this hint, accented Latin letters may start, and
  // Cyrillic brings the hint and blocks the start.
  for (const Case& c : std::vector<Case>{{"", false, false},
                                         {"R\u00E9sum\u00E9", false, true},
                                         {"\u0427\u0435\u0440\u043D\u043E\u0432\u0438\u043A", true, false}}) {
    f.screen->options.watermark_text = c.text;
    f.frame();
    EXPECT_EQ(f.gui.find("tools.watermark_latin1") != nullptr, c.hint) << c.text;
    EXPECT_EQ(f.enabled("wizard.start"), c.start) << c.text;
  }
}

// A start button that cannot start says why under it, as OCR's does: merge with one
// file, a watermark without text, split by ranges, delete and reorder with no pages. A
// text outside the font has its own red line instead.
TEST(ToolsScreenTest, ADisabledStartSaysWhy) {
  struct Case {
    ToolKind tool;
    std::vector<fs::path> files;
    std::string text;       // the watermark's, or the pages'
    std::string_view hint;  // none: no reason line
  };
  const std::vector<Case> cases = {
      {ToolKind::merge, {"/d/a.pdf"}, "", "tools.merge_needs_two"},
      {ToolKind::merge, {"/d/a.pdf", "/d/b.pdf"}, "", {}},
      {ToolKind::watermark, {"/d/a.pdf"}, "", "tools.watermark_needs_text"},
      {ToolKind::watermark, {"/d/a.pdf"}, "  ", "tools.watermark_needs_text"},
      {ToolKind::watermark, {"/d/a.pdf"}, "Draft", {}},
      {ToolKind::watermark, {"/d/a.pdf"}, "\u0427\u0435\u0440", {}},
      {ToolKind::split, {"/d/a.pdf"}, " ", "tools.split_needs_ranges"},
      {ToolKind::split, {"/d/a.pdf"}, "1-2", {}},
      {ToolKind::delete_pages, {"/d/a.pdf"}, "", "tools.delete_needs_pages"},
      {ToolKind::delete_pages, {"/d/a.pdf"}, "2", {}},
      {ToolKind::reorder, {"/d/a.pdf"}, "", "tools.reorder_needs_order"},
      {ToolKind::reorder, {"/d/a.pdf"}, "2, 1", {}},
  };
  const std::vector<std::string_view> hints = {"tools.merge_needs_two", "tools.watermark_needs_text",
                                               "tools.split_needs_ranges", "tools.delete_needs_pages",
                                               "tools.reorder_needs_order"};
  // A new app for each case keeps files and options of one from reaching the next.
  for (const Case& c : cases) {
    ToolsFixture f;
    // The tool comes before the files because accept_files judges them by it: under merge both
    // PDFs stay, under a one-file tool only one would.
    f.screen->options.tool = c.tool;
    f.screen->options.split_each = false;
    (c.tool == ToolKind::watermark ? f.screen->options.watermark_text : f.screen->options.pages) = c.text;
    f.screen->accept_files(c.files, f.app->context);
    f.frame();
    const std::string where = fmt::format("{} with {} files and '{}'", tool_name(c.tool), c.files.size(), c.text);
    ASSERT_NE(f.gui.find("wizard.start"), nullptr) << where;
    // The start is enabled exactly when no reason is expected, except for the Cyrillic text, which
    // is blocked without any of these reasons.
    EXPECT_EQ(f.enabled("wizard.start"), c.hint.empty() && c.text != "\u0427\u0435\u0440") << where;
    // Every hint is looked up, not just the expected one; with an empty c.hint none matches, so
    // all must be absent.
    for (std::string_view hint : hints) EXPECT_EQ(f.gui.find(hint) != nullptr, hint == c.hint) << where << ": " << hint;
  }
}

}  // namespace
}  // namespace velmar
