// The assistant screens in a real window under the virtual X display, in both themes
// and in Uzbek and Russian, with a stand-in provider on 127.0.0.1: screenshots of the
// template cards, a generated document and a conversation in build/gui-shots/.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app/app/app.hpp"
#include "app/app/startup.hpp"
#include "app/screens/ai/ai_writer.hpp"
#include "app/screens/ask/ask.hpp"
#include "tests/support/ai_stand_in.hpp"
#include "tests/support/files.hpp"
#include "tests/support/gui/frames.hpp"
#include "tests/support/gui/real_window.hpp"

namespace velmar {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct Shot {
  UiLanguage language;
  bool dark;
  ScreenId screen;
  bool result;  // the writer's generated document instead of its cards
  std::string name;
};

// Shared by the driver thread and the frames; the frames only read `phase`.
struct Script {
  std::vector<Shot> shots;
  std::atomic<int> phase{0};  // index into shots
  std::atomic<int> ready{-1};  // the phase whose content is complete
  test::AiStandIn* stand_in = nullptr;
  fs::path document;
};

std::string reply_for(UiLanguage language) {
  return language == UiLanguage::ru
             ? "# Официальное письмо\n\nУважаемый Алишер Каримович!\n\nПросим рассмотреть возможность открытия "
               "расчётного счёта для нашей организации.\n\nС уважением,\nдиректор ____ А. Азизов"
             : "# Rasmiy xat\n\nHurmatli Alisher Karimovich!\n\nTashkilotimiz uchun hisob raqami ochish imkoniyatini "
               "koʻrib chiqishingizni soʻraymiz.\n\nHurmat bilan,\ndirektor ____ A. Azizov";
}

// Sets language, theme and screen of the current shot.
bool apply_phase(AppContext& app, Script& s) {
  const int phase = s.phase.load();
  if (phase >= static_cast<int>(s.shots.size())) return false;
  const Shot& shot = s.shots[static_cast<std::size_t>(phase)];
  app.i18n.current = shot.language;
  app.ui_state.dark_mode = shot.dark;
  if (app.nav.current != shot.screen) app.nav.navigate(shot.screen, {});
  return app.nav.current == shot.screen;
}

class ScriptedWriter : public Screen {
 public:
  explicit ScriptedWriter(Script& s) : s_(s) {}
  void ui(AppContext& app) override {
    if (apply_phase(app, s_)) {
      const int phase = s_.phase.load();
      const Shot& shot = s_.shots[static_cast<std::size_t>(phase)];
      drive(app, shot);
      if (done(shot)) s_.ready = phase;
    }
    inner_.ui(app);
  }

 private:
  void drive(AppContext& app, const Shot& shot) {
    const std::vector<PromptTemplate>* list = inner_.templates();
    if (!shot.result) {
      inner_.step = 0;
      return;
    }
    if (list == nullptr || started_ == s_.phase.load()) return;
    started_ = s_.phase.load();
    for (std::size_t i = 0; i < list->size(); ++i)
      if ((*list)[i].id == "official_letter") inner_.choose_template(i);
    s_.stand_in->reply({.body = test::openai_reply(reply_for(shot.language))});
    inner_.result_text.clear();
    inner_.start_generation(app);
  }
  bool done(const Shot& shot) {
    if (!shot.result) return inner_.templates() != nullptr;
    return started_ == s_.phase.load() && inner_.has_result();
  }

  Script& s_;
  AiWriterScreen inner_;
  int started_ = -1;
};

class ScriptedAsk : public Screen {
 public:
  explicit ScriptedAsk(Script& s) : s_(s) {}
  void ui(AppContext& app) override {
    if (apply_phase(app, s_)) {
      const int phase = s_.phase.load();
      const Shot& shot = s_.shots[static_cast<std::size_t>(phase)];
      if (started_ != phase) {
        started_ = phase;
        inner_.accept_files({s_.document}, app);
        asked_ = false;
      }
      if (!asked_ && inner_.document() != nullptr) {
        s_.stand_in->reply({.body = test::openai_reply(shot.language == UiLanguage::ru
                                                           ? "Срок договора — **один год** (пункт 2.1)."
                                                           : "Shartnoma muddati — **bir yil** (2.1-band).")});
        inner_.question = shot.language == UiLanguage::ru ? "Какой срок у договора?" : "Shartnoma muddati qancha?";
        asked_ = inner_.send(app);
        inner_.question = shot.language == UiLanguage::ru ? "Кто подписал договор?" : "Shartnomani kim imzolagan?";
      }
      if (asked_ && !inner_.busy()) s_.ready = phase;
    }
    inner_.ui(app);
  }

 private:
  Script& s_;
  AskScreen inner_;
  int started_ = -1;
  bool asked_ = false;
};

TEST(AssistantWindow, ScreenshotsInBothThemesInUzbekAndRussian) {
  test::TempDir home;
  test::AiStandIn stand_in(test::AiStandIn::Api::OpenAi);
  Script script;
  script.stand_in = &stand_in;
  script.document = home / "shartnoma.txt";
  test::write_bytes(script.document, "Ijara shartnomasi\n\n2.1. Shartnoma bir yil muddatga tuziladi.\n");
  for (UiLanguage language : {UiLanguage::uz, UiLanguage::ru}) {
    for (bool dark : {false, true}) {
      const std::string suffix = std::string(ui_language_code(language)) + (dark ? "-dark" : "-light");
      script.shots.push_back({language, dark, ScreenId::ai, false, "ai-templates-" + suffix});
      script.shots.push_back({language, dark, ScreenId::ai, true, "ai-result-" + suffix});
      script.shots.push_back({language, dark, ScreenId::ask, false, "ask-" + suffix});
    }
  }

  StartupState startup{AppPaths::from_dirs(home / "data", home / "config", home / "cache"), Settings::embedded_defaults(),
                       {}, {}};
  ASSERT_TRUE(startup.paths.ensure_dirs());
  startup.settings.ai.provider = "local";
  startup.settings.ai.local_base_url = stand_in.base_url();
  WindowOptions options = window_options(startup.settings);
  options.title = "Velmar Dazezaz assistant";
  options.content_scale = 1;
  const fs::path shots = test::build_dir() / "gui-shots";

  std::string failure;
  std::vector<fs::path> taken;
  test::FrameWatch frames;
  frames.watch(options);
  std::thread driver([&] {
    const std::optional<std::string> window = test::wait_for_window(options.title);
    for (std::size_t i = 0; i < script.shots.size(); ++i) {
      script.phase = static_cast<int>(i);
      const bool ready = test::wait_until(
          [&] {
            frames.repaint();
            return script.ready.load() == static_cast<int>(i);
          },
          test::kWaitLimit, test::kLookPause);
      if (!ready && failure.empty()) failure = "not ready: " + script.shots[i].name;
      // New glyphs go into the atlas between frames; the frames after show them.
      if (!frames.wait_for_frames() && failure.empty()) failure = "no frames: " + script.shots[i].name;
      if (window) {
        const fs::path file = shots / (script.shots[i].name + ".png");
        fs::remove(file);
        test::save_png(*window, file);
        taken.push_back(file);
      }
    }
    script.phase = static_cast<int>(script.shots.size());
    if (!window) {
      failure = "no window";
      return;
    }
    test::XDisplay x;
    x.close(std::stoul(*window));
  });
  auto ran = run_native(options, [&](CreationContext& ctx) {
    frames.repaint_with(ctx.repaint_callback());
    auto app = create_app(ctx, std::move(startup));
    if (app) {
      (*app)->ui_state.onboarded = true;
      (*app)->pdf_bar.prompt_dismissed = true;
      (*app)->screens[ScreenId::ai] = std::make_unique<ScriptedWriter>(script);
      (*app)->screens[ScreenId::ask] = std::make_unique<ScriptedAsk>(script);
      (*app)->nav.current = ScreenId::ai;
    }
    return app;
  });
  driver.join();
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(failure, "");
  ASSERT_EQ(taken.size(), script.shots.size());
  for (const fs::path& file : taken) {
    std::error_code ec;
    EXPECT_GT(fs::file_size(file, ec), 10'000u) << file;
  }
  // The dark shots are dark: the panel colour at the bottom right of the window.
  for (const Shot& shot : script.shots) {
    const auto pixel = test::run_command(
        {"convert", (shots / (shot.name + ".png")).string(), "-crop", "1x1+1230+810", "-format", "%[hex:p{0,0}]", "info:"});
    EXPECT_EQ(pixel.out.substr(0, 6), shot.dark ? "121419" : "F5F6F8") << shot.name;
  }
}

}  // namespace
}  // namespace velmar
