// Glyphs of the icon font (Phosphor, regular) that the interface draws. Every glyph
// drawn must be listed in kIconCodepoints, which decides what the font atlas holds.
#pragma once

#include <array>
#include <string_view>

namespace velmar::icon {

// Pairs each icon's name with its text, so that drawing code can place an icon in a string like
// any other character, while a separate table of the same code points feeds the font atlas.
// Nothing ties the two together at compile time: a constant added here also needs its code point
// in the table below. Each view covers a string literal, so it lives for the whole run and its
// data() ends in a null byte. The code points lie in Unicode's private use area (U+E000 to
// U+F8FF), so they clash with no ordinary letter. With UTF-8 as the literal encoding, which the
// toolkit expects of text, U+E2C2 becomes the three bytes EE 8B 82, so size() is 3, not 1.
inline constexpr std::string_view house = "\uE2C2";
inline constexpr std::string_view file_pdf = "\uE702";
inline constexpr std::string_view toolbox = "\uECA0";
inline constexpr std::string_view translate = "\uE4A2";
inline constexpr std::string_view sparkle = "\uE6A2";
inline constexpr std::string_view gear = "\uE270";
inline constexpr std::string_view book_open = "\uE0E6";
inline constexpr std::string_view scan = "\uEBB6";
inline constexpr std::string_view arrows_left_right = "\uE0A0";
inline constexpr std::string_view stack = "\uE466";
inline constexpr std::string_view file_text = "\uE23A";
inline constexpr std::string_view text_aa = "\uE6EE";
inline constexpr std::string_view chat_circle_text = "\uE16E";
inline constexpr std::string_view download_simple = "\uE20C";
inline constexpr std::string_view moon = "\uE330";
inline constexpr std::string_view sun = "\uE472";
inline constexpr std::string_view info = "\uE2CE";
inline constexpr std::string_view check_circle = "\uE184";
inline constexpr std::string_view warning_circle = "\uE4E2";
inline constexpr std::string_view x = "\uE4F6";
inline constexpr std::string_view file_arrow_up = "\uE61E";
inline constexpr std::string_view plus = "\uE3D4";
inline constexpr std::string_view arrow_down = "\uE03E";
inline constexpr std::string_view arrow_up = "\uE08E";
inline constexpr std::string_view folder = "\uE24A";
inline constexpr std::string_view folder_open = "\uE256";
inline constexpr std::string_view arrow_square_out = "\uE5DE";
inline constexpr std::string_view arrow_right = "\uE06C";
inline constexpr std::string_view globe = "\uE28E";
inline constexpr std::string_view globe_simple = "\uE288";
inline constexpr std::string_view clock_counter_clockwise = "\uE1A0";
inline constexpr std::string_view copy = "\uE1CA";
inline constexpr std::string_view file_image = "\uEA24";
inline constexpr std::string_view file_doc = "\uEB1E";
inline constexpr std::string_view file_txt = "\uEB35";
inline constexpr std::string_view file = "\uE230";
// A different glyph from file_pages below (U+ED3E here, U+E710 there), so the two names are not
// interchangeable.
inline constexpr std::string_view files = "\uED3E";
inline constexpr std::string_view file_zip = "\uE958";
inline constexpr std::string_view pen_nib = "\uE3AC";
inline constexpr std::string_view arrow_clockwise = "\uE036";
inline constexpr std::string_view arrow_left = "\uE058";
inline constexpr std::string_view sliders_horizontal = "\uE434";
inline constexpr std::string_view file_pages = "\uE710";  // ph-files
inline constexpr std::string_view scissors = "\uEAE0";
inline constexpr std::string_view trash = "\uE4A6";
inline constexpr std::string_view arrows_down_up = "\uE098";
inline constexpr std::string_view stamp = "\uEA48";
inline constexpr std::string_view image = "\uE2CA";
inline constexpr std::string_view key = "\uE2D6";
inline constexpr std::string_view warning = "\uE4E0";
inline constexpr std::string_view magnifying_glass = "\uE30C";
inline constexpr std::string_view floppy_disk = "\uE248";
// One letter away from arrow_clockwise (U+E036) but a separate glyph with its own table entry.
inline constexpr std::string_view arrows_clockwise = "\uE094";
inline constexpr std::string_view file_plus = "\uE236";
inline constexpr std::string_view desktop_tower = "\uE562";
inline constexpr std::string_view arrow_counter_clockwise = "\uE038";
inline constexpr std::string_view paper_plane_right = "\uE396";
inline constexpr std::string_view columns = "\uE546";
inline constexpr std::string_view pencil_simple = "\uE3B4";
// The trailing underscore is needed because export is a C++ keyword.
inline constexpr std::string_view export_ = "\uEAF0";
inline constexpr std::string_view caret_down = "\uE136";
inline constexpr std::string_view dots_three = "\uE1FE";
inline constexpr std::string_view caret_up = "\uE13C";
inline constexpr std::string_view caret_left = "\uE138";
inline constexpr std::string_view caret_right = "\uE13A";
inline constexpr std::string_view microsoft_word = "\uEB6A";
inline constexpr std::string_view sidebar = "\uEAB6";
inline constexpr std::string_view magnifying_glass_minus = "\uE30E";
inline constexpr std::string_view magnifying_glass_plus = "\uE310";
inline constexpr std::string_view arrows_out_line_horizontal = "\uE534";

// Holds code points rather than UTF-8 bytes: house is the single value 0xE2C2 here. The order
// differs from that of the constants (copy's 0xE1CA comes before arrow_right's 0xE06C), so a
// position says nothing about which constant it belongs to. The length is written out and must
// grow with each addition: a 71st value under a length of 70 does not compile, while a length of
// 71 with 70 values compiles and leaves a trailing U+0000.
inline constexpr std::array<char32_t, 70> kIconCodepoints = {
    0xE2C2, 0xE702, 0xECA0, 0xE4A2, 0xE6A2, 0xE270, 0xE0E6, 0xEBB6, 0xE0A0, 0xE466,
    0xE23A, 0xE6EE, 0xE16E, 0xE20C, 0xE330, 0xE472, 0xE2CE, 0xE184, 0xE4E2, 0xE4F6,
    0xE61E, 0xE3D4, 0xE03E, 0xE08E, 0xE24A, 0xE256, 0xE5DE, 0xE1CA, 0xE036, 0xE058,
    0xE06C, 0xE28E, 0xE288, 0xE1A0, 0xEA24, 0xEB1E, 0xEB35, 0xE230, 0xED3E, 0xE958, 0xE3AC,
    0xE434, 0xE710, 0xEAE0, 0xE4A6, 0xE098, 0xEA48, 0xE2CA,
    0xE094, 0xE236,
    0xE562, 0xE248, 0xE038, 0xE396,
    0xE546, 0xE3B4, 0xEAF0, 0xE136, 0xE13C, 0xE138, 0xE13A, 0xEB6A, 0xEAB6, 0xE30C, 0xE30E, 0xE310, 0xE534,
    0xE2D6, 0xE4E0,
    0xE1FE,
};

}  // namespace velmar::icon
