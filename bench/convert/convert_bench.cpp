// Our DOCX reader and PDF text conversion against LibreOffice and pdftotext; the time of
// one LibreOffice conversion to PDF, and of a cancel that ends one under way; the cost of
// an office run with a fresh profile, with the kept one, and of soffice with a warm one.
//
//   build/bench/convert/convert_bench
//   build/bench/convert/convert_bench office-profile   (only the office profile figures)
//   build/bench/convert/convert_bench pdf-text
//       PDF -> TXT of 1,000 and 10,000 generated pages (40 lines each), and of 30,000
//       pages of one line (where finding each page under the one Pages node shows), as
//       whole processes against pdftotext: best wall time and highest peak resident size
//       of 3 runs each.
//   build/bench/convert/convert_bench --to-text IN OUT   (one conversion, the side measured)
//   build/bench/convert/convert_bench --text-pdf PAGES LINES OUT   (writes the generated document
//       pdf-text reads, for timing the two sides by hand)
#include <fmt/format.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>

#include "bench/cancel_latency.hpp"
#include "bench/child_run.hpp"
#include "core/convert/convert.hpp"
#include "core/convert/office.hpp"
#include "core/pdf/document.hpp"
#include "core/pdf/engine.hpp"
#include "tests/support/files.hpp"
#include "tests/support/pdf_fixtures.hpp"

using namespace velmar;
namespace fs = std::filesystem;

namespace {

constexpr int kDocxPages = 200;
constexpr int kPdfPages = 100;

std::string line(int n) {
  return fmt::format("Line {}: the quick brown fox jumps over the lazy dog, Ўзбекча матн, oʻzbekcha 0123456789.", n);
}

// Best time in milliseconds of `rounds` runs; negative when a run fails.
double best_ms(int rounds, const std::function<bool(int)>& run) {
  double best = 1e300;
  for (int r = 0; r < rounds; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    if (!run(r)) return -1;
    best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

void report(const std::string& what, double ours, const char* tool, double theirs, const char* target, bool ok) {
  if (ours < 0 || theirs < 0) {
    fmt::print("{}: failed (ours {:.1f} ms, {} {:.1f} ms)\n", what, ours, tool, theirs);
    return;
  }
  fmt::print("{:<24} ours {:8.1f} ms   {:<24} {:8.1f} ms   ours/theirs {:.3f} (target {}) {}\n", what, ours, tool,
             theirs, ours / theirs, target, ok ? "ok" : "MISSED");
}

// soffice with a fresh profile converting `input` to `filter` into `out`.
bool soffice_convert(const fs::path& soffice, const fs::path& work, const fs::path& input, const char* filter,
                     const fs::path& out) {
  static int runs = 0;
  const fs::path profile = work / fmt::format("profile-{}", ++runs);
  return test::run_command({soffice.string(), "-env:UserInstallation=" + office_profile_url(profile), "--headless",
                            "--norestore", "--nolockcheck", "--convert-to", filter, "--outdir", out.string(),
                            input.string()})
             .status == 0;
}

// Wall and processor time (user and system of the reaped child processes) of one run.
struct Cost {
  double wall_ms = -1;
  double cpu_ms = -1;
};

double children_cpu_ms() {
  rusage u{};
  ::getrusage(RUSAGE_CHILDREN, &u);
  const auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  return ms(u.ru_utime) + ms(u.ru_stime);
}

// The least wall and processor time of `rounds` runs; negative when a run fails.
Cost least_cost(int rounds, const std::function<bool(int)>& run) {
  Cost best{1e300, 1e300};
  for (int r = 0; r < rounds; ++r) {
    const double cpu0 = children_cpu_ms();
    const auto t0 = std::chrono::steady_clock::now();
    if (!run(r)) return {};
    best.wall_ms =
        std::min(best.wall_ms, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    best.cpu_ms = std::min(best.cpu_ms, children_cpu_ms() - cpu0);
  }
  return best;
}

// A one-page and a 100-page DOCX (the own writer's) converted to PDF: by our run with a
// fresh profile each time, by our run with the kept profile (made by one run first), and
// by soffice alone on the same file with a warm profile of its own, outside any sandbox.
void office_profile_figures(const fs::path& soffice, const fs::path& dir) {
  const JobContext job = JobContext::create(nullptr);
  for (const int page_count : {1, 100}) {
    std::vector<std::string> pages;
    for (int p = 0; p < page_count; ++p) {
      std::string page;
      for (int l = 1; l <= 45; ++l) page += line(p * 45 + l) + "\n";
      pages.push_back(std::move(page));
    }
    const fs::path docx = dir / fmt::format("pages-{}.docx", page_count);
    if (!write_text_output(pages, ConvertFormat::Docx, docx)) return;
    const auto ours = [&](std::optional<fs::path> home) {
      return [&soffice, &docx, &dir, &job, home](int r) {
        return libreoffice_convert(soffice, docx, ConvertFormat::Pdf, std::nullopt, dir / fmt::format("ours-{}.pdf", r),
                                   job, {.profile_home = home})
            .has_value();
      };
    };
    const fs::path warm = dir / "warm-profile";
    const auto plain = [&](int r) {
      return test::run_command({soffice.string(), "-env:UserInstallation=" + office_profile_url(warm), "--headless",
                                "--norestore", "--nolockcheck", "--convert-to", "pdf", "--outdir",
                                (dir / fmt::format("plain-{}", r)).string(), docx.string()})
                 .status == 0;
    };
    constexpr int kRounds = 3;
    const Cost fresh = least_cost(kRounds, ours(std::nullopt));
    const bool warmed = ours(dir / "cache")(-1) && plain(-1);
    const Cost kept = warmed ? least_cost(kRounds, ours(dir / "cache")) : Cost{};
    const Cost theirs = warmed ? least_cost(kRounds, plain) : Cost{};
    const std::pair<const char*, Cost> rows[] = {
        {"fresh profile", fresh}, {"kept profile", kept}, {"soffice alone, warm", theirs}};
    // Wall time only: the sandbox's processes are not reaped by this program, so their
    // processor time does not show in its children's.
    for (const auto& [what, c] : rows)
      fmt::print("DOCX to PDF, {:>3} pages, {:<20} wall {:8.1f} ms\n", page_count, what, c.wall_ms);
    if (kept.wall_ms > 0 && theirs.wall_ms > 0)
      fmt::print("  ours adds {:.0f} ms to soffice alone with the kept profile ({:.2f} x), {:.0f} ms with a fresh one\n",
                 kept.wall_ms - theirs.wall_ms, kept.wall_ms / theirs.wall_ms, fresh.wall_ms - theirs.wall_ms);
  }
}

// PDF -> TXT by this program (--to-text) and by pdftotext on documents of 1,000 and
// 10,000 pages, so the peak memory of each as pages grow shows side by side, and on
// 30,000 short pages, all kids of one node, so the time shows whether pages are found in
// linear time.
std::string generated_text_pdf(int pages, int per_page) {
  std::vector<std::vector<std::string>> lines(static_cast<std::size_t>(pages));
  for (int p = 0; p < pages; ++p)
    for (int l = 1; l <= per_page; ++l)
      lines[static_cast<std::size_t>(p)].push_back(
          fmt::format("Page {} line {}: the quick brown fox jumps over the lazy dog.", p + 1, l));
  return test::make_text_pdf(lines);
}

int pdf_text_figures(const char* self) {
  test::TempDir dir;
  fmt::print("PDF to text as whole processes, best of 3 (load {})\n", test::read_bytes("/proc/loadavg").substr(0, 14));
  for (auto [pages, per_page] : {std::pair{1000, 40}, std::pair{10000, 40}, std::pair{30000, 1}}) {
    const fs::path pdf = dir / fmt::format("pages-{}-{}.pdf", pages, per_page);
    test::write_bytes(pdf, generated_text_pdf(pages, per_page));
    const auto [ours, theirs] = bench::compare_runs(
        3,
        [&](int r) {
          return std::vector<std::string>{self, "--to-text", pdf.string(), (dir / fmt::format("ours-{}.txt", r)).string()};
        },
        [&](int) {
          return std::vector<std::string>{"pdftotext", "-q", "-enc", "UTF-8", pdf.string(), (dir / "poppler.txt").string()};
        });
    if (ours.ms < 0) {
      fmt::print("{} pages: a run failed\n", pages);
      return 1;
    }
    fmt::print("{:>6} pages ({:.1f} MB)   ours {:8.0f} ms {:6.1f} MiB   pdftotext {:8.0f} ms {:6.1f} MiB   "
               "memory ours/theirs {:.2f}\n",
               pages, static_cast<double>(fs::file_size(pdf)) / 1e6, ours.ms, ours.peak_kib / 1024.0, theirs.ms,
               theirs.peak_kib / 1024.0, static_cast<double>(ours.peak_kib) / static_cast<double>(theirs.peak_kib));
  }
  return 0;
}

// One PDF -> TXT conversion, the process pdf_text_figures measures.
int to_text(const fs::path& input, const fs::path& output) {
  auto engine = ensure_pdfium(test::build_dir() / "resources" / "pdfium");
  if (!engine) return 1;
  const ConvertContext ctx{std::nullopt, *engine, nullptr};
  return convert_file(ctx, input, ConvertFormat::Txt, output, JobContext::create(nullptr)) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[1]) == "--to-text") return to_text(argv[2], argv[3]);
  if (argc > 1 && std::string_view(argv[1]) == "pdf-text") return pdf_text_figures(argv[0]);
  if (argc == 5 && std::string_view(argv[1]) == "--text-pdf") {
    test::write_bytes(argv[4], generated_text_pdf(std::atoi(argv[2]), std::atoi(argv[3])));
    return 0;
  }
  if (argc > 1 && std::string_view(argv[1]) == "office-profile") {
    const auto soffice = find_soffice(std::nullopt);
    if (!soffice) return 1;
    test::TempDir dir;
    office_profile_figures(*soffice, dir.path());
    return 0;
  }
  auto engine = ensure_pdfium(test::build_dir() / "resources" / "pdfium");
  if (!engine) {
    fmt::print("PDF engine: {}\n", engine.error().message());
    return 1;
  }
  const auto soffice = find_soffice(std::nullopt);
  if (!soffice) {
    fmt::print("LibreOffice is not installed\n");
    return 1;
  }
  test::TempDir dir;
  const ConvertContext ctx{soffice, *engine, nullptr};
  const JobContext job = JobContext::create(nullptr);

  // A 200-page DOCX as LibreOffice writes it: ours (45 lines a page, page breaks between)
  // saved again by LibreOffice.
  std::vector<std::string> pages;
  for (int p = 0; p < kDocxPages; ++p) {
    std::string page;
    for (int l = 1; l <= 45; ++l) page += line(p * 45 + l) + "\n";
    pages.push_back(std::move(page));
  }
  const fs::path ours_docx = dir / "ours" / "long.docx", docx = dir / "long.docx";
  fs::create_directories(ours_docx.parent_path());
  if (!write_text_output(pages, ConvertFormat::Docx, ours_docx) ||
      !soffice_convert(*soffice, dir.path(), ours_docx, "docx:MS Word 2007 XML", dir.path())) {
    fmt::print("cannot make the DOCX\n");
    return 1;
  }
  const double reader = best_ms(7, [&](int r) {
    return convert_file(ctx, docx, ConvertFormat::Txt, dir / fmt::format("docx-{}.txt", r), job).has_value();
  });
  const double office = best_ms(3, [&](int r) {
    const fs::path out = dir / fmt::format("office-{}", r);
    return soffice_convert(*soffice, dir.path(), docx, "txt:Text (encoded):UTF8", out);
  });
  report("DOCX to text, 200 pages", reader, "soffice --convert-to txt", office, "<= 0.05", reader * 20 <= office);
  const double to_pdf = best_ms(3, [&](int r) {
    return libreoffice_convert(*soffice, docx, ConvertFormat::Pdf, std::nullopt, dir / fmt::format("office-{}.pdf", r), job)
        .has_value();
  });
  fmt::print("{:<24} {:8.1f} ms\n", "DOCX to PDF, 200 pages, by LibreOffice", to_pdf);
  // Cancelled one second into the conversion, with the converter at work.
  std::atomic<int> begun = 0;
  std::atomic<std::chrono::steady_clock::rep> begun_at = 0;
  bench::print_cancel_latency(
      "LibreOffice conversion, 1 s in",
      bench::cancel_latency(
          3,
          [&](const JobContext& c) {
            begun_at = std::chrono::steady_clock::now().time_since_epoch().count();
            ++begun;
            (void)libreoffice_convert(*soffice, docx, ConvertFormat::Pdf, std::nullopt, dir / "cancelled.pdf", c);
          },
          [&](int round) {
            const std::chrono::steady_clock::duration since(std::chrono::steady_clock::now().time_since_epoch().count() -
                                                            begun_at.load());
            return begun > round && since > std::chrono::seconds(1);
          }),
      "100 ms");

  // A 100-page PDF typeset by LibreOffice from plain text (62 short lines a page).
  std::string text;
  for (int l = 1; l <= kPdfPages * 62; ++l) text += fmt::format("Line {}: the quick brown fox, Ўзбекча матн.\n", l);
  auto pdf = test::office_pdf(dir.path(), "long", text);
  auto info = pdf ? pdf_open_info(*engine, *pdf) : Result<PdfDocumentInfo>(fail(CoreError::conversion("no PDF")));
  if (!info || info->page_count < kPdfPages) {
    fmt::print("cannot make the PDF\n");
    return 1;
  }
  // Each run reads a fresh copy, so that every run opens and parses the document anew.
  const double ours_pdf = best_ms(7, [&](int r) {
    const fs::path copy = dir / fmt::format("ours-{}.pdf", r);
    fs::copy_file(*pdf, copy);
    return convert_file(ctx, copy, ConvertFormat::Txt, dir / fmt::format("pdf-{}.txt", r), job).has_value();
  });
  const double poppler = best_ms(7, [&](int r) {
    const fs::path copy = dir / fmt::format("poppler-{}.pdf", r);
    fs::copy_file(*pdf, copy);
    return test::run_command({"pdftotext", "-enc", "UTF-8", copy.string(), (dir / "poppler.txt").string()}).status ==
           0;
  });
  report(fmt::format("PDF to text, {} pages", info->page_count), ours_pdf, "pdftotext", poppler, "<= 1.2",
         ours_pdf <= 1.2 * poppler);
  office_profile_figures(*soffice, dir.path());
  return 0;
}
