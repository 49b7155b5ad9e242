// Rules and state of the document translation and conversion screens.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "app/app/app.hpp"
#include "app/screens/convert/convert.hpp"
#include "app/screens/translate/translate.hpp"
#include "tests/support/gui/harness.hpp"

namespace velmar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using F = ConvertFormat;
using Formats = std::vector<ConvertFormat>;

// Both codes must be filled in and differ. The comparison is exact, case included, so "uzn_Latn"
// and "uzn_latn" count as two languages and the pair is ready.
TEST(DocumentScreenRules, TranslationNeedsTwoDifferentCodes) {
  struct Row {
    std::string source, target;
    bool ready;
  };
  for (const Row& r : {Row{"uzn_Latn", "kaa", true}, Row{"kaa", "kaa", false}, Row{"", "kaa", false},
                       Row{"uzn_Latn", "", false}, Row{"uzn_Latn", "uzn_latn", true}, Row{"", "", false}})
    EXPECT_EQ(translation_languages_ready(r.source, r.target), r.ready) << r.source << " → " << r.target;
}

TEST(DocumentScreenRules, TargetChoiceKeepsTheOfferedChoiceElsePreferredElseFirst) {
  struct Row {
    Formats offered;
    std::optional<ConvertFormat> target, preferred, chosen;
  };
  const std::vector<Row> rows = {
      {{F::Txt, F::Docx, F::Png, F::Jpg}, std::nullopt, std::nullopt, F::Txt},
      {{F::Txt, F::Docx, F::Png, F::Jpg}, F::Png, F::Docx, F::Png},        // a click holds
      {{F::Txt, F::Docx}, F::Png, F::Docx, F::Docx},                       // not offered: the preferred one
      {{F::Txt, F::Docx}, F::Png, F::Jpg, F::Txt},                         // neither: the first
      {{F::Txt, F::Docx, F::Png, F::Jpg}, std::nullopt, F::Docx, F::Docx},
      {{}, F::Txt, F::Txt, std::nullopt},
  };
  for (const Row& r : rows)
    EXPECT_EQ(resolve_convert_target(r.offered, r.target, r.preferred), r.chosen) << testing::PrintToString(r.offered);
}

struct ScreensFixture : test::AppFixture {
  template <class S>
  S& install(ScreenId id) {
    auto owned = std::make_unique<S>();
    S& screen = *owned;
    app->screens[id] = std::move(owned);
    app->nav.current = id;
    return screen;
  }
};

TEST(TranslateScreenState, DefaultsOnlyForTheFirstFileListAndTheListLoadsOnce) {
  ScreensFixture f;
  f.app->settings.translate.default_source = "rus_Cyrl";
  auto& screen = f.install<TranslateScreen>(ScreenId::translate);
  screen.files = {f.dir / "a.txt"};
  screen.prepare_languages(f.app->context);
  EXPECT_EQ(screen.source, "rus_Cyrl");
  EXPECT_EQ(screen.target, "kaa");
  ASSERT_TRUE(screen.languages.job);
  ASSERT_TRUE(f.frames_until([&] { return !screen.languages.languages.empty(); }));

  screen.source = "eng_Latn";  // the user's choice
  screen.target = "uzn_Latn";
  // A changed default makes a second application visible: if the defaults were applied again, the
  // target would turn into "tur_Latn".
  f.app->settings.translate.default_target = "tur_Latn";
  screen.prepare_languages(f.app->context);
  EXPECT_EQ(screen.source, "eng_Latn");
  EXPECT_EQ(screen.target, "uzn_Latn");
  EXPECT_FALSE(screen.languages.job);  // a loaded list is not loaded again
}

TEST(ConvertScreenState, MessagesAndNewFileLists) {
  ScreensFixture f;
  auto& screen = f.install<ConvertScreen>(ScreenId::convert);
  screen.target = F::Png;
  // Messages of other kinds must leave both the target and the preferred format alone.
  screen.accept_message(ScreenMessage{ScreenMessage::Text{"x"}});
  screen.accept_message(ScreenMessage{ScreenMessage::Tool{ToolKind::merge}});
  EXPECT_EQ(screen.target, F::Png);
  EXPECT_EQ(screen.preferred, std::nullopt);
  // A wanted format is kept as the preferred one and the clicked target is dropped, since
  // resolve_convert_target puts an offered target before the preferred format.
  screen.accept_message(ScreenMessage{ScreenMessage::ConvertTarget{F::Docx}});
  EXPECT_EQ(screen.preferred, F::Docx);
  EXPECT_EQ(screen.target, std::nullopt);

  screen.target = F::Txt;
  screen.output_folder = f.dir / "picked";
  // A new file list drops the clicked target but keeps the preferred format. The output folder
  // follows the first file only: "sub" replaces "picked", although second.pdf lies one level
  // higher.
  screen.start_targets_job({f.dir / "sub" / "first.pdf", f.dir / "second.pdf"}, f.app->context);
  EXPECT_EQ(screen.target, std::nullopt);
  EXPECT_EQ(screen.preferred, F::Docx);
  EXPECT_EQ(screen.output_folder, f.dir / "sub");
  ASSERT_TRUE(screen.targets_job);
  // Until the job's answer has been taken in, the offered formats are null, which differs from an
  // empty list.
  EXPECT_EQ(screen.offered(), nullptr);
}

}  // namespace
}  // namespace velmar
