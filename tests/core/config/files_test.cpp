// Writers' temporary files: created exclusively beside their target, never through a
// link, placed or removed, and swept at start-up once their writer has gone. Scratch
// folders beside outputs: swept once no job holds them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>

#include "core/config/startup.hpp"
#include "core/util/fs.hpp"
#include "tests/support/files.hpp"
#include "tests/support/wait.hpp"

namespace velmar {
namespace {

namespace fs = std::filesystem;

// Sets the file's times an hour back, as a file a killed writer left long ago.
void age(const fs::path& p) {
  const timespec old[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), old, AT_SYMLINK_NOFOLLOW), 0);
}

// What another program left in a folder is opened only below it and through no link:
// a link as the last part or on the way fails with ELOOP, "..", an absolute path and a
// link leading out never leave the folder.
TEST(OpenBeneath, NoLinkIsFollowedAndNothingOutsideIsReached) {
  test::TempDir d;
  const fs::path box = d / "box";
  fs::create_directories(box / "out");
  test::write_bytes(box / "out" / "file", "mine");
  test::write_bytes(d / "secret", "outside");
  fs::create_directories(d / "elsewhere");
  fs::create_symlink(d / "secret", box / "out" / "link");
  fs::create_directory_symlink(d / "elsewhere", box / "folder-link");
  fs::create_symlink("../secret", box / "relative-link");
  const UniqueFd dir(::open(box.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(dir.valid());

  auto opened = open_beneath(dir.get(), "out/file", O_RDONLY);
  ASSERT_TRUE(opened) << opened.error().message();
  char buf[8] = {};
  EXPECT_EQ(::read(opened->get(), buf, sizeof buf), 4);
  EXPECT_EQ(std::string(buf, 4), "mine");
  const std::pair<const char*, std::errc> refused[] = {
      {"out/link", std::errc::too_many_symbolic_link_levels},
      {"folder-link/anything", std::errc::too_many_symbolic_link_levels},
      {"relative-link", std::errc::too_many_symbolic_link_levels},
      {"out/missing", std::errc::no_such_file_or_directory},
      {"out/file/below", std::errc::not_a_directory},
  };
  for (const auto& [path, error] : refused) {
    auto r = open_beneath(dir.get(), path, O_RDONLY);
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error(), std::make_error_code(error)) << path << ": " << r.error().message();
  }
  for (const char* out_of_it : {"../secret", "out/../../secret", "/etc/passwd"})
    EXPECT_FALSE(open_beneath(dir.get(), out_of_it, O_RDONLY)) << out_of_it;
}

TEST(TempFile, FreshNamesBesideTheTargetRemovedUnlessPlaced) {
  test::TempDir tmp;
  const fs::path out = tmp / "out.txt";
  auto a = TempFile::create(out);
  auto b = TempFile::create(out);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->path(), b->path());
  for (const TempFile* t : {&*a, &*b}) {
    EXPECT_EQ(t->path().parent_path(), tmp.path());
    EXPECT_TRUE(t->path().filename().native().starts_with("out.txt.tmp-"));
    EXPECT_TRUE(is_temp_file_name(t->path().filename().native()));
  }
  ASSERT_FALSE(a->write("first"));
  ASSERT_TRUE(a->place(out));
  EXPECT_EQ(test::read_bytes(out), "first");
  EXPECT_EQ(fs::status(out).permissions(), fs::perms(0644));
  const fs::path dropped = b->path();
  std::optional<TempFile> held(std::move(*b));
  held.reset();
  EXPECT_FALSE(fs::exists(dropped));
  EXPECT_TRUE(test::temp_files_in(tmp.path()).empty());

  for (const char* name : {"out.txt", "out.txt.tmp-", "out.txt.tmp-abc", "out.txt.tmp-abcde!", "out.txt.part"})
    EXPECT_FALSE(is_temp_file_name(name)) << name;
}

TEST(TempFile, PlacingWithoutReplaceLeavesATakenNameAlone) {
  test::TempDir tmp;
  fs::create_symlink(tmp / "nowhere", tmp / "dangling");
  test::write_bytes(tmp / "taken", "kept");
  for (const char* name : {"dangling", "taken"}) {
    SCOPED_TRACE(name);
    auto t = TempFile::create(tmp / name);
    ASSERT_TRUE(t);
    ASSERT_FALSE(t->write("new"));
    auto placed = t->place(tmp / name, FileSync::Fast, TempFile::Replace::No);
    ASSERT_FALSE(placed);
    EXPECT_EQ(placed.error().code(), std::errc::file_exists);
  }
  EXPECT_TRUE(fs::is_symlink(tmp / "dangling"));
  EXPECT_EQ(test::read_bytes(tmp / "taken"), "kept");
  EXPECT_TRUE(test::temp_files_in(tmp.path()).empty());
}

TEST(TempFile, WritersLeaveLinksAtTemporaryNamesUntouched) {
  test::TempDir tmp;
  const fs::path source = tmp / "source";
  test::write_bytes(source, "copied");
  const struct {
    const char* name;
    std::function<Status(const fs::path&)> write;
    std::string content;
  } writers[] = {
      {"write_file_atomic", [](const fs::path& p) { return write_file_atomic(p, "whole"); }, "whole"},
      {"write_file_atomic_new", [](const fs::path& p) { return write_file_atomic_new(p, "new"); }, "new"},
      {"copy_file_atomic", [&](const fs::path& p) { return copy_file_atomic(source, p); }, "copied"},
      {"write_file_atomic_with",
       [](const fs::path& p) {
         return write_file_atomic_with(p, [](const WriteFn& w) -> Status {
           if (auto ec = w("streamed"); ec) return fail(CoreError::io({}, ec));
           return {};
         });
       },
       "streamed"},
  };
  for (const auto& w : writers) {
    SCOPED_TRACE(w.name);
    const fs::path out = tmp / fmt::format("{}.out", w.name);
    const fs::path victim = tmp / fmt::format("{}.victim", w.name);
    test::write_bytes(victim, "victim");
    // Links at the names older writers used, and at names of this writer's own form.
    for (const char* suffix : {".part", ".tmp", ".tmp-XXXXXX", ".tmp-000000"})
      fs::create_symlink(victim, out.string() + suffix);
    ASSERT_TRUE(w.write(out));
    EXPECT_EQ(test::read_bytes(out), w.content);
    EXPECT_FALSE(fs::is_symlink(out));
    EXPECT_EQ(test::read_bytes(victim), "victim");
    for (const char* suffix : {".part", ".tmp", ".tmp-XXXXXX", ".tmp-000000"})
      EXPECT_TRUE(fs::is_symlink(out.string() + suffix)) << suffix;
  }
}

TEST(TempFile, TheSweepTakesOnlyWhatADeadWriterLeft) {
  test::TempDir tmp;
  const fs::path dead = tmp / "settings.toml.tmp-dead00";
  const fs::path fresh = tmp / "settings.toml.tmp-fresh0";
  const fs::path other = tmp / "notes.txt";
  test::write_bytes(dead, "partial");
  test::write_bytes(fresh, "being written");
  test::write_bytes(other, "mine");
  test::write_bytes(tmp / "victim", "victim");
  fs::create_symlink(tmp / "victim", tmp / "ui_state.toml.tmp-link00");
  auto live = TempFile::create(tmp / "updates.toml");
  ASSERT_TRUE(live);
  for (const fs::path& p : {dead, other, live->path(), tmp / "ui_state.toml.tmp-link00"}) age(p);

  sweep_temp_files(tmp.path());
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_TRUE(fs::exists(fresh));       // touched within the minute: may be a writer's
  EXPECT_TRUE(fs::exists(live->path()));  // its writer holds the lock
  EXPECT_TRUE(fs::exists(other));
  EXPECT_TRUE(fs::is_symlink(tmp / "ui_state.toml.tmp-link00"));
  EXPECT_EQ(test::read_bytes(tmp / "victim"), "victim");
}

TEST(TempFile, StartUpSweepsTheProgramsOwnFolders) {
  test::TempDir tmp;
  const AppPaths paths = AppPaths::from_dirs(tmp / "data", tmp / "config", tmp / "cache");
  ASSERT_TRUE(paths.ensure_dirs());
  const fs::path models = paths.data_dir / "tessdata";
  fs::create_directories(models / "best" / "script");
  const std::vector<fs::path> stale = {paths.config_dir / "settings.toml.tmp-aaaaaa", paths.config_dir / "ui_state.toml.tmp-bbbbbb",
                                       paths.prompts_dir() / "t.md.tmp-cccccc", paths.data_dir / "updates.toml.tmp-dddddd",
                                       models / "best" / "eng.traineddata.tmp-eeeeee",
                                       models / "best" / "script" / "Latin.traineddata.tmp-ffffff"};
  for (const fs::path& p : stale) {
    test::write_bytes(p, "left by a killed writer");
    age(p);
  }
  test::write_bytes(models / "best" / "eng.traineddata", "model");
  // A run folder of links or copies that an earlier version's killed run left.
  const fs::path old_run = models / "active" / "run-a1B2c3";
  fs::create_directories(old_run / "script");
  test::write_bytes(old_run / "script" / "Latin.traineddata", "copy");
  age(old_run);
  test::write_bytes(models / "active" / "eng.traineddata", "not a run's");
  sweep_stale_temp_files(paths);
  for (const fs::path& p : stale) EXPECT_FALSE(fs::exists(p)) << p;
  EXPECT_FALSE(fs::exists(old_run));
  EXPECT_TRUE(fs::exists(models / "best" / "eng.traineddata"));
  EXPECT_TRUE(fs::exists(models / "active" / "eng.traineddata"));
}

// Another process that holds the folder's lock, as a second instance's running job does;
// killed with the object.
class LockHolder {
 public:
  explicit LockHolder(const fs::path& dir) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
      if (fd >= 0 && ::flock(fd, LOCK_EX) == 0 && ::write(ready[1], "l", 1) == 1)
        for (;;) ::pause();
      ::_exit(1);
    }
    ::close(ready[1]);
    char c = 0;
    pollfd p{ready[0], POLLIN, 0};
    locked_ = ::poll(&p, 1, static_cast<int>(test::kWaitLimit.count())) == 1 && ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
  }
  ~LockHolder() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  bool locked() const { return locked_; }

 private:
  pid_t pid_ = -1;
  bool locked_ = false;
};

TEST(ScratchDir, TheSweepTakesOnlyOutputScratchFoldersNoJobHolds) {
  test::TempDir tmp;
  fs::create_directories(tmp / "victim");
  test::write_bytes(tmp / "victim/keep.txt", "keep");
  // Left by a killed job: a partial output, a folder and a link inside.
  const fs::path dead = tmp / ".velmar-tool-dEad00";
  fs::create_directories(dead / "pages");
  test::write_bytes(dead / "a_merge.pdf", "%PDF-1.7 partial");
  test::write_bytes(dead / "pages/1.png", "png");
  fs::create_directory_symlink(tmp / "victim", dead / "pages/link");
  fs::create_symlink(tmp / "victim/keep.txt", dead / "file-link");
  const fs::path dead_ocr = tmp / ".velmar-ocr-000000", dead_convert = tmp / ".velmar-convert-Zz9Zz9";
  fs::create_directories(dead_ocr);
  fs::create_directories(dead_convert);
  // Not clearly a scratch folder of ours, each left alone however old.
  const std::vector<fs::path> foreign = {tmp / ".velmar-tool-abc", tmp / ".velmar-tool-abcdefg", tmp / ".velmar-tool-ab-def",
                                         tmp / ".velmar-other-abcdef", tmp / "velmar-tool-abcdef", tmp / ".Velmar-tool-abcdef"};
  for (const fs::path& p : foreign) fs::create_directories(p);
  const fs::path link = tmp / ".velmar-tool-link00", file = tmp / ".velmar-ocr-file00";
  fs::create_directory_symlink(tmp / "victim", link);
  test::write_bytes(file, "a file, not a folder");
  const fs::path fresh = tmp / ".velmar-tool-fresh0";
  fs::create_directories(fresh);
  const fs::path held = tmp / ".velmar-ocr-held00";
  fs::create_directories(held);
  auto live = ScratchDir::create_for_output(tmp.path(), OutputScratch::tool);
  ASSERT_TRUE(live);
  EXPECT_TRUE(is_output_scratch_name(live->path().filename().native())) << live->path();
  std::optional<fs::path> other_user;
  if (::geteuid() == 0) {
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    other_user = tmp / ".velmar-tool-nobody";
    fs::create_directories(*other_user);
    ASSERT_EQ(::chown(other_user->c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  }
  for (const fs::path& p : {dead / "pages", dead, dead_ocr, dead_convert, link, file, held, live->path()}) age(p);
  for (const fs::path& p : foreign) age(p);
  if (other_user) age(*other_user);
  LockHolder holder(held);
  ASSERT_TRUE(holder.locked());

  sweep_output_scratch(tmp.path());
  for (const fs::path& p : {dead, dead_ocr, dead_convert}) EXPECT_FALSE(fs::exists(fs::symlink_status(p))) << p;
  EXPECT_TRUE(fs::exists(fresh));  // touched within the minute: its job may only be starting
  EXPECT_TRUE(fs::exists(held));   // another process's job holds it
  EXPECT_TRUE(fs::exists(live->path()));
  for (const fs::path& p : foreign) EXPECT_TRUE(fs::is_directory(fs::symlink_status(p))) << p;
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_TRUE(fs::is_regular_file(file));
  if (other_user) {
    EXPECT_TRUE(fs::exists(*other_user));  // another user's
  }
  EXPECT_EQ(test::read_bytes(tmp / "victim/keep.txt"), "keep");

  // However short the quiet time, a held folder stays; the fresh one goes.
  sweep_output_scratch(tmp.path(), std::chrono::seconds(0));
  EXPECT_FALSE(fs::exists(fresh));
  EXPECT_TRUE(fs::exists(held));
  EXPECT_TRUE(fs::exists(live->path()));
}

TEST(ScratchDir, MakingOneSweepsTheFolderFirst) {
  test::TempDir tmp;
  const fs::path dead = tmp / ".velmar-ocr-dead00";
  fs::create_directories(dead);
  test::write_bytes(dead / "scan_ocr.pdf", "%PDF-1.7 partial");
  age(dead);
  {
    auto made = ScratchDir::create_for_output(tmp.path(), OutputScratch::ocr);
    ASSERT_TRUE(made);
    EXPECT_FALSE(fs::exists(dead));
    EXPECT_TRUE(made->path().filename().native().starts_with(".velmar-ocr-")) << made->path();
  }
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

// A chain of folders `depth` deep below `top` with a file at its bottom, made without
// holding a descriptor per level.
void make_chain(const fs::path& top, int depth) {
  fs::create_directories(top);
  UniqueFd cur(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  for (int i = 0; i < depth && cur.valid(); ++i) {
    ASSERT_EQ(::mkdirat(cur.get(), "d", 0700), 0);
    cur = UniqueFd(::openat(cur.get(), "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
  ASSERT_TRUE(cur.valid());
  UniqueFd file(::openat(cur.get(), "bottom.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(file.valid());
}

// A stale folder nested deeper than the open-file limit is swept all the same.
TEST(ScratchDir, TheSweepRemovesAFolderDeeperThanTheOpenFileLimit) {
  test::TempDir tmp;
  const fs::path dead = tmp / ".velmar-tool-deep00";
  constexpr rlim_t kLimit = 64;
  make_chain(dead, 3 * kLimit);
  age(dead);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  low.rlim_cur = kLimit;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  sweep_output_scratch(tmp.path());
  ::setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_FALSE(fs::exists(dead));
}

// File systems mounted inside a stale folder (another one, or a bind mount of this one)
// are left as they are, by the sweep and by remove_tree; what is beside them goes.
TEST(ScratchDir, RemovalStaysOnTheFolderFileSystem) {
  test::TempDir tmp;
  fs::create_directories(tmp / "elsewhere");
  test::write_bytes(tmp / "elsewhere/kept.txt", "kept");
  struct Mounts {
    std::vector<fs::path> at;
    ~Mounts() {
      for (auto it = at.rbegin(); it != at.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
    }
  } mounts;
  const auto mount_in = [&](const fs::path& folder) {
    fs::create_directories(folder / "tmpfs");
    fs::create_directories(folder / "bound");
    test::write_bytes(folder / "gone.txt", "gone");
    if (::mount("tmpfs", (folder / "tmpfs").c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") != 0) return false;
    mounts.at.push_back(folder / "tmpfs");
    test::write_bytes(folder / "tmpfs/kept.txt", "kept");
    if (::mount((tmp / "elsewhere").c_str(), (folder / "bound").c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
    mounts.at.push_back(folder / "bound");
    return true;
  };
  const fs::path dead = tmp / ".velmar-tool-mount0", tree = tmp / "tree";
  if (!mount_in(dead / "sub") || !mount_in(tree)) GTEST_SKIP() << "cannot mount: " << std::strerror(errno);
  age(dead);
  sweep_output_scratch(tmp.path());
  remove_tree(tree);
  for (const fs::path& folder : {dead / "sub", tree}) {
    EXPECT_FALSE(fs::exists(folder / "gone.txt")) << folder;
    EXPECT_EQ(test::read_bytes(folder / "tmpfs/kept.txt"), "kept") << folder;
    EXPECT_EQ(test::read_bytes(folder / "bound/kept.txt"), "kept") << folder;
  }
  EXPECT_EQ(test::read_bytes(tmp / "elsewhere/kept.txt"), "kept");
}

// The file-backed pages this process has mapped, in KiB.
long mapped_file_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("RssFile:", 0) == 0) return std::stol(line.substr(8));
  return -1;
}

TEST(MappedFile, DroppedPagesGoWhileTheBytesStay) {
  test::TempDir tmp;
  const fs::path path = tmp / "big.bin";
  std::string bytes(std::size_t{16} << 20, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 / 4093);
  test::write_bytes(path, bytes);
  auto file = MappedFile::open(path);
  ASSERT_TRUE(file) << file.error();
  const long before = mapped_file_kib();
  ASSERT_GE(before, 0);
  auto touch_every_page = [&] {
    unsigned sum = 0;
    for (std::size_t i = 0; i < file->bytes().size(); i += 4096) sum += static_cast<unsigned char>(file->bytes()[i]);
    return sum;
  };
  const unsigned sum = touch_every_page();
  EXPECT_GE(mapped_file_kib() - before, 12 << 10);
  file->drop_pages();
  EXPECT_LT(mapped_file_kib() - before, 2 << 10);
  EXPECT_EQ(touch_every_page(), sum);
  EXPECT_TRUE(file->bytes() == bytes);
  EXPECT_EQ(*file->read_at(5 << 20, 100), bytes.substr(5 << 20, 100));
}

// The bounded reader of the program's own files: the cap is exact, a link is followed
// only when asked, and what is not a regular file never reaches a read.
TEST(OwnFile, ReadsRegularFilesUpToTheCapAndRefusesTheRest) {
  test::TempDir tmp;
  test::write_bytes(tmp / "four", "abcd");
  fs::create_symlink("four", tmp / "link");
  fs::create_symlink("/dev/null", tmp / "device");
  fs::create_directory(tmp / "folder");
  const struct {
    const char* name;
    OwnFileLinks links;
    std::uint64_t cap;
    std::string expected;  // the bytes, or the error's text after the path
  } cases[] = {
      {"four", OwnFileLinks::Refuse, 4, "abcd"},
      {"four", OwnFileLinks::Refuse, 3, "larger than the limit of 3 bytes"},
      {"link", OwnFileLinks::Follow, 4, "abcd"},
      {"link", OwnFileLinks::Refuse, 4, std::error_code(ELOOP, std::generic_category()).message()},
      {"device", OwnFileLinks::Follow, 4, "not a regular file"},
      {"folder", OwnFileLinks::Follow, 4, std::make_error_code(std::errc::is_a_directory).message()},
      {"missing", OwnFileLinks::Follow, 4, std::make_error_code(std::errc::no_such_file_or_directory).message()},
  };
  for (const auto& c : cases) {
    auto got = read_own_file(tmp / c.name, c.links, c.cap);
    const std::string text = got ? *got : got.error().message();
    EXPECT_EQ(text, got ? c.expected : fmt::format("io error at {}: {}", (tmp / c.name).string(), c.expected)) << c.name;
  }
  EXPECT_EQ(read_own_file(tmp / "missing", OwnFileLinks::Follow).error().code(), std::errc::no_such_file_or_directory);
  test::write_bytes(tmp / "latin1", "caf\xE9");
  EXPECT_EQ(read_own_text_file(tmp / "latin1", OwnFileLinks::Refuse).error().detail(), "stream did not contain valid UTF-8");
}

// With the stated length asked for, only a file that holds exactly what its size said
// when it was opened is taken: one that turns out longer (a file of /proc, stated empty)
// or shorter (a file of /sys, stated 4096 bytes) is refused, as a file rewritten while it
// is read would be; without, each gives what it holds.
TEST(OwnFile, TheStatedLengthRefusesAFileWhoseLengthChanges) {
  test::TempDir tmp;
  test::write_bytes(tmp / "steady", std::string(70000, 's'));  // past the first read's size
  const fs::path longer = "/proc/version", shorter = "/sys/devices/system/cpu/online";
  for (const fs::path& p : {longer, shorter})
    if (!fs::exists(p)) GTEST_SKIP() << p << " is missing";
  const struct {
    fs::path path;
    bool changes;
  } cases[] = {{tmp / "steady", false}, {longer, true}, {shorter, true}};
  for (const auto& c : cases) {
    auto any = read_own_file(c.path, OwnFileLinks::Follow, kMaxOwnFileBytes, OwnFileLength::Any);
    ASSERT_TRUE(any) << any.error();
    EXPECT_EQ(*any, test::read_bytes(c.path)) << c.path;
    auto stated = read_own_file(c.path, OwnFileLinks::Follow, kMaxOwnFileBytes, OwnFileLength::Stated);
    EXPECT_EQ(!stated, c.changes) << c.path;
    if (stated) {
      EXPECT_EQ(*stated, *any);
    } else {
      EXPECT_EQ(stated.error().message(), fmt::format("io error at {}: file changed while it was read", c.path.string()));
    }
  }
}

}  // namespace
}  // namespace velmar
