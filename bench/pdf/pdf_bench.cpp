// Our binding against MuPDF's and poppler's own tools on one 50-page document; with
// --text-peer, page text of large documents as whole processes against pdftotext.
//
//   build/bench/pdf/pdf_bench
//   build/bench/pdf/pdf_bench --text-peer [FILE...]
//       Without files: the 397-page manual of Debian's valgrind package
//       (/usr/share/doc/valgrind/valgrind_manual.pdf.gz) and a text that LibreOffice
//       lays out on 1,064 pages (made in a temporary folder).
//   build/bench/pdf/pdf_bench --text FILE   (every page's text once, for profiling)
//   build/bench/pdf/pdf_bench --rtl-lines
//       Page text of 20,000 to 80,000 lines of dots under one Hebrew letter, and without it.
//   build/bench/pdf/pdf_bench --render-peer [FILE...]
//       Every page at 300 dpi with the viewer's render call (also with alpha as before,
//       and each page held while the next renders: into a new image per page as before,
//       or through the viewer's renderer with its buffers given back) as whole processes
//       on one core, against mutool draw -r 300 (which renders and writes nothing);
//       without files the LibreOffice text of 1,064 pages.
//   build/bench/pdf/pdf_bench --render FILE [fresh|alpha|viewer]   (every page once at 300 dpi)
//   build/bench/pdf/pdf_bench --trailers [LINES]
//       read_pdf of files full of trailer-like text (32,000 lines: some 830 KB).
//   build/bench/pdf/pdf_bench --read [FILE...]
//       read_pdf of each file and of its form with object streams (made by qpdf), best of
//       7, and what its object streams take of the read's budget; without files the
//       valgrind manual and the LibreOffice text of 1,064 pages.
#include <fmt/format.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/viewer/page_renderer.hpp"
#include "bench/child_run.hpp"
#include "core/pdf/document.hpp"
#include "core/pdf/engine.hpp"
#include "core/pdf/pdf_reader.hpp"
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

// The build's engine and the file opened with it; none on an error.
std::optional<std::pair<PdfEngine, PdfDocumentInfo>> open_document(const fs::path& file) {
  auto engine = ensure_pdfium(test::build_dir() / "resources" / "pdfium");
  auto info = engine ? pdf_open_info(*engine, file) : Result<PdfDocumentInfo>(fail(engine.error()));
  if (!info) return std::nullopt;
  return std::pair{*engine, *std::move(info)};
}

// Every page of one file at 300 dpi with the viewer's render call (opaque RGB, pictures
// kept) into one image, or with alpha into one image as the viewer rendered before
// ("alpha"). As the viewer, which uploads a page while the next one renders, each page is
// held until the next is drawn: "fresh" draws each into a new image as its render thread
// did, "viewer" through the viewer's renderer, giving each page back when it is let go.
int page_renders(const fs::path& file, std::string_view how) {
  const auto opened = open_document(file);
  if (!opened) return 1;
  const auto& [engine, info] = *opened;
  const float scale = 300 / 72.0f;
  Image image{0, 0, PixelKind::Rgb, {}};
  RgbaImage with_alpha;
  JobEnv env;
  env.paths.resources_dir = test::build_dir() / "resources";
  const auto buffers = std::make_shared<RenderBuffers>();
  const PageRenderer viewer = pdf_page_renderer(env, info, buffers);
  std::optional<Image> uploading;
  for (std::size_t i = 0; i < info.page_count; ++i) {
    if (how == "viewer") {
      auto drawn = viewer(RenderRequest{{i, scale_key(scale), RenderKind::Page}, scale});
      if (!drawn) return 1;
      if (uploading) buffers->give_back(RenderKind::Page, *std::move(uploading));
      uploading = *std::move(drawn);
      continue;
    }
    if (how == "fresh") {
      uploading = std::move(image);
      image = Image{0, 0, PixelKind::Rgb, {}};
    }
    const bool drawn = how == "alpha" ? pdf_render_page_into(engine, info, i, scale, with_alpha).has_value()
                                      : pdf_render_page_opaque_into(engine, info, i, scale, image, PagePictures::Keep).has_value();
    if (!drawn) return 1;
  }
  return 0;
}

// Every page's text of one file, for profiling the text path on its own.
int page_texts(const fs::path& file) {
  const auto opened = open_document(file);
  if (!opened) return 1;
  const auto& [engine, info] = *opened;
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < info.page_count; ++i)
    if (auto text = pdf_page_text(engine, info, i)) bytes += text->size();
  fmt::print("{} pages, {} bytes of text\n", info.page_count, bytes);
  return 0;
}

// Page text of 20,000, 40,000 and 80,000 lines of dots, with and without one Hebrew
// letter above them (best of 3): the letter sends the block through the right-to-left
// reading order, which should cost time linear in the lines, as without it.
int rtl_line_texts() {
  test::TempDir dir;
  fmt::print("{:>8}{:>16}{:>16}\n", "lines", "letter ms", "no letter ms");
  double last = 0;
  for (std::size_t lines : {20'000, 40'000, 80'000}) {
    double best[2] = {1e12, 1e12};
    for (int with_letter = 0; with_letter < 2; ++with_letter) {
      std::vector<test::DrawnLine> drawn(lines, {u"...."});
      if (with_letter) drawn.insert(drawn.begin(), {u"\u05D0"});
      const fs::path pdf = dir / fmt::format("dots-{}-{}.pdf", lines, with_letter);
      test::write_bytes(pdf, test::make_unicode_pdf({drawn}));
      const auto opened = open_document(pdf);
      if (!opened) return 1;
      for (int round = 0; round < 3; ++round) {
        const auto start = std::chrono::steady_clock::now();
        if (!pdf_page_text(opened->first, opened->second, 0)) return 1;
        best[with_letter] =
            std::min(best[with_letter],
                     std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
      }
    }
    fmt::print("{:>8}{:>16.1f}{:>16.1f}", lines, best[1], best[0]);
    if (last > 0) fmt::print("   x{:.2f} for twice the lines (linear: 2)", best[1] / last);
    fmt::print("\n");
    last = best[1];
  }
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

// One side of a comparison of whole processes: its name and its command for a file.
struct Side {
  std::string name;
  std::function<std::vector<std::string>(const fs::path&)> argv;
};

// Each side over each file as a whole process, in turns, kProcessPairs times; medians of
// wall and processor time, and each side's processor time against the last side's, of the
// medians and of the best runs (the least disturbed by other load, which the target judges).
int compare_processes(const std::vector<fs::path>& files, const std::vector<Side>& sides, double target) {
  fmt::print("{} runs of each in turns (load {})\n", kProcessPairs, test::read_bytes("/proc/loadavg").substr(0, 14));
  for (const auto& file : files) {
    const std::string info = test::run_command({"pdfinfo", file.string()}).out;
    const std::size_t at = info.find("Pages:");
    const std::string pages =
        at == std::string::npos ? "?" : std::string(trim(info.substr(at + 6, info.find('\n', at) - at - 6)));
    fmt::print("{} ({} pages)\n", file.filename().string(), pages);
    std::vector<std::vector<double>> wall(sides.size()), cpu(sides.size());
    for (int i = 0; i < kProcessPairs; ++i)
      for (std::size_t s = 0; s < sides.size(); ++s) {
        const bench::Run run = bench::measure(sides[s].argv(file));
        if (run.ms < 0) {
          fmt::print(stderr, "{}: a run of {} failed\n", file.string(), sides[s].name);
          return 1;
        }
        wall[s].push_back(run.ms / 1e3);
        cpu[s].push_back(run.cpu_ms / 1e3);
      }
    auto best = [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); };
    fmt::print("  {:<30}{:>10}{:>10}{:>10}{:>8}{:>8}\n", "", "wall (s)", "cpu (s)", "best cpu", "ratio", "best");
    for (std::size_t s = 0; s < sides.size(); ++s) {
      const double ratio = median(cpu[s]) / median(cpu.back()), best_ratio = best(cpu[s]) / best(cpu.back());
      fmt::print("  {:<30}{:>10.3f}{:>10.3f}{:>10.3f}{:>8.3f}{:>8.3f}", sides[s].name, median(wall[s]), median(cpu[s]),
                 best(cpu[s]), ratio, best_ratio);
      if (s + 1 < sides.size()) fmt::print("  (target <= {:.2f}) {}", target, best_ratio <= target ? "ok" : "OVER");
      fmt::print("\n");
    }
  }
  return 0;
}

// The valgrind manual, when installed, and the long text laid out by LibreOffice.
std::vector<fs::path> default_documents(const test::TempDir& dir, bool manual) {
  std::vector<fs::path> files;
  if (manual && fs::exists(kManual)) {
    const fs::path path = dir / "valgrind_manual.pdf";
    if (test::run_command({"sh", "-c", fmt::format("gzip -dc '{}' > '{}'", kManual, path.string())}).status == 0)
      files.push_back(path);
  }
  fmt::print("laying out 56,800 lines with LibreOffice...\n");
  if (auto pdf = test::office_pdf(dir.path(), "long", long_text())) files.push_back(*pdf);
  return files;
}

// Every page's text of each file: this program with --text against pdftotext.
int compare_text_processes(const char* self, std::vector<fs::path> files) {
  test::TempDir dir;
  if (files.empty()) files = default_documents(dir, true);
  fmt::print("page text as a whole process\n");
  return compare_processes(
      files,
      {{"ours", [&](const fs::path& f) { return std::vector<std::string>{self, "--text", f.string()}; }},
       {"pdftotext", [](const fs::path& f) { return std::vector<std::string>{"pdftotext", "-q", f.string(), "/dev/null"}; }}},
      1.0);
}

// Every page at 300 dpi: the viewer's render call now and as it was, against mutool draw,
// all pinned to the one core this process may use last.
int compare_render_processes(const char* self, std::vector<fs::path> files) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  int core = 0;
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0)
    for (int c = 0; c < CPU_SETSIZE; ++c)
      if (CPU_ISSET(c, &allowed)) core = c;
  test::TempDir dir;
  if (files.empty()) files = default_documents(dir, false);
  fmt::print("every page at 300 dpi as a whole process on core {}\n", core);
  auto pinned = [core](std::vector<std::string> argv) {
    argv.insert(argv.begin(), {"taskset", "-c", std::to_string(core)});
    return argv;
  };
  return compare_processes(
      files,
      {{"viewer's render (opaque RGB)", [&](const fs::path& f) { return pinned({self, "--render", f.string()}); }},
       {"  held, a new image per page", [&](const fs::path& f) { return pinned({self, "--render", f.string(), "fresh"}); }},
       {"  held, buffers given back", [&](const fs::path& f) { return pinned({self, "--render", f.string(), "viewer"}); }},
       {"with alpha, as before", [&](const fs::path& f) { return pinned({self, "--render", f.string(), "alpha"}); }},
       {"mutool draw -r 300", [&](const fs::path& f) { return pinned({"mutool", "draw", "-q", "-r", "300", f.string()}); }}},
      1.05);
}

// read_pdf of each file as it is and with its objects in object streams.
int compare_reads(std::vector<fs::path> files) {
  test::TempDir dir;
  if (files.empty()) files = default_documents(dir, true);
  fmt::print("read_pdf, best of {} (load {})\n", kRounds, test::read_bytes("/proc/loadavg").substr(0, 14));
  for (const fs::path& file : files) {
    const fs::path packed = dir / (file.stem().string() + "-object-streams.pdf");
    if (test::run_command({"qpdf", "--object-streams=generate", file.string(), packed.string()}).status != 0) {
      fmt::print(stderr, "{}: qpdf cannot rewrite it\n", file.string());
      return 1;
    }
    for (const fs::path& f : {file, packed}) {
      const std::string bytes = test::read_bytes(f);
      double best = 1e9;
      std::size_t objects = 0, charge = 0;
      ReadOptions options;
      options.object_stream_charge = &charge;
      for (int r = 0; r < kRounds; ++r) {
        const auto start = std::chrono::steady_clock::now();
        auto doc = read_pdf(bytes, options);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (!doc) {
          fmt::print(stderr, "{}: {}\n", f.string(), doc.error().text);
          return 1;
        }
        objects = doc->object_count();
        best = std::min(best, ms);
      }
      fmt::print("  {:<40}{:>10} bytes{:>8} objects{:>10.1f} ms   object streams took {} bytes ({:.1f} a file byte)\n",
                 f.filename().string(), bytes.size(), objects, best, charge,
                 static_cast<double>(charge) / static_cast<double>(bytes.size()));
    }
  }
  return 0;
}

// read_pdf of files full of text that looks like trailers: an attachment of `lines` lines
// "trailer << /S (" each followed by startxref, and a Prev chain of as many table sections
// whose trailers each open a string that holds the rest (target: 4 s for 830 KB).
int trailer_scans(std::size_t lines) {
  std::string held;
  for (std::size_t i = 0; i < lines; ++i) held += "trailer << /S (\nstartxref\n";
  const std::string attachment = test::assemble_pdf(
      {"<< /Type /Catalog /Pages 2 0 R /Names << /EmbeddedFiles << /Names [(a.txt) 4 0 R] >> >> >>",
       "<< /Type /Pages /Kids [] /Count 0 >>", test::stream_object("/Type /EmbeddedFile", held),
       "<< /Type /Filespec /F (a.txt) /EF << /F 3 0 R >> >>"});
  std::string chain = test::assemble_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>"});
  std::size_t prev = std::stoul(chain.substr(chain.rfind("startxref") + 10));
  chain.erase(chain.rfind("startxref"));
  for (std::size_t i = 0; i < lines / 2; ++i) {
    const std::size_t at = chain.size();
    chain += fmt::format("xref\n0 1\n0000000000 65535 f \ntrailer\n<< /Size 3 /Root 1 0 R /Prev {} /S (\n", prev);
    prev = at;
  }
  chain += fmt::format("startxref\n{}\n%%EOF\n", prev);
  for (const auto& [what, bytes] : {std::pair{"attachment of trailer lines", attachment}, std::pair{"Prev chain in a string", chain}}) {
    const auto start = std::chrono::steady_clock::now();
    auto doc = read_pdf(bytes);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    fmt::print("{:<30}{:>10} bytes  {}  {:10.1f} ms (target <= 4000 for 830 KB)\n", what, bytes.size(),
               doc ? "read" : "refused: " + doc.error().text, ms);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "--trailers") return trailer_scans(argc > 2 ? std::stoul(argv[2]) : 32'000);
  if (argc >= 2 && std::string(argv[1]) == "--read") return compare_reads(std::vector<fs::path>(argv + 2, argv + argc));
  if (argc == 3 && std::string(argv[1]) == "--text") return page_texts(argv[2]);
  if (argc == 2 && std::string(argv[1]) == "--rtl-lines") return rtl_line_texts();
  if ((argc == 3 || argc == 4) && std::string(argv[1]) == "--render") return page_renders(argv[2], argc == 4 ? argv[3] : "");
  if (argc >= 2 && std::string(argv[1]) == "--render-peer")
    return compare_render_processes(argv[0], std::vector<fs::path>(argv + 2, argv + argc));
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
