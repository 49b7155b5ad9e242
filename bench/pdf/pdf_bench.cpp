// Our binding against MuPDF's and poppler's own tools on one 50-page document.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <utility>
#include <string>

#include "core/pdf/document.hpp"
#include "core/pdf/engine.hpp"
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

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--text") return page_texts(argv[2]);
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
