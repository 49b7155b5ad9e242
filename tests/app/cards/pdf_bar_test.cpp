/*
 * Runs the PDF component bar through its install job in the headless harness, with the real
 * install replaced by a job that reports once and then waits for release or cancellation. The
 * tests click the bar's buttons and draw frames until the job's state reaches the screen, then
 * check the notices and which widgets remain.
 */
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "app/app/pdf_component.hpp"
#include "core/util/fs.hpp"
#include "tests/support/gui/harness.hpp"
#include "tests/support/wait.hpp"

namespace velmar {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct BarFixture : test::AppFixture {
  BarFixture() {
    app->i18n = I18n("en");
    // Without this the bar could stay hidden and there would be no download button to click.
    app->pdf_bar.prompt_dismissed = false;
    // A stand-in install: one byte report, then the library file once released.
    app->pdf_bar.work = [this](JobEnv env, JobContext ctx) -> Result<fs::path> {
      ctx.report(10, 6291456, "pdfium-linux-x64.tgz", kProgressDownload);
      test::wait_until([&] { return release || ctx.cancel.is_cancelled(); }, test::kSlowWaitLimit);
      // The wait also ends on cancellation, so this check must come before the file is written.
      if (ctx.cancel.is_cancelled()) return std::unexpected(CoreError::cancelled());
      const fs::path lib = env.paths.data_dir / "pdfium" / "libpdfium.so";
      fs::create_directories(lib.parent_path());
      if (auto written = write_file_atomic(lib, "\x7f" "ELF"); !written) return std::unexpected(written.error());
      return lib;
    };
  }
  std::atomic<bool> release = false;
};

TEST(PdfComponentBar, InstallShowsProgressThenOneSuccessNoticeAndGoes) {
  BarFixture f;
  f.frame();
  ASSERT_NE(f.gui.find("pdf_component.download"), nullptr);
  ASSERT_TRUE(f.click("pdf_component.download"));
  // The job exists before its first report arrives, so the progress texts are looked up only once
  // both are there.
  ASSERT_TRUE(f.frames_until([&] { return f.app->pdf_bar.install_job && f.app->pdf_bar.install_job->progress; }));
  EXPECT_NE(f.gui.find("pdf_component.downloading"), nullptr);
  EXPECT_NE(f.gui.find("job.progress_text"), nullptr);
  EXPECT_EQ(f.gui.find("pdf_component.download"), nullptr);  // no prompt while it runs
  f.release = true;
  ASSERT_TRUE(f.frames_until([&] { return !f.app->notices.toasts.empty(); }));
  ASSERT_EQ(f.app->notices.toasts.size(), 1u);
  EXPECT_EQ(f.app->notices.toasts[0].message, "The PDF component is ready.");
  EXPECT_EQ(f.app->notices.toasts[0].kind, ToastKind::success);
  // One more frame shows that the finished job is reported once: the prompt stays away and the
  // notice count stays at 1.
  f.frame();
  EXPECT_EQ(f.gui.find("pdf_component.download"), nullptr);
  EXPECT_EQ(f.gui.find("pdf_component.downloading"), nullptr);
  EXPECT_EQ(f.app->notices.toasts.size(), 1u);
}

TEST(PdfComponentBar, CancelGivesAnInformationNoticeAndTheLaterButtonHidesIt) {
  BarFixture f;
  f.frame();
  ASSERT_TRUE(f.click("pdf_component.download"));
  ASSERT_TRUE(f.frames_until([&] { return f.gui.find("job.cancel") != nullptr; }));
  ASSERT_TRUE(f.click("job.cancel"));
  ASSERT_TRUE(f.frames_until([&] { return !f.app->notices.toasts.empty(); }));
  EXPECT_EQ(f.app->notices.toasts[0].kind, ToastKind::info);
  EXPECT_EQ(f.app->notices.toasts[0].message, "The task was cancelled.");
  // Cancelling ends the job but does not dismiss the prompt; only the later button does that.
  f.frame();
  ASSERT_NE(f.gui.find("pdf_component.download"), nullptr);  // the prompt is back
  ASSERT_TRUE(f.click("common.later"));
  f.frame();
  EXPECT_EQ(f.gui.find("pdf_component.download"), nullptr);
}

}  // namespace
}  // namespace velmar
