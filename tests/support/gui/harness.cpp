#include "tests/support/gui/harness.hpp"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "app/jobs/job.hpp"

#include "app/theme/fonts.hpp"
#include "app/widgets/focus.hpp"
#include "core/config/settings.hpp"
#include "tests/support/model_check.hpp"

namespace velmar::test {
namespace {

// What a renderer does with a built atlas: takes its pixels and names the texture.
void upload_atlas(ImFontAtlas& atlas) {
  unsigned char* pixels = nullptr;
  int w = 0;
  int h = 0;
  atlas.GetTexDataAsRGBA32(&pixels, &w, &h);
  atlas.SetTexID(reinterpret_cast<ImTextureID>(1));
}

// One atlas with the program's fonts, shared by every harness of the process.
ImFontAtlas* shared_atlas() {
  static ImFontAtlas* atlas = [] {
    auto* a = new ImFontAtlas();
    ImGuiContext* ctx = ImGui::CreateContext(a);
    install_fonts();
    upload_atlas(*a);
    ImGui::DestroyContext(ctx);
    return a;
  }();
  return atlas;
}

}  // namespace

GuiHarness::GuiHarness(ImVec2 display) {
  ImFontAtlas* atlas = shared_atlas();
  context_ = ImGui::CreateContext(atlas);
  ImGui::SetCurrentContext(context_);
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  io.DisplaySize = display;
  io.FontDefault = font(FontFamily::proportional, kBodySize);
  for (int k = 0; k < ImGuiKey_COUNT; ++k) io.KeyMap[k] = k;
  io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
  set_widget_record(&record);
}

GuiHarness::~GuiHarness() {
  set_widget_record(nullptr);
  ImGui::DestroyContext(context_);
}

void GuiHarness::frame(const std::function<void()>& body) {
  ImGui::SetCurrentContext(context_);
  // As the window does between frames: requested glyphs or a new scale rebuild the atlas.
  if (rebuild_fonts_if_needed()) upload_atlas(*ImGui::GetIO().Fonts);
  ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
  record.widgets.clear();
  keyboard_before_frame();
  ImGui::NewFrame();
  body();
  ImGui::Render();
}

void GuiHarness::move_mouse(ImVec2 pos) { ImGui::GetIO().MousePos = pos; }

void GuiHarness::set_mouse_down(bool down) { ImGui::GetIO().MouseDown[0] = down; }

bool GuiHarness::click(std::string_view key, const std::function<void()>& body) {
  const DrawnWidget* w = find(key);
  if (w == nullptr) return false;
  move_mouse(w->centre());
  frame(body);
  set_mouse_down(true);
  frame(body);
  set_mouse_down(false);
  frame(body);
  return true;
}

void GuiHarness::press_key(ImGuiKey key, const std::function<void()>& body) {
  ImGui::GetIO().KeysDown[key] = true;
  frame(body);
  ImGui::GetIO().KeysDown[key] = false;
  frame(body);
}

std::string GuiHarness::focused() const {
  const ImGuiContext& g = *GImGui;
  if (g.NavId == 0 || g.NavWindow == nullptr || g.NavDisableHighlight) return {};
  // The toolkit keeps the rectangle relative to where the window's content starts.
  const ImRect r = g.NavWindow->NavRectRel[0];
  const ImVec2 pos = g.NavWindow->DC.CursorStartPos;
  for (const DrawnWidget& w : record.widgets)
    if (w.min.x == r.Min.x + pos.x && w.min.y == r.Min.y + pos.y && w.max.x == r.Max.x + pos.x) return w.key;
  return "?";
}

AppFixture::AppFixture() {
  AppPaths paths = AppPaths::from_dirs(dir / "data", dir / "config", dir / "cache");
  (void)paths.ensure_dirs();
  app = std::make_unique<App>(paths, Settings::embedded_defaults(), JobRuntime{});
  app->frame.clock = [this] { return gui.clock.now(); };
  // The folders hold no PDF rendering library; tests of its bar turn this off.
  app->pdf_bar.prompt_dismissed = true;
  // The tests' models are small stand-ins that only have a valid component table.
  app->model_check = accept_any_model;
  app->ui_state.onboarded = true;  // the welcome dialog has its own tests
}

AppFixture::~AppFixture() {
  app.reset();
  EXPECT_TRUE(cancel_and_wait_for_jobs(kSlowWaitLimit)) << "a job did not end";
}

bool AppFixture::frames_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  return wait_until(
      [&] {
        frame();
        return done();
      },
      limit);
}

}  // namespace velmar::test
