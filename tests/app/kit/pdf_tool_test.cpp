// The PDF tools job on real files, checked with qpdf, pdfinfo and pdftotext.
#include "app/kit/pdf_tool.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <regex>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/jobs/catalogue.hpp"
#include "core/image/image.hpp"
#include "tests/support/child.hpp"
#include "tests/support/files.hpp"
#include "tests/support/page_tool_fixtures.hpp"
#include "tests/support/pdf_fixtures.hpp"
#include "tests/support/wait.hpp"

namespace velmar {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Page rotations as pdfinfo reads them, page by page.
std::vector<int> rotations(const fs::path& pdf) {
  // Without a page range pdfinfo prints a single "Page rot:" line with no page number, which the
  // pattern below would not match. A last page past the end is cut to the real page count, so 9999
  // covers the small files here.
  const auto info = test::run_command({"pdfinfo", "-f", "1", "-l", "9999", pdf.string()});
  std::vector<int> out;
  const std::regex line(R"(Page +\d+ rot: +(\d+))");
  for (std::sregex_iterator it(info.out.begin(), info.out.end(), line), end; it != end; ++it)
    out.push_back(std::stoi((*it)[1]));
  return out;
}

// Gives each test its own docs folder, job environment and context, with helpers that write inputs
// there and run a tool on them. run() reads env and ctx at the time of the call, so a test may
// replace ctx first to watch progress.
class PdfToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.paths = AppPaths::from_dirs(dir / "data", dir / "config", dir / "cache");
    env.paths.resources_dir = test::build_dir() / "resources";
    env.settings = Settings::embedded_defaults();
    fs::create_directories(docs);
  }
  // Page n carries the text prefix + n, so pdf("b.pdf", 3, "B") has pages reading B1, B2 and B3
  // and a test can tell which source page went where.
  fs::path pdf(const std::string& name, std::size_t pages, const std::string& prefix = "P") {
    test::write_bytes(docs / name, test::labelled_pdf(pages, prefix));
    return docs / name;
  }
  fs::path image(const std::string& name, std::uint32_t w, std::uint32_t h, bool jpeg) {
    Image img{w, h, PixelKind::Rgba, std::vector<std::uint8_t>(std::size_t{w} * h * 4, 200)};
    auto bytes = jpeg ? encode_jpeg(img, 90) : encode_png(img);
    EXPECT_TRUE(bytes);
    test::write_bytes(docs / name, std::string(bytes->begin(), bytes->end()));
    return docs / name;
  }
  Result<std::vector<fs::path>> run(ToolKind tool, const ToolOptions& options, const std::vector<fs::path>& files) {
    return run_pdf_tool(env, tool, options, files, ctx);
  }
  // The one output of a tool that writes one file: named, clean and of `pages` pages.
  fs::path single_output(const Result<std::vector<fs::path>>& result, const std::string& name, int pages) {
    EXPECT_TRUE(result) << (result ? "" : result.error().message());
    // The expectation above does not stop the function, so this return keeps a failed result from
    // being dereferenced.
    if (!result) return {};
    EXPECT_THAT(*result, ElementsAre(docs / name));
    std::string report;
    EXPECT_TRUE(test::qpdf_check_clean(docs / name, &report)) << report;
    EXPECT_EQ(test::qpdf_page_count(docs / name), pages);
    return docs / name;
  }

  test::TempDir dir;
  // Members are initialised in declaration order, so dir has to stay above docs, whose initialiser
  // reads it.
  fs::path docs = dir / "docs";
  JobEnv env;
  JobContext ctx = JobContext::create(nullptr);
};

// Outputs land beside the first input and are named after it with the tool's suffix; a taken name
// gets " (2)", then " (3)", as the three rotations of b.pdf show. The inputs stay as they were, so
// the results do not build on each other.
TEST_F(PdfToolTest, EachToolWritesACleanFileWithTheExpectedPages) {
  const fs::path a = pdf("a.pdf", 2, "A");
  const fs::path b = pdf("b.pdf", 3, "B");

  single_output(run(ToolKind::merge, {}, {a, b}), "a_merge.pdf", 5);
  EXPECT_THAT(test::pdftotext_pages(docs / "a_merge.pdf"), ElementsAre("A1", "A2", "B1", "B2", "B3"));

  // Default options turn all pages by 90 degrees: an empty page text selects the whole file.
  ToolOptions rotate;
  single_output(run(ToolKind::rotate, rotate, {b}), "b_rotate.pdf", 3);
  EXPECT_THAT(rotations(docs / "b_rotate.pdf"), ElementsAre(90, 90, 90));
  // A page listed twice is turned twice: 90 + 90 leaves page 2 at 180 while pages 1 and 3 stay at
  // 0.
  rotate.pages = "2, 2";
  rotate.rotation = 90;
  single_output(run(ToolKind::rotate, rotate, {b}), "b_rotate (2).pdf", 3);
  EXPECT_THAT(rotations(docs / "b_rotate (2).pdf"), ElementsAre(0, 180, 0));
  rotate.pages = "";
  rotate.rotation = 270;
  single_output(run(ToolKind::rotate, rotate, {b}), "b_rotate (3).pdf", 3);
  EXPECT_THAT(rotations(docs / "b_rotate (3).pdf"), ElementsAre(270, 270, 270));

  ToolOptions remove;
  remove.pages = "2";
  single_output(run(ToolKind::delete_pages, remove, {b}), "b_delete.pdf", 2);
  EXPECT_THAT(test::pdftotext_pages(docs / "b_delete.pdf"), ElementsAre("B1", "B3"));

  ToolOptions order;
  // Position gives the new place and the number the source page: source page 3 comes first, then
  // 1, then 2.
  order.pages = "3, 1, 2";
  single_output(run(ToolKind::reorder, order, {b}), "b_reorder.pdf", 3);
  EXPECT_THAT(test::pdftotext_pages(docs / "b_reorder.pdf"), ElementsAre("B3", "B1", "B2"));

  ToolOptions stamp;
  stamp.watermark_text = "Draft";
  single_output(run(ToolKind::watermark, stamp, {a}), "a_watermark.pdf", 2);
  EXPECT_THAT(test::pdftotext_pages(docs / "a_watermark.pdf"), ElementsAre(HasSubstr("Draft"), HasSubstr("Draft")));

  single_output(run(ToolKind::compress, {}, {b}), "b_compress.pdf", 3);
  EXPECT_THAT(test::pdftotext_pages(docs / "b_compress.pdf"), ElementsAre("B1", "B2", "B3"));

  const fs::path wide = image("wide.jpg", 60, 20, true);
  const fs::path tall = image("tall.png", 20, 60, false);
  const fs::path third = image("third.png", 30, 30, false);
  single_output(run(ToolKind::images, {}, {wide, tall, third}), "wide_images.pdf", 3);
}

TEST_F(PdfToolTest, SplitMakesANewFolderEachTime) {
  const fs::path report = pdf("report.pdf", 3);
  auto each = run(ToolKind::split, {}, {report});
  ASSERT_TRUE(each) << each.error().message();
  ASSERT_EQ(each->size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ((*each)[i].parent_path(), docs / "report_split");
    EXPECT_TRUE(test::qpdf_check_clean((*each)[i]));
    EXPECT_EQ(test::qpdf_page_count((*each)[i]), 1);
  }
  // The folder exists now: the next run gets its own, the first one's files stay.
  auto again = run(ToolKind::split, {}, {report});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->front().parent_path(), docs / "report_split (2)");
  EXPECT_EQ(std::distance(fs::directory_iterator(docs / "report_split"), {}), 3);

  ToolOptions ranges;
  ranges.split_each = false;
  // With split_each off, each comma-separated item becomes one file: 1-3 gives three pages, 5
  // gives one, and pages 4 and 6 to 10 go nowhere.
  ranges.pages = "1-3, 5";
  auto two = run(ToolKind::split, ranges, {pdf("ten.pdf", 10)});
  ASSERT_TRUE(two);
  ASSERT_EQ(two->size(), 2u);
  EXPECT_EQ(test::qpdf_page_count((*two)[0]), 3);
  EXPECT_EQ(test::qpdf_page_count((*two)[1]), 1);
  EXPECT_THAT(test::pdftotext_pages((*two)[1]), ElementsAre("P5"));
}

TEST_F(PdfToolTest, AFailedSplitLeavesNoFolder) {
  // The second part is too large for the child's file size limit.
  std::vector<std::string> lines;
  // These lines hold 4890 characters of text, more than the 4096 bytes allowed below, while the
  // first page has only "P1" and fits.
  for (int l = 0; l < 200; ++l) lines.push_back(fmt::format("Line {} of the long page", l));
  test::write_bytes(docs / "long.pdf", test::make_text_pdf({{"P1"}, lines}));
  // The limit and the ignored signal belong to the process, so a child takes them on and the other
  // tests keep writing freely. The lambda hands the outcome back as text.
  const test::ChildOutcome got = test::run_in_child([&] {
    // SIGXFSZ would by default end the process at the first write past the limit; ignored, it lets
    // the write fail with EFBIG, which the tool can report.
    const rlimit limit{4096, 4096};
    ::signal(SIGXFSZ, SIG_IGN);
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return std::string("no limit");
    auto parts = run(ToolKind::split, {}, {docs / "long.pdf"});
    return parts ? std::string("written") : parts.error().message();
  });
  ASSERT_TRUE(got.exited);
  // The first part fitted, so the message names the second, at the path it would have had in
  // long_split.
  EXPECT_EQ(got.text, "pdf error: " + (docs / "long_split" / "long-2.pdf").string() + ": " + std::strerror(EFBIG));
  EXPECT_EQ(std::distance(fs::directory_iterator(docs), {}), 1);
}

// A disk that fills while a tool writes (a file size limit stands in for it): the error
// names the output the user asked for, never the hidden folder it was made in, and
// nothing is left beside the inputs.
TEST_F(PdfToolTest, AFullDiskIsReportedForTheOutputNotItsScratchFolder) {
  // The inputs are written here, before any limit applies, and are large enough that each tool's
  // output passes 4096 bytes; a smaller output would come back as "written".
  const fs::path a = pdf("a.pdf", 40, "A");
  const fs::path b = pdf("b.pdf", 40, "B");
  const fs::path wide = image("wide.jpg", 1000, 1000, true);
  ToolOptions stamp;
  stamp.watermark_text = "Draft";
  const struct {
    ToolKind tool;
    ToolOptions options;
    std::vector<fs::path> files;
    std::string output;
  } cases[] = {
      {ToolKind::merge, {}, {a, b}, "a_merge.pdf"},
      {ToolKind::rotate, {}, {b}, "b_rotate.pdf"},
      {ToolKind::watermark, stamp, {a}, "a_watermark.pdf"},
      {ToolKind::compress, {}, {a}, "a_compress.pdf"},
      {ToolKind::images, {}, {wide, wide}, "wide_images.pdf"},
  };
  // Each case has a fresh child, since an ordinary process cannot raise a hard limit again once it
  // is lowered.
  for (const auto& c : cases) {
    const test::ChildOutcome got = test::run_in_child([&] {
      const rlimit limit{4096, 4096};
      ::signal(SIGXFSZ, SIG_IGN);
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return std::string("no limit");
      auto out = run(c.tool, c.options, c.files);
      return out ? std::string("written") : out.error().message();
    });
    ASSERT_TRUE(got.exited) << c.output;
    EXPECT_THAT(got.text, HasSubstr((docs / c.output).string() + ": " + std::strerror(EFBIG))) << c.output;
    EXPECT_THAT(got.text, Not(HasSubstr(".velmar-"))) << c.output;
    EXPECT_EQ(std::distance(fs::directory_iterator(docs), {}), 3) << c.output;
  }
}

TEST_F(PdfToolTest, PageTextErrorsEndTheJobBeforeAnythingIsWritten) {
  const fs::path three = pdf("three.pdf", 3);
  const fs::path six = pdf("six.pdf", 6);
  const fs::path none = docs / "none.pdf";
  test::write_bytes(none, test::assemble_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>"}));
  const std::string no_pages = "pdf error: " + none.string() + " has no pages";
  struct Case {
    ToolKind tool;
    std::string pages;
    std::string message;
    fs::path input;
  };
  // Page text is checked against the input's page count: 5-3 is refused although six.pdf has both
  // pages, and 2, 1 because page 3 is left out. Separators alone are an error, unlike an empty
  // text, which selects all pages for rotate.
  const std::vector<Case> cases = {
      {ToolKind::delete_pages, "0", "pdf error: page 0 is outside 1-3", three},
      {ToolKind::delete_pages, "5-3", "pdf error: invalid page range \"5-3\"", six},
      {ToolKind::reorder, "2, 1", "pdf error: page order must be a permutation of 3 pages", three},
      {ToolKind::rotate, "4", "pdf error: page 4 is outside 1-3", three},
      {ToolKind::rotate, " , ,", "pdf error: no pages selected in \" , ,\"", three},
      {ToolKind::split, "x", "pdf error: invalid page number \"x\"", six},
      {ToolKind::split, "1", no_pages, none},
      {ToolKind::delete_pages, "1", no_pages, none},
      {ToolKind::rotate, "", no_pages, none},
  };
  for (const Case& c : cases) {
    ToolOptions options;
    options.pages = c.pages;
    options.split_each = false;
    auto result = run(c.tool, options, {c.input});
    ASSERT_FALSE(result) << c.pages;
    EXPECT_EQ(result.error().message(), c.message);
  }
  // Only the inputs are left: no output, no scratch folder, no split folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(docs), {}), 3);
  EXPECT_FALSE(run(ToolKind::merge, {}, {}));
}

TEST_F(PdfToolTest, AnOutputNameTakenWhileTheToolRunsIsNeverReplaced) {
  const fs::path a = pdf("a.pdf", 1);
  const fs::path b = pdf("b.pdf", 1);
  // The first progress report of the merge comes after its name was chosen: another
  // writer takes that name then.
  bool taken = false;
  // std::exchange lets only the first report write the file; later ones would write it again over
  // whatever is there. The context must be replaced before run(), which passes ctx on.
  ctx = JobContext::create(std::make_shared<const std::function<void(Progress)>>([&](Progress) {
    if (!std::exchange(taken, true)) test::write_bytes(docs / "a_merge.pdf", "someone else's");
  }));
  auto result = run(ToolKind::merge, {}, {a, b});
  ASSERT_TRUE(result);
  ASSERT_TRUE(taken);
  EXPECT_THAT(*result, ElementsAre(docs / "a_merge (2).pdf"));
  EXPECT_EQ(test::read_bytes(docs / "a_merge.pdf"), "someone else's");
  EXPECT_EQ(test::qpdf_page_count(docs / "a_merge (2).pdf"), 2);
}

// The hidden scratch folders in a folder.
std::vector<fs::path> scratch_folders(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().native().starts_with(".velmar-")) out.push_back(e.path());
  return out;
}

TEST_F(PdfToolTest, AKilledRunsScratchFolderGoesWithALaterRunInItsFolder) {
  const fs::path a = pdf("a.pdf", 2, "A");
  const fs::path b = pdf("b.pdf", 1, "B");
  // A child process runs a merge and stops inside it, its scratch folder made.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child ends by _exit or by a kill, so it never runs the destructors of the fixture it got
  // through fork, nor the rest of the test.
  if (child == 0) {
    ::close(ready[0]);
    const JobContext inside = JobContext::create(std::make_shared<const std::function<void(Progress)>>([&](Progress p) {
      // Stops at the last report: the scratch folder exists by then and a_merge.pdf does not yet.
      // pause() returns after a handled signal, hence the loop.
      if (p.done == p.total && ::write(ready[1], "r", 1) == 1)
        for (;;) ::pause();
    }));
    (void)run_pdf_tool(env, ToolKind::merge, {}, {a, b}, inside);
    ::_exit(1);
  }
  ::close(ready[1]);
  pid_t alive = child;
  // Waiting for the child after the kill means it is really gone on return, and the exchange to -1
  // makes a second call, from Reaper, do nothing.
  const auto kill_child = [&alive] {
    // kill(-1, ...) would signal every process this one may signal.
    if (alive <= 0) return;
    ::kill(alive, SIGKILL);
    ::waitpid(std::exchange(alive, -1), nullptr, 0);
  };
  // A failed ASSERT returns from the test at once; the destructor then still ends the child, which
  // would otherwise pause forever.
  struct Reaper {
    const decltype(kill_child)& end;
    ~Reaper() { end(); }
  } reaper{kill_child};
  pollfd p{ready[0], POLLIN, 0};
  char c = 0;
  // The time limit keeps a child that never reports from hanging the test. If the child dies
  // first, poll wakes and read gives 0, because the parent closed its own copy of the write end
  // above.
  ASSERT_TRUE(::poll(&p, 1, static_cast<int>(test::kWaitLimit.count())) == 1 && ::read(ready[0], &c, 1) == 1);
  ::close(ready[0]);
  const std::vector<fs::path> left = scratch_folders(docs);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_THAT(left[0].filename().native(), ::testing::StartsWith(".velmar-tool-"));
  // Access and modification time, both one hour back, so that by age alone the folder would look
  // abandoned.
  const timespec old[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, left[0].c_str(), old, 0), 0);

  // While the child lives its folder stays, however old.
  single_output(run(ToolKind::rotate, {}, {b}), "b_rotate.pdf", 1);
  EXPECT_EQ(scratch_folders(docs), left);
  kill_child();
  EXPECT_EQ(scratch_folders(docs), left);
  // Killed, it holds nothing: the next run in the folder removes its scratch folder.
  single_output(run(ToolKind::rotate, {}, {a}), "a_rotate.pdf", 2);
  EXPECT_THAT(scratch_folders(docs), ::testing::IsEmpty());
  EXPECT_FALSE(fs::exists(docs / "a_merge.pdf"));
}

TEST_F(PdfToolTest, TheBoundKindRunsTheTool) {
  ToolOptions options;
  options.tool = ToolKind::split;  // the request's tool decides
  // Had options.tool decided, the result would be two files in an x_split folder.
  auto written = pdf_tool_work(ToolJobRequest{env, ToolKind::compress, options, {pdf("x.pdf", 2)}}, ctx);
  ASSERT_TRUE(written);
  EXPECT_THAT(*written, ElementsAre(docs / "x_compress.pdf"));
}

}  // namespace
}  // namespace velmar
