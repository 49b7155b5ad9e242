// Images to PDF against img2pdf: 20 and 200 page scans (1275x1650 PNGs rendered from a
// text document), the 20 scans as lossy WebP, 20 photo-like PNGs and 20 JPEGs. Both sides run as child processes,
// so each is timed from start to exit and its peak memory is its own. --hostile: only
// small files claiming canvases their data cannot fill, each refused within 1 s and 50 MiB.
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "bench/child_run.hpp"
#include "core/job_context.hpp"
#include "core/ops/images_to_pdf.hpp"
#include "tests/support/files.hpp"
#include "tests/support/image_fixtures.hpp"
#include "tests/support/pdf_fixtures.hpp"

using namespace velmar;
using bench::Run;
namespace fs = std::filesystem;

namespace {

constexpr int kRounds = 3;
constexpr int kDistinct = 20;


int child(int argc, char** argv) {
  JobContext ctx = JobContext::create(nullptr);
  std::vector<fs::path> inputs(argv + 3, argv + argc);
  auto s = images_to_pdf(inputs, argv[2], ctx);
  if (!s) fmt::print(stderr, "{}\n", s.error().message());
  return s ? 0 : 1;
}

// Small files that claim canvases their data cannot fill, each converted in a process of
// its own: refused, within 1 s and 50 MiB (whole-process peak).
void hostile_files(const std::string& self, const fs::path& dir) {
  const std::pair<const char*, std::vector<std::uint8_t>> files[] = {
      {"bmp-compression-91fa0001.bmp", test::bmp_in_compression(0x91FA0001u)},
      {"bmp-compression-ffffffff.bmp", test::bmp_in_compression(0xFFFFFFFFu)},
      {"gif-pixel-on-4096.gif", test::gif_with_a_pixel_on_a_screen(4096)},
      {"webp-pixel-on-4096.webp", test::animated_webp(4096, 4096, test::kRedPixelWebp)},
  };
  for (const auto& [name, bytes] : files) {
    const fs::path in = dir / name;
    test::write_bytes(in, std::string(bytes.begin(), bytes.end()));
    const fs::path out = dir / "hostile.pdf";
    fs::remove(out);
    const Run run = bench::measure({self, "--convert-refused", out.string(), in.string()});
    const bool refused = run.ms >= 0 && !fs::exists(out);
    const bool ok = refused && run.ms < 1000 && run.peak_kib < 50 * 1024;
    fmt::print("{:<30} {:4} bytes  {}  {:9.1f} ms {:7.1f} MiB  (target: refused, < 1000 ms, < 50 MiB) {}\n", name,
               bytes.size(), refused ? "refused " : "ACCEPTED", run.ms, run.peak_kib / 1024.0, ok ? "ok" : "OVER");
  }
}

// Runs ImageMagick, mutool or cwebp; stops the benchmark when it fails.
void must(const std::vector<std::string>& argv) {
  if (test::run_command(argv).status != 0) {
    fmt::print(stderr, "{} failed\n", argv[0]);
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 && std::string(argv[1]) == "--convert") return child(argc, argv);
  // A refusal ends with 3, which measure counts as a finished run.
  if (argc > 2 && std::string(argv[1]) == "--convert-refused") return child(argc, argv) ? 3 : 0;
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  test::TempDir dir;
  if (argc == 2 && std::string(argv[1]) == "--hostile") {
    hostile_files(self, dir.path());
    return 0;
  }

  // Page scans: a US Letter text document drawn at 150 dpi, one RGB PNG a page.
  std::vector<std::vector<std::string>> pages(kDistinct);
  for (int p = 0; p < kDistinct; ++p)
    for (int l = 1; l <= 48; ++l)
      pages[p].push_back(fmt::format("Page {} line {}: the quick brown fox jumps over the lazy dog.", p + 1, l));
  const fs::path text_pdf = dir / "text.pdf";
  test::write_bytes(text_pdf, test::make_text_pdf(pages, 612, 792));
  must({"mutool", "draw", "-q", "-r", "150", "-c", "rgb", "-o", (dir / "scan-%d.png").string(), text_pdf.string()});
  std::vector<std::string> scans, webp_scans;
  for (int i = 0; i < 200; ++i) scans.push_back((dir / fmt::format("scan-{}.png", i % kDistinct + 1)).string());
  for (int i = 0; i < kDistinct; ++i) {
    webp_scans.push_back((dir / fmt::format("scan-{}.webp", i + 1)).string());
    must({"cwebp", "-quiet", "-q", "90", scans[i], "-o", webp_scans.back()});
  }

  std::vector<std::string> photos, jpegs;
  for (int i = 0; i < kDistinct; ++i) {
    photos.push_back((dir / fmt::format("photo-{}.png", i)).string());
    must({"convert", "-seed", std::to_string(i + 1), "-size", "1275x1650", "plasma:", "-depth", "8",
          "PNG24:" + photos.back()});
    jpegs.push_back((dir / fmt::format("photo-{}.jpg", i)).string());
    must({"convert", photos.back(), "-quality", "85", jpegs.back()});
  }

  struct Set {
    std::string what;
    std::vector<std::string> files;
  };
  const Set sets[] = {
      {"20 page scans (PNG)", {scans.begin(), scans.begin() + 20}},
      {"200 page scans (PNG)", scans},
      {"20 page scans (WebP)", webp_scans},
      {"20 photos (PNG)", photos},
      {"20 photos (JPEG)", jpegs},
  };
  fmt::print("best time and highest peak of {} rounds; targets: time and size <= 1.2 x img2pdf "
             "(JPEG <= 1.0, WebP <= 1.1), peak < 150 MiB\n",
             kRounds);
  for (const Set& set : sets) {
    const std::string ours_out = (dir / "ours.pdf").string(), theirs_out = (dir / "img2pdf.pdf").string();
    std::vector<std::string> ours{self, "--convert", ours_out};
    ours.insert(ours.end(), set.files.begin(), set.files.end());
    std::vector<std::string> theirs{"img2pdf", "-o", theirs_out};
    theirs.insert(theirs.end(), set.files.begin(), set.files.end());
    auto [a, b] = bench::compare_runs(kRounds, [&](int) { return ours; }, [&](int) { return theirs; });
    if (a.ms < 0 || b.ms < 0) {
      fmt::print("{}: failed\n", set.what);
      continue;
    }
    const double time_ratio = a.ms / b.ms;
    const double size_ratio = static_cast<double>(fs::file_size(ours_out)) / static_cast<double>(fs::file_size(theirs_out));
    const bool jpeg = set.what.find("JPEG") != std::string::npos, webp = set.what.find("WebP") != std::string::npos;
    const double limit = jpeg ? 1.0 : webp ? 1.1 : 1.2;
    const bool ok = time_ratio <= limit && size_ratio <= limit && a.peak_kib < 150 * 1024;
    fmt::print("{:<22} ours {:8.1f} ms {:6.1f} MiB {:6.1f} MB   img2pdf {:8.1f} ms {:6.1f} MiB {:6.1f} MB   "
               "time {:.2f} size {:.2f} {}\n",
               set.what, a.ms, a.peak_kib / 1024.0, fs::file_size(ours_out) / 1e6, b.ms, b.peak_kib / 1024.0,
               fs::file_size(theirs_out) / 1e6, time_ratio, size_ratio, ok ? "ok" : "OVER");
  }
  return 0;
}
