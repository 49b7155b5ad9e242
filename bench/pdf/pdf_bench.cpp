// Our binding against MuPDF's and poppler's own tools on one 50-page document; with
// --text-peer, page text of large documents as whole processes against pdftotext.
//
//   build/bench/pdf/pdf_bench
//   build/bench/pdf/pdf_bench --text-peer [FILE...]
//       Without files: the 397-page manual of Debian's valgrind package
//       (/usr/share/doc/valgrind/valgrind_manual.pdf.gz) and a text that LibreOffice
//       lays out on 1,064 pages (made in a temporary folder).
//   build/bench/pdf/pdf_bench --text FILE   (every page's text once, for profiling)
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "bench/child_run.hpp"
#include "core/pdf/document.hpp"
#include "core/pdf/engine.hpp"
#include "core/util/utf8.hpp"
#include "tests/support/files.hpp"
#include "tests/support/pdf_fixtures.hpp"

using namespace velmar;
namespace fs = std::filesystem;

namespace {

constexpr int kPages = 50;
constexpr int kRounds = 7;

// A long text; LibreOffice lays it out with embedded fonts when it is installed, else
// our own writer makes the pages.
fs::path make_document(const fs::path& dir) {
  auto line = [](int n) {
    return fmt::format("Line {}: the quick brown fox jumps over the lazy dog, 0123456789.", n);
  };
  std::string text;  // about 62 lines fit on one of LibreOffice's pages
  for (int l = 1; l <= kPages * 66; ++l) text += line(l) + "\n";
  std::vector<std::vector<std::string>> pages(kPages);
  for (int p = 0; p < kPages; ++p)
    for (int l = 1; l <= 48; ++l) pages[p].push_back(line(p * 48 + l));
  if (auto pdf = test::office_pdf(dir, "bench", text)) {
    auto engine = ensure_pdfium(test::build_dir() / "resources" / "pdfium");
    auto info = engine ? pdf_open_info(*engine, *pdf) : Result<PdfDocumentInfo>(fail(engine.error()));
    if (info && info->page_count >= kPages) return *pdf;
  }
  fs::path pdf = dir / "bench-writer.pdf";
  test::write_bytes(pdf, test::make_text_pdf(pages));
  return pdf;
}

using Round = std::function<bool(const fs::path&)>;

// Best times of ours and theirs over kRounds, taken in turns so that both see the same
// load; each run gets a fresh copy of the document, so every run opens and parses it anew.
std::pair<double, double> best_ms(const fs::path& pdf, const fs::path& dir, const Round& ours, const Round& theirs) {
  double best[2] = {1e300, 1e300};
  static int copies = 0;
  for (int r = 0; r < kRounds; ++r)
    for (int side = 0; side < 2; ++side) {
      fs::path copy = dir / fmt::format("run-{}.pdf", ++copies);
      fs::copy_file(pdf, copy);
      auto t0 = std::chrono::steady_clock::now();
      bool ok = (side == 0 ? ours : theirs)(copy);
      auto t1 = std::chrono::steady_clock::now();
      if (!ok) return {-1, -1};
      best[side] = std::min(best[side], std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
  return {best[0], best[1]};
}

void report(const char* what, double ours, const char* tool, double theirs, double target) {
  if (ours < 0 || theirs < 0) {
    fmt::print("{}: failed (ours {:.1f} ms, {} {:.1f} ms)\n", what, ours, tool, theirs);
    return;
  }
  double ratio = ours / theirs;
  fmt::print("{:<34} ours {:8.1f} ms   {:<12} {:8.1f} ms   ratio {:.2f} (target <= {:.2f}) {}\n", what, ours, tool,
             theirs, ratio, target, ratio <= target ? "ok" : "OVER");
}

}  // namespace

// Every page's text of one file, for profiling the text path on its own.
int page_texts(const fs::path& file) {
  auto engine = ensure_pdfium(test::build_dir() / "resources" / "pdfium");
  auto info = engine ? pdf_open_info(*engine, file) : Result<PdfDocumentInfo>(fail(engine.error()));
  if (!info) return 1;
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < info->page_count; ++i)
    if (auto text = pdf_page_text(*engine, *info, i)) bytes += text->size();
  fmt::print("{} pages, {} bytes of text\n", info->page_count, bytes);
  return 0;
}

namespace {

constexpr const char* kManual = "/usr/share/doc/valgrind/valgrind_manual.pdf.gz";
constexpr int kProcessPairs = 5;

// 56,800 lines of ten words each, the same every run: 1,064 pages in LibreOffice.
std::string long_text() {
  const char* words[] = {"budget", "jumps", "document", "bank",   "quick",  "brown",     "line",
                         "fox",    "review", "paragraph", "text", "lazy",   "page",      "dog",
                         "committee"};
  std::string text;
  std::uint32_t state = 1;
  for (int l = 0; l < 56'800; ++l) {
    text += fmt::format("Line {}:", l);
    for (int w = 0; w < 10; ++w) {
      state = state * 1664525u + 1013904223u;
      text += ' ';
      text += words[(state >> 16) % std::size(words)];
    }
    text += ".\n";
  }
  return text;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Every page's text of each file: this program with --text against pdftotext, whole
// processes in turns; medians of wall and processor time and peak memory.
int compare_text_processes(const char* self, std::vector<fs::path> files) {
  test::TempDir dir;
  if (files.empty()) {
    if (fs::exists(kManual)) {
      const fs::path manual = dir / "valgrind_manual.pdf";
      if (test::run_command({"sh", "-c", fmt::format("gzip -dc '{}' > '{}'", kManual, manual.string())}).status == 0)
        files.push_back(manual);
    }
    fmt::print("laying out 56,800 lines with LibreOffice...\n");
    if (auto pdf = test::office_pdf(dir.path(), "long", long_text())) files.push_back(*pdf);
  }
  fmt::print("page text as a whole process, median of {} pairs in turns (load {})\n", kProcessPairs,
             test::read_bytes("/proc/loadavg").substr(0, 14));
  fmt::print("{:<24}{:>7}{:>12}{:>12}{:>12}{:>12}{:>12}\n", "document", "pages", "ours (s)", "cpu (s)", "pdftotext",
             "cpu (s)", "cpu ratio");
  for (const auto& file : files) {
    std::vector<double> ours_s, ours_cpu, peer_s, peer_cpu;
    for (int i = 0; i < kProcessPairs; ++i) {
      const bench::Run a = bench::measure({self, "--text", file.string()});
      const bench::Run b = bench::measure({"pdftotext", "-q", file.string(), "/dev/null"});
      if (a.ms < 0 || b.ms < 0) {
        fmt::print(stderr, "{}: a run failed\n", file.string());
        return 1;
      }
      ours_s.push_back(a.ms / 1e3), ours_cpu.push_back(a.cpu_ms / 1e3);
      peer_s.push_back(b.ms / 1e3), peer_cpu.push_back(b.cpu_ms / 1e3);
    }
    const std::string info = test::run_command({"pdfinfo", file.string()}).out;
    const std::size_t at = info.find("Pages:");
    const std::string pages =
        at == std::string::npos ? "?" : std::string(trim(info.substr(at + 6, info.find('\n', at) - at - 6)));
    const double ratio = median(ours_cpu) / median(peer_cpu);
    fmt::print("{:<24}{:>7}{:>12.3f}{:>12.3f}{:>12.3f}{:>12.3f}{:>9.3f} {}\n", file.filename().string().substr(0, 23),
               pages, median(ours_s), median(ours_cpu), median(peer_s), median(peer_cpu), ratio,
               ratio <= 1.0 ? "ok" : "OVER");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--text") return page_texts(argv[2]);
  if (argc >= 2 && std::string(argv[1]) == "--text-peer")
    return compare_text_processes(argv[0], std::vector<fs::path>(argv + 2, argv + argc));
  auto engine = ensure_pdfium(test::build_dir() / "resources" / "pdfium");
  if (!engine) {
    fmt::print(stderr, "{}\n", engine.error().message());
    return 1;
  }
  test::TempDir dir;
  fs::path pdf = make_document(dir.path());
  auto info = pdf_open_info(*engine, pdf);
  if (!info) {
    fmt::print(stderr, "{}\n", info.error().message());
    return 1;
  }
  std::size_t pages = std::min<std::size_t>(info->page_count, kPages);
  fmt::print("document: {} ({} pages, {} bytes), best of {} rounds\n", pdf.filename().string(), pages,
             fs::file_size(pdf), kRounds);
  std::string last = std::to_string(pages);

  for (int dpi : {150, 300}) {
    float scale = static_cast<float>(dpi) / 72.0f;
    // One image for every page, as a caller rendering page after page keeps it.
    Round render_ours = [&](const fs::path& copy) {
      auto doc = pdf_open_info(*engine, copy);
      if (!doc) return false;
      RgbaImage image;
      for (std::size_t i = 0; i < pages; ++i)
        if (!pdf_render_page_into(*engine, *doc, i, scale, image)) return false;
      return true;
    };
    Round render_fresh = [&](const fs::path& copy) {
      auto doc = pdf_open_info(*engine, copy);
      if (!doc) return false;
      for (std::size_t i = 0; i < pages; ++i)
        if (!pdf_render_page(*engine, *doc, i, scale)) return false;
      return true;
    };
    // In colour as ours: mutool's pnm output is grey by default, a third of the bytes.
    Round render_mutool = [&](const fs::path& copy) {
      return test::run_command({"mutool", "draw", "-q", "-r", std::to_string(dpi), "-c", "rgb", "-F", "pnm", "-o",
                                "/dev/null", copy.string(), "1-" + last})
                 .status == 0;
    };
    // Without alpha, as OCR (grey) and page exports (RGB) render, against mutool's same output.
    auto render_opaque = [&](PixelKind kind) -> Round {
      return [&, kind](const fs::path& copy) {
        auto doc = pdf_open_info(*engine, copy);
        if (!doc) return false;
        Image image{0, 0, kind, {}};
        for (std::size_t i = 0; i < pages; ++i)
          if (!pdf_render_page_opaque_into(*engine, *doc, i, scale, image)) return false;
        return true;
      };
    };
    auto mutool_in = [&](const char* colour) -> Round {
      return [&, colour](const fs::path& copy) {
        return test::run_command({"mutool", "draw", "-q", "-r", std::to_string(dpi), "-c", colour, "-F", "pnm", "-o",
                                  "/dev/null", copy.string(), "1-" + last})
                   .status == 0;
      };
    };
    for (auto [kind, colour] : {std::pair{PixelKind::Rgb, "rgb"}, std::pair{PixelKind::Grey, "gray"}}) {
      auto [a, b] = best_ms(pdf, dir.path(), render_opaque(kind), mutool_in(colour));
      report(fmt::format("render at {} dpi, {}, no alpha", dpi, colour).c_str(), a, "mutool draw", b, 1.05);
    }
    auto [render_a, render_b] = best_ms(pdf, dir.path(), render_ours, render_mutool);
    report(fmt::format("render at {} dpi, every page", dpi).c_str(), render_a, "mutool draw", render_b, 1.3);
    auto [fresh_a, fresh_b] = best_ms(pdf, dir.path(), render_fresh, render_mutool);
    report(fmt::format("  the same, a new image per page").c_str(), fresh_a, "mutool draw", fresh_b, 1.3);
  }

  Round text_ours = [&](const fs::path& copy) {
    auto doc = pdf_open_info(*engine, copy);
    if (!doc) return false;
    for (std::size_t i = 0; i < pages; ++i)
      if (!pdf_page_text(*engine, *doc, i)) return false;
    return true;
  };
  Round text_poppler = [&](const fs::path& copy) {
    return test::run_command({"pdftotext", "-q", "-l", last, copy.string(), "/dev/null"}).status == 0;
  };
  auto [text_a, text_b] = best_ms(pdf, dir.path(), text_ours, text_poppler);
  report("page text, every page", text_a, "pdftotext", text_b, 1.0);
  return 0;
}
