/*
 * Checks the card that shows a background job while it runs, when it is done and when it failed,
 * with the texts, notes and file previews behind it. The jobs are real ones: finished_with and
 * running_with spawn a small work and poll until the job is in the wanted state, and CardFixture
 * then draws the card in a bare window. Clicks go through the same drawing function. Their effects
 * are read from the job's cancel token, the notices, the pending navigation, the clipboard and the
 * recorded widgets.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include "app/jobs/job.hpp"
#include "app/screens/models/models.hpp"
#include "app/widgets/job_card.hpp"
#include "core/util/fs.hpp"
#include "tests/app/kit/stand_in.hpp"
#include "tests/support/gui/harness.hpp"
#include "tests/support/wait.hpp"

namespace velmar {
namespace {

namespace fs = std::filesystem;
using Paths = std::vector<fs::path>;

// The job's state is brought up to date by poll(), so the wait polls before each look at
// `finished`. A failed ASSERT returns from this helper only; the calling test goes on.
template <class T>
void wait_finished(Job<T>& job) {
  ASSERT_TRUE(test::wait_until([&] {
    job.poll();
    return job.finished;
  }));
}

// Gives a job that really ran and ended with `outcome`. The work returns a CoreError, not the
// JobError asked for, so the job's own conversion between the two is exercised too: an offline
// error goes in as CoreError::network("refused") and has to come out as offline again.
template <class T>
Job<T> finished_with(JobOutcome<T> outcome) {
  const std::optional<JobError> error = outcome ? std::nullopt : std::optional<JobError>(outcome.error());
  // On an error the value is a default T, which the work ignores; T must therefore be default
  // constructible.
  T value = outcome ? std::move(*outcome) : T{};
  Job<T> job = spawn_job(JobRuntime{}, std::pair{std::move(value), error},
                         [](std::pair<T, std::optional<JobError>> in, const JobContext&) -> Result<T> {
                           if (!in.second) return std::move(in.first);
                           if (in.second->is(JobError::Kind::Offline)) return std::unexpected(CoreError::network("refused"));
                           if (in.second->is(JobError::Kind::Cancelled)) return std::unexpected(CoreError::cancelled());
                           // The remaining kinds all come back as a pdf error carrying the text,
                           // which is how "file not found" reaches the failure card.
                           return std::unexpected(CoreError::pdf(in.second->text()));
                         });
  wait_finished(job);
  return job;
}

// A job that reports `report` and runs until it is cancelled.
Job<Paths> running_with(std::optional<Progress> report) {
  // The work watches its own token, so a test has to cancel the job to end it before the slow
  // limit. It returns a plain empty list even then; that the card shows an error after a cancel
  // comes from the job, not from this value.
  Job<Paths> job = spawn_job(JobRuntime{}, report, [](std::optional<Progress> p, const JobContext& ctx) -> Paths {
    if (p) ctx.report(p->done, p->total, p->text, p->kind);
    test::wait_until([&] { return ctx.cancel.is_cancelled(); }, test::kSlowWaitLimit);
    return {};
  });
  // Waits until the report has arrived, so that the first draw already has progress to show.
  // EXPECT is used because ASSERT cannot stand in a function that returns a value.
  if (report) {
    EXPECT_TRUE(test::wait_until([&] {
      job.poll();
      return job.progress.has_value();
    }));
  }
  return job;
}

struct CardFixture : test::AppFixture {
  CardFixture() { app->i18n = I18n("en"); }
  // Draws the card in a window; remembers its answer.
  void draw(const Job<Paths>& job) {
    gui.frame([&] { body(job); });
  }
  // One frame of the card, shared by draw and click so that both show the same window. It starts
  // at x = 0 and is `width` wide, so widget positions can be compared with the width directly.
  void body(const Job<Paths>& job) {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(width, 800));
    ImGui::Begin("card", nullptr, ImGuiWindowFlags_NoDecoration);
    // job_card stands left of the ||: the other way round, a `retried` already true would skip the
    // call and the card would no longer be drawn.
    retried = job_card(app->i18n, app->notices, app->nav, job) || retried;
    ImGui::End();
  }
  bool click(std::string_view key, const Job<Paths>& job) {
    return gui.click(key, [&] { body(job); });
  }
  // Stays true once a retry was pressed; nothing resets it between cards of one fixture.
  bool retried = false;
  float width = 900;
};

TEST(JobTexts, ProgressAndStepsInEnglishAndUzbek) {
  const I18n en("en");
  struct Case {
    Progress progress;
    std::string text;
  };
  // A total of 0 gives no numbers, and a count past the total stops at 100%. The largest values
  // catch a percentage computed as done * 100, which would overflow; half of the maximum is just
  // under 50% and rounds down to 49. A download names its total only: 15728640 / 1024 / 1024 =
  // 15.0 MB.
  const std::vector<Case> cases = {
      {{"x", 0, 0, kProgressSteps}, "Working…"},
      {{"x", 1, 3, kProgressSteps}, "1 of 3 (33%)"},
      {{"", 0, 5, kProgressSteps}, "0 of 5 (0%)"},
      {{"", 5, 5, kProgressSteps}, "5 of 5 (100%)"},
      {{"", 12, 10, kProgressSteps}, "12 of 10 (100%)"},
      {{"", UINT64_MAX, UINT64_MAX, kProgressSteps}, "18446744073709551615 of 18446744073709551615 (100%)"},
      {{"", UINT64_MAX / 2, UINT64_MAX, kProgressSteps}, "9223372036854775807 of 18446744073709551615 (49%)"},
      {{"English", 100, 15728640, kProgressDownload}, "Downloading the English model… (15.0 MB)"},
      {{"English", 100, 0, kProgressDownload}, "Downloading the English model…"},
      {{"", 1, 4, kProgressTranslate}, "Translating: 1 of 4 (25%)"},
  };
  for (const Case& c : cases) EXPECT_EQ(progress_text(en, c.progress), c.text) << c.progress.done << "/" << c.progress.total;
  const I18n uz("uz");
  const std::string uz_text = steps_text(uz, 1, 3);
  // The Uzbek text names the total first.
  EXPECT_LT(uz_text.find('3'), uz_text.find('1')) << uz_text;
  EXPECT_NE(uz_text.find("33"), std::string::npos);
}

// Only `failed` appends the text it carries. The connection detail and "boom" must not show up in
// what the user reads.
TEST(JobTexts, ErrorTextsHideTheCarriedTextExceptForFailures) {
  const I18n en("en");
  EXPECT_EQ(job_error_text(en, JobError::cancelled()), "The task was cancelled.");
  EXPECT_EQ(job_error_text(en, JobError::offline("couldn't connect to 10.0.0.1")),
            "No internet connection. Check your connection and try again.");
  EXPECT_EQ(job_error_text(en, JobError::failed("file not found")), "Something went wrong: file not found");
  EXPECT_EQ(job_error_text(en, JobError::unavailable("boom")), "This feature is not available in this version yet.");
}

TEST(JobTexts, AServiceFailureNamesItsStatusAndItsOwnMessageOnOneLine) {
  const I18n en("en");
  const std::string said = "The service answered with an error (HTTP 503):";
  const std::string long_word(400, 'x');
  // Spaces before the message are dropped and it ends at the first line break. An empty message
  // leaves no space after the colon. One of 400 letters keeps 159 and gains "…", 160 characters in
  // all.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"service is down for maintenance", said + " service is down for maintenance"},
      {"  first line\r\nsecond line\n", said + " first line"},
      {"", said},
      {long_word, said + " " + long_word.substr(0, 159) + "…"},
  };
  for (const auto& [message, text] : cases) EXPECT_EQ(job_error_text(en, JobError::service(503, message)), text) << message;
  // For the other languages the wording is left open: the status and the message must survive
  // translation, and the text must differ from the offline one.
  for (const char* language : {"ru", "uz", "kaa"}) {
    const std::string shown = job_error_text(I18n(language), JobError::service(429, "slow down"));
    EXPECT_NE(shown.find("429"), std::string::npos) << language << ": " << shown;
    EXPECT_TRUE(shown.ends_with(" slow down")) << language << ": " << shown;
    EXPECT_NE(shown, job_error_text(I18n(language), JobError::offline("")));
  }
}

TEST(JobCard, RunningShowsProgressAndCancelSetsTheToken) {
  CardFixture f;
  Job<Paths> job = running_with(Progress{"", 1, 3, kProgressSteps});
  f.draw(job);
  ASSERT_NE(f.gui.find("job.progress_text"), nullptr);
  ASSERT_NE(f.gui.find("job.cancel"), nullptr);
  EXPECT_TRUE(f.gui.find("job.cancel")->enabled);
  EXPECT_TRUE(take_animation_request());  // the spinner animates
  EXPECT_FALSE(job.cancel.is_cancelled());
  // The card is given the job as const, yet the click must reach the token that the running work
  // watches.
  ASSERT_TRUE(f.click("job.cancel", job));
  EXPECT_TRUE(job.cancel.is_cancelled());
  // While the work winds down, the cancel button stays on the card but is disabled, so it is
  // looked up and its state read.
  f.draw(job);
  EXPECT_NE(f.gui.find("job.cancelling"), nullptr);
  EXPECT_FALSE(f.gui.find("job.cancel")->enabled);
  // Ends soon only because of the click above: the work waits for that cancel.
  wait_finished(job);
  f.draw(job);
  ASSERT_NE(f.gui.find("job.error"), nullptr);
  EXPECT_EQ(f.gui.find("common.retry"), nullptr);  // no retry after a cancel
  EXPECT_FALSE(f.retried);
}

TEST(JobCard, FailuresOfferRetryAndOfflineNamesTheInternet) {
  CardFixture f;
  Job<Paths> offline = finished_with<Paths>(std::unexpected(JobError::offline("")));
  f.draw(offline);
  EXPECT_NE(f.gui.find("job.error"), nullptr);
  EXPECT_NE(f.gui.find("common.needs_internet"), nullptr);
  ASSERT_TRUE(f.click("common.retry", offline));
  EXPECT_TRUE(f.retried);

  // `retried` is still true from the offline card, so this one is checked by its widgets alone.
  Job<Paths> failed = finished_with<Paths>(std::unexpected(JobError::failed("file not found")));
  f.draw(failed);
  EXPECT_NE(f.gui.find("common.retry"), nullptr);
  EXPECT_EQ(f.gui.find("common.needs_internet"), nullptr);
}

TEST(JobCard, DoneListsFilesPreviewsTextAndItsButtonsWork) {
  CardFixture f;
  const fs::path pdf = f.dir / "a.pdf";
  // The upper-case extension checks that a preview is offered whatever the letter case.
  const fs::path txt = f.dir / "b.TXT";
  ASSERT_TRUE(write_file_atomic(pdf, "%PDF-1.4").has_value());
  ASSERT_TRUE(write_file_atomic(txt, "salom dunyo").has_value());
  Job<Paths> job = finished_with<Paths>(Paths{pdf, txt});
  f.draw(job);
  EXPECT_NE(f.gui.find("job.done"), nullptr);
  int opens = 0;
  int previews = 0;
  for (const DrawnWidget& w : f.gui.record.widgets) {
    opens += w.key == "job.open_file";
    previews += w.key == "job.preview";
  }
  EXPECT_EQ(opens, 2);
  EXPECT_EQ(previews, 1);  // only the text file

  // Two clicks must give two notices: equal messages are not merged.
  ASSERT_TRUE(f.click("job.copy_text", job));
  ASSERT_TRUE(f.click("job.copy_text", job));
  ASSERT_EQ(f.app->notices.toasts.size(), 2u);
  EXPECT_EQ(f.app->notices.toasts[1].message, "Text copied");
  EXPECT_STREQ(ImGui::GetClipboardText(), "salom dunyo");

  ASSERT_TRUE(f.click("job.translate_text", job));
  ASSERT_TRUE(f.app->nav.pending_nav.has_value());
  EXPECT_EQ(f.app->nav.pending_nav->screen, ScreenId::text_translate);
  // The message carries the file's text, not its path.
  EXPECT_EQ(f.app->nav.pending_nav->message, (ScreenMessage{ScreenMessage::Text{"salom dunyo"}}));

  // A produced file gone before it is opened: an error notice.
  fs::remove(pdf);
  ASSERT_TRUE(f.click("job.open_file", job));
  EXPECT_EQ(f.app->notices.toasts.back().kind, ToastKind::error);
}

// A produced file and a folder of page images, each named with 120 Cyrillic letters, in
// cards of several widths: the names are cut and every button stays inside the card. The
// folder offers only to be shown, and showing it opens the folder itself.
TEST(JobCard, LongNamesLeaveTheButtonsInsideTheCard) {
  std::string name;
  // Every seventh character is a space, which also gives the name places to wrap. That makes 103
  // letters of two bytes and 17 spaces, 223 bytes, so even with ".docx" it stays under the 255
  // bytes many file systems allow for a name.
  for (int i = 0; i < 120; ++i) name += i % 7 == 6 ? " " : "Ж";
  for (const char* language : {"ru", "en"}) {
    for (const float width : {520.0f, 900.0f}) {
      CardFixture f;
      f.app->i18n = I18n(language);
      f.width = width;
      const fs::path file = f.dir / (name + ".docx");
      const fs::path folder = f.dir / name;
      ASSERT_TRUE(write_file_atomic(file, "x").has_value());
      fs::create_directory(folder);
      Job<Paths> job = finished_with<Paths>(Paths{file, folder});
      f.draw(job);
      f.draw(job);  // with the requested glyphs
      const std::string where = fmt::format("{} at {}", language, width);
      const float right = width - ImGui::GetStyle().WindowPadding.x;
      // These point into the harness's record, so they are used before another frame is drawn.
      std::vector<const DrawnWidget*> opens, shows;
      for (const DrawnWidget& w : f.gui.record.widgets) {
        if (w.key == "job.open_file") opens.push_back(&w);
        if (w.key == "job.show_in_folder") shows.push_back(&w);
      }
      ASSERT_EQ(opens.size(), 1u) << where;
      // The file and the folder each have this button, in the order of the job's paths: shows[0]
      // is the file's and shows[1] the folder's.
      ASSERT_EQ(shows.size(), 2u) << where;
      for (const DrawnWidget* w : {opens[0], shows[0], shows[1]}) {
        EXPECT_LE(w->max.x, right + 0.5f) << w->key << ", " << where;
        // At a width of 520 each button has to start right of about 173.
        EXPECT_GT(w->min.x, width / 3) << w->key << ", " << where;  // the name keeps the left part
      }
      EXPECT_LT(opens[0]->max.x, shows[0]->min.x) << where;
      EXPECT_NEAR(shows[1]->max.x, right, 0.5f) << where;
    }
  }
  CardFixture f;
  const fs::path folder = f.dir / "pages";
  fs::create_directory(folder);
  Job<Paths> job = finished_with<Paths>(Paths{folder});
  f.draw(job);
  // Has to exist before the click, which runs the command; its recorded arguments then tell what
  // was opened.
  const test::StandInProgram opener("xdg-open", false, true);
  ASSERT_TRUE(f.click("job.show_in_folder", job));
  EXPECT_EQ(opener.args(), std::vector<std::string>{folder.string()});
}

// The notes a work sends show under "Done!", each once however often it was sent, in
// the order first sent; a job without notes shows none.
TEST(JobCard, NotesOfTheResultShowUnderDone) {
  CardFixture f;
  const fs::path docx = f.dir / "a.docx";
  ASSERT_TRUE(write_file_atomic(docx, "x").has_value());
  // A progress report stands between the two equal notes, so the second is dropped even when it
  // does not directly follow the first.
  Job<Paths> job = spawn_job(JobRuntime{}, docx, [](fs::path p, const JobContext& ctx) -> Paths {
    ctx.note(JobNote{JobNote::Kind::TextOnly});
    ctx.report(1, 2, "half", kProgressSteps);
    ctx.note(JobNote{JobNote::Kind::TextOnly});
    return {p};
  });
  wait_finished(job);
  ASSERT_TRUE(job.outcome && job.outcome->has_value());
  EXPECT_EQ(job.notes, std::vector<JobNote>{JobNote{JobNote::Kind::TextOnly}});
  f.draw(job);
  std::vector<std::string> keys;
  // Widgets are recorded in drawing order, so the first two keys show that the note comes directly
  // after the title, before the files.
  for (const DrawnWidget& w : f.gui.record.widgets) keys.push_back(w.key);
  ASSERT_GE(keys.size(), 3u);
  EXPECT_EQ(keys[0], "job.done");
  EXPECT_EQ(keys[1], "job.note_text_only");
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "job.note_text_only"), 1);
  EXPECT_EQ(f.app->i18n.tr("job.note_text_only"), "Only the text was converted: pictures and layout were not kept.");

  Job<Paths> plain = finished_with<Paths>(Paths{docx});
  EXPECT_TRUE(plain.notes.empty());
  f.draw(plain);
  EXPECT_EQ(f.gui.find("job.note_text_only"), nullptr);
}

// A page read without a model for its letters' script says so in the interface language,
// and offers the catalogue's model where the note names one: its button opens the models
// screen searching for that model.
TEST(JobCard, ScriptNotChosenNoteOffersTheModel) {
  CardFixture f;
  const fs::path txt = f.dir / "a.txt";
  ASSERT_TRUE(write_file_atomic(txt, "x").has_value());
  Job<Paths> job = finished_with<Paths>(Paths{txt});
  // The notes are set on the finished job by hand, so no page has to be read. The third field is
  // what the button searches for; left empty, as for Ol Chiki, the note has no button.
  job.notes = {JobNote{JobNote::Kind::ScriptNotChosen, "Tamil", "tam"},
               JobNote{JobNote::Kind::ScriptNotChosen, "Ol Chiki", ""}};
  f.draw(job);
  ASSERT_NE(f.gui.find("job.note_script_not_chosen"), nullptr);
  EXPECT_EQ(std::count_if(f.gui.record.widgets.begin(), f.gui.record.widgets.end(),
                          [](const DrawnWidget& w) { return w.key == "job.get_script_model"; }),
            1);  // none for the script the catalogue has no model of
  ASSERT_TRUE(f.click("job.get_script_model", job));
  ASSERT_TRUE(f.app->nav.pending_nav);
  EXPECT_EQ(f.app->nav.pending_nav->screen, ScreenId::models);
  EXPECT_EQ(f.app->nav.pending_nav->message, ScreenMessage{ScreenMessage::Text{"tam"}});
  // Hands the pending message to a real models screen, to check that both sides agree on its form
  // and that it ends up as the search.
  ModelsScreen models;
  models.accept_message(*f.app->nav.pending_nav->message);
  EXPECT_EQ(models.search, "tam");

  // The script's name is translated where the language has its own word and fits mid-sentence,
  // hence the lower case in Russian and Uzbek; Karakalpak shows "Tamil".
  const struct {
    const char* language;
    const char* script;  // as the note names it
  } cases[] = {{"en", "Tamil"}, {"ru", "тамильская"}, {"uz", "tamil"}, {"kaa", "Tamil"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    const I18n i18n(c.language);
    const std::string text = job_note_text(i18n, job.notes[0]);
    EXPECT_NE(text.find(c.script), std::string::npos) << text;
    EXPECT_EQ(text.find("{script}"), std::string::npos) << text;
    EXPECT_NE(std::string(i18n.tr("job.get_script_model")), "job.get_script_model");
  }
  // A script without a model to offer must still be named in the text.
  EXPECT_NE(job_note_text(I18n("en"), job.notes[1]).find("Ol Chiki"), std::string::npos);
}

// A success with no files is still a success: the title is the only widget recorded, with no error
// and no file row.
TEST(JobCard, EmptyResultShowsOnlyTheTitle) {
  CardFixture f;
  Job<Paths> job = finished_with<Paths>(Paths{});
  f.draw(job);
  ASSERT_EQ(f.gui.record.widgets.size(), 1u);
  EXPECT_EQ(f.gui.record.widgets[0].key, "job.done");
}

TEST(TextPreviewTest, LimitTruncationAndReplacedFiles) {
  test::TempDir dir;
  const fs::path exact = dir / "exact.txt";
  // A file of exactly the limit is whole; truncation starts one byte later.
  ASSERT_TRUE(write_file_atomic(exact, std::string(kPreviewBytes, 'a')).has_value());
  auto whole = load_text_preview(exact);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->text.size(), kPreviewBytes);
  EXPECT_FALSE(whole->truncated);

  // "ў" (two bytes) straddles the limit: the preview ends with one U+FFFD.
  const fs::path over = dir / "over.md";
  // The file is kPreviewBytes + 1 long, so the cut falls between the two bytes of the letter. The
  // half left over becomes a three-byte U+FFFD, which makes the preview text two bytes longer than
  // the limit.
  ASSERT_TRUE(write_file_atomic(over, std::string(kPreviewBytes - 1, 'a') + "\xD1\x9E").has_value());
  auto cut = load_text_preview(over);
  ASSERT_TRUE(cut);
  EXPECT_TRUE(cut->truncated);
  EXPECT_EQ(cut->text, std::string(kPreviewBytes - 1, 'a') + "\xEF\xBF\xBD");

  EXPECT_FALSE(load_text_preview(dir / "missing.txt"));

  // A file replaced during the run shows its new text.
  CardFixture f;
  const fs::path out = f.dir / "out.txt";
  ASSERT_TRUE(write_file_atomic(out, "first").has_value());
  Job<Paths> job = finished_with<Paths>(Paths{out});
  f.draw(job);
  ASSERT_TRUE(f.click("job.copy_text", job));
  EXPECT_STREQ(ImGui::GetClipboardText(), "first");
  // The job is not run again, only its file changes. Text kept from the first copy would still
  // give "first" here.
  ASSERT_TRUE(write_file_atomic(out, "second, longer").has_value());
  ASSERT_TRUE(f.click("job.copy_text", job));
  EXPECT_STREQ(ImGui::GetClipboardText(), "second, longer");
}

TEST(TextPreviewTest, PreviewableExtensions) {
  for (const char* yes : {"a.txt", "b.TXT", "c.Md", "d.json", "e.csv", "f.srt"}) EXPECT_TRUE(is_previewable_text(yes)) << yes;
  // Near misses: a name without a dot, an empty extension, a longer extension that resembles a
  // known one, and an extension with a byte that is not valid UTF-8, which must be turned down
  // without failing.
  for (const char* no : {"a.pdf", "txt", "a.", "a.text", "a.t\xFFt"}) EXPECT_FALSE(is_previewable_text(no)) << no;
}

}  // namespace
}  // namespace velmar
