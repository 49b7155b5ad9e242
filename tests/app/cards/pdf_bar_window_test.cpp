// The PDF component bar in a real window: with no library anywhere, its button installs
// the package from an HTTPS release host, and a PDF renders in the same run.
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app/app/app.hpp"
#include "app/app/startup.hpp"
#include "core/models/pdfium_install.hpp"
#include "core/pdf/document.hpp"
#include "core/pdf/engine.hpp"
#include "tests/support/files.hpp"
#include "tests/support/gui/frames.hpp"
#include "tests/support/gui/real_window.hpp"
#include "tests/support/local_server.hpp"
#include "tests/support/pdf_fixtures.hpp"

namespace velmar {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The app's loop occupies this thread inside run_native, so a second thread acts as the user: it
// finds the window by title, reads its pixels, presses keys and finally closes it. Results pass
// back through locals that this thread reads after the join.
TEST(PdfComponentBarWindow, InstallsFromAnHttpsHostAndAPdfRendersInTheSameRun) {
  test::XDisplay x;
  ASSERT_TRUE(x.ok()) << "no X display";
  test::TempDir home;
  const test::TlsFiles tls = test::make_ca_signed_certificate(home.path());
  test::LocalServer host(tls.cert, tls.key);
  const std::string package = test::read_bytes(test::build_dir() / "pdfium-linux-x64.tgz");
  host.routes().Get("/release/pdfium-linux-x64.tgz", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(package, "application/gzip");
  });
  host.start();

  // The resources folder below data is empty: the bar is shown.
  StartupState startup{AppPaths::from_dirs(home / "data", home / "config", home / "cache"), Settings::embedded_defaults(),
                       {}, {}};
  ASSERT_TRUE(startup.paths.ensure_dirs());
  // Set before startup is moved into create_app, so the app starts with the local host as its
  // release source.
  startup.settings.models.pdfium_release_url = host.url("/release/");
  // Worked out here because startup is moved from once the app is created, while the driver and
  // the final checks still need the path.
  const fs::path library = startup.paths.pdfium_dir() / "libpdfium.so";
  WindowOptions options = window_options(startup.settings);
  options.title = "Velmar Dazezaz installing the PDF component";
  test::FrameWatch frames;
  frames.watch(options);

  const test::Rgb rail = test::hex(0xECEFF4);
  // The driver records its failure here instead of asserting, and the text is checked on the test
  // thread after the join.
  std::string failure;
  bool bar_shown = false, bar_gone = false;
  std::optional<std::size_t> rendered_width;
  std::thread driver([&] {
    const auto window = test::wait_for_window(options.title);
    if (!window) {
      failure = "no window";
      return;
    }
    const unsigned long id = std::stoul(*window);
    // The rail reaches the top of the window only when no bar lies above it.
    auto rail_at = [&](int y) {
      const auto p = x.pixel(id, 80, y);
      return p && test::near(*p, rail);
    };
    test::wait_until([&] { return rail_at(600); }, test::kWaitLimit, test::kLookPause);
    // Rail colour at y 600 proves that the window is drawn; its absence at y 20 means that
    // something lies above the rail.
    bar_shown = rail_at(600) && !rail_at(20);
    const fs::path shots = test::build_dir() / "gui-shots";
    test::save_png(*window, shots / "pdf-bar.png");
    // The bar's download button takes the first Tab.
    test::run_command({"xdotool", "mousemove", "--window", *window, "700", "500"});
    // Tab moves the focus to the button and space activates it; each press must be followed by
    // drawn frames before the next is sent.
    for (const char* key : {"Tab", "space"})
      if (!frames.press(key)) failure = std::string("no frames after ") + key;
    // Both conditions are needed: the file shows that the install wrote its result, the rail at y
    // 20 that the bar has left the screen.
    bar_gone = test::wait_until([&] { return fs::exists(library) && rail_at(20); }, test::kWaitLimit, test::kLookPause);
    test::save_png(*window, shots / "pdf-bar-installed.png");
    // The library the bar installed renders a page in this process.
    test::TempDir docs;
    test::write_bytes(docs / "a.pdf", test::make_text_pdf({{"Hello"}}));
    // The width is set only when the engine, the document and the page all succeed, so an empty
    // optional covers a failure at any of the three.
    if (auto engine = ensure_pdfium(library.parent_path())) {
      if (auto info = pdf_open_info(*engine, docs / "a.pdf")) {
        if (auto image = pdf_render_page(*engine, *info, 0, 0.5f)) rendered_width = image->width;
      }
    }
    // Closing the window ends the loop in run_native, which lets the test thread go on to the
    // join.
    x.close(id);
  });
  App* app_seen = nullptr;
  auto ran = run_native(options, [&](CreationContext& ctx) {
    frames.repaint_with(ctx.repaint_callback());
    auto app = create_app(ctx, std::move(startup));
    if (app) {
      (*app)->ui_state.onboarded = true;
      // Copied so that the work lambda owns its path.
      const fs::path ca = tls.ca_cert;
      (*app)->pdf_bar.work = [ca](JobEnv env, JobContext job) -> Result<fs::path> {
        auto client = http_client(std::nullopt);
        if (!client) return std::unexpected(client.error());
        // The host's certificate is signed by an authority made for this test, so the client has
        // to be told to trust it or the HTTPS download would be refused.
        return install_pdfium(env, job, test::trust_test_ca(*client, ca), {});
      };
      app_seen = app->get();
    }
    return app;
  });
  // Joined before the first ASSERT, because a failing ASSERT returns from the test and destroying
  // a joinable std::thread terminates the process.
  driver.join();
  ASSERT_TRUE(ran) << ran.error();
  ASSERT_NE(app_seen, nullptr);
  ASSERT_EQ(failure, "");
  EXPECT_TRUE(bar_shown) << "no bar above the panel";
  EXPECT_TRUE(bar_gone) << "the bar stayed or nothing was installed";
  // The installed library must equal the build's unpacked copy byte for byte, which covers both
  // download and extraction.
  EXPECT_EQ(test::read_bytes(library), test::read_bytes(test::build_dir() / "resources" / "pdfium" / "libpdfium.so"));
  ASSERT_TRUE(rendered_width);
  EXPECT_GT(*rendered_width, 0u);
}

}  // namespace
}  // namespace velmar
