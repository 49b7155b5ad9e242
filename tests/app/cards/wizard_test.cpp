/*
 * Checks the layout, colours and answers of the task card grid, the step bar and the wizard's
 * navigation row in the headless harness. Each drawing test puts its widget in a window of known
 * width at the origin, so expected positions can be written as plain numbers. Positions and states
 * come from the harness's record of drawn widgets, while colours are read from what was actually
 * drawn. The column count is also tested as a plain function.
 */
#include <array>
#include <cmath>
#include <limits>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>

#include "app/i18n/i18n.hpp"
#include "app/theme/theme.hpp"
#include "app/widgets/kit.hpp"
#include "app/widgets/task_card.hpp"
#include "app/widgets/wizard.hpp"
#include "tests/support/gui/colours.hpp"
#include "tests/support/gui/harness.hpp"

namespace velmar {
namespace {

// Draws `body` in a window `width` wide (no padding) at the origin.
std::function<void()> in_window(float width, std::function<void()> body) {
  return [width, body = std::move(body)] {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(width, 800));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::Begin("test", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    // The padding is popped straight after Begin, which has already taken it for this window, so
    // the body draws with the normal style.
    ImGui::PopStyleVar();
    body();
    ImGui::End();
  };
}

float width_of(const DrawnWidget& w) { return w.max.x - w.min.x; }

TEST(TaskCardGrid, ColumnsFollowTheWidth) {
  struct Case {
    float width;
    std::size_t columns;
  };
  // The gap does not count towards the thresholds: 600 / 300 gives 2 columns although the gap then
  // narrows each to 294. A width of 1200 would give 4 and is capped at 3, and zero or negative
  // widths still give 1.
  for (const Case& c : std::vector<Case>{{599, 1}, {600, 2}, {899, 2}, {900, 3}, {1200, 3}, {-5, 1}, {0, 1}})
    EXPECT_EQ(task_grid_columns(c.width, 300, 3), c.columns) << c.width;
  // NaN fails every ordered comparison, so it needs a defined answer of its own: one column.
  EXPECT_EQ(task_grid_columns(std::numeric_limits<float>::quiet_NaN(), 300, 3), 1u);
  // A cap of zero still yields one column, so a caller can divide by the result.
  EXPECT_EQ(task_grid_columns(1e30f, 1, 0), 1u);
  // The quotient 1e30 does not fit in size_t, and converting such a float is undefined in C++; the
  // expected answer is the cap itself.
  EXPECT_EQ(task_grid_columns(1e30f, 1, std::numeric_limits<std::size_t>::max()),
            std::numeric_limits<std::size_t>::max());
}

// A hovered card is tinted, its texts legible on the tint; only the chosen card has the
// accent outline.
TEST(TaskCardGrid, HoverIsATintAndOnlyTheChosenCardIsOutlinedInTheAccent) {
  test::GuiHarness gui;
  // At width 1200 all three share a row: card 0 is chosen, card 1 gets hovered and card 2 stays
  // plain for comparison.
  const std::array<TaskCardSpec, 3> cards = {{{"A", "One", "short"}, {"B", "Two", "short"}, {"C", "Three", "short"}}};
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    apply_theme(dark);
    const Palette& p = palette(dark);
    auto body = in_window(1200, [&] { task_card_grid(cards, 0, 300, 3); });
    // Parks the mouse below the cards, since the light pass leaves it on card 1 and the dark pass
    // needs an unhovered start.
    gui.move_mouse(ImVec2(1100, 700));
    gui.frame(body);
    // The colours at a card's left edge: its fill and outline, away from the badge.
    auto edge = [&](std::string_view key) {
      const DrawnWidget* w = gui.find(key);
      return test::colours_within(w->min, ImVec2(w->min.x + 3, w->max.y));
    };
    auto has = [](const std::vector<ImU32>& colours, ImVec4 c) {
      return std::find(colours.begin(), colours.end(), ImGui::GetColorU32(c)) != colours.end();
    };
    // Taken before the mouse moves, so these are the colours of a card neither chosen nor hovered.
    const std::vector<ImU32> plain = edge("task_card.2");
    EXPECT_TRUE(has(edge("task_card.0"), rgb(p.accent)));
    EXPECT_FALSE(has(plain, rgb(p.accent)));
    gui.move_mouse(gui.find("task_card.1")->centre());
    gui.frame(body);
    gui.frame(body);
    const std::vector<ImU32> hovered = edge("task_card.1");
    EXPECT_FALSE(has(hovered, rgb(p.accent)));
    EXPECT_TRUE(has(hovered, rgb(p.stroke)));
    // A tint is any colour at the hovered edge that is not fully transparent and that the plain
    // card lacks.
    std::vector<ImU32> tints;
    for (ImU32 c : hovered)
      if ((c >> IM_COL32_A_SHIFT) != 0 && std::find(plain.begin(), plain.end(), c) == plain.end()) tints.push_back(c);
    ASSERT_FALSE(tints.empty()) << "no tint";
    for (ImU32 c : tints) {
      // The tint may be translucent, so it is blended over the window fill first; contrast is
      // measured against the colour a reader really sees.
      const ImVec4 fill = test::over(ImGui::ColorConvertU32ToFloat4(c), rgb(p.window_fill));
      EXPECT_GE(test::contrast(ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled), fill), 4.5) << std::hex << c;
      EXPECT_GE(test::contrast(ImGui::GetStyleColorVec4(ImGuiCol_Text), fill), 4.5) << std::hex << c;
    }
  }
}

TEST(TaskCardGrid, RowsWidthsHeightsAndClicks) {
  test::GuiHarness gui;
  apply_theme(false);
  const std::array<TaskCardSpec, 7> cards = {{
      {"A", "One", "short"},
      {"B", "Two", "short"},
      {"C", "Three", "short"},
      {"D", "Four", "short"},
      {"E", "Five", "short"},
      {"F", "Six", "a description\nof\nfive\nshort\nlines"},
      {"G", "Seven", "short"},
  }};
  struct Case {
    float width;
    float column;
  };
  // One column takes the full 599. Two share 600 less one gap of 12, so (600 - 12) / 2 = 294;
  // three share 1200 less two gaps, so 1176 / 3 = 392.
  for (const Case& c : std::vector<Case>{{599, 599}, {600, 294}, {1200, (1200 - 24) / 3.0f}}) {
    std::optional<std::size_t> clicked;
    auto body = in_window(c.width, [&] {
      // Stored only on a hit, so the frames without one that follow a click do not erase the
      // answer.
      if (auto hit = task_card_grid(cards, 2, 300, 3)) clicked = hit;
    });
    gui.frame(body);
    for (std::size_t i = 0; i < cards.size(); ++i) {
      const DrawnWidget* w = gui.find(fmt::format("task_card.{}", i));
      ASSERT_NE(w, nullptr);
      EXPECT_FLOAT_EQ(width_of(*w), c.column) << c.width << " card " << i;  // the lone last card too
    }
    EXPECT_TRUE(gui.find("task_card.2")->selected);
    if (c.width == 1200) {
      // Rows of 3, 3, 1: cards 3 and 5 share a row made taller by the long description.
      const DrawnWidget* first = gui.find("task_card.0");
      const DrawnWidget* fourth = gui.find("task_card.3");
      const DrawnWidget* sixth = gui.find("task_card.5");
      EXPECT_FLOAT_EQ(first->max.y - first->min.y, 118.0f);
      // The second row starts one 12 unit gap below the first, the same gap as between columns.
      EXPECT_FLOAT_EQ(fourth->min.y, first->max.y + 12.0f);
      EXPECT_GT(sixth->max.y - sixth->min.y, 118.0f);
      EXPECT_FLOAT_EQ(fourth->max.y - fourth->min.y, sixth->max.y - sixth->min.y);
      EXPECT_FLOAT_EQ(gui.find("task_card.6")->min.x, 0.0f);
      // Index 4 is the middle card of the second row, so the hit must count across rows and not
      // within one.
      ASSERT_TRUE(gui.click("task_card.4", body));
      EXPECT_EQ(clicked, 4u);
    }
  }
}

TEST(StepBar, StatesOfTheSteps) {
  test::GuiHarness gui;
  apply_theme(true);
  const I18n en("en");
  const std::array<std::string_view, 3> keys = {"ai.step_template", "ai.step_details", "ai.step_result"};
  // Index 1 is the middle step, which gives one step before the current one and one after it.
  gui.frame(in_window(900, [&] { step_bar(en, keys, 1); }));
  ASSERT_NE(gui.find("step.2"), nullptr);
  EXPECT_FALSE(gui.find("step.0")->selected);
  EXPECT_TRUE(gui.find("step.1")->selected);
  // Steps in order left to right, 36 connector and 8 gaps between circles.
  EXPECT_FLOAT_EQ(gui.find("step.0")->max.x - gui.find("step.0")->min.x, 30.0f);
  EXPECT_LT(gui.find("step.0")->max.x, gui.find("step.1")->min.x);
  EXPECT_LT(gui.find("step.1")->max.x, gui.find("step.2")->min.x);
  // All on one line: no step sits lower than the one before.
  EXPECT_FLOAT_EQ(gui.find("step.1")->min.y, gui.find("step.0")->min.y);
  EXPECT_FLOAT_EQ(gui.find("step.2")->min.y, gui.find("step.0")->min.y);

  // A current index past the end: every step done, none current.
  gui.frame(in_window(900, [&] { step_bar(en, keys, 7); }));
  for (const char* k : {"step.0", "step.1", "step.2"}) EXPECT_FALSE(gui.find(k)->selected);
}

TEST(WizardNavTest, BackAndPrimaryAnswers) {
  test::GuiHarness gui;
  apply_theme(false);
  const I18n en("en");
  WizardNav answer = WizardNav::none;
  bool back = true;
  bool enabled = true;
  auto body = in_window(900, [&] {
    const WizardNav a = wizard_nav(en, back, "wizard.next", enabled);
    // A click takes several frames and those without an answer return none, so only a real answer
    // is kept.
    if (a != WizardNav::none) answer = a;
  });
  gui.frame(body);
  ASSERT_NE(gui.find("wizard.back"), nullptr);
  EXPECT_FLOAT_EQ(gui.find("wizard.next")->max.x, 900.0f);  // at the right edge
  ASSERT_TRUE(gui.click("wizard.back", body));
  EXPECT_EQ(answer, WizardNav::back);
  ASSERT_TRUE(gui.click("wizard.next", body));
  EXPECT_EQ(answer, WizardNav::primary);

  // The body captures these by reference, so the next frame draws the row without a back button
  // and with the primary one disabled.
  back = false;
  enabled = false;
  answer = WizardNav::none;
  gui.frame(body);
  EXPECT_EQ(gui.find("wizard.back"), nullptr);
  // The primary button keeps its place at the right edge when nothing stands on the left.
  EXPECT_FLOAT_EQ(gui.find("wizard.next")->max.x, 900.0f);
  EXPECT_FALSE(gui.find("wizard.next")->enabled);
  // The harness still finds and clicks the disabled button, but the row must give no answer.
  ASSERT_TRUE(gui.click("wizard.next", body));
  EXPECT_EQ(answer, WizardNav::none);
}

// In a column narrower than its window, the rule above the buttons ends at the column's edge.
TEST(WizardNavTest, TheRuleStaysInsideItsColumn) {
  test::GuiHarness gui;
  apply_theme(false);
  const I18n en("en");
  const ImVec4 marked(1, 0, 1, 1);  // the rule's colour, found by nobody else
  gui.frame(in_window(1240, [&] {
    ImGui::PushStyleColor(ImGuiCol_Separator, marked);
    within_width(600, [&] { wizard_nav(en, true, "wizard.next", true); });
    ImGui::PopStyleColor();
  }));
  // Converted the same way as the colours stored in the vertices, so the two can be compared as
  // integers.
  const ImU32 rule = ImGui::GetColorU32(marked);
  int drawn = 0;
  const ImDrawData* data = ImGui::GetDrawData();
  // Walks every vertex of the last frame, as the rule is a bare line that the test does not look
  // up by a key.
  for (int l = 0; l < data->CmdListsCount; ++l)
    for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer) {
      if (v.col != rule) continue;
      ++drawn;
      // Half a pixel is allowed for the line's edge beyond the column's 600.
      EXPECT_LE(v.pos.x, 600.5f);
    }
  // Without this the test would also pass if the rule were not drawn at all.
  EXPECT_GT(drawn, 0);
  EXPECT_LE(gui.find("wizard.next")->max.x, 600.0f);
}

}  // namespace
}  // namespace velmar
