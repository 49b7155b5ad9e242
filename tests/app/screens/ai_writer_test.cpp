// The AI document writer against a stand-in provider on 127.0.0.1 and a stand-in
// zenity for its save dialog.
#include "app/screens/ai/ai_writer.hpp"

#include <chrono>

#include <gtest/gtest.h>

#include "app/widgets/job_card.hpp"
#include "tests/app/kit/stand_in.hpp"
#include "tests/app/screens/assistant_fixture.hpp"
#include "tests/support/files.hpp"
#include "tests/support/gui/colours.hpp"

namespace velmar {
namespace {

using namespace std::chrono_literals;
using test::AiStandIn;
using test::StandInReply;

// A template with a field of each kind: options with a default that is none of them,
// options alone, multi-line text and a single line.
constexpr std::string_view kLetter = R"(id = "letter"
title = "Letter"
system = "Write in {tone} tone."
user = "To {recipient} from {sender}: {body}"

[[fields]]
key = "tone"
label = "Tone"
multiline = false
default = "warm"
options = ["formal", "friendly"]

[[fields]]
key = "recipient"
label = "Recipient"
multiline = false
options = ["Hokimiyat", "Bank"]

[[fields]]
key = "body"
label = "Body"
multiline = true

[[fields]]
key = "sender"
label = "Sender"
multiline = false
default = "Aziz"
)";

struct WriterFixture : test::AssistantFixture<AiWriterScreen> {
  WriterFixture() : AssistantFixture(ScreenId::ai) {
    // Before the first frame: its list job writes the embedded set into an empty folder.
    test::write_bytes(app->paths.prompts_dir() / "letter.toml", std::string(kLetter));
    frame();
  }
  // The template chosen and the details step shown.
  void to_details() {
    ASSERT_TRUE(frames_until([&] { return gui.find("task_card.0") != nullptr; })) << list_error();
    frame();  // the layout settles once the cards are there
    ASSERT_TRUE(click("task_card.0"));
    ASSERT_TRUE(screen->selected.has_value());
    ASSERT_TRUE(click("wizard.next"));
    ASSERT_EQ(screen->step, 1u);
  }
  std::string list_error() {
    const auto& job = screen->templates_job;
    if (!job || !job->outcome || job->outcome->has_value()) return {};
    return job->outcome->error().text();
  }
  bool generated() {
    return frames_until([&] { return screen->generate_job && screen->generate_job->finished; });
  }
  void generate_with(StandInReply reply) {
    stand_in.reply(std::move(reply));
    ASSERT_TRUE(click("ai.generate"));
    ASSERT_EQ(screen->step, 2u);
  }
  std::string error_shown() {
    const auto& outcome = screen->generate_job->outcome;
    return outcome && !outcome->has_value() ? job_error_text(app->i18n, outcome->error()) : std::string();
  }
};

TEST(AiWriter, FilledFieldsReachTheProviderAndTheResultIsEditable) {
  WriterFixture f;
  f.to_details();
  // Defaults: the default even when it is no option, else the first option, else empty.
  EXPECT_EQ(f.screen->values, (std::vector<FieldValue>{{"tone", "warm"}, {"recipient", "Hokimiyat"}, {"body", ""},
                                                       {"sender", "Aziz"}}));
  ASSERT_TRUE(f.click("ai.field.recipient"));
  ASSERT_TRUE(f.click("ai.field.recipient.1"));
  f.screen->values[2].value = "Hisob raqami ochilsin.\nRahmat.";
  f.generate_with({.body = test::anthropic_reply("  Hurmatli Bank!  \n")});
  ASSERT_TRUE(f.generated());
  const auto seen = f.stand_in.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(f.user_message(0), "To Bank from Aziz: Hisob raqami ochilsin.\nRahmat.");
  EXPECT_EQ(nlohmann::json::parse(seen[0].body).at("system"), "Write in warm tone.");
  EXPECT_EQ(f.screen->result_text, "Hurmatli Bank!");
  EXPECT_NE(f.gui.find("ai.result"), nullptr);

  // Emptied whole, the text comes back; any other edit stays.
  f.screen->result_text.clear();
  f.frame();
  EXPECT_EQ(f.screen->result_text, "Hurmatli Bank!");
  f.screen->result_text = "Hurmatli";
  f.frame();
  EXPECT_EQ(f.screen->result_text, "Hurmatli");
  // Changing the details and coming back without generating keeps the edit.
  ASSERT_TRUE(f.click("ai.regenerate"));
  EXPECT_EQ(f.screen->step, 1u);
  f.screen->step = 2;
  f.frame();
  EXPECT_EQ(f.screen->result_text, "Hurmatli");
  EXPECT_EQ(f.stand_in.requests().size(), 1u);
}

// Every field of the details step has an outline, so an empty one shows on the page.
TEST(AiWriter, TheDetailsFieldsAreOutlinedInBothThemes) {
  for (const bool dark : {false, true}) {
    WriterFixture f;
    f.app->ui_state.dark_mode = dark;
    f.to_details();
    EXPECT_TRUE(test::fields_outlined(f.gui.record, {"ai.field.tone", "ai.field.recipient", "ai.field.body", "ai.field.sender"}));
  }
}

TEST(AiWriter, ClickingTheSelectedCardAgainResetsTheValues) {
  WriterFixture f;
  f.to_details();
  f.screen->values[3].value = "Laylo";
  ASSERT_TRUE(f.click("wizard.back"));
  ASSERT_TRUE(f.click("task_card.0"));
  EXPECT_EQ(f.screen->values[3].value, "Aziz");
}

TEST(AiWriter, SaveAsWritesTheEditedTextAndAddsARecentEntry) {
  test::StandInProgram zenity("zenity", /*waits=*/true);
  WriterFixture f;
  f.to_details();
  f.generate_with({.body = test::anthropic_reply("Matn")});
  ASSERT_TRUE(f.generated());
  const std::string edited = "Hurmatli Bank!\r\n\tʻOʼzbekcha — «matn»\n\n";
  f.screen->result_text = edited;
  const std::filesystem::path target = f.dir / "out" / "xat.md";
  std::filesystem::create_directories(target.parent_path());
  test::write_bytes(target, "an older and longer file that is replaced");
  ASSERT_TRUE(f.click("common.save_as"));
  const std::vector<std::string> args = zenity.args();
  EXPECT_NE(std::find(args.begin(), args.end(), "--save"), args.end());
  EXPECT_NE(std::find(args.begin(), args.end(), "--confirm-overwrite"), args.end());
  EXPECT_NE(std::find(args.begin(), args.end(), "--filename=letter.md"), args.end()) << testing::PrintToString(args);
  zenity.answer(target.string() + "\n");
  ASSERT_TRUE(f.frames_until([&] { return !f.screen->save_dialog && !f.screen->save_job; }));
  EXPECT_EQ(test::read_bytes(target), edited);
  ASSERT_FALSE(f.app->ui_state.recent.empty());
  EXPECT_EQ(f.app->ui_state.recent.front(), target);
  EXPECT_NE(test::read_bytes(f.app->paths.config_dir / "ui_state.toml").find(target.string()), std::string::npos);
  EXPECT_EQ(f.notices(), std::vector<std::string>{"Saved"});
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(target.parent_path())) left.push_back(e.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"xat.md"});  // no temporary file stays
}

TEST(AiWriter, AFailedSaveIsANoticeAndChangesNothing) {
  test::StandInProgram zenity("zenity", /*waits=*/true);
  WriterFixture f;
  f.to_details();
  f.generate_with({.body = test::anthropic_reply("Matn")});
  ASSERT_TRUE(f.generated());
  ASSERT_TRUE(f.click("common.save_as"));
  ASSERT_FALSE(zenity.args().empty());
  const std::filesystem::path target = f.dir / "no such folder" / "x.md";
  zenity.answer(target.string() + "\n");
  ASSERT_TRUE(f.frames_until([&] { return !f.screen->save_dialog && !f.screen->save_job; }));
  const std::vector<std::string> notices = f.notices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_TRUE(notices[0].starts_with("Error: ")) << notices[0];
  EXPECT_NE(notices[0].find(target.string()), std::string::npos) << notices[0];
  EXPECT_TRUE(f.app->ui_state.recent.empty());
  EXPECT_EQ(f.screen->result_text, "Matn");
}

TEST(AiWriter, AMissingKeyShowsTheAiErrorAndBackKeepsTheForm) {
  WriterFixture f;
  ASSERT_TRUE(delete_api_key("anthropic"));
  f.to_details();
  f.screen->values[3].value = "Laylo";
  f.generate_with({});
  ASSERT_TRUE(f.generated());
  EXPECT_EQ(f.error_shown(), "Something went wrong: ai provider error: API key for anthropic is not set");
  EXPECT_NE(f.gui.find("ai.error"), nullptr);
  EXPECT_EQ(f.gui.find("ai.result"), nullptr);
  EXPECT_TRUE(f.stand_in.requests().empty());
  ASSERT_TRUE(f.click("wizard.back"));
  EXPECT_EQ(f.screen->step, 1u);
  EXPECT_EQ(f.screen->values[3].value, "Laylo");
}

TEST(AiWriter, TheKeyEchoedByTheProviderIsNeverShown) {
  WriterFixture f;
  f.to_details();
  f.generate_with({.status = 401, .body = R"({"error":{"message":"invalid x-api-key sk-ant-test-key"}})"});
  ASSERT_TRUE(f.generated());
  const std::string shown = f.error_shown();
  EXPECT_EQ(shown.find("sk-ant-test-key"), std::string::npos) << shown;
  EXPECT_NE(shown.find("HTTP 401: invalid x-api-key [redacted]"), std::string::npos) << shown;
  EXPECT_EQ(f.stand_in.requests().at(0).header("x-api-key"), "sk-ant-test-key");
}

// A regeneration that fails or is cancelled brings the earlier result back, edits
// included; a hanging provider ends within 100 ms of the cancel.
TEST(AiWriter, AFailedOrCancelledRegenerationRestoresThePreviousText) {
  WriterFixture f;
  f.to_details();
  f.generate_with({.body = test::anthropic_reply("Birinchi")});
  ASSERT_TRUE(f.generated());
  f.screen->result_text = "Birinchi, tahrirlangan";

  ASSERT_TRUE(f.click("ai.regenerate"));
  // The answer is held until the running state was looked at: a quick 500 could otherwise
  // end the job within the click's frames.
  f.stand_in.server().hold();
  f.generate_with({.status = 500, .body = R"({"error":{"message":"overloaded"}})"});
  EXPECT_EQ(f.screen->result_text, "");  // emptied while the new one runs
  EXPECT_FALSE(f.screen->generate_job->finished);
  f.stand_in.server().release();
  ASSERT_TRUE(f.generated());
  f.frame();
  EXPECT_NE(f.error_shown().find("HTTP 500: overloaded"), std::string::npos);
  EXPECT_EQ(f.screen->result_text, "Birinchi, tahrirlangan");
  EXPECT_NE(f.gui.find("ai.error"), nullptr);
  EXPECT_NE(f.gui.find("ai.result"), nullptr);
  EXPECT_NE(f.gui.find("common.save_as"), nullptr);

  ASSERT_TRUE(f.click("ai.regenerate"));
  f.generate_with({.hang = true});
  ASSERT_TRUE(f.frames_until([&] { return f.stand_in.requests().size() == 3; }));
  ASSERT_TRUE(f.click("job.cancel"));
  // The card's cancelling state is the job card's test: here the cancel may end the job
  // within the click's frames.
  EXPECT_TRUE(f.screen->generate_job->cancel.is_cancelled());
  // The stand-in never answers: only the cancel ends the job.
  ASSERT_TRUE(test::wait_until([&] {
    f.screen->generate_job->poll();
    return f.screen->generate_job->finished;
  }));
  f.frame();
  EXPECT_EQ(f.error_shown(), "The task was cancelled.");
  EXPECT_EQ(f.screen->result_text, "Birinchi, tahrirlangan");

  // A successful regeneration replaces it, and a later failure has nothing to restore.
  ASSERT_TRUE(f.click("ai.regenerate"));
  f.generate_with({.body = test::anthropic_reply("Ikkinchi")});
  ASSERT_TRUE(f.generated());
  f.frame();
  EXPECT_EQ(f.screen->result_text, "Ikkinchi");
}

TEST(AiWriter, AnEmptyListHasNoCardsAndABrokenFileOffersRetry) {
  WriterFixture f;
  // The first list is done, so no job sees the folder between the two changes.
  ASSERT_TRUE(f.frames_until([&] { return f.screen->templates() != nullptr; }));
  test::write_bytes(f.app->paths.prompts_dir() / "_hidden.toml", std::string(kLetter));
  std::filesystem::remove(f.app->paths.prompts_dir() / "letter.toml");
  f.screen->templates_job.reset();
  ASSERT_TRUE(f.frames_until([&] { return f.screen->templates() != nullptr; }));
  f.frame();
  EXPECT_TRUE(f.screen->templates()->empty());
  EXPECT_EQ(f.gui.find("task_card.0"), nullptr);
  ASSERT_NE(f.gui.find("wizard.next"), nullptr);
  EXPECT_FALSE(f.gui.find("wizard.next")->enabled);

  test::write_bytes(f.app->paths.prompts_dir() / "broken.toml", "id = ");
  f.screen->templates_job.reset();
  ASSERT_TRUE(f.frames_until([&] { return f.gui.find("common.retry") != nullptr; }));
  EXPECT_NE(f.gui.find("job.error"), nullptr);
  EXPECT_EQ(f.gui.find("wizard.next"), nullptr);
  std::filesystem::remove(f.app->paths.prompts_dir() / "broken.toml");
  test::write_bytes(f.app->paths.prompts_dir() / "letter.toml", std::string(kLetter));
  ASSERT_TRUE(f.click("common.retry"));
  ASSERT_TRUE(f.frames_until([&] { return f.gui.find("task_card.0") != nullptr; }));
}

TEST(AiWriter, TheProviderCardFollowsTheLiveSettingsAndLinksToSettings) {
  WriterFixture f;
  struct Row {
    std::string provider, local_url, name_key, note_key;
  };
  for (const Row& r : {Row{"anthropic", "", "ai.provider_anthropic", "common.needs_internet"},
                       Row{"local", "http://127.0.0.1:8765/v1", "ai.provider_local", "ai.local_note"},
                       Row{"local", "http://[::1]:8765/v1", "ai.provider_local", "ai.local_note"},
                       Row{"local", "http://192.168.1.20:8765/v1", "ai.provider_local", "common.needs_internet"},
                       Row{"openai_compatible", "", "ai.provider_openai", "common.needs_internet"},
                       Row{"Local", "http://127.0.0.1:8765/v1", "ai.provider_unknown", "common.needs_internet"}}) {
    f.app->settings.ai.provider = r.provider;
    f.app->settings.ai.local_base_url = r.local_url;
    f.frame();
    EXPECT_NE(f.gui.find(r.name_key), nullptr) << r.provider << " " << r.local_url;
    EXPECT_NE(f.gui.find(r.note_key), nullptr) << r.provider << " " << r.local_url;
  }
  ASSERT_TRUE(f.click("ai.change_provider"));
  EXPECT_EQ(f.app->nav.current, ScreenId::settings);
}

}  // namespace
}  // namespace velmar
