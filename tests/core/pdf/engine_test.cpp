/*
 * Checks how the PDF library is built, found and bound: its exports and dependencies, the folders
 * searched for it, and what ensure_pdfium does on failure, on repeated calls and from several
 * threads. Lookup and loading are separate steps: find_pdfium_dir picks a folder, and
 * ensure_pdfium loads from it and returns the engine that the document calls take. A successful
 * binding holds for the whole process, so tests that need an unbound library return early unless
 * they run in a fresh process. A dlopen defined here counts load attempts and passes each on to
 * the real one.
 */
#include "core/pdf/engine.hpp"

#include <dlfcn.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <latch>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "core/pdf/binding.hpp"
#include "core/pdf/document.hpp"
#include "tests/support/child.hpp"
#include "tests/support/files.hpp"
#include "tests/support/pdf_fixtures.hpp"

// Every library load of this program passes here: loads of the PDF library are counted.
std::atomic<int> g_pdfium_loads{0};

// The program's own definition is found before the C library's, so calls land here first. The
// attempt is counted before the real call, whether or not that succeeds, and a bare file name
// counts as well as a full path.
extern "C" void* dlopen(const char* file, int mode) {
  using Real = void* (*)(const char*, int);
  // RTLD_NEXT asks for the next definition after this one; looking the name up in the usual way
  // could return this function and recurse without end. The static keeps the result, so the lookup
  // is done once.
  static Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "dlopen"));
  // A null name is valid for dlopen and stands for the program itself, but a string_view must not
  // be made from a null pointer.
  std::string_view name = file ? file : "";
  if (name.ends_with(velmar::pdfium_library_file)) ++g_pdfium_loads;
  return real(file, mode);
}

namespace velmar {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

fs::path built_library_dir() { return test::build_dir() / "resources" / "pdfium"; }

AppPaths paths_in(const TempDir& dir) {
  AppPaths p = AppPaths::from_dirs(dir / "data", dir / "config", dir / "cache");
  // Moves the resources folder into the temporary one as well, so both places that the lookup
  // searches start out empty and a library installed elsewhere cannot be found.
  p.resources_dir = dir / "resources";
  return p;
}

// Works once per folder: without an overwrite option copy_file throws when the target exists.
void put_library(const fs::path& folder) {
  fs::create_directories(folder);
  fs::copy_file(built_library_dir() / pdfium_library_file, folder / pdfium_library_file);
}

// A set, so order and repeated lines do not count when two lists are compared, and blank lines are
// dropped.
std::set<std::string> lines_of(const std::string& text) {
  std::set<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.insert(line);
  return lines;
}

// The build runs cmake/mupdf_version.cmake over MuPDF's version header: any version but
// 1.21 stops it with a message naming the places that rely on that version.
TEST(PdfiumLibrary, BuildStopsOnAnotherMupdfVersion) {
  TempDir dir;
  const std::string header = test::read_bytes("/usr/include/mupdf/fitz/version.h");
  ASSERT_NE(header.find("#define FZ_VERSION_MINOR 21"), std::string::npos) << "the installed MuPDF is not 1.21";
  struct Case {
    const char* minor;
    const char* major;
    bool builds;
  };
  // The first case writes back the installed version and must pass, which shows that the others
  // stop for their numbers. They cover the minor versions on both sides and the right minor under
  // another major.
  for (const Case& c : {Case{"21", "1", true}, Case{"22", "1", false}, Case{"20", "1", false}, Case{"21", "2", false}}) {
    SCOPED_TRACE(fmt::format("{}.{}", c.major, c.minor));
    std::string fake = header;
    // The lengths 8 and 7 are those of "MINOR 21" and "MAJOR 1", so only the numbers change and
    // the rest of the header stays as installed.
    fake.replace(fake.find("MINOR 21"), 8, std::string("MINOR ") + c.minor);
    fake.replace(fake.find("MAJOR 1"), 7, std::string("MAJOR ") + c.major);
    const fs::path path = dir / fmt::format("version_{}_{}.h", c.major, c.minor);
    test::write_bytes(path, fake);
    auto run = test::run_command({"cmake", "-DVELMAR_MUPDF_VERSION_HEADER=" + path.string(), "-P",
                                  (test::source_dir() / "cmake/mupdf_version.cmake").string()},
                                 {}, true);
    EXPECT_EQ(run.status == 0, c.builds) << run.out;
    if (c.builds) continue;
    std::string message;  // CMake wraps the message's lines
    std::istringstream words(run.out);
    // Joins the words with single spaces, so that a place such as "page-map fields" is found even
    // where the wrapping put its two words on different lines.
    for (std::string word; words >> word;) message += word + " ";
    for (const char* place : {"--wrap=pdf_load_font", "pdfium/src/font_unicode.cpp", "page-map fields",
                              "pdfium/src/document.cpp", "--wrap=fz_bound_glyph"})
      EXPECT_NE(message.find(place), std::string::npos) << place << "\n" << run.out;
  }
}

TEST(PdfiumLibrary, ExportsExactlyTheBoundEntryPoints) {
  std::set<std::string> bound;
  const std::string prefix = "VELMAR_PDFIUM_FN(";
  // Keeps only lines that consist of one macro call and cuts out the name: the prefix has 17
  // characters, so VELMAR_PDFIUM_FN(FPDF_InitLibrary) yields the 16 between the brackets.
  for (const std::string& line : lines_of(test::read_bytes(test::source_dir() / "core/pdf/binding_functions.inc")))
    if (line.starts_with(prefix) && line.ends_with(")"))
      bound.insert(line.substr(prefix.size(), line.size() - prefix.size() - 1));
  // Guards the reading of the list itself, and has to be changed together with it when an entry
  // point is added or removed.
  EXPECT_EQ(bound.size(), 33u);
  auto nm = test::run_command({"nm", "-D", "--defined-only", "--format=just-symbols",
                               (built_library_dir() / pdfium_library_file).string()});
  ASSERT_EQ(nm.status, 0);
  EXPECT_EQ(lines_of(nm.out), bound);
}

TEST(PdfiumLibrary, NeedsOnlyTheCAndCxxRuntimesAndZlib) {
  auto dynamic = test::run_command({"readelf", "-d", (built_library_dir() / pdfium_library_file).string()});
  ASSERT_EQ(dynamic.status, 0);
  std::set<std::string> needed;
  for (const std::string& line : lines_of(dynamic.out)) {
    // A TEXTREL entry means that the loader must patch the code pages at load time, which makes
    // them private to each process.
    EXPECT_EQ(line.find("TEXTREL"), std::string::npos) << line;
    std::size_t open = line.find("Shared library: [");
    if (line.find("(NEEDED)") != std::string::npos && open != std::string::npos)
      needed.insert(line.substr(open + 17, line.find(']', open) - open - 17));
  }
  const std::set<std::string> allowed = {"libc.so.6",      "libm.so.6",     "libz.so.1",
                                         "libstdc++.so.6", "libgcc_s.so.1", "ld-linux-x86-64.so.2"};
  // Without this an output that could not be parsed would leave the set empty, and the loop below
  // would pass without checking anything.
  EXPECT_TRUE(needed.contains("libc.so.6"));
  for (const std::string& lib : needed) EXPECT_TRUE(allowed.contains(lib)) << lib;
}

// Once the library is loaded, a page-sized block freed and taken again (a render, an OCR
// page image) is memory the process already has, not a fresh mapping faulted in anew.
TEST(PdfiumLibrary, PageSizedBlocksAreReusedOnceLoaded) {
  ASSERT_TRUE(ensure_pdfium(built_library_dir()));
  constexpr std::size_t kPage = std::size_t{2481} * 3508;  // A4 in grey at 300 dpi
  constexpr std::size_t kMemoryPage = 4096;
  auto faults_filling_a_page = [] {
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    auto* block = static_cast<volatile char*>(std::malloc(kPage));
    // Writes one byte in each memory page, which is enough to make the system supply it. The
    // pointer is volatile so that these writes are not removed as unused before the free.
    for (std::size_t i = 0; i < kPage; i += kMemoryPage) block[i] = 1;
    std::free(const_cast<char*>(block));
    getrusage(RUSAGE_SELF, &after);
    return static_cast<std::size_t>(after.ru_minflt - before.ru_minflt);
  };
  // The first block may have to be faulted in, so its count is ignored. The later ones must stay
  // under a tenth of the block's 2124 memory pages, that is below 212 faults, where a fresh
  // mapping in pages of that size would take about all of them.
  faults_filling_a_page();
  for (int page = 0; page < 3; ++page) EXPECT_LT(faults_filling_a_page(), kPage / kMemoryPage / 10) << page;
}

TEST(PdfiumLibrary, PackageHoldsTheLibraryUnderLib) {
  fs::path package = test::build_dir() / "pdfium-linux-x64.tgz";
  auto list = test::run_command({"tar", "tzf", package.string()});
  ASSERT_EQ(list.status, 0);
  // The whole listing is compared, so a second file or an entry for the folder itself would fail
  // too.
  EXPECT_EQ(lines_of(list.out), std::set<std::string>{"lib/libpdfium.so"});
  auto member = test::run_command({"tar", "xzOf", package.string(), "lib/libpdfium.so"});
  // Compared as a whole: a byte-by-byte report of two libraries would take minutes.
  EXPECT_TRUE(member.out == test::read_bytes(built_library_dir() / pdfium_library_file)) << "member differs";
}

TEST(FindPdfiumDir, ChecksResourcesThenDataAndOnlyRegularFiles) {
  struct Case {
    const char* name;
    bool in_resources, in_data, dir_in_resources;
    const char* expected;  // "resources", "data" or ""
  };
  const Case cases[] = {
      {"none", false, false, false, ""},
      {"resources only", true, false, false, "resources"},
      {"data only", false, true, false, "data"},
      {"both", true, true, false, "resources"},
      {"folder named like the library", false, false, true, ""},
      {"folder named like the library, data has it", false, true, true, "data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    AppPaths paths = paths_in(dir);
    if (c.in_resources) put_library(paths.resources_pdfium_dir());
    if (c.in_data) put_library(paths.pdfium_dir());
    // Puts a folder where the library file would be. A check for mere existence would accept it
    // and hide the library in the data folder.
    if (c.dir_in_resources) fs::create_directories(paths.resources_pdfium_dir() / pdfium_library_file);
    auto found = find_pdfium_dir(paths);
    std::string expected = c.expected;
    if (expected.empty()) {
      EXPECT_FALSE(found);
    } else {
      ASSERT_TRUE(found);
      EXPECT_EQ(*found, expected == "resources" ? paths.resources_pdfium_dir() : paths.pdfium_dir());
    }
  }
}

TEST(FindPdfiumDir, SkipsRelativeAndEmptyResourcesFolders) {
  TempDir dir;
  AppPaths paths = paths_in(dir);
  put_library(paths.pdfium_dir());
  // The data folder holds the library in both rounds, so the lookup has to pass over the unusable
  // resources folder and go on, not give up. A relative path would depend on the working folder.
  for (fs::path resources : {fs::path(), fs::path("resources")}) {
    paths.resources_dir = resources;
    auto found = find_pdfium_dir(paths);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, paths.pdfium_dir());
  }
}

TEST(EnsurePdfium, FailureNamesTheFolderAndBothAttemptsThenALaterInstallIsPickedUp) {
  if (!test::fresh_process()) return;  // the library is bound once a process
  TempDir dir;
  AppPaths paths = paths_in(dir);
  // Nothing is installed yet, so the lookup is empty and the data folder is used, the place where
  // the library is put later. The failure expected next also needs a system without a loadable PDF
  // library, since that is the second attempt.
  fs::path folder = find_pdfium_dir(paths).value_or(paths.pdfium_dir());
  auto first = ensure_pdfium(folder);
  ASSERT_FALSE(first);
  EXPECT_TRUE(first.error().is(CoreError::Kind::Pdf));
  std::string text = first.error().message();
  EXPECT_EQ(text.rfind("pdf error: cannot load pdfium from " + folder.string() + ": library file failed to load: ", 0), 0u)
      << text;
  EXPECT_NE(text.find("; system library: library file failed to load: "), std::string::npos) << text;

  // Nothing is bound, so documents cannot be opened.
  TempDir files;
  test::write_bytes(files / "a.pdf", test::make_text_pdf({{"x"}}));
  // An engine made by hand is only a folder name; without a binding the document calls must answer
  // with an error.
  auto info = pdf_open_info(PdfEngine{folder}, files / "a.pdf");
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error().message(), "pdf error: pdfium is not initialised");

  // The failed attempt must not be remembered: the same process looks again, finds the new file
  // and binds it.
  put_library(paths.pdfium_dir());
  auto second = ensure_pdfium(find_pdfium_dir(paths).value());
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->library_dir, paths.pdfium_dir());
  EXPECT_TRUE(pdf_open_info(*second, files / "a.pdf"));
}

TEST(EnsurePdfium, RelativeFolderIsNotLoadedFromTheWorkingFolder) {
  if (!test::fresh_process()) return;  // the library is bound once a process
  TempDir dir;
  put_library(dir / "pdfium");
  fs::path old = fs::current_path();
  // From here the relative name would lead to a real library, so only the check for an absolute
  // path can make the call fail.
  fs::current_path(dir.path());
  auto r = ensure_pdfium("pdfium");
  // Goes back before the checks, because a failed assertion returns at once and would leave the
  // process in a folder that is about to be removed.
  fs::current_path(old);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("folder is not an absolute path"), std::string::npos) << r.error();
}

TEST(EnsurePdfium, MissingEntryPointIsReported) {
  if (!test::fresh_process()) return;  // the library is bound once a process
  TempDir dir;
  // A real shared library without the entry points.
  fs::path lib = dir / pdfium_library_file;
  // The file loads without trouble under the expected name, so the failure comes from the search
  // for the first entry point and not from the load.
  fs::copy_file("/lib/x86_64-linux-gnu/libz.so.1", lib);
  auto r = ensure_pdfium(dir.path());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find(": entry point FPDF_InitLibrary not found; system library: "), std::string::npos)
      << r.error();
}

TEST(EnsurePdfium, LaterCallsKeepTheFirstBinding) {
  auto first = ensure_pdfium(built_library_dir());
  ASSERT_TRUE(first) << first.error();
  TempDir empty;
  auto second = ensure_pdfium(empty.path());
  ASSERT_TRUE(second) << second.error();
  // The call succeeds although the folder is empty, since nothing is loaded again. The engine
  // names the folder it was asked for, so library_dir does not tell where the bound library came
  // from.
  EXPECT_EQ(second->library_dir, empty.path());
}

TEST(EnsurePdfium, ConcurrentCallsBindOnce) {
  // Each test runs in a process of its own, where nothing is bound yet; run together
  // with the others, the library may already be bound and is then not loaded again.
  int loads_before = g_pdfium_loads;
  bool unbound = pdfium::binding() == nullptr;
  constexpr int kThreads = 8;
  // Holds all eight threads until the last has arrived, so that their calls overlap as far as
  // possible.
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  // Ints and not bools: vector<bool> packs its elements into shared bytes, and threads writing
  // neighbouring ones would race.
  std::vector<int> ok(kThreads, 0);
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      ok[i] = ensure_pdfium(built_library_dir()).has_value();
    });
  for (auto& t : threads) t.join();
  for (int v : ok) EXPECT_EQ(v, 1);
  EXPECT_EQ(g_pdfium_loads - loads_before, unbound ? 1 : 0);
  const pdfium::Binding* bound = pdfium::binding();
  ASSERT_NE(bound, nullptr);
  EXPECT_TRUE(ensure_pdfium(built_library_dir()));
  // The same pointer after one more call shows that the binding is kept, not built again, so
  // pointers handed out earlier still name the current one.
  EXPECT_EQ(pdfium::binding(), bound);
  TempDir files;
  test::write_bytes(files / "a.pdf", test::make_text_pdf({{"x"}}));
  // A default engine names no folder and works all the same, because the calls use the binding of
  // the process.
  EXPECT_TRUE(pdf_open_info(PdfEngine{}, files / "a.pdf"));
}

}  // namespace
}  // namespace velmar
