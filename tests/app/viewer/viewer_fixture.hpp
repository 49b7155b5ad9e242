// A viewer screen in the headless harness over the build's PDF engine, with textures that
// only record their sizes.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <imgui.h>

#include "app/app/app.hpp"
#include "app/viewer/viewer_screen.hpp"
#include "tests/support/gui/harness.hpp"
#include "tests/support/pdf_fixtures.hpp"
#include "tests/support/wait.hpp"

namespace velmar::test {

struct Upload {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct ViewerFixture : AppFixture {
  ViewerFixture() {
    app->paths.resources_dir = build_dir() / "resources";
    // The handle is the number of uploads so far, so the first is 1 and the size of handle h is
    // uploads[h - 1].
    app->textures.create = [this](std::uint32_t width, std::uint32_t height) {
      uploads.push_back({width, height});
      return static_cast<TextureHandle>(uploads.size());
    };
    app->textures.upload_rows = [](TextureHandle, const Image&, std::uint32_t, std::uint32_t) {};
    app->textures.release = [](TextureHandle) {};
    auto owned = std::make_unique<ViewerScreen>();
    // Taken before the move; app->screens owns the screen, so this pointer lasts as long as that
    // entry.
    viewer = owned.get();
    app->screens[ScreenId::viewer] = std::move(owned);
    app->nav.current = ScreenId::viewer;
  }
  // Opens the file and waits until it is shown with its first page rendered.
  void show(const std::filesystem::path& pdf) {
    viewer->open(pdf, app->context);
    // Both halves are needed: the end of the job does not say whether page 0 has been rendered
    // yet.
    ASSERT_TRUE(frames_until([&] { return !viewer->info_job && viewer->page_textures.find(0) != nullptr; })) << pdf;
    frame();
  }
  std::filesystem::path write_pdf(const std::string& name, const std::vector<std::vector<std::string>>& pages) {
    const std::filesystem::path pdf = dir / name;
    write_bytes(pdf, make_text_pdf(pages));
    return pdf;
  }
  void type(std::string_view text) {
    // Each byte goes in as its own character, so text has to be ASCII. The cast keeps a negative
    // char from becoming a huge code.
    for (char c : text) {
      ImGui::GetIO().AddInputCharacter(static_cast<unsigned char>(c));
      frame();
    }
  }
  void press(ImGuiKey key) { gui.press_key(key, [this] { app->update(); }); }
  // The first match in recorded order wins. The result points into gui.record and must not be kept
  // once that list changes.
  const DrawnWidget* find_prefix(std::string_view prefix) const {
    for (const DrawnWidget& w : gui.record.widgets)
      if (w.key.starts_with(prefix)) return &w;
    return nullptr;
  }

  std::vector<Upload> uploads;
  ViewerScreen* viewer = nullptr;
};

}  // namespace velmar::test
