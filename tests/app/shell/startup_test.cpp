#include "app/app/startup.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>

#include "app/app/app.hpp"
#include "app/ui_state/ui_state.hpp"
#include "core/provenance/provenance.hpp"
#include "core/updates/ledger.hpp"
#include "core/util/utf8.hpp"
#include "tests/support/child.hpp"
#include "tests/support/env.hpp"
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
  startup.failures = {CoreError::io(dir / "data", std::make_error_code(std::errc::permission_denied))};
  startup.settings_failure = CoreError::config("invalid type");
  startup.settings.ui_language = "en";
  const std::string folder_text = startup.failures[0].message();
  FakeCreation creation;
  auto app = create_app(creation, std::move(startup));
  ASSERT_TRUE(app);
  ASSERT_EQ((*app)->notices.toasts.size(), 2u);
  EXPECT_EQ((*app)->notices.toasts[0].message, folder_text);
  EXPECT_EQ((*app)->notices.toasts[0].kind, ToastKind::error);
  EXPECT_EQ((*app)->notices.toasts[1].message,
            "The settings file " + (dir / "config" / "settings.toml").string() +
                " could not be used, so the defaults are in effect: configuration error: invalid type");
  EXPECT_EQ((*app)->notices.toasts[1].kind, ToastKind::error);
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

// A settings file that is not TOML: the notice names the file and says in the interface
// language that the defaults are used, with the reader's place and reason.
TEST(Startup, TheSettingsNoticeNamesTheFileInTheInterfaceLanguage) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"en", "The settings file "},
      {"ru", "Файл настроек "},
      {"uz", "Sozlamalar fayli "},
      {"kaa", "Sazlawlar faylı "},
  };
  test::TempDir dir;
  StartupState startup;
  startup.paths = AppPaths::from_dirs(dir / "data", dir / "config", dir / "cache");
  auto parsed = Settings::parse_merged("[ocr\ndpi = 300\n");
  ASSERT_FALSE(parsed);
  startup.settings_failure = parsed.error();
  for (const auto& [code, opening] : cases) {
    const std::vector<std::string> notices = startup_notices(startup, I18n(code));
    ASSERT_EQ(notices.size(), 1u) << code;
    const std::string& notice = notices[0];
    EXPECT_TRUE(notice.starts_with(std::string(opening) + (dir / "config" / "settings.toml").string() + " ")) << notice;
    EXPECT_NE(notice.find(notice_text(parsed.error())), std::string::npos) << notice;
    EXPECT_NE(notice.find("line 1"), std::string::npos) << notice;
  }
}

// A value megabytes long, of the wrong type or not even TOML, is quoted in a few hundred
// characters: the notice stays one short line that names the key or the line.
TEST(Startup, AHugeValueIsQuotedShortInTheNotice) {
  const std::string huge(3'000'000, 'A');
  const struct {
    std::string text;
    std::string_view place;
    std::string_view quoted;  // the start of the value, as the notice shows it
  } cases[] = {
      {"[ocr]\ndpi = \"" + huge + "\"\n", "ocr.dpi", "string \"AAAA"},
      {"[ocr]\ndpi = " + huge + "\n", "line 2", ""},
      {"ui_language = \"" + huge + "\n", "line 1", ""},
  };
  for (const auto& c : cases) {
    auto parsed = Settings::parse_merged(c.text);
    ASSERT_FALSE(parsed) << c.place;
    const std::string notice = notice_text(parsed.error());
    EXPECT_LT(notice.size(), 700u) << notice.substr(0, 1000);
    EXPECT_NE(notice.find(c.place), std::string::npos) << notice.substr(0, 1000);
    EXPECT_NE(notice.find(c.quoted), std::string::npos) << notice.substr(0, 1000);
    EXPECT_TRUE(is_valid_utf8(notice));
    // The full message keeps its excerpt of the line short too.
    EXPECT_LT(parsed.error().message().size(), 1500u) << c.place;
  }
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
    test::EnvGuard env;
    env.set("LANGUAGE", nullptr);
    env.set("LC_ALL", nullptr);
    env.set("LC_MESSAGES", nullptr);
    env.set("LANG", c.lang);
    test::TempDir dir;
    Settings settings = Settings::embedded_defaults();
    settings.ui_language = c.ui_language;
    const App app(AppPaths::from_dirs(dir / "d", dir / "c", dir / "k"), settings, JobRuntime{});
    EXPECT_EQ(app.recommended_ocr, c.expected) << c.ui_language;
  }
}

}  // namespace
}  // namespace velmar

namespace velmar {
namespace {

namespace fs = std::filesystem;

// What a reader of one of the program's own files made of it: "read" when it took the
// small valid text in, "default" when it fell back, with the error it reported if any.
struct OwnFileReader {
  const char* name;
  const char* file;  // below the test's folder
  std::string text;  // small and valid: a read that takes it answers "read"
  bool follows_links;
  std::function<std::string(const fs::path& dir)> read;
};

std::vector<OwnFileReader> own_file_readers() {
  Provenance record{"https://example.org/eng.traineddata", "abc", std::string(64, 'a'), 5, 7};
  return {
      {"settings", "settings.toml", "[ocr]\ndpi = 301\n", true,
       [](const fs::path& dir) {
         auto s = Settings::load_from(dir / "settings.toml");
         if (s) return std::string(s->ocr.dpi == 301 ? "read" : "defaults without an error");
         return "default: " + s.error().message();
       }},
      {"interface state", "ui_state.toml", "dark_mode = true\n", false,
       [](const fs::path& dir) { return std::string(load_ui_state(dir).dark_mode ? "read" : "default"); }},
      {"update ledger", "updates.toml", "last_check = 5\n", false,
       [](const fs::path& dir) { return std::string(UpdateLedger::load(dir / "updates.toml").last_check ? "read" : "default"); }},
      {"model sidecar", "eng.traineddata.meta.json", write_provenance_text(record).value(), false,
       [record](const fs::path& dir) {
         return std::string(Provenance::read(dir / "eng.traineddata") == record ? "read" : "default");
       }},
  };
}

// A pipe, a link to an endless device, a file past the cap (valid text padded with
// blanks) and, for a file only the program writes, a link to a valid file: each reader
// falls back at once, without waiting for a writer or growing; settings say why.
TEST(OwnFiles, EveryReaderRefusesPipesDevicesLinksAndOversizedFiles) {
  struct Hostile {
    const char* name;
    std::function<void(const fs::path& file, const std::string& text)> make;
  };
  const Hostile hostile[] = {
      {"pipe", [](const fs::path& file, const std::string&) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
      {"link to /dev/zero", [](const fs::path& file, const std::string&) { fs::create_symlink("/dev/zero", file); }},
      {"past the cap",
       [](const fs::path& file, const std::string& text) {
         test::write_bytes(file, text + std::string(kMaxOwnFileBytes, ' ') + "\n");
       }},
      {"link to a valid file",
       [](const fs::path& file, const std::string& text) {
         test::write_bytes(file.string() + ".real", text);
         fs::create_symlink(file.filename().string() + ".real", file);
       }},
  };
  for (const OwnFileReader& reader : own_file_readers()) {
    test::TempDir dir;
    const fs::path file = dir / reader.file;
    test::write_bytes(file, reader.text);
    EXPECT_EQ(reader.read(dir.path()), "read") << reader.name;
    for (const Hostile& h : hostile) {
      SCOPED_TRACE(fmt::format("{}: {}", reader.name, h.name));
      fs::remove(file);
      fs::remove(file.string() + ".real");
      h.make(file, reader.text);
      const test::ChildOutcome run = test::run_bounded_in_child([&] { return reader.read(dir.path()); });
      ASSERT_TRUE(run.exited);
      EXPECT_LT(run.peak_growth_kb, 64 * 1024);
      if (std::string_view(h.name) == "link to a valid file" && reader.follows_links) {
        EXPECT_EQ(run.text, "read");
        continue;
      }
      EXPECT_TRUE(run.text.starts_with("default")) << run.text;
      if (reader.follows_links) {
        EXPECT_NE(run.text.find(file.string()), std::string::npos) << run.text;
        if (std::string_view(h.name) == "past the cap")
          EXPECT_NE(run.text.find("larger than the limit of 4194304 bytes"), std::string::npos) << run.text;
        else
          EXPECT_NE(run.text.find("not a regular file"), std::string::npos) << run.text;
      }
    }
  }
}

// The same start-up a user's session runs: a settings.toml that is a pipe, a link to an
// endless device or far too large does not hold the window back; the program starts on
// the defaults and its first notice says what was wrong with the file.
TEST(OwnFiles, StartUpOverAnUnreadableSettingsFileRunsOnDefaultsWithANotice) {
  const std::pair<const char*, std::function<void(const fs::path&)>> files[] = {
      {"pipe", [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
      {"link to /dev/zero", [](const fs::path& file) { fs::create_symlink("/dev/zero", file); }},
      {"10 MB comment", [](const fs::path& file) { test::write_bytes(file, "#" + std::string(10'000'000, 'A') + "\n"); }},
  };
  for (const auto& [name, make] : files) {
    SCOPED_TRACE(name);
    test::TempDir home;
    test::EnvGuard env;
    env.set("XDG_CONFIG_HOME", (home / "config").c_str());
    env.set("XDG_DATA_HOME", (home / "data").c_str());
    env.set("XDG_CACHE_HOME", (home / "cache").c_str());
    const fs::path file = AppPaths::discover().value().settings_file();
    fs::create_directories(file.parent_path());
    make(file);
    // In a child first: a start-up that waits on the file fails the case, not the suite.
    const test::ChildOutcome run = test::run_bounded_in_child([] {
      const StartupState state = load_startup_state();
      return fmt::format("{} {} {}", state.settings == Settings::embedded_defaults(), state.failures.size(),
                         state.settings_failure.has_value());
    });
    ASSERT_TRUE(run.exited);
    ASSERT_EQ(run.text, "true 0 true");

    StartupState startup = load_startup_state();
    ASSERT_TRUE(startup.settings_failure);
    startup.settings.updates.manifest_url = "http://127.0.0.1:9/latest.json";
    ImGuiContext* ctx = ImGui::CreateContext();
    FakeCreation creation;
    auto app = create_app(creation, std::move(startup));
    ASSERT_TRUE(app);
    ASSERT_EQ((*app)->notices.toasts.size(), 1u);
    EXPECT_EQ((*app)->notices.toasts[0].kind, ToastKind::error);
    // In the defaults' interface language, the file named once with what is wrong with it.
    EXPECT_TRUE((*app)->notices.toasts[0].message.starts_with("Sozlamalar fayli " + file.string() + " ishlatilmadi"))
        << (*app)->notices.toasts[0].message;
    EXPECT_EQ((*app)->notices.toasts[0].message.find("io error"), std::string::npos) << (*app)->notices.toasts[0].message;
    (*app)->first_frame_shown();
    EXPECT_TRUE(test::wait_until([&] { return creation.repaints > 0; })) << "the update check did not end";
    app->reset();
    ImGui::DestroyContext(ctx);
  }
}

}  // namespace
}  // namespace velmar
