// The document translation screen in the headless harness against the translation
// stand-in: a document handed over, the start button, the result card, a service
// failure with its retry.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "app/app/app.hpp"
#include "app/screens/translate/translate.hpp"
#include "tests/support/gui/harness.hpp"
#include "tests/support/translate_stub.hpp"

namespace velmar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct TranslateFixture : test::AppFixture {
  TranslateFixture() {
    app->settings.translate.base_url = stub.base_url();
    test::write_bytes(sample, "Salom dunyo.");
    app->nav.navigate(ScreenId::translate, {sample});
    frame();  // the screen is made and takes the file
    screen = dynamic_cast<TranslateScreen*>(app->screens.at(ScreenId::translate).get());
    EXPECT_TRUE(frames_until([&] { return gui.find("translate.start") && gui.find("translate.start")->enabled; }));
  }
  // Clicks, then frames until the job it started has finished.
  void run(std::string_view key) {
    ASSERT_TRUE(click(key)) << key;
    ASSERT_TRUE(screen->job);
    ASSERT_TRUE(frames_until([&] { return screen->job->finished; }));
    frame();
  }

  test::TranslateStub stub;
  fs::path sample = dir / "sample.txt";
  TranslateScreen* screen = nullptr;
};

TEST(TranslateScreen, TranslatesBesideTheDocumentThenUnderTheNextName) {
  TranslateFixture f;
  ASSERT_NE(f.screen, nullptr);
  EXPECT_EQ(f.screen->files, std::vector<fs::path>{f.sample});
  EXPECT_EQ(f.screen->source, "uzn_Latn");
  EXPECT_EQ(f.screen->target, "kaa");
  EXPECT_NE(f.gui.find("combo.translate-source"), nullptr);
  f.run("translate.start");
  EXPECT_NE(f.gui.find("job.done"), nullptr);
  EXPECT_EQ(test::read_bytes(f.dir / "sample_kaa.txt"), "<Salom dunyo.>");
  f.run("translate.start");
  EXPECT_EQ(**f.screen->job->outcome, std::vector<fs::path>{f.dir / "sample_kaa (2).txt"});
  EXPECT_TRUE(fs::exists(f.dir / "sample_kaa (2).txt"));

  f.screen->target = f.screen->source;  // the same language on both sides
  f.frame();
  EXPECT_FALSE(f.gui.find("translate.start")->enabled);
  ASSERT_TRUE(f.click("translate.swap"));
  f.frame();
  EXPECT_FALSE(f.gui.find("translate.start")->enabled);
}

TEST(TranslateScreen, ServiceFailureShowsTheServicesAnswerWithRetry) {
  TranslateFixture f;
  f.stub.respond([](const std::string&) { return test::StubReply{502, "bad gateway"}; });
  f.run("translate.start");
  ASSERT_FALSE(*f.screen->job->outcome);
  // The service was reached: its answer, not a missing connection.
  EXPECT_EQ(f.screen->job->outcome->error(), JobError::service(502, "bad gateway"));
  EXPECT_NE(f.gui.find("job.error"), nullptr);
  EXPECT_EQ(f.gui.find("common.needs_internet"), nullptr);
  EXPECT_FALSE(fs::exists(f.dir / "sample_kaa.txt"));

  f.stub.respond([](const std::string& text) { return test::translated("{" + text + "}"); });
  f.run("common.retry");
  EXPECT_NE(f.gui.find("job.done"), nullptr);
  EXPECT_EQ(test::read_bytes(f.dir / "sample_kaa.txt"), "{Salom dunyo.}");
}

}  // namespace
}  // namespace velmar
