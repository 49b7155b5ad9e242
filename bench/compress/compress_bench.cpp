// Compress against `qpdf --object-streams=generate --compress-streams=y`, on a 200-page
// document laid out by LibreOffice (text, tables and repeated pictures) and on a file of
// about 200 MB of pictures made here (raw, already compressed and repeated ones) and
// copied in large pieces. Both sides run as child processes; the best time of a few
// rounds, each output's size and the highest peak memory are shown.
#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "bench/child_run.hpp"
#include "core/image/image.hpp"
#include "core/job_context.hpp"
#include "core/ops/compress.hpp"
#include "core/ops/pdf_document.hpp"
#include "core/pdf/pdf_reader.hpp"
#include "core/pdf/pdf_writer.hpp"
#include "core/util/fs.hpp"
#include "tests/support/files.hpp"
#include "tests/support/page_tool_fixtures.hpp"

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

// kLargePages pages, each showing one 1200 x 600 RGB picture: raw (its low bits noise,
// so it compresses to about half), Flate-compressed on every fourth page, every tenth
// page showing page 0's picture again. Written object by object, so this process
// never holds the file (a child's peak memory counts what its parent held at the fork).
constexpr int kLargePages = 116;

Status make_large_document(const fs::path& path) {
  constexpr std::uint32_t kWidth = 1200, kHeight = 600;
  return write_file_atomic_with(path, [&](const WriteFn& write) -> Status {
    PdfSink sink(write);
    PdfIncrementalWriter writer(sink, "1.5");
    std::string kids;
    std::uint32_t next = 3;
    std::uint32_t lcg = 1;
    for (int p = 0; p < kLargePages; ++p) {
      const ObjectRef page{next++}, content{next++};
      ObjectRef image{next++};
      if (p % 10 == 0 && p > 0) {
        image = ObjectRef{5};  // page 0's picture
      } else {
        std::string px(std::size_t{kWidth} * kHeight * 3, '\0');
        for (std::size_t i = 0; i < px.size(); ++i) {
          lcg = lcg * 1664525u + 1013904223u;
          px[i] = static_cast<char>(((i / 3 % kWidth + i / (3 * kWidth) * 3 + p * 17) & 0xF8) | (lcg >> 29));
        }
        Stream s{image_xobject_dict(kWidth, kHeight, "DeviceRGB"), std::move(px)};
        if (p % 4 == 3) {
          s.data = *zlib_compress(s.data, 1);
          s.dict.set("Filter", name("FlateDecode"));
        }
        if (Status st = writer.write(image, s); !st) return st;
      }
      const std::string page_text =
          fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 300] /Resources << /XObject << /Im0 {} 0 R >> "
                      ">> /Contents {} 0 R >>",
                      image.num, content.num);
      if (Status st = writer.write(page, *parse_object(page_text)); !st) return st;
      if (Status st = writer.write(content, Stream{Dict{}, "q 600 0 0 300 0 0 cm /Im0 Do Q"}); !st) return st;
      kids += fmt::format("{} 0 R ", page.num);
    }
    const std::string pages = fmt::format("<< /Type /Pages /Count {} /Kids [{}] >>", kLargePages, kids);
    if (Status st = writer.write({2}, *parse_object(pages)); !st) return st;
    if (Status st = writer.write({1}, *parse_object("<< /Type /Catalog /Pages 2 0 R >>")); !st) return st;
    Dict trailer;
    trailer.set("Root", ObjectRef{1});
    return writer.finish(trailer);
  });
}

// A copy written in 2 MiB pieces, as cp or a download leaves a file: its page cache then
// holds large folios, and one touch maps a whole folio.
bool copy_in_large_pieces(const fs::path& from, const fs::path& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary);
  std::string piece(std::size_t{2} << 20, '\0');
  while (in.read(piece.data(), static_cast<std::streamsize>(piece.size())) || in.gcount() > 0)
    out.write(piece.data(), in.gcount());
  return static_cast<bool>(out);
}

int page_count(const fs::path& pdf) {
  auto r = test::run_command({"qpdf", "--show-npages", pdf.string()});
  return r.status == 0 ? std::stoi(r.out) : -1;
}

// Both sides over `rounds`; false when a run failed.
bool compare(const std::string& self, const fs::path& doc, const fs::path& dir, int rounds) {
  fmt::print("{}: {} pages, {} bytes; best time of {} rounds\n", doc.filename().string(), page_count(doc),
             fs::file_size(doc), rounds);
  const fs::path ours = dir / "ours.pdf", theirs = dir / "qpdf.pdf";
  auto [a, b] = bench::compare_runs(
      rounds, [&](int) { return std::vector<std::string>{self, "--compress", doc.string(), ours.string()}; },
      [&](int) {
        return std::vector<std::string>{"qpdf", "--object-streams=generate", "--compress-streams=y", doc.string(),
                                        theirs.string()};
      });
  if (a.ms < 0) {
    fmt::print("a run failed\n");
    return false;
  }
  const auto our_size = fs::file_size(ours), their_size = fs::file_size(theirs);
  const double ratio = a.ms / b.ms;
  fmt::print("ours: {} bytes in {:.1f} ms; qpdf: {} bytes in {:.1f} ms\n", our_size, a.ms, their_size, b.ms);
  fmt::print("size {} (target <= qpdf's), time ratio {:.2f} {} (target <= 1.5)\n",
             our_size <= their_size ? "ok" : "OVER", ratio, ratio <= 1.5 ? "ok" : "OVER");
  fmt::print("peak memory: ours {:.1f} MiB, qpdf {:.1f} MiB, for an input of {:.1f} MiB\n", a.peak_kib / 1024.0,
             b.peak_kib / 1024.0, static_cast<double>(fs::file_size(doc)) / (1 << 20));
  fmt::print("pages: ours {}, qpdf {}; qpdf --check of ours: {}\n\n", page_count(ours), page_count(theirs),
             test::qpdf_check_clean(ours) ? "clean" : "NOT CLEAN");
  return true;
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
  if (!compare(self, *doc, dir.path(), kRounds)) return 1;
  const fs::path made = dir / "made.pdf", large = dir / "pictures.pdf";
  if (auto s = make_large_document(made); !s) {
    fmt::print("the large document could not be made: {}\n", s.error().message());
    return 1;
  }
  if (!copy_in_large_pieces(made, large)) {
    fmt::print("the large document could not be copied\n");
    return 1;
  }
  fs::remove(made);
  return compare(self, large, dir.path(), 1) ? 0 : 1;
}
