/*
 * Turns pictures into text or counts by running outside tools: convert crops, enlarges and
 * thresholds, tesseract reads, and hb-view draws the reference. The window's side and the
 * reference's side end in the same reader, tesseract_text or ink_bodies, so their results can be
 * compared. Each crop or drawing is written to the caller's path first and read from there.
 */
#include "tests/support/gui/read_back.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "tests/support/files.hpp"

namespace velmar::test {
namespace {

std::string without_spacing(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == ' ' || text[i] == '\n' || text[i] == '\t' || text[i] == '\f') continue;
    // Both joiners take three bytes in UTF-8; skipping two here and one in the loop's step passes
    // the whole character.
    if (text.compare(i, 3, "\u200C") == 0 || text.compare(i, 3, "\u200D") == 0) {
      i += 2;
      continue;
    }
    out += text[i];
  }
  return out;
}

std::string tesseract_text(const std::filesystem::path& image, const std::string& languages) {
  // Page mode 6 takes the picture as one uniform block of text, and "-" sends the result to
  // standard output.
  return without_spacing(run_command({"tesseract", image.string(), "-", "-l", languages, "--psm", "6"}).out);
}

void crop_to(const std::filesystem::path& image, const Region& r, int times, const std::filesystem::path& crop) {
  // A region from (10, 20) to (110, 50) becomes "100x30+10+20" and, at three times, a picture of
  // 300 by 90. The repage drops the offset that cropping leaves in the picture's canvas.
  run_command({"convert", image.string(), "-crop", fmt::format("{}x{}+{}+{}", r.x1 - r.x0, r.y1 - r.y0, r.x0, r.y0),
               "+repage", "-colorspace", "Gray", "-resize", fmt::format("{}%", times * 100), crop.string()});
}

void draw_with_hb_view(const std::string& text, const std::filesystem::path& font_file, int pixel_size,
                       const std::filesystem::path& picture, bool shaped = true) {
  std::vector<std::string> argv = {"hb-view", "--font-file=" + font_file.string(), fmt::format("--font-size={}", pixel_size),
                                   "--output-format=png", "-o", picture.string()};
  if (!shaped) argv.emplace_back("--shapers=fallback");
  // The text goes in as a file's bytes: an argument is read in the locale's encoding.
  argv.emplace_back("--text-file=-");
  run_command(argv, text);
}

int ink_bodies(const std::filesystem::path& picture) {
  // Ink turned white on black (dark text on a light ground is turned over): the white
  // components of the listing.
  const std::string mean =
      run_command({"convert", picture.string(), "-colorspace", "Gray", "-format", "%[fx:mean]", "info:"}).out;
  // The mean runs from 0 to 1. The threshold lies near the ground's side, 75% on light and 25% on
  // dark, so the half-tone edges of the strokes count as ink either way.
  const bool light_ground = std::strtod(mean.c_str(), nullptr) > 0.5;
  std::vector<std::string> argv = {"convert", picture.string(), "-colorspace", "Gray", "-threshold", light_ground ? "75%" : "25%"};
  if (light_ground) argv.emplace_back("-negate");
  for (const char* a : {"-define", "connected-components:verbose=true", "-define", "connected-components:area-threshold=4",
                        "-connected-components", "8", "null:"})
    argv.emplace_back(a);
  const std::string listing = run_command(argv).out;
  int bodies = 0;
  // The listing gives each component's colour; counting only the white ones leaves out the ground
  // and the holes inside letters.
  for (std::size_t at = listing.find("gray(255)"); at != std::string::npos; at = listing.find("gray(255)", at + 1))
    ++bodies;
  return bodies;
}

}  // namespace

int ink_bodies_in(const std::filesystem::path& image, const Region& r, int times, const std::filesystem::path& file) {
  crop_to(image, r, times, file);
  return ink_bodies(file);
}

int ink_bodies_as_drawn(const std::string& lines, const std::filesystem::path& font_file, int pixel_size,
                        const std::filesystem::path& file, bool shaped) {
  draw_with_hb_view(lines, font_file, pixel_size, file, shaped);
  return ink_bodies(file);
}

std::string text_in(const std::filesystem::path& image, const Region& r, int times, const std::filesystem::path& crop,
                    const std::string& languages) {
  crop_to(image, r, times, crop);
  return tesseract_text(crop, languages);
}

std::string text_as_drawn(const std::string& line, const std::filesystem::path& font_file, int pixel_size,
                          const std::filesystem::path& picture, const std::string& languages) {
  draw_with_hb_view(line, font_file, pixel_size, picture);
  return tesseract_text(picture, languages);
}

bool reads_as(const std::string& reference, const std::string& read, const std::vector<std::string>& words) {
  std::size_t in_reference = 0, in_read = 0;
  for (const std::string& w : words) {
    const std::string word = without_spacing(w);
    // A word the models miss even in the reference says nothing about the window, so it is not
    // held against the read text.
    if (reference.find(word) == std::string::npos) continue;
    ++in_reference;
    in_read += read.find(word) != std::string::npos;
  }
  // Of 8 words, 4 must be in the reference, and then 3 of those 4 in the read text (3 * 4 >= 4 *
  // 3). Of 5 words it takes 3 and then all 3. An empty list passes.
  return in_reference * 2 >= words.size() && in_read * 4 >= in_reference * 3;
}

}  // namespace velmar::test
