#include "core/models/ocr_dir.hpp"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

#include "core/models/checked_models.hpp"
#include "core/models/staging.hpp"
#include "core/provenance/provenance.hpp"
#include "tests/core/models/model_fixtures.hpp"
#include "tests/support/child.hpp"

namespace velmar {
namespace {

namespace fs = std::filesystem;
using test::StoreFixture;
using test::files_below;

struct stat stat_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st;
}

TEST(PrepareOcrDir, OneSourceFolderIsUsedAsItIs) {
  StoreFixture f;
  f.put("best/eng.traineddata");
  f.put("best/rus.traineddata");
  auto dir = f.store.prepare_ocr_dir("best", {"eng", "rus"}, f.cancel);
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(dir->path(), f.root() / "best");

  auto none = f.store.prepare_ocr_dir("fast", {}, f.cancel);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->path(), f.root() / "fast");
  EXPECT_FALSE(fs::exists(f.root() / "fast"));
  EXPECT_FALSE(fs::exists(f.root() / "active"));

  auto missing = f.store.prepare_ocr_dir("best", {"eng", "zzz"}, f.cancel);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), CoreError::Kind::ModelNotInstalled);
  EXPECT_EQ(missing.error().text(), "zzz");
  EXPECT_FALSE(fs::exists(f.root() / "active"));
}

// Models spread over several folders (a linked folder among them) reach the engine as
// their bytes alone: runs at the same time each get theirs, and nothing but the list is
// written below the root.
TEST(PrepareOcrDir, SpreadModelsAreHandedOverWithoutAFolderOfTheRun) {
  StoreFixture f;
  f.put("best/eng.traineddata", "best eng");
  f.put("pack/uzb.traineddata", "pack uzb");
  f.put("custom/script/Latin.traineddata", "custom Latin");
  test::put_file(f.tmp / "elsewhere/rus.traineddata", test::fake_model("linked rus"));
  fs::create_directory_symlink(f.tmp / "elsewhere", f.root() / "mine");
  f.put("fast/eng.traineddata", "fast eng");
  const std::vector<std::string> before = files_below(f.root());
  const struct {
    const char* variant;
    std::vector<std::string> codes;
    std::vector<std::string> payloads;
  } runs[] = {
      {"best", {"eng", "uzb", "script/Latin", "rus"}, {"best eng", "pack uzb", "custom Latin", "linked rus"}},
      {"fast", {"uzb", "eng"}, {"pack uzb", "fast eng"}},
  };
  std::vector<OcrModelDir> live;  // both runs at once
  for (const auto& run : runs) {
    auto dir = f.store.prepare_ocr_dir(run.variant, run.codes, f.cancel);
    ASSERT_TRUE(dir) << dir.error();
    EXPECT_EQ(dir->path(), f.root());
    ASSERT_EQ(dir->models().size(), run.codes.size()) << run.variant;
    for (std::size_t i = 0; i < run.codes.size(); ++i) {
      EXPECT_EQ(dir->models()[i].code, run.codes[i]);
      EXPECT_EQ(*dir->models()[i].bytes, test::fake_model(run.payloads[i])) << run.codes[i];
    }
    live.push_back(*std::move(dir));
  }
  std::vector<std::string> after = files_below(f.root());
  std::erase_if(after, [](const std::string& name) { return name.starts_with(".checked-models"); });
  EXPECT_EQ(after, before);
  EXPECT_FALSE(fs::exists(f.root() / "active"));
}

// The run folders earlier versions made: one a killed run left goes, one its run still
// holds or touched lately stays, and nothing else in "active" is touched.
TEST(PrepareOcrDir, OldRunFoldersAreSweptLiveOnesKept) {
  StoreFixture f;
  const fs::path active = f.root() / "active";
  const auto old_run = [&](const char* name) {
    test::put_file(active / name / "eng.traineddata", "a link or copy");
    const timespec old[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
    EXPECT_EQ(::utimensat(AT_FDCWD, (active / name).c_str(), old, 0), 0);
    return active / name;
  };
  const fs::path stale = old_run("run-a1B2c3");
  const fs::path held = old_run("run-d4E5f6");
  test::put_file(active / "run-g7H8i9" / "eng.traineddata", "a run just made");
  const fs::path other = old_run("run-not-random");
  test::put_file(active / "notes.txt", "not ours");
  UniqueFd holder(::open(held.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_EQ(::flock(holder.get(), LOCK_EX | LOCK_NB), 0);

  sweep_old_run_folders(f.root());
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_EQ(files_below(active), (std::vector<std::string>{"notes.txt", "run-d4E5f6/eng.traineddata",
                                                           "run-g7H8i9/eng.traineddata", "run-not-random/eng.traineddata"}));
}

// A model placed by hand is proven loadable before a run first uses it, once for its bytes;
// a broken one fails the run instead of reaching the engine.
TEST(PrepareOcrDir, ModelsAreCheckedBeforeTheirFirstRun) {
  StoreFixture f;
  int checks = 0;
  const ModelCheck built = test::built_model_check();
  f.store.check_model = [&](std::string_view model, const fs::path& shown, const CancelToken& cancel) {
    ++checks;
    return built(model, shown, cancel);
  };
  const fs::path eng = f.root() / "best/eng.traineddata";
  test::put_file(eng, test::garbage_model());
  const fs::path uzb = f.root() / "pack/uzb.traineddata";
  test::put_file(uzb, test::read_bytes("/usr/share/tesseract-ocr/5/tessdata/uzb.traineddata"));
  for (const std::vector<std::string>& codes : {std::vector<std::string>{"eng"}, std::vector<std::string>{"uzb", "eng"}}) {
    auto broken = f.store.prepare_ocr_dir("best", codes, f.cancel);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().kind(), CoreError::Kind::Ocr);
    EXPECT_TRUE(broken.error().text().starts_with(fmt::format("broken model eng: {} is not a loadable traineddata file: ", eng.string())))
        << broken.error();
  }
  EXPECT_EQ(checks, 3);  // the broken model each time, uzb once
  EXPECT_TRUE(files_below(f.root() / "active").empty());

  test::write_bytes(eng, test::read_bytes("/usr/share/tesseract-ocr/5/tessdata/eng.traineddata"));
  ASSERT_TRUE(f.store.prepare_ocr_dir("best", {"eng", "uzb"}, f.cancel));
  ASSERT_TRUE(f.store.prepare_ocr_dir("best", {"eng"}, f.cancel));
  EXPECT_EQ(checks, 4);
  // A later start remembers them; a file changed since is checked again.
  ModelStore later = ModelStore::create(f.paths, f.settings.models);
  later.check_model = f.store.check_model;
  ASSERT_TRUE(later.prepare_ocr_dir("best", {"eng", "uzb"}, f.cancel));
  EXPECT_EQ(checks, 4);
  fs::last_write_time(uzb, fs::last_write_time(uzb) - std::chrono::hours(1));  // its bytes are what was proven
  ASSERT_TRUE(later.prepare_ocr_dir("best", {"eng", "uzb"}, f.cancel));
  EXPECT_EQ(checks, 4);
  test::write_bytes(uzb, test::read_bytes("/usr/share/tesseract-ocr/5/tessdata/uzb_cyrl.traineddata"));
  ASSERT_TRUE(later.prepare_ocr_dir("best", {"eng", "uzb"}, f.cancel));
  EXPECT_EQ(checks, 5);
  EXPECT_EQ(test::read_bytes(f.root() / ".checked-models").find("uzb"),
            test::read_bytes(f.root() / ".checked-models").rfind("uzb"));  // one line a model
}

const fs::path kSystemEng = "/usr/share/tesseract-ocr/5/tessdata/eng.traineddata";

// A store whose checks run the built check program and are counted.
struct CountedChecks {
  explicit CountedChecks(StoreFixture& f, ModelCheck check = test::built_model_check()) {
    f.store.check_model = [this, check](std::string_view model, const fs::path& shown, const CancelToken& cancel) {
      ++count;
      return check(model, shown, cancel);
    };
  }
  int count = 0;
};

void expect_broken(const Result<OcrModelDir>& dir, const fs::path& model, std::string_view reason) {
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().kind(), CoreError::Kind::Ocr);
  EXPECT_TRUE(dir.error().text().starts_with(fmt::format("broken model eng: {} {}", model.string(), reason))) << dir.error();
}

// A proven model replaced by other bytes of the same size and times (a copy or a restore
// that keeps times, in the same file or renamed over it) is checked again, and the model
// put back is known again by its bytes.
TEST(PrepareOcrDir, AProvenModelSwappedKeepingSizeAndTimesIsCheckedAgain) {
  const std::string real = test::read_bytes(kSystemEng);
  const std::string garbage = test::garbage_like(real);
  for (const test::Swap how : {test::Swap::in_place, test::Swap::by_rename}) {
    StoreFixture f;
    CountedChecks checks(f);
    const fs::path eng = f.root() / "best/eng.traineddata";
    test::put_file(eng, real);
    ASSERT_TRUE(f.store.prepare_ocr_dir("best", {"eng"}, f.cancel));
    const struct stat proven = stat_of(eng);

    test::swap_keeping_times(eng, garbage, how);
    const struct stat swapped = stat_of(eng);
    ASSERT_EQ(swapped.st_size, proven.st_size);
    ASSERT_EQ(swapped.st_mtim.tv_nsec, proven.st_mtim.tv_nsec);
    ASSERT_EQ(swapped.st_mtim.tv_sec, proven.st_mtim.tv_sec);
    expect_broken(f.store.prepare_ocr_dir("best", {"eng"}, f.cancel), eng, "is not a loadable traineddata file: ");
    EXPECT_EQ(checks.count, 2);

    test::swap_keeping_times(eng, real, how);
    ASSERT_TRUE(f.store.prepare_ocr_dir("best", {"eng"}, f.cancel));
    EXPECT_EQ(checks.count, 2);
  }
}

// Only a line with the SHA-256 of the model's present bytes and its path proves it.
TEST(PrepareOcrDir, ListLinesOfOtherBytesOrAnOlderFormProveNothing) {
  StoreFixture f;
  CountedChecks checks(f, test::accept_any_model);
  const fs::path eng = f.put("best/eng.traineddata");
  const fs::path rus = f.put("best/rus.traineddata", "other bytes");
  const std::string eng_id = sha256_file(eng).value();
  const struct stat st = stat_of(eng);
  const std::string forged[] = {
      fmt::format("{} {} {}", st.st_size, std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec, eng.string()),
      fmt::format("{} {}", sha256_file(rus).value(), eng.string()),
      fmt::format("{} {}", eng_id, rus.string()),
      fmt::format("{} {}", std::string(64, '0'), eng.string()),
      fmt::format("{}  {}", eng_id, eng.string()),
  };
  for (const std::string& line : forged) {
    test::write_bytes(f.store.checked_models, line + "\n");
    const int before = checks.count;
    ASSERT_TRUE(f.store.prepare_ocr_dir("best", {"eng"}, f.cancel));
    EXPECT_EQ(checks.count, before + 1) << line;
    EXPECT_TRUE(test::read_bytes(f.store.checked_models).ends_with(fmt::format("\n{} {}\n", eng_id, eng.string())) ||
                test::read_bytes(f.store.checked_models) == fmt::format("{} {}\n", eng_id, eng.string()))
        << line;
  }
  ASSERT_TRUE(f.store.prepare_ocr_dir("best", {"eng"}, f.cancel));
  EXPECT_EQ(checks.count, 5);
}

// A list that is a pipe, a link to an endless device or a file past its size cap counts as
// empty: the run neither hangs nor grows, the model is checked, and the list is rewritten
// small as a regular file. Lines of models that are gone are dropped.
TEST(PrepareOcrDir, AHostileCheckedListCountsAsEmptyAndIsRewrittenSmall) {
  StoreFixture f;
  const fs::path eng = f.put("best/eng.traineddata");
  const fs::path rus = f.put("best/rus.traineddata", "rus");
  const std::string eng_line = fmt::format("{} {}\n", sha256_file(eng).value(), eng.string());
  const std::string rus_line = fmt::format("{} {}\n", sha256_file(rus).value(), rus.string());
  const fs::path list = f.store.checked_models;
  const struct {
    const char* name;
    std::function<void()> make;
  } lists[] = {
      {"pipe", [&] { ASSERT_EQ(::mkfifo(list.c_str(), 0600), 0); }},
      {"link to /dev/zero", [&] { fs::create_symlink("/dev/zero", list); }},
      {"past the cap",
       [&] {
         std::string big = eng_line;
         while (big.size() <= kMaxCheckedListBytes) big += rus_line;
         test::write_bytes(list, big);
       }},
  };
  for (const auto& c : lists) {
    fs::remove(list);
    c.make();
    const test::ChildOutcome run = test::run_bounded_in_child([&] {
      int checks = 0;
      ModelStore store = f.store;
      store.check_model = [&](std::string_view, const fs::path&, const CancelToken&) {
        ++checks;
        return Status{};
      };
      auto dir = store.prepare_ocr_dir("best", {"eng"}, f.cancel);
      return dir ? fmt::format("checked {}", checks) : dir.error().message();
    });
    ASSERT_TRUE(run.exited) << c.name;
    EXPECT_EQ(run.text, "checked 1") << c.name;
    EXPECT_LT(run.peak_growth_kb, 100 * 1024) << c.name;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(list))) << c.name;
    EXPECT_EQ(test::read_bytes(list), eng_line) << c.name;
  }

  test::write_bytes(list, eng_line + rus_line);
  fs::remove(rus);
  ASSERT_TRUE(f.store.prepare_ocr_dir("best", {"eng"}, f.cancel));
  EXPECT_EQ(test::read_bytes(list), eng_line);
}

// A model larger than the cap is refused by its size, before any check child starts.
TEST(PrepareOcrDir, AModelPastTheSizeCapIsRefusedUnchecked) {
  StoreFixture f;
  bool checked = false;
  f.store.check_model = [&](std::string_view, const fs::path&, const CancelToken&) {
    checked = true;
    return Status{};
  };
  const fs::path eng = f.put("best/eng.traineddata");
  fs::resize_file(eng, std::uint64_t{1} << 30);  // sparse: costs no disk
  expect_broken(f.store.prepare_ocr_dir("best", {"eng"}, f.cancel), eng,
                "is not a valid traineddata file: it is larger than 268435456 bytes");
  EXPECT_FALSE(checked);
  EXPECT_EQ(kMaxModelBytes, 268435456u);
}

// Another instance holds the lock of the checked list while it rewrites it: a cancel
// ends the wait, the run is cancelled and the list is left to its holder.
TEST(PrepareOcrDir, CancelEndsAWaitForTheCheckedListLock) {
  StoreFixture f;
  f.put("best/eng.traineddata");
  const fs::path file = f.store.checked_models.native() + ".lock";
  Result<OcrModelDir> got = fail(CoreError::config("not run"));
  EXPECT_TRUE(test::cancel_ends_wait_for(file, [&](const JobContext& job) { got = f.store.prepare_ocr_dir("best", {"eng"}, job.cancel); }))
      << "the cancelled wait went on";
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind(), CoreError::Kind::Cancelled);
  std::error_code ec;
  EXPECT_FALSE(fs::exists(f.store.checked_models, ec));
}

// Another process holds the lock of the checked list and never lets go (a hung or
// stopped instance): the run's wait ends by itself with an error naming the lock, the
// list is left to its holder, and the model is proven again once the lock is free.
TEST(PrepareOcrDir, ACheckedListLockHeldTooLongEndsTheRunNamingIt) {
  StoreFixture f;
  CountedChecks checks(f, test::accept_any_model);
  const fs::path eng = f.put("best/eng.traineddata");
  f.store.checked_list_lock_wait = std::chrono::milliseconds(300);
  const fs::path lock = f.store.checked_models.native() + ".lock";
  auto holder = ChildProcess::spawn("/usr/bin/flock", {"-o", lock.string(), "/bin/sleep", "600"}, -1);
  ASSERT_TRUE(holder) << holder.error();
  ASSERT_TRUE(test::wait_until([&] {
    UniqueFd fd(::open(lock.c_str(), O_RDONLY | O_CLOEXEC));
    return fd.valid() && ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0;
  }));
  const JobContext job = JobContext::create(nullptr);
  std::atomic<bool> done{false};
  Result<OcrModelDir> got = fail(CoreError::config("not run"));
  std::thread run([&] {
    got = f.store.prepare_ocr_dir("best", {"eng"}, job.cancel);
    done = true;
  });
  const bool ended = test::wait_until([&] { return done.load(); });
  job.cancel.cancel();  // ends a wait that went on, so the test never hangs
  run.join();
  EXPECT_TRUE(ended) << "the wait for the held lock went on";
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind(), CoreError::Kind::Io) << got.error();
  EXPECT_EQ(got.error().path(), lock);
  EXPECT_EQ(got.error().message(), fmt::format("io error at {}: held by another process for over 1 s", lock.string()));
  std::error_code ec;
  EXPECT_FALSE(fs::exists(f.store.checked_models, ec));
  EXPECT_EQ(checks.count, 1);

  holder->kill_and_reap();
  ASSERT_TRUE(f.store.prepare_ocr_dir("best", {"eng"}, f.cancel));
  EXPECT_EQ(checks.count, 2);
  EXPECT_EQ(test::read_bytes(f.store.checked_models), fmt::format("{} {}\n", sha256_file(eng).value(), eng.string()));
}

// The run hands on the bytes it read, hashed and proved: a file renamed over the model
// after that changes neither what the engine gets nor what the list remembers.
TEST(PrepareOcrDir, TheRunKeepsTheBytesItProved) {
  StoreFixture f;
  const std::string proven = test::fake_model("the proven bytes");
  const fs::path eng = f.root() / "best/eng.traineddata";
  const fs::path uzb = f.put("pack/uzb.traineddata", "uzb");
  test::put_file(eng, proven);
  for (const std::vector<std::string>& codes : {std::vector<std::string>{"eng"}, std::vector<std::string>{"eng", "uzb"}}) {
    auto dir = f.store.prepare_ocr_dir("best", codes, f.cancel);
    ASSERT_TRUE(dir) << dir.error();
    test::swap_keeping_times(eng, test::fake_model("other bytes of a size"), test::Swap::by_rename);
    ASSERT_EQ(dir->models().size(), codes.size());
    EXPECT_EQ(dir->models()[0].code, "eng");
    EXPECT_EQ(*dir->models()[0].bytes, proven);
    if (codes.size() > 1) {
      EXPECT_EQ(*dir->models()[1].bytes, test::read_bytes(uzb));
    }
    EXPECT_EQ(test::read_bytes(f.store.checked_models).find(sha256_file(eng).value()), std::string::npos);
    test::write_bytes(eng, proven);
  }
}

// The check sees the bytes that are hashed: a path that holds a loadable model only
// while the check runs proves nothing, and the bytes hashed are never remembered.
TEST(PrepareOcrDir, TheCheckProvesTheBytesThatAreHashed) {
  const std::string real = test::read_bytes(kSystemEng);
  const std::string garbage = test::garbage_like(real);
  StoreFixture f;
  const fs::path eng = f.root() / "best/eng.traineddata";
  test::put_file(eng, garbage);
  const ModelCheck built = test::built_model_check();
  int checks = 0;
  // The real model is in place while the check runs, the garbage before and after.
  f.store.check_model = [&](std::string_view model, const fs::path& shown, const CancelToken& cancel) {
    ++checks;
    test::swap_keeping_times(eng, real, test::Swap::by_rename);
    Status s = built(model, shown, cancel);
    test::swap_keeping_times(eng, garbage, test::Swap::by_rename);
    return s;
  };
  for (int run = 1; run <= 2; ++run) {
    expect_broken(f.store.prepare_ocr_dir("best", {"eng"}, f.cancel), eng, "is not a loadable traineddata file: ");
    EXPECT_EQ(checks, run);
    std::error_code ec;
    EXPECT_FALSE(fs::exists(f.store.checked_models, ec)) << test::read_bytes(f.store.checked_models);
  }
}

// Where an inotify watch counts the opens of the model file.
struct OpenCounter {
  explicit OpenCounter(const fs::path& file)
      : fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), watch(::inotify_add_watch(fd.get(), file.c_str(), IN_OPEN)) {}
  int opens() const {
    int n = 0;
    alignas(inotify_event) char buf[4096];
    for (ssize_t got; (got = ::read(fd.get(), buf, sizeof buf)) > 0;)
      for (char* at = buf; at < buf + got; at += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(at)->len)
        if (reinterpret_cast<inotify_event*>(at)->mask & IN_OPEN) ++n;
    return n;
  }
  UniqueFd fd;
  int watch;
};

// A language list that repeats a model reads, hashes and checks it once, and keeps it
// once in the run.
TEST(PrepareOcrDir, RepeatedCodesCountOnce) {
  StoreFixture f;
  CountedChecks checks(f, test::accept_any_model);
  const fs::path eng = f.put("best/eng.traineddata");
  f.put("pack/uzb.traineddata", "uzb");
  std::vector<std::string> codes(1000, "eng");
  codes.insert(codes.begin() + 1, "uzb");
  for (int run = 1; run <= 2; ++run) {  // checked, then proven by the list
    OpenCounter counter(eng);
    ASSERT_GE(counter.watch, 0);
    auto dir = f.store.prepare_ocr_dir("best", codes, f.cancel);
    ASSERT_TRUE(dir) << dir.error();
    EXPECT_EQ(counter.opens(), 1) << "run " << run;
    EXPECT_EQ(checks.count, 2);
    ASSERT_EQ(dir->models().size(), 2u);
    EXPECT_EQ(dir->models()[0].code, "eng");
    EXPECT_EQ(dir->models()[1].code, "uzb");
  }
}

// A cancel is seen between the models of a run: the model after it is neither read nor
// checked, and what was proven before it stays proven.
TEST(PrepareOcrDir, ACancelIsSeenBetweenModels) {
  StoreFixture f;
  const fs::path eng = f.put("best/eng.traineddata");
  const fs::path rus = f.put("best/rus.traineddata", "rus");
  const JobContext job = JobContext::create(nullptr);
  std::vector<std::string> checked;
  f.store.check_model = [&](std::string_view, const fs::path& shown, const CancelToken&) {
    checked.push_back(shown.filename().string());
    job.cancel.cancel();  // the user cancels while the first model is checked
    return Status{};
  };
  OpenCounter counter(rus);
  auto dir = f.store.prepare_ocr_dir("best", {"eng", "rus"}, job.cancel);
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().kind(), CoreError::Kind::Cancelled);
  EXPECT_EQ(checked, std::vector<std::string>{"eng.traineddata"});
  EXPECT_EQ(counter.opens(), 0);
  EXPECT_EQ(test::read_bytes(f.store.checked_models), fmt::format("{} {}\n", sha256_file(eng).value(), eng.string()));
}

// Instances that prove models at the same time keep every line: each reads the list
// before any of them writes, and every one's models are in the list after.
TEST(PrepareOcrDir, InstancesProvingAtOnceKeepEachOthersLines) {
  constexpr int kInstances = 4;
  StoreFixture f;
  std::vector<fs::path> models;
  for (int i = 0; i < kInstances; ++i) models.push_back(f.put(fmt::format("best/m{}.traineddata", i), std::to_string(i)));
  const fs::path ready = f.tmp / "ready";
  fs::create_directories(ready);
  std::vector<pid_t> instances;
  for (int i = 0; i < kInstances; ++i) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ModelStore store = f.store;
      // Each check waits until every instance is checking: all read the list first.
      store.check_model = [&](std::string_view, const fs::path&, const CancelToken&) {
        test::write_bytes(ready / std::to_string(i), "");
        const bool all = test::wait_until([&] { return test::files_below(ready).size() == kInstances; });
        return all ? Status{} : fail(CoreError::config("the other instances did not come"));
      };
      ::_exit(store.prepare_ocr_dir("best", {fmt::format("m{}", i)}, f.cancel) ? 0 : 1);
    }
    instances.push_back(pid);
  }
  for (const pid_t pid : instances) {
    int status = -1;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  std::string expected;
  const std::string list = test::read_bytes(f.store.checked_models);
  for (const fs::path& m : models)
    EXPECT_NE(list.find(fmt::format("{} {}\n", sha256_file(m).value(), m.string())), std::string::npos) << m << "\n" << list;
  EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), kInstances) << list;
}

TEST(RemoveModel, DeletesTheFileAndItsSidecar) {
  StoreFixture f;
  const fs::path eng = f.put("best/eng.traineddata");
  test::write_bytes(sidecar_path(eng), "{}");
  const fs::path rus = f.put("custom/rus.traineddata");
  auto models = f.store.list_installed();
  ASSERT_TRUE(models);
  ASSERT_EQ(models->size(), 2u);
  for (const InstalledModel& m : *models) ASSERT_TRUE(f.store.remove_model(m)) << m.code;  // rus has no sidecar
  EXPECT_FALSE(fs::exists(eng));
  EXPECT_FALSE(fs::exists(sidecar_path(eng)));
  EXPECT_FALSE(fs::exists(rus));
}

TEST(RemoveModel, RefusesPathsOutsideTheRootAndOtherFiles) {
  StoreFixture f;
  const fs::path outside = f.tmp / "data/outside.traineddata";
  test::put_file(outside, test::fake_model());
  test::put_file(f.tmp / "elsewhere/deu.traineddata", test::fake_model());
  fs::create_directories(f.root() / "best");
  fs::create_directory_symlink(f.tmp / "elsewhere", f.root() / "linked");
  test::put_file(f.root() / "catalog.toml", "");
  const fs::path link = f.root() / "best/link.traineddata";
  fs::create_symlink(outside, link);

  const struct {
    fs::path path;
    const char* text;  // the error's text after the path
  } refused[] = {
      {outside, " is outside the model directory"},
      {f.root() / "best/../../outside.traineddata", " is outside the model directory"},
      {f.root() / "./best/../../outside.traineddata", " is outside the model directory"},
      {f.root() / "linked/deu.traineddata", " is outside the model directory"},
      {f.root(), " is outside the model directory"},
      {f.root() / "catalog.toml", " is not a model file"},
  };
  for (const auto& c : refused) {
    auto r = f.store.remove_model(InstalledModel{"x", "best", c.path, 0, false});
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().kind(), CoreError::Kind::Config);
    EXPECT_EQ(r.error().text(), c.path.string() + c.text);
  }
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_TRUE(fs::exists(f.tmp / "elsewhere/deu.traineddata"));
  EXPECT_TRUE(fs::exists(f.root() / "catalog.toml"));

  // A model file that is a link: the link goes, what it points to stays.
  ASSERT_TRUE(f.store.remove_model(InstalledModel{"link", "best", link, 0, false}));
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
  EXPECT_TRUE(fs::exists(outside));
}

}  // namespace
}  // namespace velmar
