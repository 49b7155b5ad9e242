/*
 * Checks how notices are raised, drawn, stacked, closed and expired. AppFixture runs the app frame
 * by frame on a clock that the tests advance by hand, so ages are exact. A notice enters
 * notices.toasts with its text already resolved; the first frame that draws it sets its shown
 * time, and a later frame removes it once six seconds have passed from then. Close buttons are
 * looked up as toast.close.N, where N is the notice's place in the list, counted from 0.
 */
#include "app/widgets/toast.hpp"

#include <imgui_internal.h>

#include <gtest/gtest.h>

#include "core/assets.hpp"
#include "tests/support/gui/harness.hpp"

namespace velmar {
namespace {

using namespace std::chrono_literals;
using test::AppFixture;

std::vector<std::string> messages(const App& app) {
  std::vector<std::string> out;
  for (const Toast& t : app.notices.toasts) out.push_back(t.message);
  return out;
}

TEST(Toasts, ExpireAfterFiveWholeSeconds) {
  // Age counts in whole seconds, and a notice stays while that count is at most five: 5999 ms
  // counts as 5 and stays, 6000 ms counts as 6 and goes.
  const std::pair<std::chrono::milliseconds, bool> cases[] = {
      {0ms, true}, {5000ms, true}, {5900ms, true}, {5999ms, true}, {6000ms, false}, {9000ms, false}};
  for (const auto& [age, kept] : cases) {
    const Instant t0 = Instant{} + 10s;
    std::vector<Toast> toasts = {{"a", ToastKind::info, t0}};
    expire_toasts(toasts, t0 + age);
    EXPECT_EQ(toasts.size(), kept ? 1u : 0u) << age.count();
  }
}

TEST(Toasts, DrawnUntilTheyExpireWithARepaintEveryHalfSecond) {
  AppFixture f;
  f.frame();
  EXPECT_FALSE(f.app->frame.take_repaint_deadline());  // nothing shown, no repaint
  f.app->notices.toast(ToastKind::info, "settings.saved");
  const Instant raised = f.gui.clock.now();
  f.frame();  // first drawn
  // Takes out the deadline left by the first drawing, so the value checked below comes from the
  // frame at 5.9 s.
  f.app->frame.take_repaint_deadline();
  f.gui.clock.advance(5900ms);
  f.frame();
  EXPECT_NE(f.gui.find("toast.close.0"), nullptr);
  EXPECT_EQ(f.app->frame.take_repaint_deadline(), f.gui.clock.now() + 500ms);
  f.gui.clock.advance(100ms);
  f.frame();
  EXPECT_EQ(f.gui.find("toast.close.0"), nullptr);
  EXPECT_TRUE(f.app->notices.toasts.empty());
  EXPECT_FALSE(f.app->frame.take_repaint_deadline());
  // The two advances, 5900 ms and 100 ms, are all the time that passed: drawing takes none, so
  // raising and first drawing fell on the same instant.
  EXPECT_EQ(f.gui.clock.now() - raised, 6000ms);
}

// A notice raised long before the first frame that draws it (a start-up notice behind a
// slow start, one raised while no frame is drawn) lives its whole time from that frame.
TEST(Toasts, LiveFromTheFirstFrameThatDrawsThem) {
  AppFixture f;
  f.app->notices.toast(ToastKind::error, "settings.saved");
  EXPECT_TRUE(f.app->notices.toasts.front().shown == std::nullopt);
  f.gui.clock.advance(30s);
  f.frame();
  ASSERT_NE(f.gui.find("toast.close.0"), nullptr);
  EXPECT_EQ(f.app->notices.toasts.front().shown, f.gui.clock.now());
  f.gui.clock.advance(5900ms);
  f.frame();
  // This is 35.9 s after the notice was raised, yet only 5.9 s after it was first drawn.
  EXPECT_NE(f.gui.find("toast.close.0"), nullptr);
  f.gui.clock.advance(100ms);
  f.frame();
  EXPECT_TRUE(f.app->notices.toasts.empty());
}

TEST(Toasts, StackOldestOnTopAndCloseOne) {
  AppFixture f;
  for (const char* key : {"A", "B", "C"}) f.app->notices.toast(ToastKind::info, key);
  f.frame();  // the area takes its size in the first frame
  f.frame();
  const DrawnWidget* a = f.gui.find("toast.close.0");
  const DrawnWidget* c = f.gui.find("toast.close.2");
  ASSERT_TRUE(a && c);
  EXPECT_LT(a->min.y, c->min.y);
  EXPECT_LE(c->max.y, 820.0f - 16.0f);
  EXPECT_LE(c->max.x, 1240.0f - 16.0f);
  ASSERT_TRUE(f.click("toast.close.1"));
  EXPECT_EQ(messages(*f.app), (std::vector<std::string>{"A", "C"}));
  f.frame();
  // The places close up after a removal: C moves from 2 to 1, so no button has the number 2.
  EXPECT_EQ(f.gui.find("toast.close.2"), nullptr);
}

TEST(Toasts, LongMessageWrapsWithinTheWidth) {
  AppFixture f;
  f.app->notices.error_toast(std::string(400, 'w').append(" ").append(300, 'x'));
  f.app->notices.toast(ToastKind::success, "ok");
  f.frame();
  f.frame();
  const ImGuiWindow* area = ImGui::FindWindowByName("##notices");
  ASSERT_NE(area, nullptr);
  EXPECT_LE(area->Size.x, 420.0f);
  EXPECT_GT(area->Size.y, 100.0f);
}

// A name too long for the notice, without a place to break it (Latin, Hindi), is cut before
// the close button: the notice keeps its width and the button stays inside it.
TEST(Toasts, ALongNameIsCutBeforeTheCloseButton) {
  std::string hindi = "फ़ाइल ";
  for (int i = 0; i < 40; ++i) hindi += "किताबपुस्तक";
  for (const std::string& message : {std::string(600, 'w'), hindi}) {
    AppFixture f;
    f.app->notices.error_toast(message);
    f.frame();
    f.frame();
    const ImGuiWindow* area = ImGui::FindWindowByName("##notices");
    const DrawnWidget* close = f.gui.find("toast.close.0");
    ASSERT_TRUE(area && close);
    // Twelve bytes end on a whole character in both messages, as a Devanagari code point takes
    // three bytes in UTF-8.
    EXPECT_LE(area->Size.x, 420.0f) << message.substr(0, 12);
    EXPECT_LE(close->max.x, area->Pos.x + area->Size.x) << message.substr(0, 12);
  }
}

TEST(Toasts, MessagesKeepTheirLanguage) {
  AppFixture f;
  f.app->i18n.current = UiLanguage::en;
  f.app->notices.toast(ToastKind::success, "settings.saved");
  f.app->notices.error_toast("disk full");
  // Swapping the language must leave the two raised notices alone, since they hold text and not
  // keys; only the notice raised afterwards reads the Russian table.
  f.app->i18n = I18n({std::nullopt, std::nullopt, "[settings]\nsaved = \"Сохранено\"\n", required_asset("i18n/en.toml")}, "ru");
  EXPECT_EQ(messages(*f.app), (std::vector<std::string>{"Settings saved.", "Error: disk full"}));
  f.app->notices.toast(ToastKind::info, "settings.saved");
  EXPECT_EQ(f.app->notices.toasts.back().message, "Сохранено");
}

}  // namespace
}  // namespace velmar
