// The PDF engine install over HTTPS from packages built here: member selection, refused
// members, the build-time digest, https only, and binding the installed library.
#include "core/models/pdfium_install.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

#include "core/pdf/binding.hpp"
#include "core/pdf/document.hpp"
#include "core/pdf/engine.hpp"
#include "core/provenance/provenance.hpp"
#include "tests/core/models/model_fixtures.hpp"
#include "tests/support/files.hpp"
#include "tests/support/local_server.hpp"
#include "tests/support/pdf_fixtures.hpp"

namespace velmar::test {
namespace {

namespace fs = std::filesystem;

// The route in InstallFixture spells this name out again, so the two must change together;
// otherwise the server has nothing at the address the install asks for.
constexpr const char* kAsset = "pdfium-linux-x64.tgz";
// Carries the installed folder from the first test to the child process it starts. In an ordinary
// run it is unset, and BindsAndRenders then skips itself.
constexpr const char* kChildDirVariable = "VELMAR_TEST_INSTALLED_PDFIUM_DIR";

fs::path built_library() { return build_dir() / "resources" / "pdfium" / "libpdfium.so"; }

struct Member {
  std::string name;
  // For a symlink member this holds the link's target, not file content.
  std::string bytes;
  bool symlink = false;
};

// A gzip tar archive of the members, written with libarchive.
std::string make_tgz(const fs::path& path, const std::vector<Member>& members) {
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  // This is EXPECT and not ASSERT because the function returns a value, and gtest's ASSERT macros
  // only work in functions returning void.
  EXPECT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
  for (const Member& m : members) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, m.name.c_str());
    archive_entry_set_perm(e, 0755);
    if (m.symlink) {
      archive_entry_set_filetype(e, AE_IFLNK);
      archive_entry_set_symlink(e, m.bytes.c_str());
    } else {
      archive_entry_set_filetype(e, AE_IFREG);
      // A tar header records the length ahead of the data, so the size has to be set before the
      // header is written.
      archive_entry_set_size(e, static_cast<la_int64_t>(m.bytes.size()));
    }
    archive_write_header(a, e);
    if (!m.symlink) archive_write_data(a, m.bytes.data(), m.bytes.size());
    archive_entry_free(e);
  }
  // Closing writes the end of the archive and flushes the gzip stream, so the file can be read
  // back only after this.
  archive_write_close(a);
  archive_write_free(a);
  return read_bytes(path);
}

// An HTTPS release host serving one package, with the app's folders in a fresh folder.
struct InstallFixture {
  // Member order matters here: the certificate and the app's folders are made inside tmp, and the
  // server takes its files from tls, so each must be declared before its users.
  TempDir tmp;
  TlsFiles tls = make_ca_signed_certificate(tmp.path());
  LocalServer server{tls.cert, tls.key};
  std::string package;
  // Atomic because the route handler counts on the server's thread while the test reads the value
  // on its own.
  std::atomic<int> requests{0};
  JobEnv env{AppPaths::from_dirs(tmp / "data", tmp / "config", tmp / "cache"), Settings::embedded_defaults(), ModelLocks()};
  std::vector<Progress> reports;
  // The callback keeps a pointer to this fixture, so the fixture has to stay at one address while
  // ctx is in use.
  JobContext ctx = JobContext::create(
      std::make_shared<const std::function<void(Progress)>>([this](Progress p) { reports.push_back(std::move(p)); }));

  InstallFixture() {
    // Resources point into the temporary folder, so an install does not end early on a library
    // already present. ALibraryInResourcesEndsAtOnce puts one there on purpose.
    env.paths.resources_dir = tmp / "resources";
    // The handler reads package when a request arrives, so a test may fill it after the fixture is
    // built but must do so before calling install().
    server.routes().Get("/release/pdfium-linux-x64.tgz", [this](const httplib::Request&, httplib::Response& res) {
      ++requests;
      res.set_content(package, "application/gzip");
    });
    server.start();
    // The extra slashes are deliberate: the route matches only "/release/pdfium-linux-x64.tgz", so
    // installs that use this address also check that the slashes are reduced to one.
    env.settings.models.pdfium_release_url = server.url("/release///");
  }

  Result<fs::path> install(std::string_view digest = {}) {
    auto client = http_client(std::nullopt);
    // The client is told to accept the fixture's own certificate authority; without that, the TLS
    // handshake with the local server would fail verification.
    return install_pdfium(env, ctx, trust_test_ca(*client, tls.ca_cert), digest);
  }
  fs::path target() const { return env.paths.pdfium_dir() / "libpdfium.so"; }
  void expect_no_temporary_files() const {
    EXPECT_TRUE(temp_files_in(tmp.path()).empty());
  }
};

// The library sits between two other members, so the install has to choose by path and cannot pass
// by taking the first or the last one.
std::vector<Member> package_with(std::string name, std::string library) {
  return {{"README.md", "prebuilt"}, {std::move(name), std::move(library)}, {"include/fpdfview.h", "/* api */"}};
}

TEST(PdfiumInstall, InstallsTheLibraryAndBindsItInAFreshProcess) {
  InstallFixture f;
  const std::string library = read_bytes(built_library());
  f.package = make_tgz(f.tmp / "pkg.tgz", package_with("lib/libpdfium.so", library));
  auto got = f.install();
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, f.target());
  EXPECT_EQ(read_bytes(f.target()), library);
  f.expect_no_temporary_files();
  ASSERT_FALSE(f.reports.empty());
  // Progress is checked per report: the text names the package and done never passes total. The
  // check on the last report then shows that the whole package was counted.
  for (const Progress& p : f.reports) {
    EXPECT_EQ(p.text, kAsset);
    EXPECT_EQ(p.kind, kProgressDownload);
    EXPECT_LE(p.done, p.total);
  }
  EXPECT_EQ(f.reports.back().done, f.package.size());

  // The link leads to the running test program, so the child is the same build, started with a
  // filter that leaves one test. A bound library belongs to a process, so a new process shows that
  // the installed file can be bound by itself.
  const std::string exe = fs::read_symlink("/proc/self/exe").string();
  auto child = run_command({"env", fmt::format("{}={}", kChildDirVariable, f.env.paths.pdfium_dir().string()), exe,
                            "--gtest_filter=PdfiumInstalledLibrary.BindsAndRenders"});
  EXPECT_EQ(child.status, 0) << child.out;
  // Exit status 0 is not enough, since gtest also returns it when the filter matches nothing or
  // the test is skipped. The output must therefore show one passed test and no skip.
  EXPECT_NE(child.out.find("[  PASSED  ] 1 test"), std::string::npos) << child.out;
  EXPECT_EQ(child.out.find("SKIPPED"), std::string::npos) << child.out;

  // Found now: a second run makes no request.
  ASSERT_TRUE(f.install());
  EXPECT_EQ(f.requests, 1);
}

// Run by the test above in a fresh process.
TEST(PdfiumInstalledLibrary, BindsAndRenders) {
  const char* dir = std::getenv(kChildDirVariable);
  if (dir == nullptr) GTEST_SKIP() << "run by InstallsTheLibraryAndBindsItInAFreshProcess";
  auto engine = ensure_pdfium(dir);
  ASSERT_TRUE(engine) << engine.error().message();
  TempDir tmp;
  write_bytes(tmp / "a.pdf", make_text_pdf({{"Hello"}}));
  auto info = pdf_open_info(*engine, tmp / "a.pdf");
  ASSERT_TRUE(info) << info.error().message();
  auto image = pdf_render_page(*engine, *info, 0, 0.5f);
  ASSERT_TRUE(image) << image.error().message();
  EXPECT_GT(image->width, 0u);
}

TEST(PdfiumInstall, TheBuildsOwnPackageInstalls) {
  InstallFixture f;
  f.package = read_bytes(build_dir() / kAsset);
  // The digest is taken from the same file the server hands out, so this covers the path where a
  // digest is given and matches.
  ASSERT_TRUE(f.install(sha256_file(build_dir() / kAsset).value()));
  EXPECT_EQ(read_bytes(f.target()), read_bytes(built_library()));
}

TEST(PdfiumInstall, MemberPathsOtherThanLibAreNotFound) {
  // Each name misses "lib/libpdfium.so" in its own way: another folder, a leading slash, upper
  // case, an extra parent folder, the library's name used as a folder, and a step upwards.
  for (const char* name : {"bin/libpdfium.so", "/lib/libpdfium.so", "LIB/libpdfium.so", "pdfium/lib/libpdfium.so",
                           "lib/libpdfium.so/x", "../lib/libpdfium.so"}) {
    SCOPED_TRACE(name);
    InstallFixture f;
    f.package = make_tgz(f.tmp / "pkg.tgz", package_with(name, read_bytes(built_library())));
    auto got = f.install();
    ASSERT_FALSE(got);
    // Only the start of the message is compared, because the temporary name goes on after ".tmp-".
    EXPECT_TRUE(got.error().message().starts_with(fmt::format("configuration error: lib/libpdfium.so not found in {}.tmp-",
                                                             (f.env.paths.pdfium_dir() / kAsset).string())))
        << got.error().message();
    EXPECT_FALSE(fs::exists(f.target()));
    f.expect_no_temporary_files();
  }
}

TEST(PdfiumInstall, DotSlashMemberInstalls) {
  InstallFixture f;
  // Empty and "." segments are dropped, so this name comes down to "lib/libpdfium.so". A leading
  // slash or ".." is not forgiven, as the test above shows.
  f.package = make_tgz(f.tmp / "pkg.tgz", package_with(".//lib/./libpdfium.so", read_bytes(built_library())));
  auto got = f.install();
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(read_bytes(f.target()), read_bytes(built_library()));
}

TEST(PdfiumInstall, RefusesMembersThatAreNotALibrary) {
  const std::string library = read_bytes(built_library());
  // Both altered copies differ from the real library in one header byte: offset 18 is the low byte
  // of the machine field and offset 16 that of the file type. The refusal can therefore come only
  // from that field.
  std::string arm = library;
  arm[18] = 183;  // EM_AARCH64
  std::string executable = library;
  executable[16] = 2;  // ET_EXEC
  struct Case {
    const char* name;
    Member member;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"symlink", {"lib/libpdfium.so", "/usr/lib/libc.so.6", true}, "is not a regular file"},
      {"text", {"lib/libpdfium.so", "#!/bin/sh\necho hi\n"}, "is not an ELF x86-64 shared library"},
      {"empty", {"lib/libpdfium.so", ""}, "is not an ELF x86-64 shared library"},
      {"other machine", {"lib/libpdfium.so", arm}, "is not an ELF x86-64 shared library"},
      {"executable", {"lib/libpdfium.so", executable}, "is not an ELF x86-64 shared library"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstallFixture f;
    // The package holds just the case's member under the correct path, so the refusal is about
    // what the member is and not about a failed search.
    f.package = make_tgz(f.tmp / "pkg.tgz", {c.member});
    auto got = f.install();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind(), CoreError::Kind::Config);
    EXPECT_NE(got.error().message().find(c.text), std::string::npos) << got.error().message();
    EXPECT_FALSE(fs::exists(f.target()));
    f.expect_no_temporary_files();
  }
}

TEST(PdfiumArchive, ARefusedPackageLeavesTheTargetAsItWas) {
  const struct {
    const char* name;
    std::vector<Member> members;
    std::string text;
  } cases[] = {
      {"text", {{"lib/libpdfium.so", "#!/bin/sh\necho hi\n"}}, "is not an ELF x86-64 shared library"},
      {"no library", {{"README.md", "prebuilt"}}, "lib/libpdfium.so not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const fs::path target = tmp / "libpdfium.so";
    // The old content is a marker and not a library. Finding it unchanged at the end shows that
    // the target is not touched until a member has been accepted.
    write_bytes(target, "installed");
    make_tgz(tmp / "pkg.tgz", c.members);
    auto got = install_pdfium_archive(tmp / "pkg.tgz", target);
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().message().find(c.text), std::string::npos) << got.error().message();
    EXPECT_EQ(read_bytes(target), "installed");
    EXPECT_TRUE(temp_files_in(tmp.path()).empty());
  }
}

TEST(PdfiumInstall, PackageDigestIsChecked) {
  InstallFixture f;
  // The package itself is good, so only the digest can make this install fail.
  f.package = make_tgz(f.tmp / "pkg.tgz", package_with("lib/libpdfium.so", read_bytes(built_library())));
  auto got = f.install(std::string(64, '0'));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind(), CoreError::Kind::Config);
  EXPECT_NE(got.error().message().find("expected 0000"), std::string::npos) << got.error().message();
  EXPECT_FALSE(fs::exists(f.target()));
  f.expect_no_temporary_files();
}

TEST(PdfiumInstall, HttpReleaseAddressMakesNoRequest) {
  InstallFixture f;
  LocalServer plain;
  std::atomic<int> plain_requests{0};
  // The pattern matches every path, so a GET of any address on this server would be counted. A
  // count of zero then shows that the address was refused before anything was sent.
  plain.routes().Get(R"(/.*)", [&](const httplib::Request&, httplib::Response& res) {
    ++plain_requests;
    res.set_content("x", "application/gzip");
  });
  plain.start();
  f.env.settings.models.pdfium_release_url = plain.url("/release");
  auto got = f.install();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind(), CoreError::Kind::Config);
  EXPECT_EQ(plain_requests, 0);
  f.expect_no_temporary_files();
}

TEST(PdfiumInstall, RedirectToHttpIsRefused) {
  InstallFixture f;
  LocalServer plain;
  plain.routes().Get(R"(/.*)", [&](const httplib::Request&, httplib::Response& res) { res.set_content("x", "application/gzip"); });
  plain.start();
  f.server.routes().Get("/moved/pdfium-linux-x64.tgz", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(plain.url("/release/pdfium-linux-x64.tgz"));
  });
  // The configured address is https and passes the check on the setting; the http address appears
  // only in the redirect. That is why the error kind is Network here and Config in the test above.
  // The plain server would answer, so a dead address is not the cause.
  f.env.settings.models.pdfium_release_url = f.server.url("/moved");
  auto got = f.install();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind(), CoreError::Kind::Network);
  f.expect_no_temporary_files();
}

TEST(PdfiumInstall, ALibraryThatDoesNotBindIsRemoved) {
  // The binding is shared by the whole process. With a library already bound, the load failure
  // this test waits for could not be relied on.
  if (pdfium::binding() != nullptr) GTEST_SKIP() << "a library is bound in this process already";
  InstallFixture f;
  // An ELF x86-64 shared-object header and nothing after it: it cannot be loaded.
  std::string header(64, '\0');
  // The literal is split because "E" is a hex digit and would otherwise be read as part of the
  // \x7f escape.
  header.replace(0, 4, "\x7f" "ELF");
  // The bytes set from here on say 64-bit, little-endian, ELF version 1, shared object and x86-64,
  // which gets the file past the header check and on to the binding step.
  header[4] = 2;
  header[5] = 1;
  header[6] = 1;
  header[16] = 3;
  header[18] = 62;
  f.package = make_tgz(f.tmp / "pkg.tgz", package_with("lib/libpdfium.so", header));
  auto got = f.install();
  ASSERT_FALSE(got);
  // Kind Pdf, not Config, shows that the failure came from binding. The file must then be gone, or
  // a later install would find it and take it as installed.
  EXPECT_EQ(got.error().kind(), CoreError::Kind::Pdf);
  EXPECT_FALSE(fs::exists(f.target()));
  f.expect_no_temporary_files();
}

TEST(PdfiumInstall, ALibraryInResourcesEndsAtOnce) {
  InstallFixture f;
  fs::create_directories(f.env.paths.resources_pdfium_dir());
  fs::copy_file(built_library(), f.env.paths.resources_pdfium_dir() / "libpdfium.so");
  auto got = f.install();
  ASSERT_TRUE(got);
  // The result is the path in resources, not the download target: nothing is copied, requested or
  // reported.
  EXPECT_EQ(*got, f.env.paths.resources_pdfium_dir() / "libpdfium.so");
  EXPECT_EQ(f.requests, 0);
  EXPECT_TRUE(f.reports.empty());
}

TEST(PdfiumInstall, PackageAddressHasOneSlash) {
  // No slash, one slash and three slashes at the end of the base must all give the same address.
  for (const char* base : {"https://h/d", "https://h/d/", "https://h/d///"})
    EXPECT_EQ(pdfium_package_url(base, kAsset), "https://h/d/pdfium-linux-x64.tgz");
}

}  // namespace
}  // namespace velmar::test
