/*
 * Checks the fixed relations between screens, sections and tabs, and which object new_screen
 * builds for an id. The expected values are written out by hand, so a change to a screen's name,
 * section or tabs has to be made here as well.
 */
#include "app/screens/screen.hpp"

#include <vector>

#include <gtest/gtest.h>

#include "app/screens/home/home.hpp"
#include "app/screens/models/models.hpp"
#include "app/screens/placeholder.hpp"

namespace velmar {
namespace {

TEST(Screens, TablesOfEveryScreen) {
  struct Row {
    ScreenId id;
    const char* name;
    Section section;
    std::vector<ScreenId> tabs;
  };
  using S = ScreenId;
  // Screens of one section share one tab list, which includes the screen itself; home and viewer
  // stand alone and have none. The order counts, as the lists are compared element by element.
  const Row rows[] = {
      {S::home, "home", Section::home, {}},
      {S::viewer, "viewer", Section::document, {}},
      {S::ocr, "ocr", Section::tools, {S::tools, S::ocr, S::convert}},
      {S::convert, "convert", Section::tools, {S::tools, S::ocr, S::convert}},
      {S::tools, "tools", Section::tools, {S::tools, S::ocr, S::convert}},
      {S::translate, "translate", Section::translate, {S::text_translate, S::translate}},
      {S::text_translate, "text_translate", Section::translate, {S::text_translate, S::translate}},
      {S::ai, "ai", Section::assistant, {S::ask, S::ai}},
      {S::ask, "ask", Section::assistant, {S::ask, S::ai}},
      {S::models, "models", Section::settings, {S::settings, S::models}},
      {S::settings, "settings", Section::settings, {S::settings, S::models}},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(screen_name(r.id), r.name);
    EXPECT_EQ(section_of(r.id), r.section) << r.name;
    const auto tabs = tab_list(r.id);
    EXPECT_EQ(std::vector<ScreenId>(tabs.begin(), tabs.end()), r.tabs) << r.name;
  }
}

TEST(Screens, DefaultScreenOfEverySection) {
  // Where a section has tabs, its default screen is the first of them: text_translate comes before
  // translate, and ask before ai.
  const std::pair<Section, ScreenId> cases[] = {
      {Section::home, ScreenId::home},       {Section::document, ScreenId::viewer},
      {Section::tools, ScreenId::tools},     {Section::translate, ScreenId::text_translate},
      {Section::assistant, ScreenId::ask},   {Section::settings, ScreenId::settings},
  };
  for (const auto& [section, screen] : cases) EXPECT_EQ(default_screen(section), screen) << section_name(section);
}

TEST(Screens, UnknownIdsGiveHomeScreenAndSettingsSection) {
  const auto odd = static_cast<ScreenId>(42);
  // The two fallbacks differ: an unknown id belongs to the settings section, but the screen built
  // for it is home.
  EXPECT_EQ(section_of(odd), Section::settings);
  EXPECT_NE(dynamic_cast<HomeScreen*>(new_screen(odd).get()), nullptr);
  // Settings is built as a placeholder that carries the id it was made for. The temporary pointer
  // from new_screen lives until the end of the statement, long enough to read it.
  EXPECT_EQ(dynamic_cast<PlaceholderScreen*>(new_screen(ScreenId::settings).get())->id(), ScreenId::settings);
  EXPECT_NE(dynamic_cast<ModelsScreen*>(new_screen(ScreenId::models).get()), nullptr);
}

}  // namespace
}  // namespace velmar
