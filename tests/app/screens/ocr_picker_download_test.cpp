// The picker's download badges against a local model host, through the application's
// download queue.
#include <gtest/gtest.h>

#include <functional>

#include "tests/app/screens/picker_fixture.hpp"
#include "tests/support/model_host.hpp"

namespace velmar {
namespace {

struct HostedPicker : test::PickerFixture {
  HostedPicker() {
    app->settings.models.sources = host.sources();
    until_rows();
  }
  ~HostedPicker() { host.release(); }
  bool row_installed(std::string_view code) const {
    for (const OcrLanguageRow& r : picker.rows)
      if (r.code == code) return r.installed;
    return false;
  }

  test::ModelHost host;
};

TEST(PickerDownloads, TickedMissingLanguageDownloadsThenShowsInstalled) {
  HostedPicker f;
  f.host.hold();
  ASSERT_TRUE(f.click("ocr.lang.rus"));
  EXPECT_EQ(f.languages, test::Codes{"rus"});
  f.frame();
  EXPECT_TRUE(f.gui.find("ocr.badge.downloading.rus"));
  EXPECT_TRUE(f.gui.find("ocr.badge.will_download.eng"));  // the others are untouched
  f.host.release();
  ASSERT_TRUE(f.frames_until([&] { return f.row_installed("rus"); }));
  f.frame();
  EXPECT_FALSE(f.gui.find("ocr.badge.downloading.rus"));
  EXPECT_FALSE(f.gui.find("ocr.badge.will_download.rus"));
  EXPECT_EQ(f.host.requested(), std::vector<std::string>{"best/rus"});
}

TEST(PickerDownloads, FourthMissingLanguageWaits) {
  HostedPicker f;
  f.host.hold();
  // From the last row to the first, so that no click lands on a row a badge moved.
  for (const char* code : {"uzb_cyrl", "uzb", "rus", "eng"}) ASSERT_TRUE(f.click(std::string("ocr.lang.") + code));
  f.frame();
  for (const char* code : {"rus", "uzb", "uzb_cyrl"})
    EXPECT_TRUE(f.gui.find(std::string("ocr.badge.downloading.") + code)) << code;
  EXPECT_TRUE(f.gui.find("ocr.badge.queued.eng"));
  f.host.release();
  ASSERT_TRUE(f.frames_until([&] { return f.row_installed("eng"); }));
}

TEST(PickerDownloads, FailedDownloadShowsItsErrorAndRetryFetchesAgain) {
  HostedPicker f;
  f.host.set_missing("best", "rus", true);
  ASSERT_TRUE(f.click("ocr.lang.rus"));
  ASSERT_TRUE(f.frames_until([&] { return f.gui.find("ocr.badge.failed.rus") != nullptr; }));
  EXPECT_TRUE(f.gui.find("ocr.download_error"));
  EXPECT_TRUE(f.gui.find("common.retry"));

  f.host.set_missing("best", "rus", false);
  ASSERT_TRUE(f.click("common.retry"));
  ASSERT_TRUE(f.frames_until([&] { return f.row_installed("rus"); }));
  f.frame();
  EXPECT_FALSE(f.gui.find("ocr.download_error"));
  EXPECT_FALSE(f.gui.find("common.retry"));
}

// A failure of a language that is no longer selected keeps its glyph but no error line.
TEST(PickerDownloads, UnselectedFailureShowsOnlyTheGlyph) {
  HostedPicker f;
  f.host.set_missing("best", "uzb", true);
  ASSERT_TRUE(f.click("ocr.lang.uzb"));
  ASSERT_TRUE(f.frames_until([&] { return f.gui.find("ocr.badge.failed.uzb") != nullptr; }));
  ASSERT_TRUE(f.click("ocr.lang.uzb"));
  f.frame();
  EXPECT_TRUE(f.gui.find("ocr.badge.failed.uzb"));
  EXPECT_FALSE(f.gui.find("ocr.download_error"));
}

}  // namespace
}  // namespace velmar
