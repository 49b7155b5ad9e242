// The OCR language picker's rules and its drawing in the headless harness.
#include "app/screens/ocr/ocr_picker.hpp"

#include <gtest/gtest.h>

#include "app/app/app.hpp"
#include "tests/app/screens/picker_fixture.hpp"
#include "tests/core/models/model_fixtures.hpp"

namespace velmar {
namespace {

using test::Codes;
using test::PickerFixture;

TEST(PickerRules, BadgeFollowsTheQueueInOrder) {
  const JobError err = JobError::offline("down");
  const Progress half{"English", 5, 10, kProgressDownload};
  struct Row {
    bool installed;
    RowDownload download;
    RowBadge badge;
  };
  for (const Row& r : {
           Row{true, {true, half, true, err}, RowBadge::none},
           Row{false, {true, std::nullopt, true, err}, RowBadge::downloading},
           Row{false, {false, std::nullopt, true, err}, RowBadge::queued},
           Row{false, {false, std::nullopt, false, err}, RowBadge::failed},
           Row{false, {}, RowBadge::will_download},
       })
    EXPECT_EQ(row_badge(OcrLanguageRow{"eng", "English", r.installed}, r.download), r.badge)
        << static_cast<int>(r.badge);
}

TEST(PickerRules, RequestedCodesAreTheRecommendationThenTheConfiguredOrInterfaceLanguages) {
  Settings settings = Settings::embedded_defaults();
  settings.ui_language = "uz";
  settings.ocr.languages.clear();
  const Codes app_recommended = {"eng", "rus", "uzb", "uzb_cyrl"};
  EXPECT_EQ(picker_requested_codes(app_recommended, settings),
            (Codes{"eng", "rus", "uzb", "uzb_cyrl", "eng", "uzb", "uzb_cyrl"}));
  settings.ocr.languages = {"kaa_Latn"};
  EXPECT_EQ(picker_requested_codes(app_recommended, settings), (Codes{"eng", "rus", "uzb", "uzb_cyrl", "kaa_Latn"}));
}

TEST(PickerRules, SelectionEdits) {
  const OcrLanguageRow eng{"eng", "English", true}, rus{"rus", "Russian", false};
  Codes selected = {"rus", "eng", "rus"};
  EXPECT_FALSE(toggle_language(selected, rus, false));
  EXPECT_EQ(selected, Codes{"eng"});  // every occurrence leaves
  EXPECT_TRUE(toggle_language(selected, rus, true));   // missing: fetch it
  EXPECT_FALSE(toggle_language(selected, eng, false));
  EXPECT_FALSE(toggle_language(selected, eng, true));  // installed: nothing to fetch
  EXPECT_EQ(selected, (Codes{"rus", "eng"}));          // checking order kept

  Codes from_settings = {"xyz", "rus", "eng"};
  keep_listed_languages(from_settings, {});
  EXPECT_EQ(from_settings, (Codes{"xyz", "rus", "eng"}));  // no rows yet: kept
  const std::vector<OcrLanguageRow> rows = {eng, rus};
  keep_listed_languages(from_settings, rows);
  EXPECT_EQ(from_settings, (Codes{"rus", "eng"}));

  struct Case {
    Codes languages;
    std::vector<OcrLanguageRow> rows;
    bool installed;
  };
  for (const Case& c : {Case{{"eng"}, rows, true}, Case{{"eng", "rus"}, rows, false}, Case{{}, rows, false},
                        Case{{"eng"}, {}, false}, Case{{"eng", "deu"}, rows, false}})
    EXPECT_EQ(languages_installed(c.languages, c.rows), c.installed) << c.languages.size() << " " << c.rows.size();

  const std::vector<OcrLanguageRow> three = {eng, rus, {"uzb", "Uzbek", false}};
  const auto failed = failed_selected_rows(three, Codes{"uzb", "eng", "rus"}, [](const OcrLanguageRow&) { return true; });
  ASSERT_EQ(failed.size(), 2u);  // row order, installed rows left out
  EXPECT_EQ(failed[0]->code, "rus");
  EXPECT_EQ(failed[1]->code, "uzb");
}

TEST(Picker, SpinnerAloneUntilTheRowsArriveThenOneCheckboxPerRow) {
  PickerFixture f;
  test::put_file(f.app->paths.data_dir / "tessdata" / "custom" / "mine.traineddata", test::fake_model());
  f.frame();
  ASSERT_TRUE(f.picker.row_job);
  if (f.picker.rows.empty()) {
    EXPECT_TRUE(f.gui.find("job.loading"));
    EXPECT_FALSE(f.gui.find("ocr.more_languages"));
  }
  f.until_rows();
  std::vector<std::string> shown;
  for (const DrawnWidget& w : f.gui.record.widgets)
    if (w.key.starts_with("ocr.lang.")) shown.push_back(w.key.substr(9));
  EXPECT_EQ(shown, (Codes{"eng", "mine", "rus", "uzb", "uzb_cyrl"}));
  for (const char* code : {"eng", "rus", "uzb", "uzb_cyrl"})
    EXPECT_TRUE(f.gui.find(std::string("ocr.badge.will_download.") + code)) << code;
  // The custom model is listed by its code, installed, without a badge.
  EXPECT_EQ(f.picker.rows[1], (OcrLanguageRow{"mine", "mine", true}));
  EXPECT_FALSE(f.gui.find("ocr.badge.will_download.mine"));
  EXPECT_TRUE(f.gui.find("ocr.more_languages"));
}

// Rows are clicked from the last to the first: a badge that grows moves only the rows after it.
TEST(Picker, CheckingAppendsAndUncheckingRemoves) {
  PickerFixture f;
  f.languages = {"eng"};
  f.until_rows();
  ASSERT_TRUE(f.click("ocr.lang.uzb"));
  ASSERT_TRUE(f.click("ocr.lang.rus"));
  EXPECT_EQ(f.languages, (Codes{"eng", "uzb", "rus"}));
  EXPECT_TRUE(f.gui.find("ocr.lang.rus")->selected);
  ASSERT_TRUE(f.click("ocr.lang.eng"));
  EXPECT_EQ(f.languages, (Codes{"uzb", "rus"}));
}

// A row whose download glyph goes (its model arrived) keeps the glyph's slot: the rows
// after it stay where they were.
TEST(Picker, TheRowsStayPutWhenADownloadGlyphGoes) {
  PickerFixture f;
  f.until_rows();
  ASSERT_EQ(f.picker.rows[0].code, "eng");
  ASSERT_TRUE(f.gui.find("ocr.badge.will_download.eng"));
  const float before = f.gui.find("ocr.lang.rus")->min.x;
  f.picker.rows[0].installed = true;
  f.frame();
  EXPECT_FALSE(f.gui.find("ocr.badge.will_download.eng"));
  EXPECT_FLOAT_EQ(f.gui.find("ocr.lang.rus")->min.x, before);
}

TEST(Picker, MoreLanguagesLeadsToTheModelsScreen) {
  PickerFixture f;
  f.until_rows();
  ASSERT_TRUE(f.click("ocr.more_languages"));
  ASSERT_TRUE(f.app->nav.pending_nav);
  EXPECT_EQ(f.app->nav.pending_nav->screen, ScreenId::models);
  EXPECT_TRUE(f.app->nav.pending_nav->files.empty());
}

TEST(QualityOptions, UnlistedValuesShowNothingSelectedUntilChosen) {
  PickerFixture f;
  f.quality_variant = "medium";
  f.dpi = 250;
  f.until_rows();  // the layout stays put from here on
  EXPECT_FALSE(f.gui.find("ocr.variant_best")->selected);
  EXPECT_FALSE(f.gui.find("ocr.variant_fast")->selected);
  // The two radios stand clearly apart: the second's circle well after the first's label.
  EXPECT_GE(f.gui.find("ocr.variant_fast")->min.x - f.gui.find("ocr.variant_best")->max.x, 16.0f);
  ASSERT_TRUE(f.click("ocr-dpi"));
  f.frame();
  for (const std::uint32_t dpi : kOcrDpiChoices) {
    const DrawnWidget* item = f.gui.find("ocr-dpi." + std::to_string(dpi));
    ASSERT_TRUE(item) << dpi;
    EXPECT_FALSE(item->selected) << dpi;
  }
  EXPECT_EQ(f.dpi, 250u);
  ASSERT_TRUE(f.click("ocr-dpi.300"));
  EXPECT_EQ(f.dpi, 300u);
  ASSERT_TRUE(f.click("ocr.variant_fast"));
  EXPECT_EQ(f.quality_variant, "fast");
  EXPECT_TRUE(f.gui.find("ocr.variant_fast")->selected);
}

}  // namespace
}  // namespace velmar
