#include "app/screens/text_translate/text_translate.hpp"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "app/app/app.hpp"
#include "core/util/utf8.hpp"
#include "tests/support/gui/colours.hpp"
#include "tests/support/gui/harness.hpp"
#include "tests/support/translate_stub.hpp"

namespace velmar {
namespace {

using namespace std::chrono_literals;
using test::StubReply;
using test::TranslateStub;

TEST(TextTranslateRules, SwapTakesTheDefaultSourceForDetection) {
  struct Row {
    std::string source, target, new_source, new_target;
  };
  for (const Row& r : {Row{"auto", "kaa", "kaa", "uzn_Latn"}, Row{"rus_Cyrl", "kaa", "kaa", "rus_Cyrl"},
                       Row{"auto", "", "", "uzn_Latn"}}) {
    const auto [source, target] = swap_languages(r.source, r.target, "uzn_Latn");
    EXPECT_EQ(source, r.new_source) << r.source;
    EXPECT_EQ(target, r.new_target) << r.source;
  }
}

// Everything the stand-in received, in arrival order.
std::string sent(const TranslateStub& stub) {
  std::string all;
  for (const std::string& t : stub.texts()) all += t;
  return all;
}

struct TextTranslateFixture : test::AppFixture {
  TextTranslateFixture() {
    app->settings.translate.base_url = stub.base_url();
    app->settings.translate.parallel_requests = 1;  // chunks arrive in order
    auto owned = std::make_unique<TextTranslateScreen>();
    screen = owned.get();
    app->screens[ScreenId::text_translate] = std::move(owned);
    app->nav.current = ScreenId::text_translate;
    EXPECT_TRUE(frames_until([this] { return !screen->languages.languages.empty(); }));
    frame();  // the target is filled from the settings
  }
  void type(std::string_view text) {
    for (char c : text) {
      screen->input += c;
      screen->edited(gui.clock.now());
      frame();
      gui.clock.advance(100ms);
    }
  }
  // Frames until the running translation has ended.
  void settle() {
    ASSERT_TRUE(frames_until([this] { return !screen->running(); }));
    frame();
  }
  void ctrl_enter() {
    ImGui::GetIO().KeyCtrl = true;
    gui.press_key(ImGuiKey_Enter, [this] { app->update(); });
    ImGui::GetIO().KeyCtrl = false;
  }

  TranslateStub stub;
  TextTranslateScreen* screen = nullptr;
};

// The two boxes are outlined like the fields, so an empty box shows on the page.
TEST(TextTranslate, TheBoxesAreOutlinedInBothThemes) {
  TextTranslateFixture f;
  for (const bool dark : {false, true}) {
    f.app->ui_state.dark_mode = dark;
    f.frame();
    EXPECT_TRUE(test::fields_outlined(f.gui.record, {"text_translate.input_box", "text_translate.output_box"}));
  }
}

TEST(TextTranslate, OneRequest800MsAfterTheLastKey) {
  TextTranslateFixture f;
  ASSERT_FALSE(f.screen->languages.languages.empty());
  EXPECT_EQ(f.screen->target, "kaa");
  f.type("salom");
  f.gui.clock.advance(699ms);  // 799 ms after the last key (typing advanced 100)
  f.frame();
  EXPECT_FALSE(f.screen->job);
  f.gui.clock.advance(1ms);
  f.frame();
  ASSERT_TRUE(f.screen->job);
  f.settle();
  f.gui.clock.advance(5s);
  f.frame();
  EXPECT_EQ(f.stub.texts(), std::vector<std::string>{"salom"});
  EXPECT_EQ(f.screen->output, "<salom>");
}

TEST(TextTranslate, AResultForAnOlderInputIsDropped) {
  TextTranslateFixture f;
  f.stub.respond([](const std::string& text) { return test::translated("<" + text + ">", text == "abc" ? 200ms : 0ms); });
  f.type("abc");
  f.gui.clock.advance(800ms);
  f.frame();
  ASSERT_TRUE(f.screen->running());
  f.type("d");  // a newer edit while the first runs
  f.settle();
  EXPECT_EQ(f.screen->output, "");  // the value for "abc" was not taken
  f.gui.clock.advance(800ms);
  f.frame();
  f.settle();
  EXPECT_EQ(f.screen->output, "<abcd>");
  EXPECT_EQ(f.stub.texts(), (std::vector<std::string>{"abc", "abcd"}));
}

// Ctrl+Enter starts at once, but a request equal to the running one or to the one just
// answered (same text, same pair) is not sent again: a paste translated by the rule and then
// confirmed by hand goes out once. Another pair, or a failure, sends it again.
TEST(TextTranslate, CtrlEnterStartsAtOnceButNotTheRequestRunningOrJustAnswered) {
  TextTranslateFixture f;
  f.stub.respond([](const std::string& text) { return test::translated("<" + text + ">", 200ms); });
  f.screen->input = "bir";  // no edit time: the rule after an edit never fires
  f.frame();
  f.gui.clock.advance(5s);
  f.frame();
  EXPECT_FALSE(f.screen->job);
  f.ctrl_enter();
  ASSERT_TRUE(f.screen->job);
  f.settle();
  EXPECT_EQ(f.screen->output, "<bir>");
  f.ctrl_enter();  // the same text again, just answered
  EXPECT_FALSE(f.screen->job);

  f.screen->input = "ikki uch";  // pasted
  f.screen->edited(f.gui.clock.now());
  f.frame();
  f.gui.clock.advance(800ms);
  f.frame();
  ASSERT_TRUE(f.screen->running());
  f.ctrl_enter();  // while the rule's translation of the paste runs
  f.settle();
  f.ctrl_enter();  // and after it answered
  f.settle();
  EXPECT_EQ(f.screen->output, "<ikki uch>");
  EXPECT_EQ(f.stub.texts(), (std::vector<std::string>{"bir", "ikki uch"}));

  f.screen->source = "uzn_Latn";  // another pair
  f.ctrl_enter();
  f.settle();
  EXPECT_EQ(f.stub.texts().size(), 3u);
  f.stub.respond([](const std::string&) { return StubReply{500, "down", 0ms}; });
  f.screen->target = "rus_Cyrl";
  f.ctrl_enter();
  f.settle();
  ASSERT_TRUE(f.screen->error_text);
  f.ctrl_enter();  // a failure is sent again
  f.settle();
  EXPECT_EQ(f.stub.requests(), 5);

  f.screen->input = " \n\t ";  // white space only: nothing starts, the button stays off
  f.ctrl_enter();
  EXPECT_FALSE(f.screen->job);
  EXPECT_FALSE(f.gui.find("text_translate.translate")->enabled);
}

TEST(TextTranslate, HandOverIsCutToTheLimitAndSentAtOnce) {
  TextTranslateFixture f;
  std::string long_text;
  for (int i = 0; i < 25'000; ++i) long_text += i % 2 ? "a" : "\u0451";  // two-byte and one-byte scalars
  f.app->nav.current = ScreenId::home;
  f.app->nav.navigate_with_message(ScreenId::text_translate, {}, ScreenMessage{ScreenMessage::Text{long_text}});
  f.frame();
  EXPECT_EQ(char_count(f.screen->input), kTextTranslateLimit);
  EXPECT_TRUE(f.screen->output.empty());
  f.frame();
  ASSERT_TRUE(f.screen->job);
  f.settle();
  EXPECT_EQ(sent(f.stub), take_chars(long_text, kTextTranslateLimit));  // the service sends it in chunks

  f.screen->input = long_text;  // pasted: kept whole, counted red, sent cut
  f.screen->edited(f.gui.clock.now());
  f.frame();
  const DrawnWidget* counter = f.gui.find("text_translate.count.25000");
  ASSERT_NE(counter, nullptr);
  EXPECT_TRUE(counter->selected);
  const std::size_t before = f.stub.texts().size();
  f.gui.clock.advance(800ms);
  f.frame();
  f.settle();
  EXPECT_EQ(char_count(f.screen->input), 25'000u);
  const auto texts = f.stub.texts();
  std::string second;
  for (std::size_t i = before; i < texts.size(); ++i) second += texts[i];
  EXPECT_EQ(second, take_chars(long_text, kTextTranslateLimit));
}

TEST(TextTranslate, FailureKeepsTheOutputAndIsNotRetriedUntilTheNextEdit) {
  TextTranslateFixture f;
  f.type("yaxshi");
  f.gui.clock.advance(800ms);
  f.frame();
  f.settle();
  ASSERT_EQ(f.screen->output, "<yaxshi>");
  f.stub.respond([](const std::string&) { return StubReply{500, "down", 0ms}; });
  f.type("!");
  f.gui.clock.advance(800ms);
  f.frame();
  f.settle();
  ASSERT_TRUE(f.screen->error_text);
  EXPECT_NE(f.gui.find("text_translate.error"), nullptr);
  // The service was reached: its status and message, not a missing connection.
  EXPECT_NE(f.screen->error_text->find("500"), std::string::npos) << *f.screen->error_text;
  EXPECT_TRUE(f.screen->error_text->ends_with(" down")) << *f.screen->error_text;
  EXPECT_EQ(f.screen->error_text->find(f.app->context.tr("job.offline")), std::string::npos);
  EXPECT_EQ(f.screen->output, "<yaxshi>");
  EXPECT_EQ(f.screen->input, "yaxshi!");
  f.gui.clock.advance(10s);
  f.frame();
  f.frame();
  EXPECT_FALSE(f.screen->job);
  EXPECT_EQ(f.stub.requests(), 2);
}

TEST(TextTranslate, CopyPutsTheOutputOnTheClipboardWithANotice) {
  TextTranslateFixture f;
  EXPECT_FALSE(f.gui.find("text_translate.copy")->enabled);
  f.type("kitob");
  f.gui.clock.advance(800ms);
  f.frame();
  f.settle();
  ASSERT_TRUE(f.gui.find("text_translate.copy")->enabled);
  ASSERT_TRUE(f.click("text_translate.copy"));
  EXPECT_STREQ(ImGui::GetClipboardText(), "<kitob>");
  ASSERT_FALSE(f.app->notices.toasts.empty());
  EXPECT_EQ(f.app->notices.toasts.back().message, f.app->context.tr("text_translate.copied"));
}

}  // namespace
}  // namespace velmar
