// Writers' temporary files: created exclusively beside their target, never through a
// link, placed or removed, and swept at start-up once their writer has gone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <optional>

#include "core/config/startup.hpp"
#include "core/util/fs.hpp"
#include "tests/support/files.hpp"

namespace velmar {
namespace {

namespace fs = std::filesystem;

// Sets the file's times an hour back, as a file a killed writer left long ago.
void age(const fs::path& p) {
  const timespec old[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), old, AT_SYMLINK_NOFOLLOW), 0);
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
  sweep_stale_temp_files(paths);
  for (const fs::path& p : stale) EXPECT_FALSE(fs::exists(p)) << p;
  EXPECT_TRUE(fs::exists(models / "best" / "eng.traineddata"));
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

}  // namespace
}  // namespace velmar
