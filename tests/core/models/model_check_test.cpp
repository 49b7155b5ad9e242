#include "core/models/model_check.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "core/util/process.hpp"
#include "tests/core/models/model_fixtures.hpp"
#include "tests/support/wait.hpp"

namespace velmar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Set for the run of the helper below: the model its check waits on.
constexpr const char* kHelperModelVariable = "VELMAR_TEST_CHECK_MODEL";

const fs::path kDebian = "/usr/share/tesseract-ocr/5/tessdata";

// The process id of a child of `parent`, if it has one.
std::optional<pid_t> child_of(pid_t parent) {
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    FILE* f = std::fopen((e.path() / "stat").c_str(), "r");
    if (f == nullptr) continue;
    char line[1024] = {};
    const std::size_t n = std::fread(line, 1, sizeof line - 1, f);
    std::fclose(f);
    const std::string stat(line, n);
    const std::size_t close = stat.rfind(')');
    int ppid = 0;
    char state = 0;
    if (close != std::string::npos && std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 &&
        ppid == parent)
      return static_cast<pid_t>(std::stoi(name));
  }
  return std::nullopt;
}

// The state letter of a process ('R', 'S', 'Z', ...), 0 once it is gone.
char state_of(pid_t pid) {
  FILE* f = std::fopen(fmt::format("/proc/{}/stat", pid).c_str(), "r");
  if (f == nullptr) return 0;
  char line[1024] = {};
  const std::size_t n = std::fread(line, 1, sizeof line - 1, f);
  std::fclose(f);
  const std::string stat(line, n);
  const std::size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

// Whether the process has ended (gone, or a zombie nobody reaped yet).
bool has_ended(pid_t pid) {
  const char state = state_of(pid);
  return state == 0 || state == 'Z';
}

// The check program run directly, its parent this process; its exit status.
int run_check_program(const fs::path& dir, const char* language, pid_t parent, std::uint64_t address_space,
                      const fs::path& cwd = fs::current_path()) {
  auto child = ChildProcess::spawn("/usr/bin/env", {"-C", cwd.string(), (test::build_dir() / kModelCheckProgram).string(),
                                                    dir.string(), language, std::to_string(parent),
                                                    std::to_string(address_space)},
                                   -1);
  EXPECT_TRUE(child) << child.error().message();
  if (!child) return -1;
  std::optional<int> status;
  EXPECT_TRUE(test::wait_until(
      [&] {
        auto s = child->try_wait();
        if (s && *s) status = **s;
        return status.has_value() || !s;
      },
      test::kSlowWaitLimit, 10ms));
  return status.value_or(-1);
}

// The program that started a check is killed: the check process goes with it, and the
// folder the program left is swept once it is stale.
TEST(ModelCheckChild, EndsWithTheProgramThatStartedIt) {
  test::TempDir tmp;
  const fs::path fifo = tmp / "waits.traineddata";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);  // the engine waits for a writer that never comes
  fs::create_directories(tmp / "temp");
  const std::string exe = fs::read_symlink("/proc/self/exe").string();
  auto helper = ChildProcess::spawn("/usr/bin/env", {fmt::format("{}={}", kHelperModelVariable, fifo.string()),
                                                     fmt::format("TMPDIR={}", (tmp / "temp").string()), exe,
                                                     "--gtest_filter=ModelCheckChild.RunsACheckForTheTestAbove"},
                                    -1);
  ASSERT_TRUE(helper) << helper.error().message();
  std::optional<pid_t> check;
  ASSERT_TRUE(test::wait_until([&] { return (check = child_of(helper->pid())).has_value(); }, test::kSlowWaitLimit, 5ms));
  // The check program sleeps: the engine waits to open the model.
  EXPECT_TRUE(test::wait_until([&] {
    std::error_code ec;
    return fs::read_symlink(fmt::format("/proc/{}/exe", *check), ec).filename() == kModelCheckProgram &&
           state_of(*check) == 'S';
  }, test::kSlowWaitLimit, 5ms));
  const auto killed = std::chrono::steady_clock::now();
  ASSERT_EQ(::kill(helper->pid(), SIGKILL), 0);
  const bool ended = test::wait_until([&] { return has_ended(*check); }, test::kWaitLimit, 1ms);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - killed);
  if (!ended) ::kill(*check, SIGKILL);
  EXPECT_TRUE(ended) << "the check outlived its program";
  std::printf("check process ended %lld ms after its program was killed\n", static_cast<long long>(took.count()));
  (void)helper->try_wait();

  // The killed program's folder stays until a later start finds it stale.
  std::vector<fs::path> left;
  for (const auto& e : fs::directory_iterator(tmp / "temp")) left.push_back(e.path());
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(left[0].filename().string().starts_with(kModelCheckDirPrefix));
  sweep_model_check_dirs(tmp / "temp");
  EXPECT_TRUE(fs::exists(left[0]));
  fs::last_write_time(left[0], fs::file_time_type::clock::now() - std::chrono::hours(1));
  sweep_model_check_dirs(tmp / "temp");
  EXPECT_FALSE(fs::exists(left[0]));
  EXPECT_TRUE(fs::exists(fifo));
}

// Run by the test above in a process of its own, which it kills.
TEST(ModelCheckChild, RunsACheckForTheTestAbove) {
  const char* model = std::getenv(kHelperModelVariable);
  if (model == nullptr) GTEST_SKIP() << "run by EndsWithTheProgramThatStartedIt";
  (void)test::built_model_check()(model, model, JobContext::create(nullptr).cancel);
}

TEST(ModelCheckChild, AParentAlreadyGoneEndsTheCheckBeforeItLoads) {
  test::TempDir tmp;
  ASSERT_EQ(::mkfifo((tmp / "waits.traineddata").c_str(), 0600), 0);
  // Its parent is this process, not the one named: as when the program died before.
  EXPECT_EQ(run_check_program(tmp.path(), "waits", ::getpid() + 1, model_check_address_space(0)), kModelCheckParentGone);
}

// Real models load within the limit made for them; a model whose loading outgrows a
// limit ends the check, and no core file is written whatever the core limit.
TEST(ModelCheckChild, TheAddressSpaceIsLimitedAndNoCoreIsWritten) {
  test::TempDir tmp;
  for (const char* code : {"eng", "osd"}) {
    SCOPED_TRACE(code);
    const fs::path model = kDebian / (std::string(code) + ".traineddata");
    EXPECT_EQ(run_check_program(kDebian, code, ::getpid(), model_check_address_space(fs::file_size(model))), 0);
  }
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the check takes no address-space limit under the sanitizer";
#else
  // 64 MiB of zeros behind a valid table: the engine reads it whole and more.
  test::put_file(tmp / "models/zeros.traineddata", test::fake_model(""));
  fs::resize_file(tmp / "models/zeros.traineddata", 64u << 20);
  rlimit core{};
  ASSERT_EQ(::getrlimit(RLIMIT_CORE, &core), 0);
  const rlimit saved = core;
  core.rlim_cur = core.rlim_max;
  ASSERT_EQ(::setrlimit(RLIMIT_CORE, &core), 0);
  fs::create_directories(tmp / "cwd");
  const int status = run_check_program(tmp / "models", "zeros", ::getpid(), 160u << 20, tmp / "cwd");
  ::setrlimit(RLIMIT_CORE, &saved);
  EXPECT_EQ(status, 128 + SIGABRT);
  EXPECT_TRUE(fs::is_empty(tmp / "cwd"));
  EXPECT_EQ(run_check_program(tmp / "models", "zeros", ::getpid(), model_check_address_space(64u << 20)), 2);
#endif
}

TEST(ModelCheckChild, OnlyStaleCheckFoldersAreSwept) {
  test::TempDir tmp;
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
  const auto make = [&](const std::string& name, bool stale) {
    fs::create_directories(tmp / name);
    test::write_bytes(tmp / name / "check.traineddata", "x");
    if (stale) fs::last_write_time(tmp / name, old);
    return tmp / name;
  };
  const fs::path stale = make("velmar-model-check-a1B2c3", true);
  const fs::path fresh = make("velmar-model-check-d4E5f6", false);
  const fs::path other = make("velmar-other-a1B2c3", true);
  const fs::path target = make("kept", true);
  fs::create_directory_symlink(target, tmp / "velmar-model-check-link");
  sweep_model_check_dirs(tmp.path());
  EXPECT_FALSE(fs::exists(stale));
  for (const fs::path& kept : {fresh, other, target / "check.traineddata", tmp / "velmar-model-check-link"})
    EXPECT_TRUE(fs::exists(fs::symlink_status(kept))) << kept;
}

}  // namespace
}  // namespace velmar
