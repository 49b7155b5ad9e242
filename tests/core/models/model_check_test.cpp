#include "core/models/model_check.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <optional>
#include <thread>

#include "core/util/fd.hpp"
#include "core/util/proc.hpp"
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

// The process id of a child of `parent` running the check program, if it has one.
std::optional<pid_t> check_child_of(pid_t parent) {
  for (const ProcessStat& p : list_processes()) {
    std::error_code ec;
    if (p.parent == parent && fs::read_symlink(fmt::format("/proc/{}/exe", p.pid), ec).filename() == kModelCheckProgram)
      return p.pid;
  }
  return std::nullopt;
}

// The state letter of a process ('R', 'S', 'Z', ...), 0 once it is gone.
char state_of(pid_t pid) {
  const std::optional<ProcessStat> stat = ProcessFolder(pid).stat();
  return stat ? stat->state : 0;
}

// Whether the process has ended (gone, or a zombie nobody reaped yet).
bool has_ended(pid_t pid) {
  const char state = state_of(pid);
  return state == 0 || state == 'Z';
}

// The check program started with `model` as its standard input, its parent this process.
std::expected<ChildProcess, std::error_code> start_check_program(int model, pid_t parent, std::uint64_t address_space,
                                                                 const fs::path& cwd = fs::current_path()) {
  return ChildProcess::spawn("/usr/bin/env", {"-C", cwd.string(), (test::build_dir() / kModelCheckProgram).string(),
                                              std::to_string(parent), std::to_string(address_space)},
                             -1, model);
}

// The check program run directly on a model file; its exit status.
int run_check_program(const fs::path& model, pid_t parent, std::uint64_t address_space,
                      const fs::path& cwd = fs::current_path()) {
  UniqueFd in(::open(model.c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_TRUE(in.valid()) << model;
  auto child = start_check_program(in.get(), parent, address_space, cwd);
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

// The program that started a check is killed: the check process goes with it, and
// nothing is left in the temporary folder.
TEST(ModelCheckChild, EndsWithTheProgramThatStartedIt) {
  test::TempDir tmp;
  const fs::path fifo = tmp / "model.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Held open for writing here and never written: the check waits for its model.
  UniqueFd writer(::open(fifo.c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(writer.valid());
  fs::create_directories(tmp / "temp");
  const std::string exe = fs::read_symlink("/proc/self/exe").string();
  auto helper = ChildProcess::spawn("/usr/bin/env", {fmt::format("{}={}", kHelperModelVariable, fifo.string()),
                                                     fmt::format("TMPDIR={}", (tmp / "temp").string()), exe,
                                                     "--gtest_filter=ModelCheckChild.RunsACheckForTheTestAbove"},
                                    -1);
  ASSERT_TRUE(helper) << helper.error().message();
  std::optional<pid_t> check;
  ASSERT_TRUE(test::wait_until([&] { return (check = check_child_of(helper->pid())).has_value(); },
                               test::kSlowWaitLimit, 5ms));
  // The check program sleeps: it waits for the model on its input.
  EXPECT_TRUE(test::wait_until([&] { return state_of(*check) == 'S'; }, test::kSlowWaitLimit, 5ms));
  const auto killed = std::chrono::steady_clock::now();
  ASSERT_EQ(::kill(helper->pid(), SIGKILL), 0);
  const bool ended = test::wait_until([&] { return has_ended(*check); }, test::kWaitLimit, 1ms);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - killed);
  if (!ended) ::kill(*check, SIGKILL);
  EXPECT_TRUE(ended) << "the check outlived its program";
  std::printf("check process ended %lld ms after its program was killed\n", static_cast<long long>(took.count()));
  (void)helper->try_wait();
  EXPECT_TRUE(fs::is_empty(tmp / "temp"));
}

// Run by the test above in a process of its own, which it kills: the check program
// started as a check starts it, its model read from the pipe.
TEST(ModelCheckChild, RunsACheckForTheTestAbove) {
  const char* model = std::getenv(kHelperModelVariable);
  if (model == nullptr) GTEST_SKIP() << "run by EndsWithTheProgramThatStartedIt";
  UniqueFd in(::open(model, O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(in.valid());
  auto child = start_check_program(in.get(), ::getpid(), model_check_address_space(0));
  ASSERT_TRUE(child);
  (void)test::wait_until([&] { return child->try_wait().value_or(std::nullopt).has_value(); }, test::kSlowWaitLimit);
}

TEST(ModelCheckChild, AParentAlreadyGoneEndsTheCheckBeforeItLoads) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  const UniqueFd read_end(ends[0]), write_end(ends[1]);  // never written: reading would wait
  auto child = start_check_program(read_end.get(), ::getpid() + 1, model_check_address_space(0));
  ASSERT_TRUE(child);
  // Its parent is this process, not the one named: as when the program died before.
  std::optional<int> status;
  EXPECT_TRUE(test::wait_until([&] { return (status = child->try_wait().value_or(std::nullopt)).has_value(); },
                               test::kSlowWaitLimit, 10ms));
  EXPECT_EQ(status, kModelCheckParentGone);
}

// The soft value of a limit of a process ("Max core file size"), as /proc shows it.
std::string soft_limit(pid_t pid, std::string_view name) {
  const std::string limits = test::read_bytes(fmt::format("/proc/{}/limits", pid));
  const std::size_t at = limits.find(name);
  if (at == std::string::npos) return {};
  std::size_t from = limits.find_first_not_of(' ', at + name.size());
  return limits.substr(from, limits.find(' ', from) - from);
}

// Real models load within the limit made for them; the check takes its limits before it
// reads the model; a model the engine aborts on ends the check and leaves no core file,
// whatever the core limit.
TEST(ModelCheckChild, TheAddressSpaceIsLimitedAndNoCoreIsWritten) {
  test::TempDir tmp;
  for (const char* code : {"eng", "osd"}) {
    SCOPED_TRACE(code);
    const fs::path model = kDebian / (std::string(code) + ".traineddata");
    EXPECT_EQ(run_check_program(model, ::getpid(), model_check_address_space(fs::file_size(model))), 0);
  }
  rlimit core{};
  ASSERT_EQ(::getrlimit(RLIMIT_CORE, &core), 0);
  const rlimit saved = core;
  core.rlim_cur = core.rlim_max;
  ASSERT_EQ(::setrlimit(RLIMIT_CORE, &core), 0);
  {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    const UniqueFd read_end(ends[0]), write_end(ends[1]);  // the check waits for its model
    auto child = start_check_program(read_end.get(), ::getpid(), 160u << 20);
    ASSERT_TRUE(child);
#if defined(VELMAR_ASAN)
    const std::string address_space = "unlimited";  // the sanitizer reserves terabytes
#else
    const std::string address_space = std::to_string(160u << 20);
#endif
    EXPECT_TRUE(test::wait_until([&] {
      return soft_limit(child->pid(), "Max address space") == address_space && soft_limit(child->pid(), "Max core file size") == "0";
    })) << test::read_bytes(fmt::format("/proc/{}/limits", child->pid()));
  }
  const fs::path garbage = tmp / "garbage.traineddata";
  test::put_file(garbage, test::garbage_like(test::read_bytes(kDebian / "eng.traineddata")));
  fs::create_directories(tmp / "cwd");
  const int status = run_check_program(garbage, ::getpid(), model_check_address_space(fs::file_size(garbage)), tmp / "cwd");
  ::setrlimit(RLIMIT_CORE, &saved);
  EXPECT_EQ(status, 128 + SIGABRT);
  EXPECT_TRUE(fs::is_empty(tmp / "cwd"));
  // 64 MiB of zeros behind a valid table: refused as not loadable within its limit.
  const fs::path zeros = tmp / "zeros.traineddata";
  test::put_file(zeros, test::fake_model(""));
  fs::resize_file(zeros, 64u << 20);
  EXPECT_EQ(run_check_program(zeros, ::getpid(), model_check_address_space(64u << 20)), 2);
}

// A check left waiting (stopped here, as a busy machine leaves it without a core) for
// longer than its processor-time limit still proves a valid model; one that never goes
// on ends at its wall ceiling.
TEST(ModelCheckChild, WaitingCountsNoProcessorTime) {
  const fs::path model = kDebian / "eng.traineddata";
  const std::string bytes = test::read_bytes(model);
  struct Case {
    const char* name;
    ChildLimits limits;
    bool resumed;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"stopped past its processor limit", {2s, test::kSlowWaitLimit}, true, std::nullopt},
      {"never resumed", {60s, 3s}, false,
       "configuration error: " + model.string() + " is not a loadable traineddata file: loading it did not finish"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ModelCheck check = model_check_in_child(test::build_dir() / kModelCheckProgram, c.limits);
    const CancelToken cancel = JobContext::create(nullptr).cancel;
    auto pending = std::async(std::launch::async, [&] { return check(bytes, model, cancel); });
    std::optional<pid_t> child;
    ASSERT_TRUE(test::wait_until([&] { return (child = check_child_of(::getpid())).has_value(); },
                                 test::kSlowWaitLimit, 1ms));
    ASSERT_EQ(::kill(*child, SIGSTOP), 0);
    if (c.resumed) {
      std::this_thread::sleep_for(c.limits.cpu + 1s);  // its wall time passes the processor limit
      ::kill(*child, SIGCONT);
    }
    const Status result = pending.get();
    if (c.error) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message(), *c.error);
    } else {
      EXPECT_TRUE(result) << result.error();
    }
  }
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
