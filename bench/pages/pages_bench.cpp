// The page tools against qpdf: merge of 20 copies of a 50-page document, delete of every
// other page of the 1000-page merge (target 0.31 x qpdf's time) and split of it into single pages, without and with a named destination to every
// page, and of a tagged 1000-page LibreOffice document (targets for split: output size
// and time within 1.2 x qpdf's), and the sizes of the single-page parts of a tagged
// 100-page document against `qpdf --empty --pages` (target 1.2 x), and a single-page
// split of 1,600 pages whose sections reach their pages only through marked content
// (all parts within 3 x the input, time within 2.5 x that of 800 pages), and rotate,
// reorder, watermark and merge of the 1000-page document with object streams (output
// sizes within 1.2 x qpdf's), and a split of 10 pages, where a run's fixed cost counts
// (target 1.0 x qpdf's time). Both sides run as child processes, so each is timed from
// start to exit and its peak memory is its own.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bench/child_run.hpp"
#include "core/job_context.hpp"
#include "core/ops/merge.hpp"
#include "core/ops/page_tools.hpp"
#include "core/ops/pdf_document.hpp"
#include "core/ops/watermark.hpp"
#include "tests/support/files.hpp"
#include "tests/support/page_tool_fixtures.hpp"
#include "tests/support/pdf_fixtures.hpp"

using namespace velmar;
using bench::measure;
using bench::Run;
namespace fs = std::filesystem;

namespace {

constexpr int kRounds = 3;
constexpr int kCopies = 20;
constexpr int kPages = 50;


void report(const char* what, Run ours, Run theirs, double target = 1.0) {
  if (ours.ms < 0 || theirs.ms < 0) {
    fmt::print("{}: failed\n", what);
    return;
  }
  const double ratio = ours.ms / theirs.ms;
  fmt::print("{:<40} ours {:8.1f} ms {:7.1f} MiB   qpdf {:8.1f} ms {:7.1f} MiB   time ratio {:.2f} (target <= {:.1f}) {}\n",
             what, ours.ms, ours.peak_kib / 1024.0, theirs.ms, theirs.peak_kib / 1024.0, ratio, target,
             ratio <= target ? "ok" : "OVER");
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

// `in` with a destination to every page in the catalogue's Dests and in a name tree.
bool with_named_destinations(const fs::path& in, const fs::path& out) {
  auto doc = load_pdf(in);
  if (!doc) return false;
  Dict dests;
  Array pairs;
  const std::vector<ObjectRef> pages = page_refs(*doc);
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const std::string key = fmt::format("page{:04}", i + 1);
    Array dest;
    dest.push_back(pages[i]);
    dest.push_back(name("Fit"));
    dests.set(key, dest);
    pairs.push_back(literal(key));
    pairs.push_back(*dests.get(key));
  }
  Dict leaf;
  leaf.set("Names", std::move(pairs));
  Dict names;
  names.set("Dests", doc->add(std::move(leaf)));
  doc->catalog()->set("Dests", doc->add(std::move(dests)));
  doc->catalog()->set("Names", std::move(names));
  return static_cast<bool>(save_pdf(*doc, out));
}

// Split into single pages by both sides: time, memory and the size of all parts.
void split_compare(const std::string& self, const fs::path& input, std::size_t pages, const fs::path& base,
                   const char* what) {
  auto folder = [&](int r, const char* who) {
    fs::path f = base / fmt::format("split-{}-{}", who, r);
    fs::create_directories(f);
    return f;
  };
  auto [ours, qpdf] = bench::compare_runs(
      kRounds,
      [&](int r) {
        return std::vector<std::string>{self, "--split", input.string(), folder(r, "ours").string(),
                                        std::to_string(pages)};
      },
      [&](int r) {
        return std::vector<std::string>{"qpdf", "--split-pages", input.string(),
                                        (folder(r, "qpdf") / "page.pdf").string()};
      });
  report(fmt::format(fmt::runtime(what), pages).c_str(), ours, qpdf, 1.2);
  auto bytes = [&](const char* who, std::size_t& files) {
    std::uintmax_t total = 0;
    for (const auto& e : fs::directory_iterator(base / fmt::format("split-{}-0", who))) {
      ++files;
      total += e.file_size();
    }
    return total;
  };
  std::size_t ours_files = 0, qpdf_files = 0;
  const double ours_bytes = static_cast<double>(bytes("ours", ours_files));
  const double qpdf_bytes = static_cast<double>(bytes("qpdf", qpdf_files));
  const double ratio = qpdf_bytes > 0 ? ours_bytes / qpdf_bytes : 0;
  fmt::print("  split output: ours {} files, {:.0f} bytes; qpdf {} files, {:.0f} bytes; size ratio {:.2f} "
             "(target <= 1.2) {}\n",
             ours_files, ours_bytes, qpdf_files, qpdf_bytes, ratio, ratio <= 1.2 ? "ok" : "OVER");
}

// Delete of every other page (the second, fourth, ...) by both sides, best wall and
// processor time of 10 rounds (target: within 0.31 x qpdf's; the processor time is the
// steadier figure on a busy machine).
void delete_compare(const std::string& self, const fs::path& input, std::size_t pages, const fs::path& dir) {
  auto out = [&](const char* who) { return (dir / fmt::format("deleted-{}.pdf", who)).string(); };
  const std::vector<std::string> sides[2] = {
      {self, "--delete", input.string(), out("ours"), std::to_string(pages)},
      {"qpdf", input.string(), "--pages", ".", "1-z:odd", "--", out("qpdf")}};
  Run best[2] = {{1e300, 0, 1e300}, {1e300, 0, 1e300}};
  for (int r = 0; r < 10; ++r)
    for (int side = 0; side < 2; ++side) {
      const Run run = measure(sides[side]);
      if (run.ms < 0) {
        fmt::print("delete every other page: failed\n");
        return;
      }
      best[side] = {std::min(best[side].ms, run.ms), std::max(best[side].peak_kib, run.peak_kib),
                    std::min(best[side].cpu_ms, run.cpu_ms)};
    }
  report(fmt::format("delete every other of {} pages", pages).c_str(), best[0], best[1], 0.31);
  const double cpu_ratio = best[0].cpu_ms / best[1].cpu_ms;
  fmt::print("  processor time: ours {:.1f} ms, qpdf {:.1f} ms, ratio {:.2f} (target <= 0.31) {}; pages left: ours {}, "
             "qpdf {}\n",
             best[0].cpu_ms, best[1].cpu_ms, cpu_ratio, cpu_ratio <= 0.31 ? "ok" : "OVER", page_count(out("ours")),
             page_count(out("qpdf")));
}

// A tagged LibreOffice document of about `pages` pages (62 of these lines to a page),
// with its page count; nullopt when LibreOffice is unavailable.
std::optional<std::pair<fs::path, int>> tagged_document(const fs::path& dir, const std::string& stem, int pages) {
  std::string text;
  for (int l = 1; l <= pages * 62; ++l)
    text += fmt::format("Line {}: the quick brown fox jumps over the lazy dog, 0123456789.\n", l);
  auto in = test::office_pdf(dir, stem, text, true);
  const int count = in ? page_count(*in) : -1;
  if (count <= 0) {
    fmt::print("tagged document: LibreOffice unavailable\n");
    return std::nullopt;
  }
  return std::pair{*in, count};
}

// Single-page parts of a tagged 100-page LibreOffice document: ours from one split, qpdf's from
// `qpdf --empty --pages in.pdf N -- part.pdf` per page.
void tagged_split_sizes(const std::string& self, const fs::path& dir) {
  const auto tagged = tagged_document(dir, "tagged", 100);
  if (!tagged) return;
  const auto& [in, pages] = *tagged;
  const fs::path ours = dir / "tagged-ours", theirs = dir / "tagged-qpdf";
  fs::create_directories(theirs);
  const Run split = measure({self, "--split", in.string(), ours.string(), std::to_string(pages)});
  if (split.ms < 0) {
    fmt::print("tagged split: failed\n");
    return;
  }
  std::uintmax_t ours_total = 0, qpdf_total = 0;
  double worst = 0;
  for (int n = 1; n <= pages; ++n) {
    const fs::path q = theirs / fmt::format("{}.pdf", n);
    if (test::run_command({"qpdf", "--empty", "--pages", in.string(), std::to_string(n), "--", q.string()}).status != 0) {
      fmt::print("tagged split: qpdf failed on page {}\n", n);
      return;
    }
    const std::uintmax_t a = fs::file_size(ours / fmt::format("tagged-{}.pdf", n)), b = fs::file_size(q);
    ours_total += a;
    qpdf_total += b;
    worst = std::max(worst, double(a) / double(b));
  }
  const double ratio = double(ours_total) / double(qpdf_total);
  fmt::print("tagged split of {} pages ({} bytes): ours {:.1f} ms {:.1f} MiB, {} bytes; qpdf {} bytes; size ratio {:.2f}, "
             "worst part {:.2f} (target <= 1.2) {}\n",
             pages, fs::file_size(in), split.ms, split.peak_kib / 1024.0, ours_total, qpdf_total, ratio, worst,
             worst <= 1.2 ? "ok" : "OVER");
}

// Single-page split of documents whose per-page sections reach their pages only through
// marked-content references, each with one empty element, at `pages` and half as many:
// all parts within 3 x the input (an element with no content and no page belongs to no
// part), and the time linear in pages (target: within 2.5 x the time of half as many).
void sectioned_split(const std::string& self, const fs::path& dir, std::size_t pages) {
  struct Side {
    std::size_t pages;
    std::uintmax_t input = 0, parts = 0;
    Run best{-1, 0, -1};
  };
  std::vector<Side> sides{{pages / 2}, {pages}};
  for (Side& side : sides) {
    const fs::path in = dir / fmt::format("sections-{}.pdf", side.pages);
    test::write_bytes(in, test::sectioned_pdf(side.pages, false, 12));
    if (test::run_command({"qpdf", "--check", in.string()}).status != 0) {
      fmt::print("sectioned split: the {}-page input is not clean for qpdf\n", side.pages);
      return;
    }
    side.input = fs::file_size(in);
    for (int r = 0; r < kRounds; ++r) {
      const fs::path out = dir / fmt::format("sections-{}-{}", side.pages, r);
      const Run run = measure({self, "--split", in.string(), out.string(), std::to_string(side.pages)});
      if (run.ms < 0) {
        fmt::print("sectioned split of {} pages: failed\n", side.pages);
        return;
      }
      if (side.best.ms < 0 || run.ms < side.best.ms) side.best.ms = run.ms;
      if (side.best.cpu_ms < 0 || run.cpu_ms < side.best.cpu_ms) side.best.cpu_ms = run.cpu_ms;
      side.best.peak_kib = std::max(side.best.peak_kib, run.peak_kib);
      if (r == 0)
        for (const auto& e : fs::directory_iterator(out)) side.parts += e.file_size();
    }
    const double size_ratio = double(side.parts) / double(side.input);
    fmt::print("sectioned split of {} pages ({} bytes): {:.1f} ms (processor {:.1f} ms) {:.1f} MiB, parts {} bytes, "
               "{:.2f} x the input (target <= 3.0) {}\n",
               side.pages, side.input, side.best.ms, side.best.cpu_ms, side.best.peak_kib / 1024.0, side.parts, size_ratio,
               size_ratio <= 3.0 ? "ok" : "OVER");
  }
  const double time_ratio = sides[1].best.ms / sides[0].best.ms;
  fmt::print("  time of {} pages / time of {}: {:.2f} (target <= 2.5) {}\n", sides[1].pages, sides[0].pages, time_ratio,
             time_ratio <= 2.5 ? "ok" : "OVER");
}

// A split of 10 pages, where the fixed cost of a run counts: both sides from fresh
// folders, best of 15 rounds (target within 1.0 x qpdf's time); and in one process the
// first read of the file against a second, the difference being the reading module's
// load.
void small_split(const std::string& self, const fs::path& doc, const fs::path& dir) {
  const fs::path ten = dir / "ten.pdf";
  if (test::run_command({"qpdf", "--empty", "--pages", doc.string(), "1-10", "--", ten.string()}).status != 0 ||
      page_count(ten) != 10) {
    fmt::print("split of 10 pages: the input could not be made\n");
    return;
  }
  const auto reads = test::run_command({self, "--first-read", ten.string()});
  if (reads.status == 0) fmt::print("first read of 10 pages in a process / a second read: {}", reads.out);
  auto folder = [&](int r, const char* who) {
    fs::path f = dir / fmt::format("ten-{}-{}", who, r);
    fs::create_directories(f);
    return f;
  };
  auto [ours, qpdf] = bench::compare_runs(
      15, [&](int r) { return std::vector<std::string>{self, "--split", ten.string(), folder(r, "ours").string(), "10"}; },
      [&](int r) {
        return std::vector<std::string>{"qpdf", "--split-pages", ten.string(), (folder(r, "qpdf") / "page.pdf").string()};
      });
  report("split 10 pages into single pages", ours, qpdf, 1.0);
}

// Rotate, reorder, watermark and merge of a document with object streams by both sides
// (qpdf keeps its input's object streams): output sizes (target 1.2 x qpdf's) and times.
void compact_outputs(const std::string& self, const fs::path& dir, const fs::path& input) {
  const std::size_t pages = static_cast<std::size_t>(page_count(input));
  const std::string in = input.string();
  // A copy as the second input of a merge: qpdf would share what one file gives twice.
  const std::string copy = (dir / ("copy-of-" + input.filename().string())).string();
  fs::copy_file(input, copy, fs::copy_options::overwrite_existing);
  const fs::path stamp = dir / "stamp.pdf";
  test::write_bytes(stamp, test::make_text_pdf({{"COPY"}}));
  fmt::print("compact outputs of {} ({} pages, {} bytes):\n", input.filename().string(), pages, fs::file_size(input));
  struct Tool {
    const char* what;
    std::vector<std::string> ours, theirs;  // the output path is appended
  };
  const std::vector<Tool> tools{
      {"rotate", {self, "--rotate", in}, {"qpdf", "--rotate=+90", in}},
      {"reorder", {self, "--reorder", in}, {"qpdf", in, "--pages", in, "z-1", "--"}},
      {"watermark", {self, "--watermark", in}, {"qpdf", in, "--overlay", stamp.string(), "--repeat=1", "--"}},
      {"merge", {self, "--merge"}, {"qpdf", in, "--pages", in, copy, "--"}},
  };
  for (const Tool& t : tools) {
    auto out = [&](int r, const char* who) { return (dir / fmt::format("{}-{}-{}.pdf", t.what, who, r)).string(); };
    auto [ours, qpdf] = bench::compare_runs(
        kRounds,
        [&](int r) {
          auto a = t.ours;
          a.push_back(out(r, "ours"));
          if (std::string(t.what) == "merge") a.insert(a.end(), {in, copy});
          return a;
        },
        [&](int r) {
          auto a = t.theirs;
          a.push_back(out(r, "qpdf"));
          return a;
        });
    report(fmt::format("  {} {} pages", t.what, pages).c_str(), ours, qpdf, 1.2);
    if (ours.ms < 0 || qpdf.ms < 0) continue;
    const double a = static_cast<double>(fs::file_size(out(0, "ours")));
    const double b = static_cast<double>(fs::file_size(out(0, "qpdf")));
    fmt::print("    size: ours {:.0f} bytes, qpdf {:.0f} bytes, ratio {:.2f} (target <= 1.2) {}\n", a, b, a / b,
               a / b <= 1.2 ? "ok" : "OVER");
  }
}

int child(int argc, char** argv) {
  const std::string mode = argv[1];
  JobContext ctx = JobContext::create(nullptr);
  auto done = [](const Status& s) {
    if (!s) fmt::print(stderr, "{}\n", s.error().message());
    return s ? 0 : 1;
  };
  if (mode == "--rotate" || mode == "--reorder" || mode == "--watermark") {
    const fs::path in = argv[2], out = argv[3];
    if (mode == "--watermark") return done(add_watermark(in, {"COPY", 48, 0.5f, 45}, out, ctx));
    auto doc = load_pdf(in);
    if (!doc) return done(fail(doc.error()));
    std::vector<std::size_t> all(page_refs(*doc).size());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = mode == "--rotate" ? i : all.size() - 1 - i;
    return done(mode == "--rotate" ? rotate_pages(in, all, 90, out) : reorder_pages(in, all, out));
  }
  if (mode == "--merge") return done(merge_pdfs(std::vector<fs::path>(argv + 3, argv + argc), argv[2], ctx));
  if (mode == "--delete") {
    const std::size_t n = std::stoul(argv[4]);
    std::vector<std::size_t> every_other;
    for (std::size_t i = 1; i < n; i += 2) every_other.push_back(i);
    return done(delete_pages(argv[2], every_other, argv[3]));
  }
  if (mode == "--first-read") {
    double ms[2];
    for (double& m : ms) {
      const auto t0 = std::chrono::steady_clock::now();
      if (auto doc = load_pdf(argv[2]); !doc) return done(fail(doc.error()));
      m = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    }
    fmt::print("{:.1f} ms / {:.1f} ms\n", ms[0], ms[1]);
    return 0;
  }
  if (mode == "--split") {
    const std::size_t n = std::stoul(argv[4]);
    std::vector<PageRange> ranges;
    for (std::size_t i = 0; i < n; ++i) ranges.push_back({i, i});
    auto s = split_pdf(argv[2], ranges, argv[3], ctx);
    return done(s ? Status{} : Status(fail(s.error())));
  }
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  test::TempDir dir;
  if (argc >= 2 && std::string(argv[1]) == "--delete-only") {
    const fs::path doc = make_document(dir.path());
    const fs::path big = dir / "big.pdf";
    std::vector<std::string> make_big{"qpdf", "--empty", "--pages"};
    for (int i = 0; i < kCopies; ++i) make_big.push_back(doc.string());
    make_big.insert(make_big.end(), {"--", big.string()});
    if (measure(make_big).ms < 0) return 1;
    delete_compare(self, big, static_cast<std::size_t>(page_count(big)), dir.path());
    return 0;
  }
  if (argc >= 2 && std::string(argv[1]) == "--sections") {
    sectioned_split(self, dir.path(), argc > 2 ? std::stoul(argv[2]) : 1600);
    return 0;
  }
  if (argc >= 2 && std::string(argv[1]) == "--small") {
    small_split(self, make_document(dir.path()), dir.path());
    return 0;
  }
  if (argc == 3 && std::string(argv[1]) == "--compact") {
    compact_outputs(self, dir.path(), argv[2]);
    return 0;
  }
  if (argc > 1) return child(argc, argv);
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

  delete_compare(self, big, big_pages, dir.path());
  small_split(self, doc, dir.path());
  split_compare(self, big, big_pages, dir / "plain", "split {} pages into single pages");
  const fs::path named = dir / "named.pdf";
  if (!with_named_destinations(big, named)) return 1;
  split_compare(self, named, big_pages, dir / "named", "split {} pages with named destinations");
  if (const auto tagged = tagged_document(dir.path(), "tagged-big", 1000))
    split_compare(self, tagged->first, static_cast<std::size_t>(tagged->second), dir / "tagged-big",
                  "split {} tagged pages");
  tagged_split_sizes(self, dir.path());
  const fs::path packed = dir / "packed.pdf";
  if (measure({"qpdf", "--object-streams=generate", big.string(), packed.string()}).ms >= 0)
    compact_outputs(self, dir.path(), packed);
  sectioned_split(self, dir.path(), 1600);
  return 0;
}
