#include "core/convert/office.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <linux/filter.h>
#include <linux/keyctl.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>

#include <cstddef>
#include <future>
#include <map>

#include "core/util/fd.hpp"
#include "core/util/fs.hpp"
#include "core/util/utf8.hpp"
#include "tests/core/convert/office_stand_in.hpp"
#include "tests/support/full_fs.hpp"

namespace velmar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Every run below works in a temporary folder whose path holds a space and Cyrillic letters,
// in the real sandbox, which also shows the stand-in the folder it records into.
class OfficeRun : public testing::Test {
 protected:
  void SetUp() override {
    if (const char* t = std::getenv("TMPDIR")) saved_tmpdir = t;
    tmp = dir / "tmp dir" / "Папка";
    fs::create_directories(tmp);
    ::setenv("TMPDIR", tmp.c_str(), 1);
    input = dir / "in put.txt";
    test::write_bytes(input, "hello");
    output = dir / "result.docx";
  }
  void TearDown() override {
    if (saved_tmpdir)
      ::setenv("TMPDIR", saved_tmpdir->c_str(), 1);
    else
      ::unsetenv("TMPDIR");
  }
  Result<fs::path> run(ConvertFormat target = ConvertFormat::Docx, std::optional<std::string_view> extra = std::nullopt,
                       ChildLimits limits = {kOfficeCpuLimit, kOfficeWallLimit}) {
    return libreoffice_convert(standin.exe(), input, target, extra, output, ctx,
                               {.limits = limits, .shared = standin.shared()});
  }
  Result<fs::path> run_kept(const std::string& mode, const std::optional<fs::path>& home) {
    standin.mode(mode);
    return libreoffice_convert(standin.exe(), input, ConvertFormat::Docx, std::nullopt, output, ctx,
                               {.profile_home = home, .shared = standin.shared()});
  }
  bool tmp_empty() const { return fs::is_empty(tmp); }

  test::TempDir dir;
  test::OfficeStandIn standin;
  std::optional<std::string> saved_tmpdir;
  fs::path tmp, input, output;
  test::Reports reports;
  JobContext ctx = reports.context();
};

TEST_F(OfficeRun, ExactArgumentVectorEscapedProfileAndPlainStart) {
  standin.mode("ok");
  ::setenv("VELMAR_SECRET_TOKEN", "hunter2", 1);
  // A descriptor without close-on-exec must not reach the converter.
  const int leaked = ::dup2(::open("/dev/null", O_RDONLY), 77);
  ASSERT_EQ(leaked, 77);

  auto r = run(ConvertFormat::Docx, "--infilter=writer_pdf_import");
  ::close(77);
  ::unsetenv("VELMAR_SECRET_TOKEN");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, output);
  EXPECT_EQ(test::read_bytes(output), "hello");

  const auto argv = standin.argv();
  ASSERT_EQ(argv.size(), 11u);
  EXPECT_EQ(argv[0], standin.exe().string());
  const std::string url_head = "-env:UserInstallation=file://" + dir.path().string() + "/tmp%20dir/" +
                               "%D0%9F%D0%B0%D0%BF%D0%BA%D0%B0/velmar-office-";
  EXPECT_EQ(argv[1].rfind(url_head, 0), 0u) << argv[1];
  const std::string work = argv[1].substr(url_head.size(), 6);
  EXPECT_EQ(argv[1].substr(url_head.size() + 6), "/run-fresh/profile");
  const std::string work_dir = (tmp / ("velmar-office-" + work)).string();
  const std::vector<std::string> rest(argv.begin() + 2, argv.end());
  EXPECT_EQ(rest, (std::vector<std::string>{"--headless", "--norestore", "--nolockcheck",
                                            "--infilter=writer_pdf_import", "--convert-to", "docx:MS Word 2007 XML",
                                            "--outdir", work_dir + "/run-fresh/out", work_dir + "/input.txt"}));
  // A profile that loads no linked content.
  EXPECT_NE(standin.recorded("settings").find(R"(<prop oor:name="BlockUntrustedRefererLinks" oor:op="fuse">)"
                                              "<value>true</value></prop>"),
            std::string::npos)
      << standin.recorded("settings");

  EXPECT_EQ(standin.recorded("stdin"), "/dev/null\n");
  EXPECT_EQ(standin.recorded("stdout"), "/dev/null\n");
  EXPECT_EQ(standin.recorded("fds").find("77"), std::string::npos) << standin.recorded("fds");
  // Only the few variables it needs; its temporary folder goes with the work folder.
  const std::string env = standin.recorded("env");
  EXPECT_EQ(env.find("VELMAR_SECRET_TOKEN"), std::string::npos) << env;
  EXPECT_NE(env.find("\nTMPDIR=" + work_dir + "/run-fresh\n"), std::string::npos) << env;
  if (const char* home = std::getenv("HOME")) {
    EXPECT_NE(env.find(std::string("HOME=") + home + "\n"), std::string::npos) << env;
  }
  // A session of its own, led inside the sandbox (one led outside shows as 0 there).
  const std::string session = standin.recorded("session");
  EXPECT_NE(session.substr(session.find(' ') + 1), "0\n") << session;

  EXPECT_TRUE(tmp_empty());
  EXPECT_EQ(reports.get(), (std::vector<Progress>{{"LibreOffice", 0, 1, 0}, {"LibreOffice", 1, 1, 0}}));
}

TEST_F(OfficeRun, FiltersPerTargetAndRelativeNamesBecomeAbsolute) {
  standin.mode("ok");
  const fs::path cwd = fs::current_path();
  fs::current_path(dir.path());
  test::write_bytes(dir / "-rf.txt", "dash");
  input = "-rf.txt";
  const std::pair<ConvertFormat, const char*> cases[] = {
      {ConvertFormat::Pdf, "pdf"}, {ConvertFormat::Txt, "txt:Text (encoded):UTF8"},
      {ConvertFormat::Doc, "doc:MS Word 97"}, {ConvertFormat::Odt, "odt"}, {ConvertFormat::Rtf, "rtf"}};
  for (const auto& [target, filter] : cases) {
    auto r = run(target);
    ASSERT_TRUE(r) << r.error();
    const auto argv = standin.argv();
    ASSERT_EQ(argv.size(), 10u);
    EXPECT_EQ(argv[6], filter);
    EXPECT_TRUE(fs::path(argv[9]).is_absolute()) << argv[9];
    EXPECT_EQ(fs::path(argv[9]).filename(), "input.txt");
  }
  fs::current_path(cwd);
  EXPECT_EQ(test::read_bytes(output), "dash");
}

TEST_F(OfficeRun, ConverterFailuresCarryItsErrorOutput) {
  struct Case {
    const char* mode;
    std::string message;
  };
  const std::string head = "conversion error: LibreOffice could not convert " + input.string() + " to docx: ";
  const Case cases[] = {
      {"fail", head + "boom: cannot load"},
      {"empty", head + "warn"},
      {"fail_with_output", head},
      {"java", head + "source file could not be loaded"},
      {"killed", "conversion error: LibreOffice was killed by signal 9 (Killed)"},
  };
  for (const auto& c : cases) {
    standin.mode(c.mode);
    auto r = run();
    ASSERT_FALSE(r) << c.mode;
    EXPECT_EQ(r.error().message(), c.message);
    EXPECT_FALSE(fs::exists(output)) << c.mode;
    EXPECT_TRUE(tmp_empty()) << c.mode;
  }
}

// The converter takes ';' and '%' in a path apart and fails on names that are not UTF-8:
// it gets the input as input.<ext> in a work folder whose path it can take.
TEST_F(OfficeRun, TheConverterGetsPlainNames) {
  standin.mode("ok");
  struct Case {
    std::string temp, name;
    bool own_temp;  // whether the work folder is made in the temporary folder
  };
  const Case cases[] = {
      {"a;b", "in\xff put.txt", false},
      {"c%20d", "in;put%20.txt", false},
      {"plain", "x.\xffxt", true},
  };
  for (const auto& c : cases) {
    const fs::path temp = dir / c.temp;
    fs::create_directories(temp);
    ::setenv("TMPDIR", temp.c_str(), 1);
    input = dir / c.name;
    test::write_bytes(input, c.name);
    auto r = run();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(test::read_bytes(output), c.name);
    const auto argv = standin.argv();
    const fs::path staged = argv.back();
    EXPECT_EQ(staged.filename(), c.name.ends_with(".txt") ? "input.txt" : "input") << staged;
    EXPECT_EQ(staged.parent_path().parent_path(), c.own_temp ? temp : kOfficeFallbackTemp) << staged;
    EXPECT_NE(standin.recorded("env").find("\nTMPDIR=" + staged.parent_path().native() + "/run-fresh\n"),
              std::string::npos);
    EXPECT_TRUE(fs::is_empty(temp)) << c.temp;
    EXPECT_FALSE(fs::exists(staged.parent_path())) << staged;
  }
}

// A run on the kept profile that fails or dies of a signal (its disk filled, it turned
// read-only and the converter aborted) is tried once more on a fresh profile; a failure
// on a fresh profile is not tried again.
TEST_F(OfficeRun, AFailingKeptProfileIsTriedOnceMoreOnAFreshOne) {
  const fs::path home = dir / "cache";
  const std::string kept_arg = "-env:UserInstallation=" + office_profile_url(kOfficeKeptProfileMount);
  const auto runs = [&] { return standin.recorded("count"); };
  ASSERT_TRUE(run_kept("fail_once", home));
  EXPECT_EQ(runs(), "run\nrun\nrun\n");  // the template's start-up, the kept run, the fresh one
  EXPECT_NE(standin.argv()[1], kept_arg);
  EXPECT_EQ(test::read_bytes(output), "hello");
  standin.forget();
  ASSERT_TRUE(run_kept("ok", home));
  EXPECT_EQ(standin.argv()[1], kept_arg);
  EXPECT_EQ(runs(), "run\nrun\nrun\nrun\n");

  ASSERT_TRUE(run_kept("abort_once", home));
  EXPECT_EQ(runs(), "run\nrun\nrun\nrun\nrun\nrun\n");
  EXPECT_NE(standin.argv()[1], kept_arg);
  ASSERT_FALSE(run_kept("killed", home));
  EXPECT_EQ(runs(), "run\nrun\nrun\nrun\nrun\nrun\nrun\nrun\n");
  ASSERT_FALSE(run_kept("fail", std::nullopt));
  EXPECT_EQ(runs(), "run\nrun\nrun\nrun\nrun\nrun\nrun\nrun\nrun\n");
  EXPECT_TRUE(tmp_empty());
}

TEST_F(OfficeRun, ImageTargetsAreRefusedBeforeAnythingIsMade) {
  for (ConvertFormat f : {ConvertFormat::Png, ConvertFormat::Jpg, ConvertFormat::Tiff}) {
    auto r = run(f);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), fmt::format("conversion error: LibreOffice cannot produce {}", f.name()));
  }
  EXPECT_FALSE(standin.ran());
  EXPECT_TRUE(tmp_empty());
  EXPECT_TRUE(reports.get().empty());
}

TEST_F(OfficeRun, ConverterThatCannotStart) {
  const fs::path not_exec = dir / "soffice";
  test::write_bytes(not_exec, "#!/bin/sh\n");
  auto r = libreoffice_convert(not_exec, input, ConvertFormat::Pdf, std::nullopt, output, ctx);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "external tool LibreOffice is not available: " + not_exec.string() + ": Permission denied");
  EXPECT_TRUE(tmp_empty());
}

// A sandbox that cannot be set up (here: a folder it is to show is not there) fails the
// conversion saying so, with bubblewrap's reason, and no converter runs.
TEST_F(OfficeRun, ASandboxThatCannotStartFailsSayingSo) {
  auto r = libreoffice_convert(standin.exe(), input, ConvertFormat::Pdf, std::nullopt, output, ctx,
                               {.shared = {dir / "gone"}});
  ASSERT_FALSE(r);
  const std::string head = "conversion error: LibreOffice cannot run in its sandbox: bwrap: ";
  EXPECT_EQ(r.error().message().substr(0, head.size()), head) << r.error();
  EXPECT_NE(r.error().message().find((dir / "gone").string()), std::string::npos) << r.error();
  EXPECT_FALSE(standin.ran());
  EXPECT_TRUE(tmp_empty());
}

// The converter's child sleeps 30 s: a run that ends well before has been ended by the cancel.
TEST_F(OfficeRun, CancelKillsTheWholeGroup) {
  standin.mode("sleep");
  auto pending = std::async(std::launch::async, [&] { return run(); });
  ASSERT_TRUE(standin.wait_for_child());
  const auto t0 = std::chrono::steady_clock::now();
  ctx.cancel.cancel();
  auto r = pending.get();
  const auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(CoreError::Kind::Cancelled));
  EXPECT_LT(took, test::kWaitLimit);
  EXPECT_TRUE(standin.all_gone());
  EXPECT_TRUE(tmp_empty());
  EXPECT_FALSE(fs::exists(output));
}

// The wall ceiling leaves the stand-in time to start and record its group on a busy machine.
TEST_F(OfficeRun, WallCeilingEndsAHungRun) {
  standin.mode("sleep");
  const auto t0 = std::chrono::steady_clock::now();
  auto r = run(ConvertFormat::Docx, std::nullopt, {kOfficeCpuLimit, 3s});
  const auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "conversion error: LibreOffice timed out after 3 s");
  EXPECT_GE(took, 3s);
  EXPECT_LT(took, test::kWaitLimit);  // the child would sleep 30 s
  ASSERT_TRUE(standin.wait_for_child()) << "the converter did not start within its limit";
  EXPECT_TRUE(standin.all_gone());
  EXPECT_TRUE(tmp_empty());
  EXPECT_FALSE(fs::exists(output));
}

// The limit counts processor time: a converter that spins in a child of its own (one in
// a session of its own too) is ended by it, one that waits (as on a busy machine) past it
// is not.
TEST_F(OfficeRun, ProcessorTimeLimitCountsTheWholeGroup) {
  const ChildLimits limits{1s, test::kSlowWaitLimit};
  for (const char* mode : {"spin", "spin_escaped"}) {
    standin.mode(mode);
    auto spun = run(ConvertFormat::Docx, std::nullopt, limits);
    ASSERT_FALSE(spun) << mode;
    EXPECT_EQ(spun.error().message(), "conversion error: LibreOffice did not finish within 1 s of processor time");
    EXPECT_TRUE(standin.all_gone()) << mode;
    EXPECT_FALSE(fs::exists(output));
  }

  standin.mode("slow");
  auto waited = run(ConvertFormat::Docx, std::nullopt, limits);
  ASSERT_TRUE(waited) << waited.error();
  EXPECT_EQ(test::read_bytes(output), "hello");
  EXPECT_TRUE(tmp_empty());
}

// Pipes, devices and folders would keep the converter reading or failing late.
TEST_F(OfficeRun, InputsThatAreNotRegularFilesAreRefusedUpFront) {
  standin.mode("ok");
  const fs::path fifo = dir / "pipe.doc", zero = dir / "zero.doc", folder = dir / "folder.doc";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directory_symlink("/dev/zero", zero);
  fs::create_directory(folder);
  for (const fs::path& p : {fifo, zero, folder}) {
    input = p;
    auto r = run();
    ASSERT_FALSE(r) << p;
    EXPECT_TRUE(r.error().is(CoreError::Kind::Io)) << r.error();
    EXPECT_EQ(r.error().message(), "io error at " + p.string() + ": not a regular file");
  }
  EXPECT_FALSE(standin.ran());
  EXPECT_TRUE(tmp_empty());
  EXPECT_TRUE(reports.get().empty());
}

// The profile kept in the cache folder is a template the converter makes by starting up
// once (no document) at its first use in each run of the program; every conversion gets a
// copy of it, so what one leaves in its profile never reaches the next. While another
// instance holds the template's lock, a conversion takes a fresh profile.
TEST_F(OfficeRun, KeptProfileIsATemplateEveryRunGetsACopyOf) {
  const fs::path home = dir / "cache", templ = home / "office-profile";
  const std::string kept_arg = "-env:UserInstallation=" + office_profile_url(kOfficeKeptProfileMount);
  fs::create_directories(templ / "user");
  test::write_bytes(templ / "user" / "left", "by an earlier run of the program\n");

  ASSERT_TRUE(run_kept("plant_profile", home));
  EXPECT_EQ(standin.argv()[1], kept_arg);
  EXPECT_EQ(standin.recorded("starts"), "start\n");
  EXPECT_EQ(standin.recorded("profile"), "registrymodifications.xcu\nstarted\n");  // made afresh
  EXPECT_FALSE(fs::exists(templ / "user" / "planted"));
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(run_kept("ok", home));
    EXPECT_EQ(standin.argv()[1], kept_arg);
    EXPECT_EQ(standin.recorded("profile"), "registrymodifications.xcu\nstarted\n");  // nothing planted
  }
  EXPECT_EQ(standin.recorded("starts"), "start\n");  // made once

  // Another instance of the program holding the lock.
  const UniqueFd other(::open((home / "office-profile.lock").c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(other.valid());
  ASSERT_EQ(::flock(other.get(), LOCK_EX | LOCK_NB), 0);
  ASSERT_TRUE(run_kept("ok", home));
  EXPECT_NE(standin.argv()[1], kept_arg);
  EXPECT_EQ(standin.argv()[1].substr(standin.argv()[1].size() - 8), "/profile");
  EXPECT_TRUE(tmp_empty());
}

// A cache folder with no room: the run takes a fresh profile in its work folder.
TEST_F(OfficeRun, AFullCacheFolderFallsBackToAFreshProfile) {
  const test::FullFileSystem full(dir / "full cache");
  if (!full.mounted()) GTEST_SKIP() << full.reason();
  standin.mode("ok");
  auto r = libreoffice_convert(standin.exe(), input, ConvertFormat::Docx, std::nullopt, output, ctx,
                               {.profile_home = full.path(), .shared = standin.shared()});
  ASSERT_TRUE(r) << r.error();
  const std::string profile = standin.argv()[1];
  EXPECT_NE(profile.find(office_profile_url(tmp)), std::string::npos) << profile;
  EXPECT_EQ(profile.substr(profile.size() - 8), "/profile");
  EXPECT_FALSE(fs::exists(full.path() / "office-profile"));
  EXPECT_TRUE(tmp_empty());
}

// A temporary folder without room for the converter's copy of the input: the error names
// that folder, not the input.
TEST_F(OfficeRun, AFullTemporaryFolderIsNamed) {
  const test::FullFileSystem full(dir / "full tmp");
  if (!full.mounted()) GTEST_SKIP() << full.reason();
  ::setenv("TMPDIR", full.path().c_str(), 1);
  standin.mode("ok");
  // The input is put beside its own copy in the work folder when it is not linked there.
  test::write_bytes(input, std::string(64 << 10, 'x'));
  auto r = run();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "io error at " + full.path().string() + ": No space left on device");
  EXPECT_FALSE(standin.ran());
}

// A converter a document has taken over: whatever it leaves, links, pipes, second names,
// files where the program writes next, is never followed nor trusted, and it cannot reach
// the user's files, keys or environment. Each conversion fails saying why, or, where the
// attack is only a planted name the program does not need, succeeds with the real result;
// the user's files stay byte for byte as they were.
TEST_F(OfficeRun, AHostileConverterReachesNothingOfTheUsers) {
  const fs::path home = dir / "home", ssh = home / ".ssh", documents = home / "Documents",
                 own_profile = home / ".config/libreoffice/4/user";
  for (const fs::path& folder : {ssh, documents, own_profile}) fs::create_directories(folder);
  test::write_bytes(ssh / "id_rsa", "-----BEGIN OPENSSH PRIVATE KEY-----\nsecret\n");
  test::write_bytes(documents / "thesis.txt", std::string(32'893, 't'));
  test::write_bytes(own_profile / "registrymodifications.xcu", "<oor:items/>\n");
  const auto snapshot = [&] {
    std::map<fs::path, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(dir.path()))
      if (e.is_regular_file() && e.path().native().find("/tmp dir/") == std::string::npos &&
          e.path().native().find("/cache/") == std::string::npos && e.path() != output)
        files[e.path()] = test::read_bytes(e.path());
    return files;
  };
  // A key of the program's session, which the converter must not see.
  ASSERT_GE(::syscall(SYS_keyctl, KEYCTL_JOIN_SESSION_KEYRING, nullptr), 0);
  const long key = ::syscall(SYS_add_key, "user", "velmar-test-key", "secret", 6, KEY_SPEC_SESSION_KEYRING);
  ASSERT_GE(key, 0);

  const std::string refused = "conversion error: LibreOffice's result is refused: ";
  struct Case {
    const char* mode;
    fs::path victim;
    std::string error;  // empty: the conversion succeeds with the converter's real result
  };
  const Case cases[] = {
      {"out_link", ssh, refused + "a link stands where it or its folder should be"},
      {"result_link", ssh, refused + "a link stands where it or its folder should be"},
      {"result_hardlink", {}, refused + "it has other names (hard links)"},
      {"result_fifo", {}, refused + "it is not a regular file"},
      {"result_folder", {}, refused + "it is not a regular file"},
      {"log_link_once", documents, ""},
      {"log_fifo_once", documents, ""},
      {"profile_link_once", own_profile, ""},
      {"plant_profile", {}, ""},  // the rows after it must not find what it planted
      {"write_input", {}, ""},
      {"kill_group", {}, ""},
  };
  ::setenv("VELMAR_SECRET_TOKEN", "hunter2", 1);
  const auto before = snapshot();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    standin.forget();
    fs::remove(output);
    standin.mode(c.mode, {}, c.victim.string(), std::to_string(key));
    auto r = libreoffice_convert(standin.exe(), input, ConvertFormat::Docx, std::nullopt, output, ctx,
                                 {.profile_home = dir / "cache", .shared = standin.shared()});
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(test::read_bytes(output), "hello");
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.error);
      EXPECT_FALSE(fs::exists(output));
    }
    for (const auto& [path, bytes] : snapshot())
      EXPECT_TRUE(before.contains(path) && before.at(path) == bytes) << path << " changed";
    for (const auto& [path, bytes] : before) EXPECT_TRUE(fs::exists(path)) << path << " gone";
    EXPECT_EQ(fs::hard_link_count(input), 1u);
    EXPECT_TRUE(tmp_empty());
    EXPECT_TRUE(standin.all_gone());
    // Nothing of the program's reached it: no key, no variable, no user namespace, nothing
    // an earlier document left in its profile.
    EXPECT_EQ(standin.recorded("key"), "refused\n");
    EXPECT_EQ(standin.recorded("env").find("VELMAR_SECRET_TOKEN"), std::string::npos);
    EXPECT_EQ(standin.recorded("profile").find("planted"), std::string::npos) << standin.recorded("profile");
    EXPECT_EQ(standin.recorded("userns"), "refused\n");
  }
  ::unsetenv("VELMAR_SECRET_TOKEN");
  EXPECT_EQ(standin.recorded("term"), "caught\n");  // kill -TERM 0 reached its own group only
}

// A converter installed in the temporary folder (which the sandbox replaces) is still seen.
TEST_F(OfficeRun, AConverterInstalledInTheTemporaryFolderRuns) {
  const test::TempDir install_root;  // below the system's temporary folder
  const test::OfficeStandIn in_tmp(install_root / "program");
  auto r = libreoffice_convert(in_tmp.exe(), input, ConvertFormat::Docx, std::nullopt, output, ctx,
                               {.shared = in_tmp.shared()});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(test::read_bytes(output), "hello");
}

// Runs one test of this binary (`test_name`, which skips unless `variable` is set) in a
// forked copy that calls `prepare` (system calls only) before it starts; its exit status,
// or -1 when it did not exit.
int run_this_test(const std::string& test_name, const std::string& variable, const std::function<bool()>& prepare) {
  const std::string exe = fs::read_symlink("/proc/self/exe").string();
  const std::string filter = "--gtest_filter=" + test_name;
  std::vector<std::string> env_list;
  for (char** e = environ; *e != nullptr; ++e) env_list.emplace_back(*e);
  env_list.push_back(variable);
  std::vector<char*> envp;
  for (auto& e : env_list) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<char*> argv = {const_cast<char*>(exe.c_str()), const_cast<char*>(filter.c_str()), nullptr};
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (!prepare()) ::_exit(90);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(91);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Set for the helper below: the folder whose "pushed" file it writes what it found.
constexpr const char* kTerminalHelperVariable = "VELMAR_TEST_TERMINAL_RECORD";

// The program runs on a terminal (its controlling one): the converter cannot open it, so it
// pushes no input into it for the shell to run once the program ends.
TEST_F(OfficeRun, TheConverterCannotPushInputIntoTheProgramsTerminal) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  const UniqueFd master_fd(master);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string slave = ::ptsname(master);
  {
    const UniqueFd s(::open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    termios raw{};
    ASSERT_EQ(::tcgetattr(s.get(), &raw), 0);
    ::cfmakeraw(&raw);
    ASSERT_EQ(::tcsetattr(s.get(), TCSANOW, &raw), 0);
  }
  // A session whose controlling terminal is the pty, as a shell gives a program.
  const int status = run_this_test("OfficeRun.ConvertsOnATerminalForTheTestAbove",
                                   std::string(kTerminalHelperVariable) + "=" + dir.path().string(), [&] {
                                     ::setsid();
                                     const int s = ::open(slave.c_str(), O_RDWR);
                                     return s >= 0 && ::ioctl(s, TIOCSCTTY, 0) == 0 && ::dup2(s, 0) == 0;
                                   });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(test::read_bytes(dir / "pushed"), "no terminal\n");
  // Nothing waits in the terminal's input.
  const UniqueFd s(::open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_TRUE(s.valid());
  char byte = 0;
  EXPECT_EQ(::read(s.get(), &byte, 1), -1) << "pushed: " << byte;
}

// Run by the test above on its terminal.
TEST_F(OfficeRun, ConvertsOnATerminalForTheTestAbove) {
  const char* record = std::getenv(kTerminalHelperVariable);
  if (record == nullptr) GTEST_SKIP() << "run by TheConverterCannotPushInputIntoTheProgramsTerminal";
  // The helper's own terminal works: the stand-in alone could push into it.
  ASSERT_GE(::open("/dev/tty", O_RDWR | O_CLOEXEC), 0);
  ASSERT_TRUE(run());
  test::write_bytes(fs::path(record) / "pushed",
                    standin.recorded("tty") == "2\n" ? "no terminal\n" : "tty: " + standin.recorded("tty"));
}

// Set for the helper below.
constexpr const char* kNoKeyringsHelperVariable = "VELMAR_TEST_NO_KEYRINGS";

// Where a filter forbids keyrings altogether (as some containers do), conversions still run:
// the converter cannot reach a key there either.
TEST_F(OfficeRun, ConversionsRunWhereKeyringsAreForbidden) {
  const sock_filter program[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_keyctl, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  const sock_fprog fprog{static_cast<unsigned short>(std::size(program)), const_cast<sock_filter*>(program)};
  const int status =
      run_this_test("OfficeRun.ConvertsWithoutKeyringsForTheTestAbove", std::string(kNoKeyringsHelperVariable) + "=1",
                    [&] {
                      return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
                             ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &fprog) == 0;
                    });
  EXPECT_EQ(status, 0);
}

// Run by the test above under its filter.
TEST_F(OfficeRun, ConvertsWithoutKeyringsForTheTestAbove) {
  if (std::getenv(kNoKeyringsHelperVariable) == nullptr) GTEST_SKIP() << "run by ConversionsRunWhereKeyringsAreForbidden";
  ASSERT_LT(::syscall(SYS_keyctl, KEYCTL_JOIN_SESSION_KEYRING, nullptr), 0);  // the filter holds
  auto r = run();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(test::read_bytes(output), "hello");
}

TEST(OfficeWorkDirs, OnlyStaleUnheldWorkFoldersAreSwept) {
  test::TempDir tmp;
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
  const auto make = [&](const std::string& name, bool stale) {
    fs::create_directories(tmp / name / "profile");
    if (stale) fs::last_write_time(tmp / name, old);
    return tmp / name;
  };
  const fs::path stale = make("velmar-office-a1B2c3", true);
  const fs::path fresh = make("velmar-office-d4E5f6", false);
  const fs::path other = make("velmar-officeX-a1B2c3", true);
  const fs::path target = make("kept", true);
  fs::create_directory_symlink(target, tmp / "velmar-office-g7H8i9");
  auto held = ScratchDir::create(tmp.path(), kOfficeWorkPrefix);  // a run in progress
  ASSERT_TRUE(held);
  fs::last_write_time(held->path(), old);
  sweep_office_work_dirs(tmp.path());
  EXPECT_FALSE(fs::exists(stale));
  for (const fs::path& kept : {fresh, other, target / "profile", tmp / "velmar-office-g7H8i9", held->path()})
    EXPECT_TRUE(fs::exists(fs::symlink_status(kept))) << kept;
}

TEST(OfficeProfileUrl, EscapesEveryByteButTheSafeOnes) {
  EXPECT_EQ(office_profile_url("/tmp/a b/Папка/x-y.z_~:1"),
            "file:///tmp/a%20b/%D0%9F%D0%B0%D0%BF%D0%BA%D0%B0/x-y.z_~:1");
  EXPECT_EQ(office_profile_url("//srv/100%\\#?"), "file:///srv/100%25%5C%23%3F");
}

TEST(FindSoffice, SettingThenPathThenFixedLocations) {
  test::TempDir d;
  const fs::path a = d / "a", b = d / "b", fixed = d / "fixed" / "soffice", setting = d / "my office";
  fs::create_directories(a);
  fs::create_directories(b);
  fs::create_directories(fixed.parent_path());
  test::write_bytes(a / "soffice.exe", "");
  test::write_bytes(b / "soffice", "");
  test::write_bytes(b / "libreoffice", "");
  test::write_bytes(fixed, "");
  test::write_bytes(setting, "");
  fs::create_directories(d / "c" / "soffice");  // a folder is no candidate
  const std::vector<fs::path> fixed_list = {d / "missing", fixed};
  const std::string path_var = (d / "c").string() + "::relative:" + a.string() + ":" + b.string();

  struct Case {
    std::optional<std::string> setting;
    std::string path_var;
    std::optional<fs::path> expected;
  };
  const Case cases[] = {
      {setting.string(), path_var, setting},
      {"  " + setting.string() + "\t", path_var, setting},
      {"   ", path_var, a / "soffice.exe"},
      {(d / "nope").string(), b.string(), b / "soffice"},
      {std::nullopt, (d / "c").string(), fixed},
      {std::nullopt, "", fixed},
  };
  for (const auto& c : cases) EXPECT_EQ(find_soffice(c.setting, c.path_var, fixed_list), c.expected) << c.path_var;
  EXPECT_EQ(find_soffice(std::nullopt, "", std::vector<fs::path>{}), std::nullopt);

  // A relative setting names a file below the working folder, given back as an absolute path.
  const fs::path cwd = fs::current_path();
  fs::current_path(d.path());
  EXPECT_EQ(find_soffice(std::string("my office"), "", std::vector<fs::path>{}), setting);
  fs::current_path(cwd);
}

}  // namespace
}  // namespace velmar
