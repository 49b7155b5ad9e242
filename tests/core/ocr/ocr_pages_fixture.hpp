// Pages in four languages typeset and rendered once per test program.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/image/image.hpp"
#include "core/pdf/document.hpp"
#include "tests/support/files.hpp"
#include "tests/support/ocr_pages.hpp"

namespace velmar::test {

inline const std::filesystem::path kTessdata = "/usr/share/tesseract-ocr/5/tessdata";

struct TestPage {
  std::string name;
  std::vector<std::string> languages;
  std::string text;
};

inline const std::vector<TestPage>& test_pages() {
  static const std::vector<TestPage> pages = {
      {"eng", {"eng"},
       "The quick brown fox jumps over the lazy dog.\nPack my box with five dozen liquor jugs.\n"
       "Recognition of printed pages at 300 dots per inch."},
      {"rus", {"rus"},
       "Съешь же ещё этих мягких французских булок,\nда выпей же чаю. Широкая электрификация\n"
       "южных губерний даст мощный толчок."},
      {"uzb", {"uzb"},
       "Samarqand qadimiy shahar.\nBugun havo juda yaxshi, biz bozorga bordik.\nMen kitob yozdim va daftar oldim."},
      {"uzb_cyrl", {"uzb_cyrl"},
       "Самарқанд қадимий шаҳар.\nБугун ҳаво жуда яхши, биз бозорга бордик.\nМен китоб ёздим ва дафтар олдим."},
  };
  return pages;
}

// The PDF of test_pages() (one page each, then one blank page) and its 300 dpi renders,
// made once and kept in the build folder for the other test processes (keyed by content).
class OcrPages {
 public:
  static OcrPages& get() {
    static OcrPages pages;
    return pages;
  }
  // Empty when the pages could not be made.
  const std::filesystem::path& pdf() const { return pdf_; }
  // Page i (0-based) rendered at 300 dpi.
  std::filesystem::path png(std::size_t i) const { return dir_ / ("page" + std::to_string(i) + ".png"); }
  // A scratch folder of this process.
  const TempDir& scratch() const { return scratch_; }
  std::size_t page_count() const { return texts_.size(); }

 private:
  OcrPages() {
    for (const auto& p : test_pages()) texts_.push_back(p.text);
    texts_.push_back("");
    std::string key;
    for (const auto& t : texts_) key += t + '\f';
    dir_ = build_dir() / "test-data" / ("ocr-pages-" + std::to_string(std::hash<std::string>{}(key)));
    std::error_code ec;
    if (!std::filesystem::exists(dir_ / "done", ec)) {
      TempDir work;
      const auto pdf = typeset_pdf(work.path(), texts_);
      if (pdf.empty()) return;
      for (std::size_t i = 0; i < texts_.size(); ++i)
        if (render_page_png(pdf, static_cast<int>(i + 1), 300, work / ("page" + std::to_string(i) + ".png")).empty())
          return;
      write_bytes(work / "done", "");
      std::filesystem::create_directories(dir_.parent_path(), ec);
      std::filesystem::path staged = dir_.string() + ".tmp" + std::to_string(::getpid());
      std::filesystem::copy(work.path(), staged, std::filesystem::copy_options::recursive, ec);
      std::filesystem::rename(staged, dir_, ec);  // another process may have won; its copy is as good
      std::filesystem::remove_all(staged, ec);
    }
    if (std::filesystem::exists(dir_ / "done", ec)) pdf_ = dir_ / "pages.pdf";
  }
  std::vector<std::string> texts_;
  std::filesystem::path dir_;
  std::filesystem::path pdf_;
  TempDir scratch_;
};

inline RgbaImage load_rgba(const std::filesystem::path& png) {
  const std::string bytes = read_bytes(png);
  auto img = decode_image(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  if (!img) return {};
  Image rgba = to_rgba(*img);
  return RgbaImage{rgba.width, rgba.height, std::move(rgba.pixels)};
}

}  // namespace velmar::test
