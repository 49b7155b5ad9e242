// Compress against `qpdf --object-streams=generate --compress-streams=y` on a 200-page
// document laid out by LibreOffice (text, tables and repeated pictures). Both sides run
// as child processes; the best time of a few rounds, each output's size and the highest
// peak memory are shown.
#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench/child_run.hpp"
#include "core/image/image.hpp"
#include "core/job_context.hpp"
#include "core/ops/compress.hpp"
#include "tests/support/files.hpp"

using namespace velmar;
namespace fs = std::filesystem;

namespace {

constexpr int kRounds = 3;
constexpr int kPages = 200;

void write_picture(const fs::path& path, std::uint32_t w, std::uint32_t h, int seed) {
  Image img{w, h, PixelKind::Rgb, {}};
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) img.pixels.push_back(static_cast<std::uint8_t>((x * (c + 1) + y * seed) % 256));
  auto png = encode_png(img);
  test::write_bytes(path, std::string(png->begin(), png->end()));
}

// An HTML document of kPages pages, each with a heading, text, a table and two of three
// pictures, converted by LibreOffice.
std::optional<fs::path> make_document(const fs::path& dir) {
  for (int i = 0; i < 3; ++i) write_picture(dir / fmt::format("pic{}.png", i), 160 + 40 * i, 120, i + 1);
  std::string html = "<html><body>\n";
  for (int p = 1; p <= kPages; ++p) {
    html += fmt::format("<h2 style=\"page-break-before: always\">Section {}</h2>\n", p);
    html += fmt::format("<p>Paragraph {}: the quick brown fox jumps over the lazy dog; pack my box with five dozen "
                        "liquor jugs. Sphinx of black quartz, judge my vow. 0123456789.</p>\n", p);
    html += "<table border=\"1\">";
    for (int r = 0; r < 6; ++r) {
      html += "<tr>";
      for (int c = 0; c < 4; ++c) html += fmt::format("<td>cell {}.{}.{}</td>", p, r, c);
      html += "</tr>";
    }
    html += "</table>\n";
    html += fmt::format("<p><img src=\"pic{}.png\"> <img src=\"pic{}.png\"></p>\n", p % 3, (p + 1) % 3);
  }
  html += "</body></html>\n";
  test::write_bytes(dir / "doc.html", html);
  const fs::path profile = dir / "lo-profile";
  auto r = test::run_command({"soffice", "-env:UserInstallation=file://" + profile.string(), "--headless",
                              "--convert-to", "pdf:writer_web_pdf_Export", "--outdir", dir.string(),
                              (dir / "doc.html").string()});
  if (r.status != 0 || !fs::exists(dir / "doc.pdf")) return std::nullopt;
  return dir / "doc.pdf";
}

int page_count(const fs::path& pdf) {
  auto r = test::run_command({"qpdf", "--show-npages", pdf.string()});
  return r.status == 0 ? std::stoi(r.out) : -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--compress") {
    auto saved = compress_pdf(argv[2], argv[3], JobContext::create(nullptr));
    if (!saved) fmt::print(stderr, "{}\n", saved.error().message());
    return saved ? 0 : 1;
  }
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  test::TempDir dir;
  auto doc = make_document(dir.path());
  if (!doc) {
    fmt::print("LibreOffice could not make the document\n");
    return 1;
  }
  fmt::print("document: {} pages, {} bytes (LibreOffice); best time of {} rounds\n", page_count(*doc),
             fs::file_size(*doc), kRounds);
  const fs::path ours = dir / "ours.pdf", theirs = dir / "qpdf.pdf";
  double best[2] = {1e300, 1e300};
  long peak[2] = {0, 0};
  for (int r = 0; r < kRounds; ++r) {
    bench::Run a = bench::measure({self, "--compress", doc->string(), ours.string()});
    bench::Run b = bench::measure({"qpdf", "--object-streams=generate", "--compress-streams=y", doc->string(),
                                   theirs.string()});
    if (a.ms < 0 || b.ms < 0) {
      fmt::print("a run failed\n");
      return 1;
    }
    best[0] = std::min(best[0], a.ms);
    best[1] = std::min(best[1], b.ms);
    peak[0] = std::max(peak[0], a.peak_kib);
    peak[1] = std::max(peak[1], b.peak_kib);
  }
  const auto our_size = fs::file_size(ours), their_size = fs::file_size(theirs);
  const double ratio = best[0] / best[1];
  fmt::print("ours: {} bytes in {:.1f} ms; qpdf: {} bytes in {:.1f} ms\n", our_size, best[0], their_size, best[1]);
  fmt::print("size {} (target <= qpdf's), time ratio {:.2f} {} (target <= 1.5)\n",
             our_size <= their_size ? "ok" : "OVER", ratio, ratio <= 1.5 ? "ok" : "OVER");
  fmt::print("peak memory: ours {:.1f} MiB, qpdf {:.1f} MiB\n", peak[0] / 1024.0, peak[1] / 1024.0);
  fmt::print("pages: ours {}, qpdf {}\n", page_count(ours), page_count(theirs));
  return 0;
}
