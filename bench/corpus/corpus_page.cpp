// Writes what our library reads and draws of one PDF, for bench/corpus/corpus.py:
//
//   corpus_page FILE OUT_DIR TEXT_PAGES RENDER_PAGES DPI
//
// OUT_DIR/text.txt: the text of the first TEXT_PAGES pages, each ended by a form feed;
// OUT_DIR/page-N.ppm (N from 1): the first RENDER_PAGES pages drawn in RGB at DPI.
// Exit 0 when all was written, 2 when the file does not open, 3 when a page fails.
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/image/image.hpp"
#include "core/pdf/document.hpp"
#include "core/pdf/engine.hpp"
#include "tests/support/files.hpp"

using namespace velmar;
namespace fs = std::filesystem;

namespace {

bool write_ppm(const fs::path& path, const Image& image) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << fmt::format("P6\n{} {}\n255\n", image.width, image.height);
  f.write(reinterpret_cast<const char*>(image.pixels.data()), static_cast<std::streamsize>(image.pixels.size()));
  return static_cast<bool>(f);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fputs("usage: corpus_page FILE OUT_DIR TEXT_PAGES RENDER_PAGES DPI\n", stderr);
    return 1;
  }
  const fs::path input = argv[1];
  const fs::path out = argv[2];
  const std::size_t text_pages = std::stoul(argv[3]);
  const std::size_t render_pages = std::stoul(argv[4]);
  const float scale = std::stof(argv[5]) / 72.0f;
  auto engine = ensure_pdfium(test::build_dir() / "resources" / "pdfium");
  if (!engine) {
    std::fputs("cannot load the rendering library\n", stderr);
    return 1;
  }
  auto info = pdf_open_info(*engine, input);
  if (!info) {
    std::fprintf(stderr, "open: %s\n", info.error().message().c_str());
    return 2;
  }
  int status = 0;
  std::ofstream text(out / "text.txt", std::ios::binary | std::ios::trunc);
  for (std::size_t p = 0; p < std::min<std::size_t>(text_pages, info->page_count); ++p) {
    auto t = pdf_page_text(*engine, *info, p);
    if (t) {
      text << *t;
    } else {
      std::fprintf(stderr, "text of page %zu: %s\n", p + 1, t.error().message().c_str());
      status = 3;
    }
    text << '\f';
  }
  Image image;
  image.kind = PixelKind::Rgb;
  for (std::size_t p = 0; p < std::min<std::size_t>(render_pages, info->page_count); ++p) {
    auto s = pdf_render_page_opaque_into(*engine, *info, p, scale, image);
    if (!s || !write_ppm(out / fmt::format("page-{}.ppm", p + 1), image)) {
      std::fprintf(stderr, "render of page %zu failed\n", p + 1);
      status = 3;
    }
  }
  return text ? status : 1;
}
