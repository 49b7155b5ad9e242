/*
 * Writes PDF test files from hand-made objects or through LibreOffice, looks up glyphs in
 * installed fonts, and measures how far a render is from mutool's. The hand-made files go through
 * assemble_pdf, which numbers objects by their position in the list, so the references inside the
 * strings hold only while the order stays the same. Text, font mappings, annotations and page
 * trees are chosen to make one property visible at a time. Helpers that run external programs turn
 * a failure into an empty result, an error or the largest possible difference. The PdfTest members
 * and search_rects add the PDF engine on top and report failures to the running test.
 */
#include "tests/support/pdf_fixtures.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "core/image/image.hpp"
#include "core/util/utf8.hpp"
#include "tests/support/files.hpp"

namespace velmar::test {

namespace fs = std::filesystem;

namespace {

// Makes a literal string, in which parentheses and backslashes need a backslash: "a(b" becomes
// "(a\(b)". Other bytes pass unchanged and act as character codes of the font.
std::string pdf_string(const std::string& s) {
  std::string out = "(";
  for (char c : s) {
    if (c == '(' || c == ')' || c == '\\') out += '\\';
    out += c;
  }
  return out + ")";
}

}  // namespace

// Length counts exactly the bytes of `data`, and nothing is put before "endstream", so text data
// should bring its own final line feed. `dict` holds entries without the angle brackets and may be
// empty.
std::string stream_object(const std::string& dict, const std::string& data) {
  return fmt::format("<< {} /Length {} >>\nstream\n{}endstream", dict, data.size(), data);
}

// The three integers are object numbers. The caller must place the page tree node, the content
// stream and the font at those positions.
std::string small_page_object(int parent, int contents, int font) {
  return fmt::format("<< /Type /Page /Parent {} 0 R /MediaBox [0 0 200 200] /Resources << /Font << /F1 {} 0 R >> >> "
                     "/Contents {} 0 R >>",
                     parent, font, contents);
}

// Draws with /F1, the name that small_page_object gives its font. The text is not escaped, so
// parentheses in it must be balanced or escaped by the caller.
std::string small_page_text(const std::string& text) {
  return stream_object("", fmt::format("BT /F1 12 Tf 20 100 Td ({}) Tj ET\n", text));
}

// Makes a one-page file that looks like a scan: the page is rendered, stored as a single grey JPEG
// that fills the sheet, and given an APPROVED mark on top. The mark is a text field or a stamp
// annotation depending on `field`; both use the same appearance stream, so they look alike and
// differ only in kind.
bool write_stamped_scan(const fs::path& pdf, int page, bool field, const fs::path& out) {
  const fs::path stem = out.string() + ".scan";
  const auto rendered = run_command({"pdftoppm", "-r", "150", "-gray", "-jpeg", "-f", std::to_string(page), "-l",
                                     std::to_string(page), "-singlefile", pdf.string(), stem.string()});
  const std::string rgb = read_bytes(stem.string() + ".jpg");
  std::error_code ec;
  // Removed before the checks below, so the intermediate file does not stay behind when the render
  // is refused.
  fs::remove(stem.string() + ".jpg", ec);
  if (rendered.status != 0 || rgb.empty()) return false;
  // pdftoppm writes three components even in grey.
  auto decoded = decode_image(std::span(reinterpret_cast<const std::uint8_t*>(rgb.data()), rgb.size()));
  if (!decoded) return false;
  // The image dictionary declares DeviceGray, so the JPEG must hold one component; the converted
  // image also gives the width and height written there.
  const Image grey = to_grey(*decoded);
  auto encoded = encode_jpeg(grey, 80);
  if (!encoded) return false;
  const std::string jpeg(encoded->begin(), encoded->end());
  const Image* size = &grey;
  // The rectangle is 160 by 40 points, the same as the BBox of the appearance in object 7, so the
  // mark is drawn unscaled. /P names the page, object 3.
  const std::string annotation =
      field ? "<< /Type /Annot /Subtype /Widget /FT /Tx /T (status) /V (APPROVED) /DA (/Helv 18 Tf 0 g) "
              "/Rect [400 760 560 800] /F 4 /P 3 0 R /AP << /N 7 0 R >> >>"
            : "<< /Type /Annot /Subtype /Stamp /Name /Approved /Rect [400 760 560 800] /F 4 /P 3 0 R "
              "/AP << /N 7 0 R >> >>";
  // The list order fixes the numbers: 1 catalogue, 2 Pages, 3 page, 4 image, 5 page content, 6
  // annotation, 7 its appearance, 8 font. An image is drawn into a unit square, which the cm
  // matrix stretches to the whole page. A field must also be listed under AcroForm, so the
  // catalogue differs for it.
  write_bytes(out, assemble_pdf({
                       field ? "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [6 0 R] >> >>"
                             : "<< /Type /Catalog /Pages 2 0 R >>",
                       "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595.276 841.89] "
                       "/Resources << /XObject << /Im0 4 0 R >> >> /Contents 5 0 R /Annots [6 0 R] >>",
                       stream_object(fmt::format("/Type /XObject /Subtype /Image /Width {} /Height {} "
                                                 "/ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /DCTDecode",
                                                 size->width, size->height),
                                     jpeg),
                       stream_object("", "q 595.276 0 0 841.89 0 0 cm /Im0 Do Q\n"),
                       annotation,
                       stream_object("/Type /XObject /Subtype /Form /BBox [0 0 160 40] "
                                     "/Resources << /Font << /F1 8 0 R >> >>",
                                     "BT /F1 18 Tf 10 12 Td (APPROVED) Tj ET\n"),
                       "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
                   }));
  return true;
}

std::string make_text_pdf(const std::vector<std::vector<std::string>>& pages, float width, float height) {
  return make_text_pdf(pages, PageBox{{0, 0, width, height}, std::nullopt, 0});
}

// Pages listed in `garbled_pages` (zero-based) look like the others but extract as nonsense, since
// only their ToUnicode map differs.
std::string make_text_pdf(const std::vector<std::vector<std::string>>& pages, const PageBox& box,
                          const std::set<std::size_t>& garbled_pages) {
  std::vector<std::string> objects;  // object i + 1
  std::string kids;
  std::size_t n = pages.size();
  // The page objects end at 3 + 2n, so with three pages the garbled font is 10 and its map 11.
  const std::size_t garbled_font = 4 + 2 * n;  // then its ToUnicode map
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  for (std::size_t i = 0; i < n; ++i) kids += fmt::format("{} 0 R ", 4 + 2 * i);
  objects.push_back(fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, n));
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  // Text is placed from the crop box when there is one, so that cropping doesn't hide it: a crop
  // box of 100 100 400 500 puts the first baseline at 172, 428.
  const std::array<float, 4>& visible = box.crop.value_or(box.media);
  std::string geometry = fmt::format("/MediaBox [{} {} {:.3f} {:.3f}]", box.media[0], box.media[1], box.media[2],
                                     box.media[3]);
  if (box.crop)
    geometry += fmt::format(" /CropBox [{} {} {} {}]", (*box.crop)[0], (*box.crop)[1], (*box.crop)[2], (*box.crop)[3]);
  if (box.rotate != 0) geometry += fmt::format(" /Rotate {}", box.rotate);
  for (std::size_t i = 0; i < n; ++i) {
    std::string content = fmt::format("BT /{} 12 Tf 14 TL {} {:.2f} Td\n", garbled_pages.contains(i) ? "F2" : "F1",
                                      visible[0] + 72, visible[3] - 72);
    // T* moves down by the leading of 14 set with TL, so Td is needed only once.
    for (const auto& line : pages[i]) content += pdf_string(line) + " Tj T*\n";
    content += "ET\n";
    // When one page is garbled, every page lists the second font, though only garbled pages select
    // it. Without garbled pages the name must be left out, because that object is not written.
    const std::string f2 = garbled_pages.empty() ? "" : fmt::format(" /F2 {} 0 R", garbled_font);
    objects.push_back(fmt::format(
        "<< /Type /Page /Parent 2 0 R {} /Resources << /Font << /F1 3 0 R{} >> >> /Contents {} 0 R >>", geometry, f2,
        5 + 2 * i));
    objects.push_back(stream_object("", content));
  }
  if (garbled_pages.empty()) return assemble_pdf(objects);
  // Helvetica whose text maps every printable code to a private-use character.
  objects.push_back(fmt::format(
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding /ToUnicode {} 0 R >>",
      garbled_font + 1));
  // Maps codes 20 to 7E (hex) in one range, so "A" (41) extracts as U+E041 while Helvetica still
  // draws an A. The map must directly follow the font, which refers to it by the next number.
  objects.push_back(stream_object("",
                                  "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
                                  "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
                                  "/CMapName /Garbled def\n/CMapType 2 def\n"
                                  "1 begincodespacerange\n<00> <FF>\nendcodespacerange\n"
                                  "1 beginbfrange\n<20> <7E> <E020>\nendbfrange\n"
                                  "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n"));
  return assemble_pdf(objects);
}

// Each UTF-16 unit is its own two-byte character code, and the ToUnicode map sends codes back to
// themselves, so arbitrary text can be extracted without an embedded font. A surrogate pair is
// written as two codes. Objects 1 to 6 are fixed and each page adds two, so the first of the
// caller's `objects` is number 7 + 2 * pages. `page_entries` goes into every page dictionary.
std::string make_unicode_pdf(const std::vector<std::vector<DrawnLine>>& pages, const std::string& page_entries,
                             const std::vector<std::string>& objects) {
  constexpr float kAdvance = 0.6f * 12;  // the font's default width of 600 at 12 pt
  // The second entry stays empty until the page numbers are known; it holds the place of object 2.
  // The width table gives code 173, the soft hyphen, no width.
  std::vector<std::string> out = {
      "<< /Type /Catalog /Pages 2 0 R >>", "",
      "<< /Type /Font /Subtype /Type0 /BaseFont /Plain /Encoding /Identity-H /DescendantFonts [4 0 R] "
      "/ToUnicode 5 0 R >>",
      "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Plain /CIDSystemInfo << /Registry (Adobe) /Ordering "
      "(Identity) /Supplement 0 >> /FontDescriptor 6 0 R /DW 600 /W [173 [0]] >>",
      stream_object("", "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
                        "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
                        "/CMapName /Same def\n/CMapType 2 def\n"
                        "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n"
                        "4 beginbfrange\n<0000> <00FF> <0000>\n<0100> <D7FF> <0100>\n<D800> <DFFF> <D800>\n"
                        "<E000> <FFFF> <E000>\nendbfrange\n"
                        "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n"),
      "<< /Type /FontDescriptor /FontName /Plain /Flags 4 /FontBBox [0 -200 600 800] /ItalicAngle 0 /Ascent 800 "
      "/Descent -200 /CapHeight 700 /StemV 80 >>",
  };
  std::string kids;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    kids += fmt::format("{} 0 R ", out.size() + 1);
    std::string content;
    float y = 841.89f - 72;
    for (const DrawnLine& line : pages[i]) {
      std::string glyphs;
      // Numbers in a TJ array are subtracted from the position in thousandths of the font size. A
      // space draws no glyph: -600 leaves a gap of 7.2 points to the right. In a leftwards line, a
      // glyph has already moved 600 to the right, so 1200 brings the position to 600 left of where
      // it began, and a space moves a further 600 left.
      for (char16_t u : line.units) {
        if (u == u' ')
          glyphs += line.leftwards ? " 600 " : " -600 ";
        else
          glyphs += fmt::format("<{:04X}>{}", static_cast<unsigned>(u), line.leftwards ? " 1200 " : "");
      }
      // A leftwards line starts at its right end so that its last unit lands at 72: five units
      // start at 72 + 4 * 7.2 = 100.8. Such a line needs at least one unit, since the size is
      // unsigned and 0 - 1 would wrap.
      const float x = line.leftwards ? 72 + kAdvance * static_cast<float>(line.units.size() - 1) : 72;
      content += fmt::format("BT /F1 12 Tf {:.2f} {:.2f} Td [{}] TJ ET\n", x, y, glyphs);
      y -= 14;
    }
    // The size is read before the page is added, so + 2 names the content stream pushed next.
    out.push_back(fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595.276 841.89] /Resources << /Font << "
                              "/F1 3 0 R >> >> /Contents {} 0 R {} >>",
                              out.size() + 2, page_entries));
    out.push_back(stream_object("", content));
  }
  out[1] = fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages.size());
  out.insert(out.end(), objects.begin(), objects.end());
  return assemble_pdf(out);
}

// The content stream chooses fonts as /F1, /F2 and so on, in the order of `fonts`. These are
// objects 5 onwards and `objects` follow them: with two fonts, the first extra object is 7. Font
// dictionaries that refer to extra objects must count on this.
std::string make_font_pdf(const std::string& content, const std::vector<std::string>& fonts,
                          const std::vector<std::string>& objects, const std::string& page_entries) {
  std::string names;
  for (std::size_t i = 0; i < fonts.size(); ++i) names += fmt::format("/F{} {} 0 R ", i + 1, i + 5);
  std::vector<std::string> out = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595.276 841.89] /Resources << /Font << {}>> >> "
                  "/Contents 4 0 R {} >>",
                  names, page_entries),
      stream_object("", content),
  };
  out.insert(out.end(), fonts.begin(), fonts.end());
  out.insert(out.end(), objects.begin(), objects.end());
  return assemble_pdf(out);
}

// Wraps `body`, one or more complete mapping sections ending in a line feed, in the fixed CMap
// frame. The code space covers all codes of that length: <00> to <FF> for one byte, <0000> to
// <FFFF> for two. Four bytes would shift a 32-bit value by its full width, so `code_bytes` must
// stay below that.
std::string to_unicode_cmap(int code_bytes, const std::string& body) {
  const int digits = 2 * code_bytes;
  return stream_object(
      "", fmt::format("/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
                      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
                      "/CMapName /Fixture def\n/CMapType 2 def\n1 begincodespacerange\n<{:0{}X}> <{:0{}X}>\n"
                      "endcodespacerange\n{}endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n",
                      0, digits, (1u << (8 * code_bytes)) - 1, digits, body));
}

// One code may stand for several UTF-16 units, as a ligature does: the two-byte code 1 with "fi"
// gives the line <0001> <00660069>.
std::string to_unicode_stream(int code_bytes, const std::vector<std::pair<unsigned, std::u16string>>& entries) {
  const int digits = 2 * code_bytes;
  std::string body = fmt::format("{} beginbfchar\n", entries.size());
  for (const auto& [code, units] : entries) {
    body += fmt::format("<{:0{}X}> <", code, digits);
    for (char16_t u : units) body += fmt::format("{:04X}", static_cast<unsigned>(u));
    body += ">\n";
  }
  return to_unicode_cmap(code_bytes, body + "endbfchar\n");
}

namespace {

// Reads n bytes (at most 4) as a big-endian number, so 01 02 gives 258. Bytes past the end count
// as 0, which lets the font code below read counts and offsets from short tables without a check
// of its own.
std::uint32_t be(const std::string& b, std::size_t at, int n) {
  std::uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | static_cast<unsigned char>(at + i < b.size() ? b[at + i] : 0);
  return v;
}

}  // namespace

// A collection starts with "ttcf", the number of faces at byte 8 and a list of four-byte offsets
// from byte 12, so face 2 is read at byte 20. For a file holding one font, `face` has no effect. A
// font without a cmap table is refused, because glyph lookups depend on it.
std::optional<SystemFont> SystemFont::open(const fs::path& path, unsigned face) {
  SystemFont font;
  std::error_code ec;
  if (!fs::exists(path, ec)) return std::nullopt;
  font.bytes_ = read_bytes(path);
  if (font.bytes_.compare(0, 4, "ttcf") == 0) {
    if (face >= be(font.bytes_, 8, 4)) return std::nullopt;
    font.offset_ = be(font.bytes_, 12 + 4 * face, 4);
  }
  if (font.table("cmap").empty()) return std::nullopt;
  return font;
}

// Directory records are 16 bytes long and start 12 bytes into the face: tag, checksum, offset,
// length. A table's offset counts from the start of the file, not of the face, so offset_ is not
// added to it.
std::string SystemFont::table(const std::string& tag) const {
  const std::uint32_t tables = be(bytes_, offset_ + 4, 2);
  for (std::uint32_t i = 0; i < tables; ++i) {
    const std::size_t entry = offset_ + 12 + 16 * i;
    if (bytes_.compare(entry, 4, tag) != 0) continue;
    const std::uint32_t at = be(bytes_, entry + 8, 4), length = be(bytes_, entry + 12, 4);
    // The sum is made in std::size_t so that large 32-bit values don't wrap past the check. A
    // table that runs beyond the file gives the same empty string as an absent one.
    return at + std::size_t{length} <= bytes_.size() ? bytes_.substr(at, length) : std::string();
  }
  return {};
}

// Gives 0, the missing glyph, for a character that the font does not map. The first format 12
// subtable decides alone: a miss there does not fall back to format 4.
unsigned SystemFont::glyph(char32_t c) const {
  const std::string cmap = table("cmap");
  const std::uint32_t subtables = be(cmap, 2, 2);
  for (std::uint32_t i = 0; i < subtables; ++i) {  // format 12 (full Unicode) first, then 4
    const std::size_t sub = be(cmap, 8 + 8 * i, 4);
    if (be(cmap, sub, 2) != 12) continue;
    const std::uint32_t groups = be(cmap, sub + 12, 4);
    for (std::uint32_t g = 0; g < groups; ++g) {
      const std::size_t at = sub + 16 + 12 * g;
      // A group maps a run of characters to consecutive glyphs: with a group from 41 to 5A (hex)
      // starting at glyph 36, character 43 is glyph 38.
      if (c >= be(cmap, at, 4) && c <= be(cmap, at + 4, 4)) return be(cmap, at + 8, 4) + (c - be(cmap, at, 4));
    }
    return 0;
  }
  for (std::uint32_t i = 0; i < subtables; ++i) {
    const std::size_t sub = be(cmap, 8 + 8 * i, 4);
    if (be(cmap, sub, 2) != 4 || c > 0xFFFF) continue;
    const std::uint32_t segs = be(cmap, sub + 6, 2) / 2;
    // The four arrays lie one after another, with two padding bytes after the end codes. For three
    // segments they start 14, 22, 28 and 34 bytes into the subtable. The header stores twice the
    // segment count, hence the halving above.
    const std::size_t ends = sub + 14, starts = ends + 2 * segs + 2, deltas = starts + 2 * segs,
                      ranges = deltas + 2 * segs;
    for (std::uint32_t s = 0; s < segs; ++s) {
      if (c > be(cmap, ends + 2 * s, 2) || c < be(cmap, starts + 2 * s, 2)) continue;
      const std::uint32_t delta = be(cmap, deltas + 2 * s, 2), range = be(cmap, ranges + 2 * s, 2);
      // The sum is taken modulo 65536, so a large delta acts as a negative one: 41 + FFE3 (hex)
      // gives 24, glyph 36.
      if (range == 0) return (c + delta) & 0xFFFF;
      // The range value is a byte distance from its own place in the table, so the address starts
      // from there and not from the subtable. A stored 0 means no glyph and must not have the
      // delta added.
      const std::uint32_t g = be(cmap, ranges + 2 * s + range + 2 * (c - be(cmap, starts + 2 * s, 2)), 2);
      return g ? (g + delta) & 0xFFFF : 0;
    }
    return 0;
  }
  return 0;
}

// Four hex digits per character without separators, ready to stand between angle brackets in a
// content stream whose font uses two-byte glyph codes. next_char moves `pos` on, so the loop has
// no step of its own.
std::string SystemFont::glyph_codes(const std::string& text) const {
  std::string codes;
  for (std::size_t pos = 0; pos < text.size();) codes += fmt::format("{:04X}", glyph(next_char(text, pos)));
  return codes;
}

// The result is in thousandths of the em, the unit of PDF width arrays: 1229 units in a font of
// 2048 per em give 600. Glyphs past the last full metrics record share its advance, so the index
// is capped there. Without a usable head table the result is 0.
int SystemFont::advance(unsigned glyph) const {
  const std::string hhea = table("hhea"), hmtx = table("hmtx"), head = table("head");
  const std::uint32_t metrics = be(hhea, 34, 2), units = be(head, 18, 2);
  const std::uint32_t at = 4 * std::min(glyph, metrics > 0 ? metrics - 1 : 0);
  return units ? static_cast<int>(be(hmtx, at, 2) * 1000 / units) : 0;
}

// Pairs of a label and a file whose catalogue and cross-reference table are sound, so that a
// reader gets as far as the damaged page tree. The Count entries promise pages that the Kids do
// not hold, and one node lists itself, which would loop a walk that does not remember its path.
std::vector<std::pair<std::string, std::string>> damaged_page_tree_pdfs() {
  const std::string catalog = "<< /Type /Catalog /Pages 2 0 R >>";
  std::string deep = "null";
  // Wraps from the inside out, so null ends up innermost; object 2 then adds one more node around
  // the 200.
  for (int i = 0; i < 200; ++i) deep = "<< /Kids [ " + deep + " ] /Count 1 >>";
  return {
      {"inline node holding null", assemble_pdf({catalog, "<< /Kids [ << /Kids [ null ] /Count 6 >> ] /Count 6 >>"})},
      {"typed inline node holding null",
       assemble_pdf({catalog, "<< /Type /Pages /Kids [ << /Type /Pages /Kids [ null ] /Count 1 >> ] /Count 1 >>"})},
      {"root holding null", assemble_pdf({catalog, "<< /Type /Pages /Kids [ null null ] /Count 2 >>"})},
      {"null under 200 inline nodes", assemble_pdf({catalog, "<< /Kids [ " + deep + " ] /Count 1 >>"})},
      {"node holding itself", assemble_pdf({catalog, "<< /Type /Pages /Kids [ 2 0 R null ] /Count 3 >>"})},
      {"kids of other types", assemble_pdf({catalog, "<< /Type /Pages /Kids [ 7 (x) [ null ] 3 0 R ] /Count 4 >>",
                                            stream_object("/Type /Page", "")})},
  };
}

// Three boxes of 200 by 50 points, each in its own colour and place, show which layers a renderer
// drew: the form field is blue at height 600, the square annotation red at 400 and the page
// content black at 200. Only the field is listed in AcroForm; both annotations are in Annots.
std::string make_form_pdf() {
  return assemble_pdf({
      "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R] >> >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595.276 841.89] /Annots [4 0 R 6 0 R] /Contents 8 0 R >>",
      "<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /F 4 /Rect [100 600 300 650] /P 3 0 R "
      "/AP << /N 5 0 R >> >>",
      stream_object("/Type /XObject /Subtype /Form /BBox [0 0 200 50]", "0 0 1 rg 0 0 200 50 re f\n"),
      "<< /Type /Annot /Subtype /Square /F 4 /Rect [100 400 300 450] /P 3 0 R /AP << /N 7 0 R >> >>",
      stream_object("/Type /XObject /Subtype /Form /BBox [0 0 200 50]", "1 0 0 rg 0 0 200 50 re f\n"),
      stream_object("", "0 g 100 200 200 50 re f\n"),
  });
}

// The text file stays in `dir` beside the result, `stem`.pdf, so a stem used twice there
// overwrites both.
std::expected<fs::path, std::string> office_pdf(const fs::path& dir, const std::string& stem, const std::string& text,
                                                bool tagged) {
  fs::path txt = dir / (stem + ".txt");
  write_bytes(txt, text);
  return office_file_pdf(txt, tagged);
}

// Both arguments are inserted as XML, so the caller escapes text and supplies whole elements.
// Styles named in `body` must be defined in `automatic_styles` or be built in.
std::string flat_odt(const std::string& automatic_styles, const std::string& body) {
  return R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
 office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.text">
<office:automatic-styles>
)" + automatic_styles +
         "</office:automatic-styles>\n<office:body><office:text>\n" + body +
         "</office:text></office:body></office:document>\n";
}

std::expected<fs::path, std::string> office_file_pdf(const fs::path& document, bool tagged) {
  const fs::path dir = document.parent_path();
  const std::string stem = document.stem().string();
  // A profile for each document name keeps LibreOffice runs in the same directory from meeting
  // each other's profile lock. As the path becomes a file URL, the directory must be absolute.
  fs::path profile = dir / ("lo-profile-" + stem);
  const std::string format =
      tagged ? R"(pdf:writer_pdf_Export:{"UseTaggedPDF":{"type":"boolean","value":"true"}})" : "pdf";
  auto r = run_command({"soffice", "-env:UserInstallation=file://" + profile.string(), "--headless", "--convert-to",
                        format, "--outdir", dir.string(), document.string()},
                       {}, true);
  fs::path pdf = dir / (stem + ".pdf");
  // The exit status alone does not prove that a file was written, so the file is looked for as
  // well.
  if (r.status != 0 || !fs::exists(pdf))
    return std::unexpected("soffice made no " + pdf.string() + " (status " + std::to_string(r.status) + "): " + r.out);
  return pdf;
}

// Accepts binary grey (P5) and colour (P6) with 8-bit samples. A comment in the header makes the
// number parsing fail and gives nullopt, as does a raster shorter than width * height * channels.
std::optional<PnmImage> read_pnm(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  std::string magic;
  unsigned w = 0, h = 0, maxval = 0;
  if (!(f >> magic >> w >> h >> maxval) || maxval != 255) return std::nullopt;
  // Exactly one white space byte separates the header from the pixels. Skipping more would swallow
  // pixels whose value happens to be a white space code.
  f.get();
  PnmImage img;
  img.width = w;
  img.height = h;
  img.channels = magic == "P6" ? 3 : magic == "P5" ? 1 : 0;
  if (img.channels == 0) return std::nullopt;
  img.pixels.resize(std::size_t{w} * h * img.channels);
  if (!f.read(reinterpret_cast<char*>(img.pixels.data()), static_cast<std::streamsize>(img.pixels.size())))
    return std::nullopt;
  return img;
}

// Mean absolute difference per colour channel between a render and mutool draw's
// render of the same page at the same resolution; sizes may differ by one pixel.
namespace {

// The mean difference of `image` from mutool draw's render of `page` with `options`, where
// the two sizes differ by at most `slack` pixels.
double difference_to_mutool_draw(const RgbaImage& image, const fs::path& pdf, std::size_t page,
                                 const std::vector<std::string>& options, int slack) {
  TempDir out;
  fs::path ppm = out / "page.ppm";
  std::vector<std::string> argv = {"mutool", "draw", "-q"};
  argv.insert(argv.end(), options.begin(), options.end());
  // `page` counts from 0, while mutool counts from 1.
  argv.insert(argv.end(), {"-o", ppm.string(), pdf.string(), std::to_string(page + 1)});
  run_command(argv);
  auto ref = test::read_pnm(ppm);
  // The exit status is not looked at; a failed run shows up here as a missing or unreadable file.
  // 255 is the largest possible mean, so a failure also fails any test that sets a lower limit.
  if (!ref || ref->channels != 3) return 255;
  if (std::abs(static_cast<int>(ref->width) - static_cast<int>(image.width)) > slack ||
      std::abs(static_cast<int>(ref->height) - static_cast<int>(image.height)) > slack)
    return 255;
  // Only the area common to both images is compared, from the top left. Each image is indexed by
  // its own width, with four bytes per pixel on one side and three on the other; alpha is not
  // compared.
  std::uint32_t w = std::min(ref->width, image.width), h = std::min(ref->height, image.height);
  double sum = 0;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::uint8_t* a = &image.pixels[(std::size_t{y} * image.width + x) * 4];
      const std::uint8_t* b = &ref->pixels[(std::size_t{y} * ref->width + x) * 3];
      for (int c = 0; c < 3; ++c) sum += std::abs(a[c] - b[c]);
    }
  return sum / (double(w) * h * 3);
}

}  // namespace

// One pixel of slack allows for rounding: 595.276 points at 150 dpi are 1240.16 pixels, which may
// become 1240 or 1241.
double mean_difference_to_mutool(const RgbaImage& image, const fs::path& pdf, std::size_t page, int dpi) {
  return difference_to_mutool_draw(image, pdf, page, {"-r", std::to_string(dpi)}, 1);
}

// mutool is told to fit the image's exact width and height, with -f giving up the aspect ratio, so
// no slack is allowed. The colour space is set to rgb because the comparison needs three channels.
double mean_difference_to_mutool_fitted(const RgbaImage& image, const fs::path& pdf, std::size_t page,
                                        const std::vector<std::string>& options) {
  std::vector<std::string> all = {"-c", "rgb", "-w", std::to_string(image.width), "-h", std::to_string(image.height),
                                  "-f"};
  all.insert(all.end(), options.begin(), options.end());
  return difference_to_mutool_draw(image, pdf, page, all, 0);
}

// A fatal failure here keeps GoogleTest from running the test body, so tests may use `engine`
// without checking it.
void PdfTest::SetUp() {
  auto e = ensure_pdfium(build_dir() / "resources" / "pdfium");
  ASSERT_TRUE(e) << e.error();
  engine = *e;
}

fs::path PdfTest::write_text_pdf(const std::string& name, const std::vector<std::vector<std::string>>& pages) {
  fs::path p = dir / name;
  write_bytes(p, make_text_pdf(pages));
  return p;
}

// A failure is recorded and an empty info returned, so the calling test goes on unless it checks
// for failures itself.
PdfDocumentInfo PdfTest::open(const fs::path& pdf) {
  auto info = pdf_open_info(engine, pdf);
  EXPECT_TRUE(info) << info.error();
  return info.value_or(PdfDocumentInfo{});
}

// Decodes characters instead of testing bytes, so that Unicode spaces go too; invalid bytes are
// replaced first because next_char walks the repaired text.
std::string strip_white_space(const std::string& text) {
  std::string out;
  std::string valid = utf8_lossy(text);
  for (std::size_t pos = 0; pos < valid.size();) {
    char32_t c = next_char(valid, pos);
    if (!is_white_space(c)) append_utf8(out, c);
  }
  return out;
}

// Sums the rectangles over all pages with matches. A failed search is reported to the test and
// counts as 0.
std::size_t search_rects(const PdfEngine& engine, const PdfDocumentInfo& info, const std::string& query) {
  auto hits = pdf_search(engine, info, query);
  EXPECT_TRUE(hits) << query << ": " << hits.error();
  std::size_t rects = 0;
  for (const PageMatches& m : hits.value_or(std::vector<PageMatches>{})) rects += m.rects.size();
  return rects;
}

}  // namespace velmar::test
