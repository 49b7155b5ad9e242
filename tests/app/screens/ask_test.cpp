// Ask the document against a stand-in provider on 127.0.0.1: what each question
// sends, the conversation's rules and the reading of the document.
#include "app/screens/ask/ask.hpp"

#include <chrono>

#include <gtest/gtest.h>

#include "app/jobs/job.hpp"
#include "app/widgets/job_card.hpp"
#include "tests/app/screens/assistant_fixture.hpp"
#include "tests/support/files.hpp"

namespace velmar {
namespace {

using namespace std::chrono_literals;
using test::AiStandIn;
using test::StandInReply;

struct AskFixture : test::AssistantFixture<AskScreen> {
  AskFixture() : AssistantFixture(ScreenId::ask, AiStandIn::Api::OpenAi) { frame(); }
  std::filesystem::path document(const std::string& name, const std::string& text) {
    const std::filesystem::path path = dir / name;
    test::write_bytes(path, text);
    return path;
  }
  bool read() {
    return frames_until([&] { return screen->document_job && screen->document_job->finished; });
  }
  // Types the question and sends it with the button.
  void ask(const std::string& q, StandInReply reply = {}) {
    stand_in.reply(std::move(reply));
    screen->question = q;
    ASSERT_TRUE(click("ask.send"));
  }
  bool answered() {
    return frames_until([&] { return !screen->turns.empty() && screen->turns.back().job.finished; });
  }
};

// Each question sends the document cut to 60,000 scalar values and that question
// alone; the conversation so far never travels.
TEST(AskScreen, EveryQuestionSendsOnlyTheCutDocumentAndItself) {
  AskFixture f;
  std::string cut;
  for (int i = 0; i < 59'999; ++i) cut += "ў";  // two bytes each
  cut += "Z";                                    // scalar value 60,000
  f.app->nav.navigate(ScreenId::ask, {f.document("hujjat.txt", cut + "ortiqcha qism")});
  ASSERT_TRUE(f.read());
  ASSERT_NE(f.screen->document(), nullptr);
  EXPECT_EQ(f.app->ui_state.recent.front(), f.dir / "hujjat.txt");

  const std::string first = "  Shartnoma muddati qancha?";
  f.ask(first, {.body = test::openai_reply("Bir yil.")});
  EXPECT_EQ(f.screen->question, "");
  ASSERT_TRUE(f.answered());
  f.ask("Kim imzolagan?", {.body = test::openai_reply("Direktor.")});
  ASSERT_TRUE(f.answered());
  f.frame();

  ASSERT_EQ(f.stand_in.requests().size(), 2u);
  const std::string prefix = "<document>\n" + cut + "\n</document>\n\nQuestion: ";
  // Compared whole, reported short: the texts are 120 KB.
  const std::string sent[] = {f.user_message(0), f.user_message(1)};
  EXPECT_TRUE(sent[0] == prefix + first) << sent[0].size() << " " << sent[0].substr(sent[0].size() - std::min<std::size_t>(80, sent[0].size()));
  EXPECT_TRUE(sent[1] == prefix + "Kim imzolagan?") << sent[1].size() << " " << sent[1].substr(sent[1].size() - std::min<std::size_t>(80, sent[1].size()));
  for (std::size_t i = 0; i < 2; ++i) {
    const nlohmann::json body = nlohmann::json::parse(f.stand_in.requests()[i].body);
    const nlohmann::json& messages = body.at("messages");
    ASSERT_EQ(messages.size(), 2u);  // the system text and one question, never earlier turns
    EXPECT_EQ(messages[0].at("role"), "system");
  }
  ASSERT_EQ(f.screen->turns.size(), 2u);
  EXPECT_EQ(f.screen->turns[0].question, first);  // shown as typed
  EXPECT_EQ(**f.screen->turns[0].job.outcome, "Bir yil.");
  EXPECT_NE(f.gui.find("ask.answer"), nullptr);
  // Each answer's copy button has room around its label.
  const DrawnWidget* copy = f.gui.find("common.copy");
  ASSERT_NE(copy, nullptr);
  EXPECT_GE(copy->max.y - copy->min.y, ImGui::GetFontSize() + 8.0f);
}

TEST(AskScreen, BlankOrBusySendsAreRefusedAndKeepTheText) {
  AskFixture f;
  f.screen->accept_files({f.document("a.txt", "matn")}, f.app->context);
  ASSERT_TRUE(f.read());
  f.frame();
  for (const std::string blank : {"", "   ", "\t\n"}) {
    f.screen->question = blank;
    ASSERT_TRUE(f.click("ask.question"));
    f.gui.press_key(ImGuiKey_Enter, [&] { f.app->update(); });
    EXPECT_TRUE(f.screen->turns.empty());
  }
  f.ask("Birinchi", {.body = test::openai_reply("ok"), .delay = 300ms});
  ASSERT_EQ(f.screen->turns.size(), 1u);
  EXPECT_TRUE(f.screen->busy());
  EXPECT_FALSE(f.gui.find("ask.send")->enabled);
  f.screen->question = "Ikkinchi";
  ASSERT_TRUE(f.click("ask.question"));
  f.gui.press_key(ImGuiKey_Enter, [&] { f.app->update(); });
  EXPECT_EQ(f.screen->turns.size(), 1u);
  EXPECT_EQ(f.screen->question, "Ikkinchi");
  ASSERT_TRUE(f.answered());
  // Enter in the field sends once the answer is there.
  ASSERT_TRUE(f.click("ask.question"));
  f.gui.press_key(ImGuiKey_Enter, [&] { f.app->update(); });
  EXPECT_EQ(f.screen->turns.size(), 2u);
  EXPECT_EQ(f.screen->turns.back().question, "Ikkinchi");
  EXPECT_EQ(f.screen->question, "");
}

// An answer can be cancelled, also while the provider never answers, and a failed
// answer does not block the next question.
TEST(AskScreen, CancellingAHangingAnswerEndsItAtOnce) {
  AskFixture f;
  f.screen->accept_files({f.document("a.txt", "matn")}, f.app->context);
  ASSERT_TRUE(f.read());
  f.ask("Kutamizmi?", {.hang = true});
  ASSERT_TRUE(f.frames_until([&] { return f.stand_in.requests().size() == 1; }));
  ASSERT_TRUE(f.click("job.cancel"));
  Job<std::string>& job = f.screen->turns.back().job;
  // The stand-in never answers: only the cancel ends the job.
  ASSERT_TRUE(test::wait_until([&] {
    job.poll();
    return job.finished;
  }));
  f.frame();
  ASSERT_TRUE(job.outcome && !job.outcome->has_value());
  EXPECT_EQ(job_error_text(f.app->i18n, job.outcome->error()), "The task was cancelled.");
  EXPECT_NE(f.gui.find("ask.error"), nullptr);
  f.ask("Yana", {.body = test::openai_reply("Ha")});
  ASSERT_TRUE(f.answered());
  EXPECT_EQ(**f.screen->turns.back().job.outcome, "Ha");
}

TEST(AskScreen, ChoosingAnotherFileDropsTheConversationButKeepsTheQuestion) {
  AskFixture f;
  f.screen->accept_files({f.document("a.txt", "birinchi")}, f.app->context);
  ASSERT_TRUE(f.read());
  f.ask("Sekin", {.body = test::openai_reply("kech javob"), .delay = 300ms});
  f.screen->question = "yozilgan savol";
  ASSERT_TRUE(f.click("ask.other_file"));
  EXPECT_FALSE(f.screen->document_job);
  EXPECT_TRUE(f.screen->files.empty());
  EXPECT_EQ(f.screen->turns.size(), 1u);  // until the next reading
  ASSERT_NE(f.gui.find("files.choose_one"), nullptr);

  // Files of no accepted kind change nothing; the first accepted one is read at once.
  f.screen->accept_files({f.dir / "rasm.png", f.dir / "model.traineddata"}, f.app->context);
  EXPECT_TRUE(f.screen->files.empty());
  EXPECT_FALSE(f.screen->document_job);
  f.screen->accept_files({f.dir / "rasm.png", f.document("b.md", "ikkinchi"), f.dir / "c.pdf"}, f.app->context);
  EXPECT_EQ(f.screen->files, std::vector<std::filesystem::path>{f.dir / "b.md"});
  EXPECT_TRUE(f.screen->turns.empty());
  ASSERT_TRUE(f.read());
  // The dropped answer's job, cancelled with its conversation, has ended: nothing of it can come.
  ASSERT_TRUE(cancel_and_wait_for_jobs(test::kWaitLimit));
  f.frame();
  EXPECT_TRUE(f.screen->turns.empty());
  EXPECT_EQ(f.gui.find("ask.answer"), nullptr);
  EXPECT_EQ(f.screen->question, "yozilgan savol");
  EXPECT_EQ(**f.screen->document(), "ikkinchi");
}

// A provider that never answers keeps no thread once its conversation is gone.
TEST(AskScreen, ANewDocumentCancelsTheRunningAnswer) {
  AskFixture f;
  f.screen->accept_files({f.document("a.txt", "birinchi")}, f.app->context);
  ASSERT_TRUE(f.read());
  f.ask("Kutamizmi?", {.hang = true});
  ASSERT_TRUE(f.frames_until([&] { return f.stand_in.requests().size() == 1; }));
  const CancelToken answer = f.screen->turns.back().job.cancel;
  ASSERT_TRUE(f.click("ask.other_file"));
  EXPECT_FALSE(answer.is_cancelled());  // the turns stay until the next reading
  f.screen->accept_files({f.document("b.txt", "ikkinchi")}, f.app->context);
  const CancelToken reading = f.screen->document_job->cancel;
  EXPECT_TRUE(answer.is_cancelled());
  f.screen->accept_files({f.document("c.txt", "uchinchi")}, f.app->context);
  EXPECT_TRUE(reading.is_cancelled());
  ASSERT_TRUE(f.read());
  EXPECT_EQ(**f.screen->document(), "uchinchi");
}

TEST(AskScreen, AFailedReadingShowsItsErrorAndOffersNoConversation) {
  AskFixture f;
  ASSERT_FALSE(f.gui.find("wizard.next")->enabled);  // nothing chosen yet
  f.screen->files = {f.dir / "yoq.txt"};            // as the dialog leaves it
  f.frame();                                         // its row moves the button down
  ASSERT_TRUE(f.click("wizard.next"));
  ASSERT_TRUE(f.read());
  f.frame();
  const auto& outcome = f.screen->document_job->outcome;
  ASSERT_TRUE(outcome && !outcome->has_value());
  const std::string shown = job_error_text(f.app->i18n, outcome->error());
  EXPECT_NE(shown.find("yoq.txt"), std::string::npos) << shown;
  EXPECT_NE(f.gui.find("job.error"), nullptr);
  EXPECT_EQ(f.gui.find("ask.question"), nullptr);
  EXPECT_EQ(f.gui.find("ask.send"), nullptr);
  EXPECT_EQ(f.gui.find("common.retry"), nullptr);
}

}  // namespace
}  // namespace velmar
