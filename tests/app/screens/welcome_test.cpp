#include "app/screens/welcome/welcome.hpp"

#include <gtest/gtest.h>

#include "app/app/app.hpp"
#include "core/util/fs.hpp"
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

}  // namespace
}  // namespace velmar
