#include "app/screens/text_translate/text_translate.hpp"

#include <atomic>
#include <chrono>
#include <functional>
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
  void press_with_ctrl(ImGuiKey key) {
    ImGui::GetIO().KeyCtrl = true;
    gui.press_key(key, body);
    ImGui::GetIO().KeyCtrl = false;
  }
  void ctrl_enter() { press_with_ctrl(ImGuiKey_Enter); }
  // Frames long after the last edit: whatever the rule would start has started.
  void long_after() {
    gui.clock.advance(5s);
    frame();
    frame();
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

// Each empty box shows its hint over the field's background, in every interface language.
TEST(TextTranslate, EmptyBoxesShowTheirHintsInEveryLanguage) {
  TextTranslateFixture f;
  for (const char* language : {"uz", "kaa", "ru", "en"}) {
    f.app->i18n = I18n(language);
    f.frame();
    f.frame();  // with the requested glyphs
    const ImU32 hint = ImGui::GetColorU32(ImGuiCol_TextDisabled);
    const ImU32 field = ImGui::GetColorU32(ImGuiCol_FrameBg);
    for (const char* key : {"text_translate.input", "text_translate.output"}) {
      const DrawnWidget* w = f.gui.find(key);
      ASSERT_NE(w, nullptr) << key;
      // The hint's first line, where the field's text would start.
      const ImVec2 line(w->max.x, w->min.y + ImGui::GetStyle().FramePadding.y + ImGui::GetFontSize());
      EXPECT_TRUE(test::drawn_over(hint, field, w->min, line)) << key << " in " << language;
    }
    // A box with text shows no hint.
    f.screen->input = "salom";
    f.frame();
    const DrawnWidget* input = f.gui.find("text_translate.input");
    EXPECT_FALSE(test::drawn_over(hint, ImGui::GetColorU32(ImGuiCol_FrameBg), input->min, input->max)) << language;
    f.screen->clear();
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

// The Translate button and Ctrl+Enter send the text again, however often it was answered;
// the rule after an edit never does.
TEST(TextTranslate, TheButtonAndCtrlEnterTranslateTheSameTextAgain) {
  struct Way {
    const char* name;
    std::function<void(TextTranslateFixture&)> start;
  };
  for (const Way& way : {Way{"button", [](TextTranslateFixture& f) { ASSERT_TRUE(f.click("text_translate.translate")); }},
                         Way{"ctrl+enter", [](TextTranslateFixture& f) { f.ctrl_enter(); }}}) {
    TextTranslateFixture f;
    f.type("bir");
    f.gui.clock.advance(800ms);
    f.frame();
    f.settle();
    ASSERT_EQ(f.screen->output, "<bir>") << way.name;
    for (int again = 0; again < 2; ++again) {
      way.start(f);
      // The stand-in may answer within the frames of the press: the request shows the start.
      EXPECT_TRUE(f.frames_until([&] { return f.stub.requests() == 2 + again; })) << way.name;
      f.settle();
    }
    f.long_after();
    EXPECT_FALSE(f.screen->job) << way.name;
    EXPECT_EQ(f.stub.texts(), (std::vector<std::string>{"bir", "bir", "bir"})) << way.name;
    EXPECT_EQ(f.screen->output, "<bir>") << way.name;
    EXPECT_FALSE(f.screen->error_text) << way.name;
  }
}

// Ctrl+Enter while a translation runs sends the text again and replaces the running job:
// the first request never answers, the second one's translation is shown.
TEST(TextTranslate, CtrlEnterWhileATranslationRunsReplacesIt) {
  TextTranslateFixture f;
  std::atomic<int> seen = 0;
  f.stub.respond([&seen](const std::string& text) { return seen++ == 0 ? test::no_reply() : test::translated("<" + text + ">"); });
  f.type("ikki uch");
  f.gui.clock.advance(800ms);
  f.frame();
  ASSERT_TRUE(f.frames_until([&] { return f.stub.requests() == 1; }));
  ASSERT_TRUE(f.screen->running());
  EXPECT_FALSE(f.gui.find("text_translate.translate")->enabled);  // the button waits for the job
  f.ctrl_enter();
  f.settle();  // the first request still hangs: the job shown is the second one
  EXPECT_EQ(f.screen->output, "<ikki uch>");
  EXPECT_EQ(f.stub.texts(), (std::vector<std::string>{"ikki uch", "ikki uch"}));

  f.screen->input = " \n\t ";  // white space only: nothing starts, the button stays off
  f.ctrl_enter();
  EXPECT_FALSE(f.screen->job);
  EXPECT_FALSE(f.gui.find("text_translate.translate")->enabled);
  EXPECT_EQ(f.stub.requests(), 2);
}

// A text pasted into the field and confirmed with Ctrl+Enter before the pause is over goes
// out once: the shortcut sends it, and the rule skips the text it sent.
TEST(TextTranslate, APasteConfirmedWithCtrlEnterIsSentOnce) {
  TextTranslateFixture f;
  ASSERT_TRUE(f.click("text_translate.input"));
  ImGui::SetClipboardText("uch to'rt besh");
  f.press_with_ctrl(ImGuiKey_V);
  ASSERT_EQ(f.screen->input, "uch to'rt besh");
  f.gui.clock.advance(100ms);
  f.ctrl_enter();
  ASSERT_TRUE(f.screen->job);
  f.settle();
  f.long_after();
  EXPECT_FALSE(f.screen->job);
  EXPECT_EQ(f.stub.texts(), std::vector<std::string>{"uch to'rt besh"});
  EXPECT_EQ(f.screen->output, "<uch to'rt besh>");
}

// Ctrl+Enter (main or keypad) sends the text and the caret stays in the field: the next
// keys typed go on where it was, and no line break was put in.
TEST(TextTranslate, CtrlEnterLeavesTheCaretInTheField) {
  for (const ImGuiKey enter : {ImGuiKey_Enter, ImGuiKey_KeyPadEnter}) {
    TextTranslateFixture f;
    ASSERT_TRUE(f.click("text_translate.input"));
    auto typed = [&](std::string_view text) {
      for (char c : text) {
        ImGui::GetIO().AddInputCharacter(static_cast<unsigned char>(c));
        f.frame();
      }
    };
    typed("bir");
    ASSERT_EQ(f.screen->input, "bir");
    f.press_with_ctrl(enter);
    // The stand-in may have answered already: the request is what shows the text was sent.
    EXPECT_TRUE(f.frames_until([&] { return f.stub.texts() == std::vector<std::string>{"bir"}; })) << enter;
    EXPECT_TRUE(ImGui::GetIO().WantTextInput) << enter;
    typed(" ikki");
    EXPECT_EQ(f.screen->input, "bir ikki") << enter;
    f.settle();
  }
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

// Clear empties the boxes and takes the error with them, also one still on its way.
TEST(TextTranslate, ClearAlsoClearsTheError) {
  TextTranslateFixture f;
  f.stub.respond([](const std::string&) { return StubReply{503, "busy", 0ms}; });
  f.type("kitob");
  f.gui.clock.advance(800ms);
  f.frame();
  f.settle();
  ASSERT_NE(f.gui.find("text_translate.error"), nullptr);
  ASSERT_TRUE(f.click("text_translate.clear"));
  f.frame();
  EXPECT_EQ(f.screen->input, "");
  EXPECT_EQ(f.gui.find("text_translate.error"), nullptr);
  // A failure still running when the boxes are cleared leaves no error behind either.
  f.stub.respond([](const std::string&) { return StubReply{503, "busy", 500ms}; });
  f.type("daftar");
  f.gui.clock.advance(800ms);
  f.frame();
  ASSERT_TRUE(f.screen->running());
  ASSERT_TRUE(test::wait_until([&] { return f.stub.in_flight() == 1; }));
  ASSERT_TRUE(f.click("text_translate.clear"));
  EXPECT_FALSE(f.screen->running());
  // Once the service has sent its failure, frames go on without it.
  EXPECT_TRUE(test::wait_until([&] { return f.stub.in_flight() == 0; }));
  f.frame();
  f.frame();
  EXPECT_EQ(f.gui.find("text_translate.error"), nullptr);
  EXPECT_FALSE(f.screen->error_text);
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
