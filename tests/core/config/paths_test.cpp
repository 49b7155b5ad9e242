/*
 * Checks how the program's folders are chosen from environment variables, the home folder, the
 * executable's place or a temporary folder, and how they are created. The tests set the variables
 * through a guard object and then compare the resulting paths. Those that touch the disk work
 * below a temporary folder of their own.
 */
#include "core/config/paths.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <optional>

#include "tests/support/env.hpp"
#include "tests/support/files.hpp"

namespace velmar {
namespace {

namespace fs = std::filesystem;

using test::EnvGuard;

TEST(ResourcesDirForExe, BundleAndPlainLayouts) {
  // Only a parent named MacOS inside a folder named Contents, in exactly that spelling, counts as
  // a bundle. Any other layout gets a resources folder beside the executable, and a bare file name
  // gives a relative path.
  const std::pair<const char*, const char*> cases[] = {
      {"/opt/X.app/Contents/MacOS/app", "/opt/X.app/Contents/Resources"},
      {"/opt/Bundle/MacOS/app", "/opt/Bundle/MacOS/resources"},
      {"/opt/contents/macos/app", "/opt/contents/macos/resources"},
      {"/app", "/resources"},
      {"/usr/lib/velmar/velmar-dazezaz", "/usr/lib/velmar/resources"},
      {"app", "resources"},
  };
  for (const auto& [exe, want] : cases) EXPECT_EQ(resources_dir_for_exe(exe), fs::path(want)) << exe;
}

TEST(AppPaths, DiscoverUsesXdgFoldersAndResourcesVariable) {
  EnvGuard env;
  env.set("XDG_DATA_HOME", "/x/data");
  env.set("XDG_CONFIG_HOME", "/x/config");
  // A relative value counts as unset, so the cache folder falls back to .cache below HOME.
  env.set("XDG_CACHE_HOME", "relative/is/ignored");
  env.set("HOME", "/home/u");
  // Set but empty is not the same as absent: it gives an empty resources folder, which leaves the
  // pdfium folder as a bare relative name.
  env.set("VELMAR_RESOURCES", "");
  auto p = AppPaths::discover();
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->data_dir, "/x/data/velmar-dazezaz");
  EXPECT_EQ(p->config_dir, "/x/config/velmar-dazezaz");
  EXPECT_EQ(p->cache_dir, "/home/u/.cache/velmar-dazezaz");
  EXPECT_EQ(p->resources_dir, fs::path());
  EXPECT_EQ(p->resources_pdfium_dir(), fs::path("pdfium"));
  EXPECT_EQ(p->prompts_dir(), "/x/config/velmar-dazezaz/prompts");
  EXPECT_EQ(p->updates_file(), "/x/data/velmar-dazezaz/updates.toml");
  EXPECT_EQ(p->pdfium_dir(), "/x/data/velmar-dazezaz/pdfium");
}

TEST(AppPaths, DiscoverWithoutResourcesVariableLooksBesideTheExecutable) {
  EnvGuard env;
  env.set("HOME", "/home/u");
  env.set("VELMAR_RESOURCES", nullptr);
  auto p = AppPaths::discover();
  ASSERT_TRUE(p.has_value());
  // The link names the running test program, so the expected folder follows wherever the tests
  // were built.
  EXPECT_EQ(p->resources_dir, resources_dir_for_exe(fs::read_symlink("/proc/self/exe")));
}

TEST(AppPaths, FromDirsPutsResourcesBelowData) {
  const AppPaths p = AppPaths::from_dirs("/d", "/c", "/k");
  EXPECT_EQ(p.resources_dir, "/d/resources");
}

TEST(AppPaths, TempFallbackIsPrivateAndIgnoresResourcesVariable) {
  test::TempDir tmp;
  EnvGuard env;
  env.set("TMPDIR", tmp.path().c_str());
  // Set to show that the fallback takes its resources from below its own data folder even so.
  env.set("VELMAR_RESOURCES", "/elsewhere");
  const AppPaths p = AppPaths::temp_fallback();
  EXPECT_EQ(p.data_dir, tmp / "velmar-dazezaz/data");
  EXPECT_EQ(p.resources_dir, tmp / "velmar-dazezaz/data/resources");
  struct stat st {};
  ASSERT_EQ(::stat((tmp / "velmar-dazezaz").c_str(), &st), 0);
  // The mask drops the file type bits; what remains must be access for the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(AppPaths, TempFallbackRefusesAFolderOthersCanWriteOrALink) {
  for (bool as_link : {false, true}) {
    test::TempDir tmp;
    EnvGuard env;
    env.set("TMPDIR", tmp.path().c_str());
    if (as_link) {
      fs::create_directory(tmp / "target");
      fs::create_directory_symlink(tmp / "target", tmp / "velmar-dazezaz");
    } else {
      fs::create_directory(tmp / "velmar-dazezaz");
      // The folder is now writable by everyone, so it cannot serve as a private one.
      fs::permissions(tmp / "velmar-dazezaz", fs::perms::all);
    }
    const AppPaths p = AppPaths::temp_fallback();
    // The fallback must pick another name directly below TMPDIR and create it, leaving the
    // prepared folder or link unused.
    const fs::path base = p.data_dir.parent_path();
    EXPECT_NE(base, tmp / "velmar-dazezaz") << as_link;
    EXPECT_EQ(base.parent_path(), tmp.path());
    EXPECT_TRUE(fs::is_directory(base));
  }
}

TEST(AppPaths, DiscoverFailsWithoutAnyHome) {
  EnvGuard env;
  // A relative HOME does not count. The configuration and cache folders have absolute values of
  // their own, so only the data folder still depends on finding a home.
  env.set("HOME", "relative");
  env.set("XDG_DATA_HOME", nullptr);
  env.set("XDG_CONFIG_HOME", "/c");
  env.set("XDG_CACHE_HOME", "/k");
  // getpwuid may still give a home folder; without one the lookup fails.
  auto p = AppPaths::discover();
  if (!p) EXPECT_EQ(p.error().message(), "configuration error: cannot resolve user directories");
  else EXPECT_TRUE(p->data_dir.is_absolute());
}

TEST(AppPaths, EnsureDirsCreatesInOrderAndStopsAtFirstFailure) {
  test::TempDir tmp;
  const AppPaths ok = AppPaths::from_dirs(tmp / "d", tmp / "c", tmp / "k");
  ASSERT_TRUE(ok.ensure_dirs().has_value());
  for (const char* sub : {"d/tessdata", "d/pdfium", "c/prompts", "k"}) EXPECT_TRUE(fs::is_directory(tmp / sub)) << sub;
  // The resources and extracted folders are not among those that ensure_dirs makes.
  EXPECT_FALSE(fs::exists(tmp / "d/resources"));
  EXPECT_FALSE(fs::exists(tmp / "k/extracted"));
  EXPECT_TRUE(ok.ensure_dirs().has_value());  // all there: success

  test::write_bytes(tmp / "blocker", "x");
  // The configuration folder would lie below a plain file, so creating it fails even for root.
  // What exists afterwards shows the order: the data folder comes before it, the cache folder and
  // tessdata after it.
  const AppPaths bad = AppPaths::from_dirs(tmp / "d2", tmp / "blocker/c", tmp / "k2");
  const Status s = bad.ensure_dirs();
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().path(), tmp / "blocker/c");
  EXPECT_TRUE(s.error().message().starts_with("io error at " + (tmp / "blocker/c").string() + ": ")) << s.error().message();
  EXPECT_TRUE(fs::is_directory(tmp / "d2"));
  EXPECT_FALSE(fs::exists(tmp / "k2"));
  EXPECT_FALSE(fs::exists(tmp / "d2/tessdata"));
}

}  // namespace
}  // namespace velmar
