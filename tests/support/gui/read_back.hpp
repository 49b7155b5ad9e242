// Text read back from the window's pixels with tesseract, against the same text drawn by an
// independent renderer (hb-view, or a page drawn by LibreOffice).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace velmar::test {

// A region of an image.
struct Region {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// What tesseract's models `languages` ("ara+heb") read in a region of an image, enlarged
// `times` first, without white space and joiners (the models differ on the spaces
// between words in scripts that need none); the crop is written to `crop`.
std::string text_in(const std::filesystem::path& image, const Region& r, int times, const std::filesystem::path& crop,
                    const std::string& languages);

// What the same models read in `line` as hb-view draws it in `font_file` at `pixel_size`;
// the picture is written to `picture`.
std::string text_as_drawn(const std::string& line, const std::filesystem::path& font_file, int pixel_size,
                          const std::filesystem::path& picture, const std::string& languages);

// The separate bodies of ink (8-connected dark areas of a few pixels or more) in a region
// of an image enlarged `times`, or in `lines` as hb-view draws them, shaped or, with
// `shaped` false, through its fallback shaper (each letter's isolated form, none joined):
// joined letters make one body a word where letters drawn apart make one each. The crop
// or picture is written to `file`.
int ink_bodies_in(const std::filesystem::path& image, const Region& r, int times, const std::filesystem::path& file);
int ink_bodies_as_drawn(const std::string& lines, const std::filesystem::path& font_file, int pixel_size,
                        const std::filesystem::path& file, bool shaped = true);

// Whether the reference holds at least half of the words and the read text three quarters
// of those (a word drawn unshaped, mirrored or unjoined reads as none of them).
bool reads_as(const std::string& reference, const std::string& read, const std::vector<std::string>& words);

}  // namespace velmar::test
