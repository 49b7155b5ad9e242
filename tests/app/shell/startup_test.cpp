#include "app/app/startup.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>

#include "app/app/app.hpp"
#include "tests/support/gui/harness.hpp"
#include "tests/support/wait.hpp"

namespace velmar {
namespace {

class FakeCreation final : public CreationContext {
 public:
  RepaintFn repaint_callback() override {
    return [this] { ++repaints; };
  }
  ImTextureID upload_texture(const Image& image) override {
    uploaded.push_back(image.width);
    EXPECT_EQ(image.kind, PixelKind::Rgba);
    return reinterpret_cast<ImTextureID>(2);
  }
  std::atomic<int> repaints = 0;
  std::vector<std::uint32_t> uploaded;
};

TEST(Startup, WindowOptions) {
  Settings settings = Settings::embedded_defaults();
  settings.ui_language = "xx";
  const WindowOptions options = window_options(settings);
  EXPECT_EQ(options.title, "Velmar Dazezaz");
  EXPECT_EQ(options.app_id, "velmar-dazezaz");
  EXPECT_EQ(options.width, 1240);
  EXPECT_EQ(options.height, 820);
  EXPECT_EQ(options.min_width, 960);
  EXPECT_EQ(options.min_height, 640);
  ASSERT_TRUE(options.icon);
  const Image icon = options.icon();
  EXPECT_EQ(icon.width, 512);
  EXPECT_EQ(icon.height, 512);
  EXPECT_EQ(icon.pixels.size(), 512u * 512u * 4u);
}

TEST(Startup, BrokenPngGivesAnEmptyImage) {
  const Image image = decode_png_rgba("not a png");
  EXPECT_TRUE(image.pixels.empty());
  EXPECT_EQ(image.width, 0);
}

TEST(Startup, FailuresBecomeNoticesFolderFirst) {
  test::TempDir dir;
  ImGuiContext* ctx = ImGui::CreateContext();
  StartupState startup;
  startup.paths = AppPaths::from_dirs(dir / "data", dir / "config", dir / "cache");
  startup.settings = Settings::embedded_defaults();
  // The start-up update check writes its ledger there and asks no remote host.
  std::filesystem::create_directories(dir / "data");
  startup.settings.updates.manifest_url = "http://127.0.0.1:9/latest.json";
  startup.failures = {CoreError::io(dir / "data", std::make_error_code(std::errc::permission_denied)),
                      CoreError::config("invalid type")};
  const std::string folder_text = startup.failures[0].message();
  FakeCreation creation;
  auto app = create_app(creation, std::move(startup));
  ASSERT_TRUE(app);
  ASSERT_EQ((*app)->notices.toasts.size(), 2u);
  EXPECT_EQ((*app)->notices.toasts[0].message, folder_text);
  EXPECT_EQ((*app)->notices.toasts[0].kind, ToastKind::error);
  EXPECT_EQ((*app)->notices.toasts[1].message, "configuration error: invalid type");
  // The due check (none recorded yet) waits for the first frame.
  EXPECT_FALSE((*app)->updates.job);
  EXPECT_EQ(creation.repaints, 0);
  (*app)->first_frame_shown();
  ASSERT_TRUE((*app)->updates.job);
  EXPECT_TRUE((*app)->after_first_frame.empty());
  // The check's thread asks for one frame when it ends.
  ASSERT_TRUE(test::wait_until([&] { return creation.repaints > 0; })) << "no repaint from the update check";
  ASSERT_EQ(creation.repaints, 1);
  EXPECT_EQ((*app)->logo_texture, reinterpret_cast<ImTextureID>(2));
  EXPECT_EQ(creation.uploaded, std::vector<std::uint32_t>{64});
  (*app)->job_runtime.request_repaint();
  EXPECT_EQ(creation.repaints, 2);
  EXPECT_TRUE(ImGui::GetIO().Fonts->IsBuilt());
  app->reset();
  ImGui::DestroyContext(ctx);
}

TEST(Startup, ScratchFoldersLeftBesideRecentFilesGoAfterTheFirstFrame) {
  test::TempDir dir;
  ImGuiContext* ctx = ImGui::CreateContext();
  StartupState startup;
  startup.paths = AppPaths::from_dirs(dir / "data", dir / "config", dir / "cache");
  ASSERT_TRUE(startup.paths.ensure_dirs());
  startup.settings = Settings::embedded_defaults();
  startup.settings.updates.manifest_url = "http://127.0.0.1:9/latest.json";
  const std::filesystem::path docs = dir / "docs", left = docs / ".velmar-ocr-k1lled";
  std::filesystem::create_directories(left);
  test::write_bytes(left / "scan_ocr.pdf", "%PDF-1.7 partial");
  const timespec old[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, left.c_str(), old, 0), 0);
  ASSERT_TRUE(write_ui_state(UiState{{docs / "scan.pdf", dir / "elsewhere/x.pdf"}, false, true}, startup.paths.config_dir));
  FakeCreation creation;
  auto app = create_app(creation, std::move(startup));
  ASSERT_TRUE(app);
  EXPECT_TRUE(std::filesystem::exists(left));  // nothing before the first frame
  (*app)->first_frame_shown();
  EXPECT_FALSE(std::filesystem::exists(left));
  EXPECT_TRUE(test::wait_until([&] { return creation.repaints > 0; })) << "the update check did not end";
  app->reset();
  ImGui::DestroyContext(ctx);
}

}  // namespace
}  // namespace velmar

namespace velmar {
namespace {

// A notice has no room for the reader's excerpt with its caret: one line, with the place.
TEST(Startup, SettingsErrorNoticeOnOneLine) {
  const std::pair<std::string_view, std::vector<std::string_view>> cases[] = {
      {"ui_language = \"uz\"\n[ocr\ndpi = 300\n", {"configuration error: ", "line 2"}},
      {"[ocr]\ndpi = \"many\"\n", {"configuration error: ", "ocr.dpi"}},
      {"[translate]\ntimeout_secs = -5\n", {"configuration error: ", "translate.timeout_secs"}},
  };
  for (const auto& [text, parts] : cases) {
    auto parsed = Settings::parse_merged(text);
    ASSERT_FALSE(parsed) << text;
    const std::string notice = notice_text(parsed.error());
    EXPECT_EQ(notice.find('\n'), std::string::npos) << notice;
    EXPECT_EQ(notice.find('^'), std::string::npos) << notice;
    EXPECT_EQ(notice.find(" | "), std::string::npos) << notice;
    for (std::string_view part : parts) EXPECT_NE(notice.find(part), std::string::npos) << notice;
    std::printf("%s\n", notice.c_str());
  }
  EXPECT_EQ(notice_text(CoreError::network("timed out")), CoreError::network("timed out").message());
}

TEST(Startup, RecommendedOcrFromSystemThenInterfaceLanguage) {
  struct Case {
    const char* lang;  // nullptr: the system gives none
    const char* ui_language;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"ru_RU.UTF-8", "kaa", {"eng", "rus", "kaa_Latn", "kaa_cyrl"}},
      {"uz_UZ", "uz", {"eng", "uzb", "uzb_cyrl"}},
      {nullptr, "ru", {"eng", "rus"}},
  };
  for (const Case& c : cases) {
    unsetenv("LANGUAGE");
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    c.lang ? setenv("LANG", c.lang, 1) : unsetenv("LANG");
    test::TempDir dir;
    Settings settings = Settings::embedded_defaults();
    settings.ui_language = c.ui_language;
    const App app(AppPaths::from_dirs(dir / "d", dir / "c", dir / "k"), settings, JobRuntime{});
    EXPECT_EQ(app.recommended_ocr, c.expected) << c.ui_language;
  }
}

}  // namespace
}  // namespace velmar
