#include "app/screens/welcome/welcome.hpp"

#include <gtest/gtest.h>

#include "app/app/app.hpp"
#include "core/util/fs.hpp"
#include "app/theme/theme.hpp"
#include "tests/support/gui/colours.hpp"
#include "tests/support/gui/harness.hpp"

namespace velmar {
namespace {

struct FreshStart : test::AppFixture {
  FreshStart() { app->ui_state.onboarded = false; }
  // The modal sizes itself in its first frames; clicks aim at where it settled.
  void settle() {
    for (int i = 0; i < 3; ++i) frame();
  }
  void restart() {
    app = std::make_unique<App>(app->paths, Settings::embedded_defaults(), JobRuntime{});
    app->frame.clock = [this] { return gui.clock.now(); };
  }
};

TEST(Welcome, ShowsOnAFreshStartAndBlocksWhatLiesBehind) {
  FreshStart f;
  f.settle();
  ASSERT_NE(f.gui.find("welcome.title"), nullptr);
  f.click("section.tools");
  EXPECT_EQ(f.app->nav.current, ScreenId::home);
  EXPECT_NE(f.gui.find("welcome.title"), nullptr);
}

TEST(Welcome, RussianSwitchesAtOnceAndIsSaved) {
  FreshStart f;
  f.settle();
  ASSERT_TRUE(f.click("language.ru"));
  EXPECT_EQ(f.app->i18n.current, UiLanguage::ru);
  EXPECT_EQ(f.app->settings.ui_language, "ru");
  f.frame();
  EXPECT_TRUE(f.gui.find("language.ru")->selected);
  auto saved = read_file(f.app->paths.config_dir / "settings.toml");
  ASSERT_TRUE(saved);
  EXPECT_NE(saved->find("ui_language = \"ru\""), std::string::npos);
  EXPECT_FALSE(f.app->ui_state.onboarded);  // the dialog stays open
  EXPECT_NE(f.gui.find("welcome.title"), nullptr);
}

TEST(Welcome, EitherWayOnIsSavedAndTheDialogNeverReturns) {
  struct Row {
    const char* key;
    ScreenId screen;
  };
  for (const Row& r : {Row{"welcome.start", ScreenId::home}, Row{"welcome.ocr_languages", ScreenId::models}}) {
    FreshStart f;
    f.app->nav.current = ScreenId::tools;
    f.settle();
    ASSERT_TRUE(f.click(r.key)) << r.key;
    EXPECT_TRUE(f.app->ui_state.onboarded);
    EXPECT_EQ(f.app->nav.current, r.screen) << r.key;
    auto saved = read_file(f.app->paths.config_dir / "ui_state.toml");
    ASSERT_TRUE(saved);
    EXPECT_NE(saved->find("onboarded = true"), std::string::npos);
    f.frame();
    EXPECT_EQ(f.gui.find("welcome.title"), nullptr);

    f.restart();
    EXPECT_TRUE(f.app->ui_state.onboarded);
    f.frame();
    EXPECT_EQ(f.gui.find("welcome.title"), nullptr);
  }
}

// The chosen language button is solid in the accent; under the keyboard focus a ring
// inside it stands out 3:1 from that fill, and the fill from the dialog around it.
TEST(Welcome, KeyboardFocusShowsOnTheChosenLanguageButton) {
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    FreshStart f;
    f.app->ui_state.dark_mode = dark;
    f.app->i18n.current = UiLanguage::ru;
    f.settle();
    const Palette& p = palette(dark);
    const std::string chosen = "language.ru";
    // The top band of the button, above its label: where the ring lies.
    auto band = [&] {
      const DrawnWidget* w = f.gui.find(chosen);
      return test::colours_within(w->min, ImVec2(w->max.x, w->min.y + 6));
    };
    auto drawn = [](const std::vector<ImU32>& colours, ImVec4 c) {
      return std::find(colours.begin(), colours.end(), ImGui::GetColorU32(c)) != colours.end();
    };
    ASSERT_NE(f.gui.find(chosen), nullptr);
    EXPECT_FALSE(drawn(band(), rgb(p.on_accent))) << "a ring without the focus";
    auto body = [&] { f.app->update(); };
    for (int i = 0; i < 12 && f.gui.focused() != chosen; ++i) f.gui.press_key(ImGuiKey_Tab, body);
    ASSERT_EQ(f.gui.focused(), chosen);
    const std::vector<ImU32> focused = band();
    ASSERT_TRUE(drawn(focused, rgb(p.accent)));
    EXPECT_TRUE(drawn(focused, rgb(p.on_accent))) << "no ring";
    EXPECT_GE(test::contrast(rgb(p.on_accent), rgb(p.accent)), 3.0);
    EXPECT_GE(test::contrast(rgb(p.accent), ImGui::GetStyleColorVec4(ImGuiCol_PopupBg)), 3.0);
  }
}

// The dialog's first Tab lands on its first language button, in whichever language.
TEST(Welcome, TheFirstTabLandsOnTheFirstLanguage) {
  for (const UiLanguage language : {UiLanguage::uz, UiLanguage::ru}) {
    FreshStart f;
    f.app->i18n.current = language;
    f.settle();
    f.gui.press_key(ImGuiKey_Tab, f.body);
    EXPECT_EQ(f.gui.focused(), fmt::format("language.{}", ui_language_code(kUiLanguages.front())))
        << ui_language_code(language);
  }
}

}  // namespace
}  // namespace velmar
