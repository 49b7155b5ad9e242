// Makes a 20-page scan (typeset text rendered at 300 dpi, one JPEG per page), writes it
// as a searchable PDF and prints:
// - per page: render, OCR and writing (JPEG, content stream, file) times, each timed
//   alone in a pass that writes the same JPEG pages without a text layer;
// - the end-to-end time of write_searchable_pdf and the share of writing;
// - the output size against the image-only file;
// - the word error rate of the text layer as pdftotext reads it, against the OCR text
//   (target: at most 0.1 %);
// - the peak resident memory of a process writing 5 and 20 pages, and of one that only
//   renders and recognises them (what the PDF engine and OCR take by themselves).
//
//   OMP_THREAD_LIMIT=1 build/bench/searchable/searchable_bench
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/image/image.hpp"
#include "core/ocr/searchable_pdf.hpp"
#include "core/pdf/document.hpp"
#include "core/pdf/pdf_writer.hpp"
#include "core/util/fd.hpp"
#include "tests/support/files.hpp"
#include "tests/support/ocr_pages.hpp"

namespace fs = std::filesystem;
using namespace velmar;
using Clock = std::chrono::steady_clock;

namespace {

const fs::path kTessdata = "/usr/share/tesseract-ocr/5/tessdata";
constexpr std::size_t kPages = 20;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

std::vector<std::string> page_texts() {
  const std::vector<std::string> lines = {
      "The quick brown fox jumps over the lazy dog near the river bank.",
      "Pack my box with five dozen liquor jugs before the evening train.",
      "Recognition of printed pages works best at three hundred dots per inch.",
      "Every report was written in plain language and signed by the author.",
      "The committee will meet again on Tuesday to review the final budget.",
      "Documents arrive as scans, photographs and image-only PDF files.",
  };
  std::vector<std::string> pages;
  for (std::size_t p = 0; p < kPages; ++p) {
    std::string text = fmt::format("Page {} of the scanned report.\n", p + 1);
    for (std::size_t k = 0; k < 30; ++k) text += lines[(p + k) % lines.size()] + "\n";
    pages.push_back(text);
  }
  return pages;
}

// An image-only PDF: each picture over a whole page, pictures given as JPEG files' bytes.
struct ImagePage {
  std::uint32_t width, height;
  bool grey;
  std::string jpeg;
};

class ImageOnlyWriter {
 public:
  explicit ImageOnlyWriter(const fs::path& path)
      : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)),
        sink_([this](std::string_view b) { return write_all(fd_.get(), b); }),
        writer_(sink_, "1.7") {}

  void add(const ImagePage& p, float points_per_pixel) {
    const float w = static_cast<float>(p.width) * points_per_pixel, h = static_cast<float>(p.height) * points_per_pixel;
    Stream img;
    img.dict.set("Type", name("XObject"));
    img.dict.set("Subtype", name("Image"));
    img.dict.set("Width", static_cast<std::int64_t>(p.width));
    img.dict.set("Height", static_cast<std::int64_t>(p.height));
    img.dict.set("ColorSpace", name(p.grey ? "DeviceGray" : "DeviceRGB"));
    img.dict.set("BitsPerComponent", 8);
    img.dict.set("Filter", name("DCTDecode"));
    img.data = p.jpeg;
    const ObjectRef img_ref{next_++, 0};
    check(writer_.write(img_ref, img));
    const ObjectRef content_ref{next_++, 0};
    check(writer_.write(content_ref, Stream{{}, fmt::format("q {:.3f} 0 0 {:.3f} 0 0 cm /Im0 Do Q\n", w, h)}));
    Dict xobjects;
    xobjects.set("Im0", img_ref);
    Dict resources;
    resources.set("XObject", std::move(xobjects));
    Dict page;
    page.set("Type", name("Page"));
    page.set("Parent", ObjectRef{1, 0});
    page.set("MediaBox", Array{0, 0, w, h});
    page.set("Resources", std::move(resources));
    page.set("Contents", content_ref);
    const ObjectRef page_ref{next_++, 0};
    check(writer_.write(page_ref, page));
    kids_.push_back(page_ref);
  }

  void finish() {
    Dict pages;
    pages.set("Type", name("Pages"));
    pages.set("Count", static_cast<std::int64_t>(kids_.size()));
    pages.set("Kids", kids_);
    check(writer_.write({1, 0}, pages));
    Dict catalog;
    catalog.set("Type", name("Catalog"));
    catalog.set("Pages", ObjectRef{1, 0});
    const ObjectRef catalog_ref{next_++, 0};
    check(writer_.write(catalog_ref, catalog));
    Dict trailer;
    trailer.set("Root", catalog_ref);
    check(writer_.finish(trailer));
  }

 private:
  static void check(const Status& s) {
    if (!s) die(s.error().message());
  }
  UniqueFd fd_;
  PdfSink sink_;
  PdfIncrementalWriter writer_;
  std::uint32_t next_ = 2;
  Array kids_;
};

bool is_grey(const RgbaImage& image) {
  for (std::size_t i = 0; i + 3 < image.pixels.size(); i += 4)
    if (image.pixels[i] != image.pixels[i + 1] || image.pixels[i] != image.pixels[i + 2]) return false;
  return true;
}

std::string jpeg_of(const Image& image, int quality) {
  auto jpeg = encode_jpeg(image, quality);
  if (!jpeg) die(jpeg.error().message());
  return std::string(jpeg->begin(), jpeg->end());
}

// The scan: every typeset page rendered at 300 dpi, as a JPEG of quality 90.
fs::path make_scan(const fs::path& dir, std::size_t pages) {
  auto texts = page_texts();
  texts.resize(pages);
  const fs::path pdf = test::typeset_pdf(dir, texts, fmt::format("typeset{}", pages));
  if (pdf.empty()) die("typesetting failed (LibreOffice)");
  const fs::path scan = dir / fmt::format("scan{}.pdf", pages);
  ImageOnlyWriter writer(scan);
  for (std::size_t i = 0; i < pages; ++i) {
    const fs::path png = test::render_page_png(pdf, static_cast<int>(i + 1), 300, dir / "page.png");
    if (png.empty()) die("pdftoppm failed");
    const std::string bytes = test::read_bytes(png);
    auto img = decode_image(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    if (!img) die(img.error().message());
    writer.add({img->width, img->height, is_grey(img->kind), jpeg_of(*img, 90)}, 72.0f / 300.0f);
  }
  writer.finish();
  return scan;
}

PdfEngine pdf_engine() {
  auto e = ensure_pdfium(test::build_dir() / "resources" / "pdfium");
  if (!e) die(e.error().message());
  return *e;
}

OcrEngine ocr_engine() {
  auto o = OcrEngine::create(kTessdata, {"eng"}, 300, 3);
  if (!o) die(o.error().message());
  return std::move(*o);
}

long peak_rss_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// Child mode: write one searchable PDF and print "seconds bytes peak_kib".
int write_one(const fs::path& input, const fs::path& output) {
  const PdfEngine pdf = pdf_engine();
  const OcrEngine ocr = ocr_engine();
  const JobContext ctx = JobContext::create(nullptr);
  const auto t = Clock::now();
  if (auto ok = write_searchable_pdf(pdf, ocr, input, output, ctx); !ok) die(ok.error().message());
  std::printf("%.3f %ju %ld\n", seconds_since(t), static_cast<std::uintmax_t>(fs::file_size(output)), peak_rss_kib());
  return 0;
}

// Child mode: render and recognise every page, write nothing; print "seconds 0 peak_kib".
int read_only(const fs::path& input) {
  const PdfEngine pdf = pdf_engine();
  const OcrEngine ocr = ocr_engine();
  const auto t = Clock::now();
  auto info = pdf_open_info(pdf, input);
  if (!info) die(info.error().message());
  for (std::size_t i = 0; i < info->page_count; ++i) {
    auto image = pdf_render_page(pdf, *info, i, 300.0f / 72.0f);
    if (!image) die(image.error().message());
    if (auto page = ocr.recognize(*image); !page) die(page.error().message());
  }
  std::printf("%.3f 0 %ld\n", seconds_since(t), peak_rss_kib());
  return 0;
}

std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> out;
  std::string word;
  for (char c : text + " ") {
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\f') {
      if (!word.empty()) out.push_back(std::move(word));
      word.clear();
    } else {
      word += c;
    }
  }
  return out;
}

// Word-level edit distance (insertions, deletions, substitutions).
std::size_t edit_distance(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diag = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diag = up;
    }
  }
  return row[b.size()];
}

struct ChildRun {
  double seconds = 0;
  std::uintmax_t bytes = 0;
  long peak_kib = 0;
};

ChildRun run_child(std::vector<std::string> args) {
  args.insert(args.begin(), fs::read_symlink("/proc/self/exe").string());
  const auto r = test::run_command(args);
  ChildRun c;
  if (r.status != 0 || std::sscanf(r.out.c_str(), "%lf %ju %ld", &c.seconds, &c.bytes, &c.peak_kib) != 3)
    die("child run failed: " + r.out);
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--write") return write_one(argv[2], argv[3]);
  if (argc == 3 && std::string(argv[1]) == "--read") return read_only(argv[2]);

  test::TempDir dir;
  const fs::path scan20 = make_scan(dir.path(), kPages);
  const fs::path scan5 = make_scan(dir.path(), 5);

  // Pass 1: each stage timed alone; the writing stage writes the image-only file.
  const PdfEngine pdf = pdf_engine();
  const OcrEngine ocr = ocr_engine();
  auto info = pdf_open_info(pdf, scan20);
  if (!info) die(info.error().message());
  const float scale = 300.0f / 72.0f;
  double render = 0, recognise = 0, writing = 0;
  std::vector<std::string> recognised;  // the OCR text of each page
  {
    ImageOnlyWriter plain(dir / "plain.pdf");
    for (std::size_t i = 0; i < kPages; ++i) {
      auto t = Clock::now();
      auto image = pdf_render_page(pdf, *info, i, scale);
      if (!image) die(image.error().message());
      render += seconds_since(t);
      t = Clock::now();
      auto page = ocr.recognize(*image);
      if (!page) die(page.error().message());
      recognise += seconds_since(t);
      recognised.push_back(page->text);
      t = Clock::now();
      const bool grey = is_grey(*image);
      const Image picture = grey ? to_grey(image->width, image->height, PixelKind::Rgba, image->pixels)
                                 : Image{image->width, image->height, PixelKind::Rgba, image->pixels};
      std::string content = searchable_page_content(*page, scale, image->width / scale, image->height / scale);
      Stream s{{}, std::move(content)};
      if (!flate_compress_stream_checked(s)) die("compression failed");
      plain.add({image->width, image->height, grey, jpeg_of(picture, 80)}, 1.0f / scale);
      writing += seconds_since(t);
    }
    plain.finish();
  }
  const auto plain_bytes = fs::file_size(dir / "plain.pdf");

  // Pass 2: the writer end to end, in processes of their own for the peak memory.
  const ChildRun run20 = run_child({"--write", scan20.string(), (dir / "out20.pdf").string()});
  const ChildRun run5 = run_child({"--write", scan5.string(), (dir / "out5.pdf").string()});
  const ChildRun read20 = run_child({"--read", scan20.string()});
  const ChildRun read5 = run_child({"--read", scan5.string()});

  std::size_t errors = 0, words = 0;
  for (std::size_t i = 0; i < kPages; ++i) {
    const std::string page = std::to_string(i + 1);
    const auto r = test::run_command({"pdftotext", "-f", page, "-l", page, (dir / "out20.pdf").string(), "-"});
    const auto expected = words_of(recognised[i]);
    errors += edit_distance(expected, words_of(r.out));
    words += expected.size();
  }
  const double error_rate = words ? 100.0 * static_cast<double>(errors) / static_cast<double>(words) : 100.0;

  const double n = kPages;
  const double stages = render + recognise + writing;
  fmt::print("pages: {} (A4, 300 dpi, grey)\n", kPages);
  fmt::print("per page, each stage alone: render {:.1f} ms, OCR {:.1f} ms, writing {:.1f} ms ({:.2f} % of {:.1f} ms)\n",
             1e3 * render / n, 1e3 * recognise / n, 1e3 * writing / n, 100 * writing / stages, 1e3 * stages / n);
  fmt::print("write_searchable_pdf end to end: {:.2f} s, {:.1f} ms per page; writing by difference {:.2f} %\n",
             run20.seconds, 1e3 * run20.seconds / n,
             100 * (run20.seconds - render - recognise) / run20.seconds);
  fmt::print("size: searchable {} bytes, same JPEG pages without text {} bytes, text layer {:.2f} %\n", run20.bytes,
             plain_bytes, 100.0 * (static_cast<double>(run20.bytes) - static_cast<double>(plain_bytes)) /
                              static_cast<double>(run20.bytes));
  fmt::print("pdftotext of the text layer: {} word errors in {} OCR words, {:.3f} % (target <= 0.1 %) {}\n", errors,
             words, error_rate, error_rate <= 0.1 ? "ok" : "OVER");
  fmt::print("input scan: {} pages {} bytes, {} pages {} bytes\n", 5, fs::file_size(scan5), kPages,
             fs::file_size(scan20));
  fmt::print("peak resident memory, writing: {} pages {:.1f} MiB, {} pages {:.1f} MiB\n", 5, run5.peak_kib / 1024.0,
             kPages, run20.peak_kib / 1024.0);
  fmt::print("peak resident memory, render and OCR only: {} pages {:.1f} MiB, {} pages {:.1f} MiB\n", 5,
             read5.peak_kib / 1024.0, kPages, read20.peak_kib / 1024.0);
  return 0;
}
