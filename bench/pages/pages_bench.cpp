// The page tools against qpdf: merge of 20 copies of a 50-page document and split of a
// 1000-page document into single pages. Both sides run as child processes, so each is
// timed from start to exit and its peak memory is its own.
#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench/child_run.hpp"
#include "core/job_context.hpp"
#include "core/ops/page_tools.hpp"
#include "tests/support/files.hpp"
#include "tests/support/pdf_fixtures.hpp"

using namespace velmar;
using bench::measure;
using bench::Run;
namespace fs = std::filesystem;

namespace {

constexpr int kRounds = 3;
constexpr int kCopies = 20;
constexpr int kPages = 50;


void report(const char* what, Run ours, Run theirs) {
  if (ours.ms < 0 || theirs.ms < 0) {
    fmt::print("{}: failed\n", what);
    return;
  }
  const double ratio = ours.ms / theirs.ms;
  fmt::print("{:<40} ours {:8.1f} ms {:7.1f} MiB   qpdf {:8.1f} ms {:7.1f} MiB   time ratio {:.2f} (target <= 1.0) {}\n",
             what, ours.ms, ours.peak_kib / 1024.0, theirs.ms, theirs.peak_kib / 1024.0, ratio,
             ratio <= 1.0 ? "ok" : "OVER");
}

int page_count(const fs::path& pdf) {
  auto r = test::run_command({"qpdf", "--show-npages", pdf.string()});
  return r.status == 0 ? std::stoi(r.out) : -1;
}

// A 50-page document: LibreOffice's layout with embedded fonts when it is installed,
// else our test writer's pages.
fs::path make_document(const fs::path& dir) {
  auto line = [](int n) { return fmt::format("Line {}: the quick brown fox jumps over the lazy dog, 0123456789.", n); };
  std::string text;
  for (int l = 1; l <= kPages * 66; ++l) text += line(l) + "\n";
  if (auto pdf = test::office_pdf(dir, "office", text)) {
    fs::path cut = dir / "bench.pdf";
    if (test::run_command({"qpdf", "--empty", "--pages", pdf->string(), fmt::format("1-{}", kPages), "--", cut.string()})
            .status == 0 &&
        page_count(cut) == kPages)
      return cut;
  }
  std::vector<std::vector<std::string>> pages(kPages);
  for (int p = 0; p < kPages; ++p)
    for (int l = 1; l <= 48; ++l) pages[p].push_back(line(p * 48 + l));
  fs::path pdf = dir / "bench-writer.pdf";
  test::write_bytes(pdf, test::make_text_pdf(pages));
  return pdf;
}

int child(int argc, char** argv) {
  const std::string mode = argv[1];
  JobContext ctx = JobContext::create(nullptr);
  if (mode == "--merge") {
    std::vector<fs::path> inputs(argv + 3, argv + argc);
    auto s = merge_pdfs(inputs, argv[2], ctx);
    if (!s) fmt::print(stderr, "{}\n", s.error().message());
    return s ? 0 : 1;
  }
  if (mode == "--split") {
    const std::size_t n = std::stoul(argv[4]);
    std::vector<PageRange> ranges;
    for (std::size_t i = 0; i < n; ++i) ranges.push_back({i, i});
    auto s = split_pdf(argv[2], ranges, argv[3], ctx);
    if (!s) fmt::print(stderr, "{}\n", s.error().message());
    return s ? 0 : 1;
  }
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) return child(argc, argv);
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  test::TempDir dir;
  const fs::path doc = make_document(dir.path());
  std::vector<std::string> copies;
  for (int i = 0; i < kCopies; ++i) {
    fs::path c = dir / fmt::format("copy-{}.pdf", i);
    fs::copy_file(doc, c);
    copies.push_back(c.string());
  }
  const fs::path big = dir / "big.pdf";
  std::vector<std::string> make_big{"qpdf", "--empty", "--pages"};
  make_big.insert(make_big.end(), copies.begin(), copies.end());
  make_big.insert(make_big.end(), {"--", big.string()});
  if (measure(make_big).ms < 0) return 1;
  const std::size_t big_pages = static_cast<std::size_t>(page_count(big));
  fmt::print("document: {} ({} bytes); split input {} pages ({} bytes); best time and highest peak of {} rounds\n",
             doc.filename().string(), fs::file_size(doc), big_pages, fs::file_size(big), kRounds);

  auto merged = [&](int r, const char* who) { return (dir / fmt::format("merged-{}-{}.pdf", who, r)).string(); };
  auto [merge_ours, merge_qpdf] = bench::compare_runs(
      kRounds,
      [&](int r) {
        std::vector<std::string> a{self, "--merge", merged(r, "ours")};
        a.insert(a.end(), copies.begin(), copies.end());
        return a;
      },
      [&](int r) {
        std::vector<std::string> a{"qpdf", "--empty", "--pages"};
        a.insert(a.end(), copies.begin(), copies.end());
        a.insert(a.end(), {"--", merged(r, "qpdf")});
        return a;
      });
  report(fmt::format("merge {} x {} pages", kCopies, kPages).c_str(), merge_ours, merge_qpdf);
  fmt::print("  merged pages: ours {}, qpdf {}\n", page_count(merged(0, "ours")), page_count(merged(0, "qpdf")));

  auto folder = [&](int r, const char* who) {
    fs::path f = dir / fmt::format("split-{}-{}", who, r);
    fs::create_directories(f);
    return f;
  };
  auto [split_ours, split_qpdf] = bench::compare_runs(
      kRounds,
      [&](int r) {
        return std::vector<std::string>{self, "--split", big.string(), folder(r, "ours").string(),
                                        std::to_string(big_pages)};
      },
      [&](int r) {
        return std::vector<std::string>{"qpdf", "--split-pages", big.string(), (folder(r, "qpdf") / "page.pdf").string()};
      });
  report(fmt::format("split {} pages into single pages", big_pages).c_str(), split_ours, split_qpdf);
  auto files = [&](const char* who) {
    std::size_t n = 0;
    std::uintmax_t bytes = 0;
    for (const auto& e : fs::directory_iterator(dir / fmt::format("split-{}-0", who))) {
      ++n;
      bytes += e.file_size();
    }
    return fmt::format("{} files, {} bytes", n, bytes);
  };
  fmt::print("  split output: ours {}, qpdf {}\n", files("ours"), files("qpdf"));
  return 0;
}
