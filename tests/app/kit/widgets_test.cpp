#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>

#include "app/i18n/i18n.hpp"
#include "app/theme/icons.hpp"
#include "app/theme/theme.hpp"
#include "app/widgets/file_picker.hpp"
#include "app/widgets/kit.hpp"
#include "tests/support/gui/harness.hpp"

namespace velmar {
namespace {

namespace fs = std::filesystem;

// Draws `body` in a window over the whole display without padding.
std::function<void()> in_window(std::function<void()> body) {
  return [body = std::move(body)] {
    const ImGuiViewport* view = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(view->Pos);
    ImGui::SetNextWindowSize(view->Size);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::Begin("test", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    ImGui::PopStyleVar();
    body();
    ImGui::End();
  };
}

// The colours of the vertices drawn inside [min, max] in the last frame.
std::vector<ImU32> colours_within(ImVec2 min, ImVec2 max) {
  std::vector<ImU32> out;
  const ImDrawData* data = ImGui::GetDrawData();
  for (int l = 0; l < data->CmdListsCount; ++l)
    for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer)
      if (v.pos.x >= min.x - 0.5f && v.pos.x <= max.x + 0.5f && v.pos.y >= min.y - 0.5f && v.pos.y <= max.y + 0.5f)
        out.push_back(v.col);
  return out;
}

bool drew_colour(const DrawnWidget& w, ImVec4 colour) {
  const auto colours = colours_within(w.min, w.max);
  return std::find(colours.begin(), colours.end(), ImGui::GetColorU32(colour)) != colours.end();
}

ImVec2 size_of(const DrawnWidget& w) { return ImVec2(w.max.x - w.min.x, w.max.y - w.min.y); }

class KitWidgets : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { apply_theme(GetParam()); }
  test::GuiHarness gui;
};

TEST_P(KitWidgets, SizesAndColoursOfTheTheme) {
  const bool dark = GetParam();
  const Palette& p = palette(dark);
  int clicks = 0;
  auto body = in_window([&] {
    icon_button(icon::moon, "", true, "selected");
    icon_button(icon::sun, "", false, "plain");
    ImGui::BeginDisabled(true);
    if (icon_button(icon::sun, "", false, "disabled").clicked) ++clicks;
    ImGui::EndDisabled();
    if (primary_button("Go", true, "short").clicked) ++clicks;
    primary_button("A label much longer than the least width of the button", true, "long");
    if (primary_button("Off", false, "off").clicked) ++clicks;
    number_badge(icon::house, rgb(0xFFFFFF), rgb(0x16A34A), 44.0f, "badge");
    card_frame([] {
      ImGui::Dummy(ImVec2(100, 20));
      record_last_item("card.content");
    });
  });
  gui.frame(body);
  const std::vector<std::pair<std::string, ImVec2>> sizes = {
      {"selected", {34, 34}}, {"plain", {34, 34}}, {"short", {120, 36}}, {"off", {120, 36}}, {"badge", {44, 44}}};
  for (const auto& [key, size] : sizes) {
    ASSERT_NE(gui.find(key), nullptr) << key;
    EXPECT_FLOAT_EQ(size_of(*gui.find(key)).x, size.x) << key;
    EXPECT_FLOAT_EQ(size_of(*gui.find(key)).y, size.y) << key;
  }
  EXPECT_GT(size_of(*gui.find("long")).x, 120.0f);
  EXPECT_FALSE(gui.find("off")->enabled);
  EXPECT_FALSE(gui.find("disabled")->enabled);

  // Selected: 16 % accent background, premultiplied, and the accent glyph.
  const ImVec4 selected_bg = dark ? from_premultiplied(15, 25, 40, 41) : from_premultiplied(6, 16, 38, 41);
  EXPECT_TRUE(drew_colour(*gui.find("selected"), selected_bg));
  EXPECT_TRUE(drew_colour(*gui.find("selected"), rgb(p.accent)));
  EXPECT_TRUE(drew_colour(*gui.find("short"), rgb(p.accent)));
  EXPECT_TRUE(drew_colour(*gui.find("short"), ImVec4(1, 1, 1, 1)));  // white label
  EXPECT_TRUE(drew_colour(*gui.find("badge"), rgb(0x16A34A)));
  const DrawnWidget* content = gui.find("card.content");
  const DrawnWidget frame{"frame", ImVec2(content->min.x - 18, content->min.y - 18), content->max, true, false};
  EXPECT_TRUE(drew_colour(frame, rgb(p.window_fill)));
  EXPECT_TRUE(drew_colour(frame, rgb(p.stroke)));

  // Hover: the plain square gets the hover fill, the disabled one nothing; the selected
  // one keeps its background.
  for (const char* key : {"plain", "disabled", "selected"}) {
    gui.move_mouse(gui.find(key)->centre());
    gui.frame(body);
    gui.frame(body);
    const DrawnWidget* w = gui.find(key);
    const bool hover_fill = drew_colour(*w, rgb(p.widget_hovered_bg));
    EXPECT_EQ(hover_fill, std::string(key) == "plain") << key;
    if (std::string(key) == "selected") {
      EXPECT_TRUE(drew_colour(*w, selected_bg));
    }
  }
  for (const char* key : {"disabled", "off"}) EXPECT_TRUE(gui.click(key, body)) << key;
  EXPECT_EQ(clicks, 0);
  EXPECT_TRUE(gui.click("short", body));
  EXPECT_EQ(clicks, 1);
}

INSTANTIATE_TEST_SUITE_P(LightAndDark, KitWidgets, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "dark" : "light"; });

TEST(PageScroll, ColumnIsAtMost920WideAndCentred) {
  for (const auto& [display, gap, width] : std::vector<std::tuple<float, float, float>>{
           {1240, 160, 920}, {920, 0, 920}, {700, 0, 700}}) {
    test::GuiHarness gui(ImVec2(display, 600));
    float given = 0;
    gui.frame(in_window([&] { page_scroll([&](float w) { given = w; }); }));
    const DrawnWidget* column = gui.find("page.column");
    ASSERT_NE(column, nullptr);
    EXPECT_FLOAT_EQ(column->min.x, gap) << display;
    EXPECT_FLOAT_EQ(given, width) << display;
  }
}

TEST(FileRows, ReorderAndRemoveThroughClicks) {
  test::GuiHarness gui;
  apply_theme(false);
  std::vector<fs::path> files = {"/d/a.pdf", "/d/b.pdf"};
  bool changed = false;
  auto body = in_window([&] { changed = file_rows(files, true) || changed; });
  gui.frame(body);
  EXPECT_FALSE(gui.find("files.up.0")->enabled);
  EXPECT_TRUE(gui.find("files.down.0")->enabled);
  EXPECT_TRUE(gui.find("files.up.1")->enabled);
  EXPECT_FALSE(gui.find("files.down.1")->enabled);
  ASSERT_TRUE(gui.click("files.down.0", body));
  EXPECT_TRUE(changed);
  EXPECT_EQ(files, (std::vector<fs::path>{"/d/b.pdf", "/d/a.pdf"}));
  changed = false;
  ASSERT_TRUE(gui.click("files.up.0", body));  // disabled: nothing
  EXPECT_FALSE(changed);
  ASSERT_TRUE(gui.click("files.remove.0", body));
  EXPECT_TRUE(changed);
  EXPECT_EQ(files, (std::vector<fs::path>{"/d/a.pdf"}));
  gui.frame(body);
  EXPECT_EQ(gui.find("files.down.0"), nullptr);  // one file: no arrows
  changed = false;
  ASSERT_TRUE(gui.click("files.remove.0", body));
  EXPECT_TRUE(changed);
  EXPECT_TRUE(files.empty());
}

TEST(FileRows, SingleFileCardWithoutManyShowsOnlyRemoveButtons) {
  test::GuiHarness gui;
  apply_theme(false);
  I18n i18n("en");
  JobRuntime rt;
  std::vector<fs::path> files = {"/d/a.pdf", "/d/b.pdf", "/d/c.pdf"};
  const std::vector<FileKind> kinds = {FileKind::pdf};
  gui.frame(in_window([&] { single_file_card(rt, i18n, files, kinds, false); }));
  for (int i = 0; i < 3; ++i) {
    EXPECT_NE(gui.find(fmt::format("files.remove.{}", i)), nullptr);
    EXPECT_EQ(gui.find(fmt::format("files.down.{}", i)), nullptr);
  }
  EXPECT_NE(gui.find("files.replace"), nullptr);
}

}  // namespace
}  // namespace velmar
