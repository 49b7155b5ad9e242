// The languages and models screen in a real window under the virtual X display, in
// Uzbek and Russian, light and dark: screenshots in build/gui-shots/.
#include <chrono>
#include <ctime>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app/app/app.hpp"
#include "app/app/startup.hpp"
#include "app/app/window.hpp"
#include "app/screens/models/models.hpp"
#include "tests/core/models/model_fixtures.hpp"
#include "tests/support/files.hpp"
#include "tests/support/gui/frames.hpp"
#include "tests/support/gui/real_window.hpp"

namespace velmar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One appearance to photograph: the interface language code and whether the dark theme is on.
struct Look {
  std::string language;
  bool dark;
};

TEST(ModelsWindow, ScreenshotsInUzbekAndRussianLightAndDark) {
  for (const Look& look : {Look{"uz", false}, Look{"uz", true}, Look{"ru", false}, Look{"ru", true}}) {
    // Gives for example "models-uz-dark". It names the screenshots and makes the window title
    // differ for each look.
    const std::string name = fmt::format("models-{}-{}", look.language, look.dark ? "dark" : "light");
    test::TempDir home;
    StartupState startup{AppPaths::from_dirs(home / "data", home / "config", home / "cache"),
                         Settings::embedded_defaults(), {}, {}};
    ASSERT_TRUE(startup.paths.ensure_dirs());
    // Nothing leaves this computer: the update check and downloads go to a closed port.
    startup.settings.ui_language = look.language;
    startup.settings.updates.manifest_url = "http://127.0.0.1:9/latest.json";
    for (ModelSource& s : startup.settings.models.sources) s.url_template = "http://127.0.0.1:9/{code}.traineddata";
    // The start-up check is not due, so the offer below stays.
    test::write_bytes(startup.paths.updates_file(), fmt::format("last_check = {}\n", std::time(nullptr)));
    // Two best models of different sizes and one custom model give the list installed rows to
    // show. amh and ara are catalogue codes, while my_handwriting is a name of its own.
    const fs::path root = startup.paths.data_dir / "tessdata";
    test::put_file(root / "best/amh.traineddata", test::fake_model(std::string(3'200'000, 'a')));
    test::put_file(root / "best/ara.traineddata", test::fake_model(std::string(1'400'000, 'r')));
    test::put_file(root / "custom/my_handwriting.traineddata", test::fake_model());
    WindowOptions options = window_options(startup.settings);
    // The driver thread finds the window by this title.
    options.title = "Velmar Dazezaz " + name;
    // Frames count once the list job's rows are drawn (looked at on the interface thread).
    App* app_seen = nullptr;
    test::FrameWatch frames;
    // The condition is false until the app exists and is on the models screen. The screen is
    // looked up without being created, so a missing entry simply means not yet.
    frames.watch(options, [&] {
      if (app_seen == nullptr || app_seen->nav.current != ScreenId::models) return false;
      const auto screen = app_seen->screens.find(ScreenId::models);
      const auto* models =
          screen != app_seen->screens.end() ? dynamic_cast<const ModelsScreen*>(screen->second.get()) : nullptr;
      return models != nullptr && models->list_job && models->list_ready();
    });
    std::optional<std::string> window;
    bool drawn = false;
    // `run_native` keeps this thread until the window closes, so waiting, scrolling and taking
    // pictures need a thread of their own.
    std::thread driver([&] {
      window = test::wait_for_window(options.title);
      if (!window) return;
      drawn = frames.wait_for_frames();
      test::save_png(*window, test::build_dir() / "gui-shots" / (name + ".png"));
      // Scrolled down to the catalogue rows.
      test::run_command({"xdotool", "mousemove", "--window", *window, "700", "500"});
      for (int i = 0; i < 8; ++i) test::run_command({"xdotool", "click", "--window", *window, "5"});
      // Waits for frames drawn after the scrolling. The wait stands first in the `&&`, so it
      // happens even if the first one failed, and an earlier failure is kept.
      drawn = frames.wait_for_frames() && drawn;
      test::save_png(*window, test::build_dir() / "gui-shots" / (name + "-rows.png"));
      // Closing the window is what lets `run_native` return.
      test::XDisplay().close(std::stoul(*window));
    });
    auto ran = run_native(options, [&](CreationContext& ctx) {
      frames.repaint_with(ctx.repaint_callback());
      auto app = create_app(ctx, std::move(startup));
      // `app` is a result that holds an owning pointer, hence the two dereferences below. On
      // failure the result is handed back untouched.
      if (app) {
        App& a = **app;
        a.ui_state.onboarded = true;
        a.ui_state.dark_mode = look.dark;
        a.pdf_bar.prompt_dismissed = true;
        a.nav.navigate(ScreenId::models, {});
        // The object stays where it is when its owner is returned, so this address remains good
        // while the window runs.
        app_seen = &a;
        // afr gets a failed row without any download having been tried.
        const ModelDownloadRequest failed{"afr", "Afrikaans", "best", DownloadMode::Download};
        a.downloads.failed.emplace(failed.key(), DownloadFailure{failed, JobError::offline("no route")});
        // The offer is for ara in the best variant, which was put on disk above, so it belongs to
        // an installed row.
        ModelUpdate offer;
        offer.code = "ara";
        offer.variant = "best";
        offer.status = UpdateStatus::UpdateAvailable;
        a.updates.report.models = {offer};
      }
      return app;
    });
    // Joined before any ASSERT can leave the test, since destroying a running `std::thread` ends
    // the program. It also makes `window` and `drawn` ready to read here.
    driver.join();
    ASSERT_TRUE(ran) << ran.error();
    ASSERT_TRUE(window) << name;
    EXPECT_TRUE(drawn) << name << ": the list was not drawn";
    EXPECT_TRUE(fs::exists(test::build_dir() / "gui-shots" / (name + ".png"))) << name;
  }
}

}  // namespace
}  // namespace velmar
