// The characters of fonts whose Unicode map is missing or unsound. MuPDF's font loading
// is wrapped at link time (--wrap=pdf_load_font), so every font the interpreter loads for
// drawing, page text and search passes here once per load, the cached ones included.
// Each code reads the best source the font has, in pdftotext's order, and where one
// source has nothing sound for a code the next one is asked, for that code alone:
// - the ToUnicode map's entry, where it gives characters (not U+0000, U+FFFD, a
//   surrogate or a control character), read here as leniently as pdftotext reads it; a
//   CID font's map over a predefined CMap is turned from codes to CIDs (MuPDF's turning
//   loses it whole);
// - the glyph name the encoding gives the code (/Differences, the base encoding, else the
//   name of the glyph the embedded program draws, which covers its built-in encoding),
//   read whole: ligatures joined by underscores, uniXXXXYYYY for several characters,
//   uXXXXXX beyond U+FFFF, names of the Adobe glyph list and of TeX's fonts;
// - a Dingbats font's own glyph names and built-in encoding;
// - for an embedded TrueType font, the character its own cmap gives the glyph;
// - for a CID TrueType font numbered by character (TCPDF), the CID itself;
// - the CMap the ToUnicode map uses, and a CID font's character collection (the one its
//   /CIDSystemInfo or, failing that, its predefined CMap names).
// The sources are maps chained as each one's usecmap, so no table is spread out per
// code; MuPDF's own table of the encoding's letters stays the last resort.
// An embedded program's ascent and descent written in the descriptor's thousandths (Qt)
// are read so, since MuPDF sizes every glyph box by them.
// A CID font without a FontDescriptor gets a minimal one, where MuPDF would give up on
// the font and read its multi-byte codes with a Latin font one byte at a time. A font is
// mended once per load and cached at what it holds.
extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
#include <ft2build.h>
#include FT_FREETYPE_H
}

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "pdfium/src/installed_glyphs.hpp"
#include "pdfium/src/actual_text.hpp"
#include "pdfium/src/internal.hpp"

extern "C" {
pdf_font_desc* __real_pdf_load_font(fz_context* ctx, pdf_document* doc, pdf_obj* rdb, pdf_obj* obj);
pdf_font_desc* __wrap_pdf_load_font(fz_context* ctx, pdf_document* doc, pdf_obj* rdb, pdf_obj* obj);
}

namespace {

pdf_obj* cid_font_of(fz_context* ctx, pdf_obj* font) {
  if (!pdf_name_eq(ctx, pdf_dict_get(ctx, font, PDF_NAME(Subtype)), PDF_NAME(Type0))) return nullptr;
  pdf_obj* descendants = pdf_dict_get(ctx, font, PDF_NAME(DescendantFonts));
  pdf_obj* cid = pdf_is_array(ctx, descendants) ? pdf_array_get(ctx, descendants, 0) : nullptr;
  return pdf_is_dict(ctx, cid) ? cid : nullptr;
}

// Gives a CID font without a FontDescriptor one naming its font, in memory, so MuPDF
// loads it with its CMap and its collection's substitute font.
void give_descriptor(fz_context* ctx, pdf_document* doc, pdf_obj* font) {
  pdf_obj* cid = cid_font_of(ctx, font);
  if (!cid || pdf_is_dict(ctx, pdf_dict_get(ctx, cid, PDF_NAME(FontDescriptor)))) return;
  pdf_obj* name = pdf_dict_get(ctx, cid, PDF_NAME(BaseFont));
  if (!pdf_is_name(ctx, name)) name = pdf_dict_get(ctx, font, PDF_NAME(BaseFont));
  pdf_obj* descriptor = pdf_new_dict(ctx, doc, 3);
  fz_try(ctx) {
    pdf_dict_put(ctx, descriptor, PDF_NAME(Type), PDF_NAME(FontDescriptor));
    if (pdf_is_name(ctx, name)) pdf_dict_put(ctx, descriptor, PDF_NAME(FontName), name);
    pdf_dict_put_int(ctx, descriptor, PDF_NAME(Flags), PDF_FD_SYMBOLIC);
    pdf_dict_put(ctx, cid, PDF_NAME(FontDescriptor), descriptor);
  }
  fz_always(ctx) { pdf_drop_obj(ctx, descriptor); }
  fz_catch(ctx) { fz_warn(ctx, "cannot give the CID font a descriptor"); }
}

// The CID-to-Unicode CMap of the collection a predefined CMap maps codes into, or null.
const char* collection_map(std::string_view cmap) {
  auto starts = [&](std::string_view prefix) { return cmap.substr(0, prefix.size()) == prefix; };
  if (starts("UniJIS") || cmap.find("RKSJ") != std::string_view::npos || cmap == "H" || cmap == "V" ||
      cmap == "EUC-H" || cmap == "EUC-V")
    return "Adobe-Japan1-UCS2";
  if (starts("UniGB") || starts("GB")) return "Adobe-GB1-UCS2";
  if (starts("UniCNS") || starts("B5") || starts("CNS-") || starts("ETen") || starts("HKscs"))
    return "Adobe-CNS1-UCS2";
  if (starts("UniKS") || starts("KSC")) return "Adobe-Korea1-UCS2";
  return nullptr;
}

// The collection's CID-to-Unicode CMap of a CID font: the one its /CIDSystemInfo names,
// else the one of its predefined CMap; null for Adobe-Identity and the like.
const char* collection_map_of(fz_context* ctx, pdf_obj* font, pdf_obj* cid) {
  pdf_obj* info = pdf_dict_get(ctx, cid, PDF_NAME(CIDSystemInfo));
  if (pdf_is_array(ctx, info)) info = pdf_array_get(ctx, info, 0);
  const std::string_view registry = pdf_to_text_string(ctx, pdf_dict_get(ctx, info, PDF_NAME(Registry)));
  const std::string_view ordering = pdf_to_text_string(ctx, pdf_dict_get(ctx, info, PDF_NAME(Ordering)));
  if (registry == "Adobe") {
    if (ordering == "Japan1") return "Adobe-Japan1-UCS2";
    if (ordering == "GB1") return "Adobe-GB1-UCS2";
    if (ordering == "CNS1") return "Adobe-CNS1-UCS2";
    if (ordering == "Korea1") return "Adobe-Korea1-UCS2";
  }
  pdf_obj* encoding = pdf_dict_get(ctx, font, PDF_NAME(Encoding));
  return pdf_is_name(ctx, encoding) ? collection_map(pdf_to_name(ctx, encoding)) : nullptr;
}

// Whether a CID font's codes go through a CMap other than Identity (a predefined one or
// a stream of the file's), so its ToUnicode map is keyed otherwise than by CID.
bool through_cmap(fz_context* ctx, pdf_obj* font) {
  pdf_obj* encoding = pdf_dict_get(ctx, font, PDF_NAME(Encoding));
  return !pdf_name_eq(ctx, encoding, PDF_NAME(Identity_H)) && !pdf_name_eq(ctx, encoding, PDF_NAME(Identity_V));
}


// The name the head of a mended font's chain carries: a font MuPDF hands out again
// from its cache has been looked at.
constexpr char kMended[] = "Velmar-Mended";

// U+FFFE or U+FFFF of any plane, the non-characters of no block: some writers map a
// .notdef glyph to U+FFFF.
bool noncharacter(int c) { return (c & 0xFFFE) == 0xFFFE; }

bool sound(int c) {
  return c > 0 && c <= 0x10FFFF && c != FZ_REPLACEMENT_CHARACTER && !(c >= 0xD800 && c <= 0xDFFF) &&
         !(c < 0x20 && c != '\t' && c != '\n' && c != '\r') && !(c >= 0x7F && c <= 0x9F) && !noncharacter(c);
}

bool sound(const int* c, int n) { return n > 0 && std::all_of(c, c + n, [](int u) { return sound(u); }); }

fpdf::MemoryBudget& budget(fz_context* ctx) { return *static_cast<fpdf::MemoryBudget*>(ctx->alloc.user); }

// The characters one code may stand for (a ToUnicode destination, a glyph name).
constexpr int kMaxLetters = 256;
// The characters of such texts longer than MuPDF keeps per code a document holds at most.
constexpr std::size_t kMaxLongLetters = std::size_t{1} << 18;
// The first mark of a code's letters kept beside its font: the mark of text i is this + i.
constexpr int kLongMark = 0x110000;

// The mark standing for the letters c[0, n) kept beside the font, or 0 past the budget.
int long_letters_mark(fz_context* ctx, const int* c, int n) {
  auto& b = budget(ctx);
  try {
    std::vector<int> text(c, c + n);
    if (auto it = b.long_letters_index.find(text); it != b.long_letters_index.end()) return kLongMark + it->second;
    if (static_cast<std::size_t>(n) > kMaxLongLetters - b.long_letters_chars) return 0;
    const int index = static_cast<int>(b.long_letters.size());
    b.long_letters.push_back(text);
    b.long_letters_index.emplace(std::move(text), index);
    b.long_letters_chars += static_cast<std::size_t>(n);
    return kLongMark + index;
  } catch (...) {
    return 0;
  }
}

// Maps `code` to the n characters at c. MuPDF keeps 8 characters per code: a longer
// text maps to its first 7 and a mark naming the whole, spelt out on the text page.
void add_entry(fz_context* ctx, pdf_cmap* map, unsigned code, int* c, int n) {
  if (n > PDF_MRANGE_CAP) {
    int kept[PDF_MRANGE_CAP];
    std::copy_n(c, PDF_MRANGE_CAP - 1, kept);
    const int mark = long_letters_mark(ctx, c, n);
    kept[PDF_MRANGE_CAP - 1] = mark ? mark : c[PDF_MRANGE_CAP - 1];
    pdf_map_one_to_many(ctx, map, code, kept, PDF_MRANGE_CAP);
  } else if (n == 1) {
    pdf_map_range_to_range(ctx, map, code, code, c[0]);
  } else {
    pdf_map_one_to_many(ctx, map, code, c, static_cast<size_t>(n));
  }
}

// A map for codes of `bytes` bytes, named `name`.
pdf_cmap* new_map(fz_context* ctx, int bytes, const char* name = "") {
  pdf_cmap* map = pdf_new_cmap(ctx);
  fz_strlcpy(map->cmap_name, name, sizeof map->cmap_name);
  fz_try(ctx) { pdf_add_codespace(ctx, map, 0, bytes == 1 ? 0xFF : 0xFFFF, static_cast<size_t>(bytes)); }
  fz_catch(ctx) {
    pdf_drop_cmap(ctx, map);
    fz_rethrow(ctx);
  }
  return map;
}

// Fills a map with `fill(map)` and sorts it; the map is dropped if either throws.
template <class Fill>
pdf_cmap* build_map(fz_context* ctx, pdf_cmap* map, Fill fill) {
  fz_try(ctx) {
    fill(map);
    pdf_sort_cmap(ctx, map);
  }
  fz_catch(ctx) {
    pdf_drop_cmap(ctx, map);
    fz_rethrow(ctx);
  }
  return map;
}

unsigned hex_value(std::string_view digits) {
  unsigned v = 0;
  for (char d : digits) v = v * 16 + static_cast<unsigned>(d <= '9' ? d - '0' : (d | 0x20) - 'a' + 10);
  return v;
}

bool all_hex(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char d) { return std::isxdigit(static_cast<unsigned char>(d)); });
}

// A glyph name of TeX's fonts and the characters it stands for (the table is made at build
// time from TeX's installed glyph lists, cmake/tex_glyph_names.cmake).
struct TexGlyphName {
  const char* name;
  int count;
  int chars[3];
};

constexpr TexGlyphName kTexGlyphNames[] = {
#include "tex_glyph_names.inc"
};

// The characters TeX's glyph lists give `name`, appended to `out`; false for none.
bool tex_glyph_name(std::string_view name, std::vector<int>& out) {
  const auto* end = std::end(kTexGlyphNames);
  const auto* it = std::lower_bound(std::begin(kTexGlyphNames), end, name,
                                    [](const TexGlyphName& e, std::string_view n) { return std::string_view(e.name) < n; });
  if (it == end || it->name != name || !sound(it->chars, it->count)) return false;
  out.insert(out.end(), it->chars, it->chars + it->count);
  return true;
}

// The characters one part of a glyph name stands for, appended to `out`; false where
// the part names none.
bool read_name_part(std::string_view part, std::vector<int>& out) {
  if (part.size() >= 7 && part.substr(0, 3) == "uni" && (part.size() - 3) % 4 == 0 && all_hex(part.substr(3))) {
    for (std::size_t i = 3; i < part.size(); i += 4) {
      const int c = static_cast<int>(hex_value(part.substr(i, 4)));
      if (!sound(c)) return false;
      out.push_back(c);
    }
    return true;
  }
  if (part.size() >= 5 && part.size() <= 7 && part[0] == 'u' && all_hex(part.substr(1))) {
    const int c = static_cast<int>(hex_value(part.substr(1)));
    if (!sound(c)) return false;
    out.push_back(c);
    return true;
  }
  const std::string name(part);
  if (const int c = fz_unicode_from_glyph_name_strict(name.c_str()); sound(c)) {
    out.push_back(c);
    return true;
  }
  return tex_glyph_name(part, out);
}

// The characters a glyph name stands for, read as pdftotext reads names: the part before
// a period, each part of a ligature joined by underscores, uniXXXX (one character per four
// digits), uXXXX to uXXXXXX, the names of the Adobe glyph list (afii ones included) and
// those of TeX's fonts.
// Empty where any part names no character.
std::vector<int> letters_of_name(std::string_view name) {
  std::vector<int> out;
  name = name.substr(0, name.find('.'));
  while (!name.empty()) {
    const std::size_t cut = name.find('_');
    if (!read_name_part(name.substr(0, cut), out) || out.size() > std::size_t{kMaxLetters}) return {};
    if (cut == std::string_view::npos) break;
    name.remove_prefix(cut + 1);
  }
  return out;
}

// The names of a base encoding, or null.
const char* const* base_encoding(fz_context* ctx, pdf_obj* name) {
  const std::string_view n = pdf_is_name(ctx, name) ? pdf_to_name(ctx, name) : "";
  if (n == "WinAnsiEncoding") return fz_glyph_name_from_win_ansi;
  if (n == "MacRomanEncoding") return fz_glyph_name_from_mac_roman;
  if (n == "MacExpertEncoding") return fz_glyph_name_from_mac_expert;
  if (n == "StandardEncoding") return fz_glyph_name_from_adobe_standard;
  return nullptr;
}

// Whether the font's program names its glyphs (a CID-keyed program gives numbers).
bool program_has_names(fz_context* ctx, const pdf_font_desc* fd) {
  fz_font* font = fd->font;
  // A substitute font's names say nothing of the document's codes.
  if (!fd->is_embedded || !font || !font->ft_face || font->glyph_count <= 1) return false;
  char name[64] = "";
  fz_get_glyph_name(ctx, font, 1, name, sizeof name);
  return name[0] != 0 && std::strspn(name, "0123456789") != std::strlen(name);
}

// Whether the map gives `code` characters.
bool gives(pdf_cmap* map, unsigned code) {
  int out[PDF_MRANGE_CAP];
  return pdf_lookup_cmap_full(map, code, out) > 0;
}

// Adds to `map` the characters the name of the glyph drawn for `code` stands for.
void add_glyph_name(fz_context* ctx, pdf_font_desc* fd, pdf_cmap* map, unsigned code) {
  const int gid = pdf_font_cid_to_gid(ctx, fd, static_cast<int>(code));
  if (gid <= 0 || gid >= fd->font->glyph_count) return;
  char name[64] = "";
  fz_get_glyph_name(ctx, fd->font, gid, name, sizeof name);
  std::vector<int> c = letters_of_name(name);
  if (!c.empty()) add_entry(ctx, map, code, c.data(), static_cast<int>(c.size()));
}

// The glyph names of the Dingbats font's built-in encoding, codes 0x21 to 0xFE.
constexpr const char* kDingbatNames[] = {
    "a1", "a2", "a202", "a3", "a4", "a5", "a119", "a118", "a117", "a11", "a12", "a13", "a14", "a15", "a16",
    "a105", "a17", "a18", "a19", "a20", "a21", "a22", "a23", "a24", "a25", "a26", "a27", "a28", "a6", "a7",
    "a8", "a9", "a10", "a29", "a30", "a31", "a32", "a33", "a34", "a35", "a36", "a37", "a38", "a39", "a40",
    "a41", "a42", "a43", "a44", "a45", "a46", "a47", "a48", "a49", "a50", "a51", "a52", "a53", "a54", "a55",
    "a56", "a57", "a58", "a59", "a60", "a61", "a62", "a63", "a64", "a65", "a66", "a67", "a68", "a69", "a70",
    "a71", "a72", "a73", "a74", "a203", "a75", "a204", "a76", "a77", "a78", "a79", "a81", "a82", "a83", "a84",
    "a97", "a98", "a99", "a100", nullptr, "a89", "a90", "a93", "a94", "a91", "a92", "a205", "a85", "a206",
    "a86", "a87", "a88", "a95", "a96", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "a101",
    "a102", "a103", "a104", "a106", "a107", "a108", "a112", "a111", "a110", "a109", "a120", "a121", "a122",
    "a123", "a124", "a125", "a126", "a127", "a128", "a129", "a130", "a131", "a132", "a133", "a134", "a135",
    "a136", "a137", "a138", "a139", "a140", "a141", "a142", "a143", "a144", "a145", "a146", "a147", "a148",
    "a149", "a150", "a151", "a152", "a153", "a154", "a155", "a156", "a157", "a158", "a159", "a160", "a161",
    "a163", "a164", "a196", "a165", "a192", "a166", "a167", "a168", "a169", "a170", "a171", "a172", "a173",
    "a162", "a174", "a175", "a176", "a177", "a178", "a179", "a193", "a180", "a199", "a181", "a200", "a182",
    nullptr, "a201", "a183", "a184", "a197", "a185", "a194", "a198", "a186", "a195", "a187", "a188", "a189",
    "a190", "a191"};

// The character of a code of the Dingbats font's built-in encoding, as Unicode's Dingbats
// block was laid out from it (the signs Unicode had before stand where they were); 0 for
// none.
int dingbat(unsigned code) {
  static constexpr std::pair<unsigned, int> kMoved[] = {
      {0x25, 0x260E}, {0x2A, 0x261B}, {0x2B, 0x261E}, {0x48, 0x2605}, {0x6C, 0x25CF}, {0x6E, 0x25A0},
      {0x73, 0x25B2}, {0x74, 0x25BC}, {0x75, 0x25C6}, {0x77, 0x25D7}, {0xA8, 0x2663}, {0xA9, 0x2666},
      {0xAA, 0x2665}, {0xAB, 0x2660}, {0xD4, 0x2794}, {0xD5, 0x2192}, {0xD6, 0x2194}, {0xD7, 0x2195}};
  for (auto [from, to] : kMoved)
    if (code == from) return to;
  if (code >= 0x21 && code <= 0x7E) return static_cast<int>(0x2700 + code - 0x20);
  if (code >= 0x80 && code <= 0x8D) return static_cast<int>(0x2768 + code - 0x80);
  if (code >= 0xA1 && code <= 0xA7) return static_cast<int>(0x2761 + code - 0xA1);
  if (code >= 0xAC && code <= 0xB5) return static_cast<int>(0x2460 + code - 0xAC);
  if (code >= 0xB6 && code <= 0xD3) return static_cast<int>(0x2776 + code - 0xB6);
  if (code >= 0xD8 && code <= 0xEF) return static_cast<int>(0x2798 + code - 0xD8);
  if (code >= 0xF1 && code <= 0xFE) return static_cast<int>(0x27B1 + code - 0xF1);
  return 0;
}

// The character of a Dingbats glyph name (a1 to a206), or 0.
int dingbat_of_name(std::string_view name) {
  for (unsigned code = 0x21; code <= 0xFE; ++code)
    if (const char* n = kDingbatNames[code - 0x21]; n && name == n) return dingbat(code);
  return 0;
}

// Whether the font is the Dingbats one (ZapfDingbats, as forms name it too), whose glyph
// names are not in the Adobe glyph list.
bool dingbats_font(fz_context* ctx, pdf_obj* font) {
  const std::string_view name = pdf_to_name(ctx, pdf_dict_get(ctx, font, PDF_NAME(BaseFont)));
  return name.find("Dingbats") != std::string_view::npos || name.find("ZaDb") != std::string_view::npos;
}

// A simple font's letters by glyph name: /Differences, else the base encoding, else the
// name of the glyph the embedded program draws; a Dingbats font's by its own names and,
// without an encoding, its built-in one.
pdf_cmap* simple_font_names(fz_context* ctx, pdf_font_desc* fd, pdf_obj* font) {
  const char* names[256] = {};
  pdf_obj* encoding = pdf_dict_get(ctx, font, PDF_NAME(Encoding));
  const char* const* base =
      base_encoding(ctx, pdf_is_dict(ctx, encoding) ? pdf_dict_get(ctx, encoding, PDF_NAME(BaseEncoding)) : encoding);
  if (base) std::copy(base, base + 256, names);
  pdf_obj* differences = pdf_dict_get(ctx, encoding, PDF_NAME(Differences));
  for (int i = 0, code = 0, n = pdf_array_len(ctx, differences); i < n; ++i) {
    pdf_obj* item = pdf_array_get(ctx, differences, i);
    if (pdf_is_int(ctx, item))
      code = pdf_to_int(ctx, item);
    else if (pdf_is_name(ctx, item) && code >= 0 && code < 256)
      names[code++] = pdf_to_name(ctx, item);
  }
  const bool program = program_has_names(ctx, fd);
  const bool dingbats = dingbats_font(ctx, font);
  return build_map(ctx, new_map(ctx, 1), [&](pdf_cmap* map) {
    for (unsigned code = 0; code < 256; ++code) {
      std::vector<int> c = names[code] ? letters_of_name(names[code]) : std::vector<int>{};
      int d = !dingbats || !c.empty() ? 0 : names[code] ? dingbat_of_name(names[code]) : base ? 0 : dingbat(code);
      if (!c.empty())
        add_entry(ctx, map, code, c.data(), static_cast<int>(c.size()));
      else if (d)
        add_entry(ctx, map, code, &d, 1);
      else if (program)
        add_glyph_name(ctx, fd, map, code);
    }
  });
}

// A CID font's letters by the names its embedded program gives the glyphs of its CIDs
// `head` does not give; null for a program without names.
pdf_cmap* cid_font_names(fz_context* ctx, pdf_font_desc* fd, pdf_cmap* head) {
  if (!program_has_names(ctx, fd)) return nullptr;
  const int cids = fd->cid_to_gid ? static_cast<int>(fd->cid_to_gid_len) : fd->font->glyph_count;
  return build_map(ctx, new_map(ctx, 2), [&](pdf_cmap* map) {
    for (int cid = 0; cid < cids && cid <= 0xFFFF; ++cid)
      if (!gives(head, static_cast<unsigned>(cid))) add_glyph_name(ctx, fd, map, static_cast<unsigned>(cid));
  });
}

// The Unicode cmap of a face: the full-repertoire one, else the BMP one.
FT_CharMap unicode_cmap(FT_Face face) {
  FT_CharMap best = nullptr;
  for (int i = 0; i < face->num_charmaps; ++i) {
    FT_CharMap m = face->charmaps[i];
    if (m->encoding != FT_ENCODING_UNICODE) continue;
    if (!best || (m->platform_id == 3 && m->encoding_id == 10)) best = m;
  }
  return best;
}

// An embedded TrueType font's letters by its own Unicode cmap: each code `head` does not
// give reads the character the cmap gives its glyph (the first, where it gives several);
// null where the program has no such cmap.
pdf_cmap* program_cmap(fz_context* ctx, pdf_font_desc* fd, pdf_obj* font, pdf_obj* cid_font, pdf_cmap* head) {
  fz_font* program = fd->font;
  pdf_obj* subtype = pdf_dict_get(ctx, cid_font ? cid_font : font, PDF_NAME(Subtype));
  if (!fd->is_embedded || !program || !program->ft_face || program->glyph_count <= 0 ||
      !pdf_name_eq(ctx, subtype, cid_font ? PDF_NAME(CIDFontType2) : PDF_NAME(TrueType)))
    return nullptr;
  std::vector<int> letter(static_cast<std::size_t>(program->glyph_count), 0);
  bool any = false;
  fz_lock(ctx, FZ_LOCK_FREETYPE);
  auto face = static_cast<FT_Face>(program->ft_face);
  FT_CharMap kept = face->charmap;
  if (FT_CharMap cmap = unicode_cmap(face); cmap && FT_Set_Charmap(face, cmap) == 0) {
    FT_UInt gid = 0;
    for (FT_ULong c = FT_Get_First_Char(face, &gid); gid != 0; c = FT_Get_Next_Char(face, c, &gid))
      if (gid < letter.size() && letter[gid] == 0 && sound(static_cast<int>(c))) {
        letter[gid] = static_cast<int>(c);
        any = true;
      }
    face->charmap = kept;  // as MuPDF left it, also where it had none
  }
  fz_unlock(ctx, FZ_LOCK_FREETYPE);
  if (!any) return nullptr;
  const int codes = !cid_font ? 256 : fd->cid_to_gid ? static_cast<int>(fd->cid_to_gid_len) : program->glyph_count;
  return build_map(ctx, new_map(ctx, cid_font ? 2 : 1), [&](pdf_cmap* map) {
    for (int code = 0; code < codes && code <= 0xFFFF; ++code) {
      const int gid = pdf_font_cid_to_gid(ctx, fd, code);
      if (gid > 0 && gid < program->glyph_count && letter[static_cast<std::size_t>(gid)] &&
          !gives(head, static_cast<unsigned>(code)))
        pdf_map_range_to_range(ctx, map, static_cast<unsigned>(code), static_cast<unsigned>(code),
                               letter[static_cast<std::size_t>(gid)]);
    }
  });
}

// A CID TrueType font's CIDs read as the characters of the same number, where its
// /CIDToGIDMap is a stream of the file's and it claims no collection, it has no
// ToUnicode map, and its program gives them no letter (TCPDF numbers a font's CIDs so).
pdf_cmap* cids_as_characters(fz_context* ctx, pdf_font_desc* fd, pdf_obj* font, pdf_obj* cid_font, pdf_cmap* head) {
  pdf_obj* info = pdf_dict_get(ctx, cid_font, PDF_NAME(CIDSystemInfo));
  if (pdf_dict_get(ctx, font, PDF_NAME(ToUnicode)) || !fd->cid_to_gid ||
      !pdf_is_stream(ctx, pdf_dict_get(ctx, cid_font, PDF_NAME(CIDToGIDMap))) ||
      !pdf_name_eq(ctx, pdf_dict_get(ctx, cid_font, PDF_NAME(Subtype)), PDF_NAME(CIDFontType2)) ||
      std::string_view(pdf_to_text_string(ctx, pdf_dict_get(ctx, info, PDF_NAME(Ordering)))) != "Identity")
    return nullptr;
  return build_map(ctx, new_map(ctx, 2), [&](pdf_cmap* map) {
    for (unsigned cid = 0x20; cid < fd->cid_to_gid_len && cid <= 0xFFFF; ++cid)
      if (fd->cid_to_gid[cid] && sound(static_cast<int>(cid)) && !gives(head, cid))
        pdf_map_range_to_range(ctx, map, cid, cid, static_cast<int>(cid));
  });
}

// The letters of glyphs no source maps, from the installed font the subset was made of
// (installed_glyphs.hpp); null where it gives none.
pdf_cmap* installed_letters(fz_context* ctx, pdf_font_desc* fd, pdf_obj* font, pdf_cmap* head) {
  auto found = fpdf::installed_font_letters(ctx, fd, font, head);
  if (found.empty()) return nullptr;
  return build_map(ctx, new_map(ctx, 2), [&](pdf_cmap* map) {
    for (auto& [code, letters] : found) add_entry(ctx, map, code, letters.data(), static_cast<int>(letters.size()));
  });
}

// The characters of a ToUnicode map's destination string: UTF-16BE with surrogate pairs
// joined. An odd number of bytes is read after a zero byte: one byte is one character
// (as pdftotext reads it, where MuPDF reads none), and a writer that writes the number
// without its leading zeros (LuaTeX's ligatures: <540068> for "Th") loses only those.
int string_letters(const pdf_lexbuf& lb, int* out) {
  const auto* s = reinterpret_cast<const unsigned char*>(lb.scratch);
  const std::size_t len = lb.len + lb.len % 2;
  if (len == 0 || len / 2 > kMaxLetters) return 0;
  // byte i of the string padded in front
  auto b = [&](std::size_t i) -> int { return len == lb.len ? s[i] : i == 0 ? 0 : s[i - 1]; };
  int n = 0;
  for (std::size_t i = 0; i + 1 < len; i += 2) {
    int u = (b(i) << 8) | b(i + 1);
    const int low = i + 3 < len ? (b(i + 2) << 8) | b(i + 3) : 0;
    if (u >= 0xD800 && u <= 0xDBFF && low >= 0xDC00 && low <= 0xDFFF) {
      u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    }
    out[n++] = u;
  }
  return n;
}

unsigned string_code(const pdf_lexbuf& lb) {
  unsigned code = 0;
  for (std::size_t i = 0; i < lb.len && i < 4; ++i) code = (code << 8) | static_cast<unsigned char>(lb.scratch[i]);
  return code;
}

// A bfchar or bfrange entry of a ToUnicode map as read: codes [lo, hi] to the `n`
// characters at `at` in the reader's pool, the last counting up along a range.
struct MapEntry {
  unsigned lo, hi;
  std::uint32_t at;
  int n;
};

// The entries of a ToUnicode map a font reads at most, and the codes they may give: a
// map of more is read up to them.
constexpr std::size_t kMaxMapEntries = std::size_t{1} << 20;
constexpr std::size_t kMaxMapCodes = std::size_t{1} << 20;
// The codes one range may span (two-byte codes: the whole code space).
constexpr unsigned kMaxRangeCodes = 0x10000;

// Passes the codes of [lo, hi] not yet in `covered` (disjoint intervals keyed by their
// first code) to `piece(lo, hi)`, then adds [lo, hi] to it.
template <class Piece>
void cover(std::map<unsigned, unsigned>& covered, unsigned lo, unsigned hi, Piece piece) {
  unsigned first = lo, last = hi;
  auto it = covered.upper_bound(lo);
  if (it != covered.begin() && std::prev(it)->second >= lo) --it;
  std::uint64_t next = lo;  // the first code neither passed nor covered
  while (it != covered.end() && it->first <= hi) {
    if (it->first > next) piece(static_cast<unsigned>(next), it->first - 1);
    next = std::max<std::uint64_t>(next, std::uint64_t{it->second} + 1);
    first = std::min(first, it->first);
    last = std::max(last, it->second);
    it = covered.erase(it);
  }
  if (next <= hi) piece(static_cast<unsigned>(next), hi);
  covered[first] = last;
}

// Calls `add(code, characters, n)` for the entries of a ToUnicode stream's bfchar and
// bfrange blocks, read as leniently as pdftotext reads them: an entry with a name or
// anything else where a string stands is left out and the next one read, a range's
// destination may be one string (its last character counting up) or an array of
// strings, a token broken in its line costs that entry alone, and whatever was read
// before a damaged end stands; `used` gets the name of the CMap it uses (usecmap). Codes past `limit` (the
// font's code space) are cut off a range at once; a code given again takes its last
// entry, and each code is passed once, so a map costs what it really maps.
template <class Add>
void read_to_unicode(fz_context* ctx, pdf_obj* stream, unsigned limit, char (&used)[32], Add add) {
  int error = 0;
  char why[256] = "";
  fz_var(error);
  {  // what MuPDF's throw would skip ends before it is thrown on
    std::vector<MapEntry> entries;
    std::vector<int> pool;  // the entries' characters
    fz_stream* stm = pdf_open_stream(ctx, stream);
    pdf_lexbuf lb;
    pdf_lexbuf_init(ctx, &lb, PDF_LEXBUF_SMALL);
    bool full = false;
    fz_var(full);
    fz_try(ctx) {
      enum { kNone, kChars, kRanges } block = kNone;
      unsigned src[2] = {};
      int sources = 0;
      int out[kMaxLetters];
      // Notes codes [lo, hi], cut to the code space, to the n characters of `out`; false
      // once the map is full.
      auto note = [&](unsigned lo, unsigned hi, int n) {
        if (entries.size() >= kMaxMapEntries) return false;
        hi = std::min(hi, limit);
        if (n == 0 || lo > hi || hi - lo >= kMaxRangeCodes) return true;
        entries.push_back({lo, hi, static_cast<std::uint32_t>(pool.size()), n});
        pool.insert(pool.end(), out, out + n);
        return true;
      };
      char name[sizeof used] = "";
      for (pdf_token tok; !full && (tok = pdf_lex(ctx, stm, &lb)) != PDF_TOK_EOF;) {
        if (tok == PDF_TOK_NAME) fz_strlcpy(name, lb.scratch, sizeof name);
        if (tok == PDF_TOK_KEYWORD && !std::strcmp(lb.scratch, "usecmap")) fz_strlcpy(used, name, sizeof used);
        if (tok == PDF_TOK_ERROR) {  // a token broken in its line (a stray '>'): the next ones read on
        } else if (tok == PDF_TOK_KEYWORD) {
          block = !std::strcmp(lb.scratch, "beginbfchar") ? kChars : !std::strcmp(lb.scratch, "beginbfrange") ? kRanges : kNone;
          sources = 0;
        } else if (block == kNone) {
        } else if (tok == PDF_TOK_STRING && sources < (block == kChars ? 1 : 2)) {
          src[sources++] = string_code(lb);
        } else if (tok == PDF_TOK_STRING) {
          full = !note(src[0], block == kChars ? src[0] : src[1], string_letters(lb, out));
          sources = 0;
        } else if (tok == PDF_TOK_OPEN_ARRAY && block == kRanges && sources == 2) {
          for (std::uint64_t c = src[0]; !full && (tok = pdf_lex(ctx, stm, &lb)) == PDF_TOK_STRING; ++c)
            if (c <= src[1]) full = !note(static_cast<unsigned>(c), static_cast<unsigned>(c), string_letters(lb, out));
          sources = 0;
        } else {
          sources = 0;
        }
      }
    }
    fz_always(ctx) {
      pdf_lexbuf_fin(ctx, &lb);
      fz_drop_stream(ctx, stm);
    }
    fz_catch(ctx) { fz_warn(ctx, "ToUnicode map read up to damage"); }
    if (full) fz_warn(ctx, "ToUnicode map read up to its first %zu entries", kMaxMapEntries);
    // A code's last entry is its own: the entries are walked from the last, each over the
    // codes no later one gave.
    std::map<unsigned, unsigned> covered;
    std::size_t codes = 0;
    int c[kMaxLetters];
    fz_try(ctx) {
      for (auto e = entries.rbegin(); e != entries.rend() && codes < kMaxMapCodes; ++e)
        cover(covered, e->lo, e->hi, [&](unsigned lo, unsigned hi) {
          std::copy_n(pool.begin() + e->at, e->n, c);
          const int last = c[e->n - 1];
          for (std::uint64_t code = lo; code <= hi && codes < kMaxMapCodes; ++code, ++codes) {
            c[e->n - 1] = last + static_cast<int>(code - e->lo);
            add(static_cast<unsigned>(code), c, e->n);
          }
        });
    }
    fz_catch(ctx) {
      error = fz_caught(ctx);
      fz_strlcpy(why, fz_caught_message(ctx), sizeof why);
    }
  }
  if (error) fz_throw(ctx, error, "%s", why);
}

// The highest code of the font's code space (its CMap's; a simple font's one byte).
unsigned code_limit(const pdf_font_desc* fd, int bytes) {
  const pdf_cmap* space = fd->encoding;
  while (space && space->codespace_len == 0) space = space->usecmap;
  if (!space) return bytes == 1 ? 0xFF : 0xFFFF;
  unsigned limit = 0;
  for (int i = 0; i < space->codespace_len; ++i) limit = std::max(limit, space->codespace[i].high);
  return limit;
}

// The sound entries of the font's ToUnicode map, keyed by CID for a CID font (turned
// through its predefined CMap, where MuPDF's turning loses them) and by code for a
// simple one, heading the chain; the others go to `rest`, made where there are any, as
// the map's word where no source has better. `used` gets the CMap the map uses.
pdf_cmap* to_unicode_head(fz_context* ctx, pdf_font_desc* fd, pdf_obj* font, bool cid, pdf_cmap*& rest,
                          char (&used)[32]) {
  pdf_obj* stream = pdf_dict_get(ctx, font, PDF_NAME(ToUnicode));
  const int bytes = cid ? 2 : 1;
  pdf_cmap* head = new_map(ctx, bytes, kMended);
  if (!pdf_is_stream(ctx, stream)) return head;
  const bool through = cid && through_cmap(ctx, font);
  return build_map(ctx, head, [&](pdf_cmap* to) {
    read_to_unicode(ctx, stream, code_limit(fd, bytes), used, [&](unsigned code, int* c, int n) {
      const int key = through ? pdf_lookup_cmap(fd->encoding, code) : static_cast<int>(code);
      if (key < 0) return;
      if (!sound(c, n) && !rest) rest = new_map(ctx, bytes);
      if (!sound(c, n)) std::replace_if(c, c + n, noncharacter, FZ_REPLACEMENT_CHARACTER);  // no text holds one
      add_entry(ctx, sound(c, n) ? to : rest, static_cast<unsigned>(key), c, n);
    });
    if (rest) pdf_sort_cmap(ctx, rest);
  });
}

// The sound letters of MuPDF's own table of a simple font's encoding, which it reads
// only where the map has no entry at all.
pdf_cmap* encoding_table(fz_context* ctx, const pdf_font_desc* fd) {
  return build_map(ctx, new_map(ctx, 1), [&](pdf_cmap* map) {
    for (unsigned code = 0; code < fd->cid_to_ucs_len && code < 256; ++code)
      if (sound(fd->cid_to_ucs[code])) pdf_map_range_to_range(ctx, map, code, code, fd->cid_to_ucs[code]);
  });
}

// The predefined CMap a ToUnicode map names to use, or null where MuPDF has none of
// that name (a map may use one of the collections' CID-to-Unicode maps).
pdf_cmap* used_map(fz_context* ctx, const char* name) {
  if (!name[0]) return nullptr;
  pdf_cmap* map = nullptr;
  fz_var(map);
  fz_try(ctx) { map = pdf_load_system_cmap(ctx, name); }
  fz_catch(ctx) { fz_warn(ctx, "ToUnicode map uses an unknown CMap"); }
  return map;
}

// The sources of a font's characters, best first, put in `chain` as they are made; the
// ToUnicode map's unsound entries (`rest`) come last. Each source gives what it can for
// the codes the ones before it leave.
void make_chain(fz_context* ctx, pdf_font_desc* fd, pdf_obj* font, pdf_cmap** chain, int& n,
                pdf_cmap*& rest) {
  pdf_obj* cid = cid_font_of(ctx, font);
  char used[32] = "";
  pdf_cmap* head = chain[n++] = to_unicode_head(ctx, fd, font, cid != nullptr, rest, used);
  if (!cid) {
    chain[n++] = simple_font_names(ctx, fd, font);
    if ((chain[n] = program_cmap(ctx, fd, font, nullptr, head))) ++n;
    if (rest && fd->cid_to_ucs) chain[n++] = encoding_table(ctx, fd);
  } else {
    if ((chain[n] = cid_font_names(ctx, fd, head))) ++n;
    if ((chain[n] = program_cmap(ctx, fd, font, cid, head))) ++n;
    if ((chain[n] = cids_as_characters(ctx, fd, font, cid, head))) ++n;
    if ((chain[n] = installed_letters(ctx, fd, font, head))) ++n;
  }
  if (rest) fd->size += pdf_cmap_size(ctx, rest);
  for (int i = 0; i < n; ++i) fd->size += pdf_cmap_size(ctx, chain[i]);
  if (pdf_cmap* map = used_map(ctx, used)) {  // part of the ToUnicode map: right after its own entries
    std::rotate(chain + 1, chain + n, chain + n + 1);
    chain[1] = map;
    ++n;
  }
  if (const char* collection = cid ? collection_map_of(ctx, font, cid) : nullptr)
    chain[n++] = pdf_load_system_cmap(ctx, collection);
  // MuPDF's own map of a CID font the file gives no map stream, last: a /ToUnicode that
  // names a CMap (Identity-H: each code the character of its number), as some writers put it.
  // It stays last (no ToUnicode stream, no unsound entries after it): MuPDF may draw the
  // font's glyphs by it, so it is never given a usecmap.
  // MuPDF may have taken that map from the collection already in the chain (the same
  // shared CMap): chained twice it would use itself, and a look-up never ends.
  if (cid && fd->to_unicode && !pdf_is_stream(ctx, pdf_dict_get(ctx, font, PDF_NAME(ToUnicode))) &&
      std::find(chain, chain + n, fd->to_unicode) == chain + n)
    chain[n++] = pdf_keep_cmap(ctx, fd->to_unicode);
  if (rest) {
    chain[n++] = rest;
    rest = nullptr;
  }
}

// Replaces the font's Unicode map with the chain of its sources.
void mend_unicode(fz_context* ctx, pdf_font_desc* fd, pdf_obj* font) {
  if (!cid_font_of(ctx, font) && fd->to_unicode) {
    // A simple font MuPDF read as a CID font of its collection (Chinese codes under
    // WinAnsi, as S22PDF writes them): its collection's map stands, under a mended head.
    pdf_cmap* head = new_map(ctx, 2, kMended);
    pdf_set_usecmap(ctx, head, fd->to_unicode);
    pdf_drop_cmap(ctx, fd->to_unicode);
    fd->to_unicode = head;
    return;
  }
  pdf_cmap* chain[10] = {};
  pdf_cmap* rest = nullptr;
  int n = 0;
  fz_var(n);
  fz_var(rest);
  fz_try(ctx) {
    make_chain(ctx, fd, font, chain, n, rest);
    for (int i = 0; i + 1 < n; ++i) pdf_set_usecmap(ctx, chain[i], chain[i + 1]);
    pdf_drop_cmap(ctx, fd->to_unicode);
    fd->to_unicode = pdf_keep_cmap(ctx, chain[0]);
  }
  fz_always(ctx) {
    for (int i = 0; i < n; ++i) pdf_drop_cmap(ctx, chain[i]);
    pdf_drop_cmap(ctx, rest);
  }
  fz_catch(ctx) { fz_rethrow(ctx); }
}

// What the document's context holds now (its allocator counts every block).
std::size_t held(fz_context* ctx) { return budget(ctx).used; }

// Keeps a font that holds more than a quarter of MuPDF's cache, with the three such
// fonts loaded before it: MuPDF caches a font it loads at what its program holds, and
// a cache over its size evicts every font nothing uses, so two such fonts drawn in turn
// evicted each other at every text object, each loaded again until memory ran out.
void keep_big_font(fz_context* ctx, pdf_font_desc* fd) {
  auto& kept = budget(ctx).big_fonts;
  pdf_drop_font(ctx, kept[0]);
  std::copy(kept + 1, std::end(kept), kept);
  kept[std::size(kept) - 1] = pdf_keep_font(ctx, fd);
}

// Whether MuPDF draws the font's glyphs through its ToUnicode map: a CID font drawn
// through Identity-H or -V without an embedded program, whose codes MuPDF takes to its
// substitute font's glyphs by the map's characters (without a map, by a Macintosh glyph
// order, which draws other glyphs).
bool draws_through_to_unicode(fz_context* ctx, pdf_obj* font) {
  pdf_obj* cid = cid_font_of(ctx, font);
  if (!cid || through_cmap(ctx, font))
    return false;
  pdf_obj* descriptor = pdf_dict_get(ctx, cid, PDF_NAME(FontDescriptor));
  return !pdf_dict_get(ctx, descriptor, PDF_NAME(FontFile)) && !pdf_dict_get(ctx, descriptor, PDF_NAME(FontFile2)) &&
         !pdf_dict_get(ctx, descriptor, PDF_NAME(FontFile3));
}

// MuPDF's own loading, shown the font without its ToUnicode stream, which is read here
// (MuPDF would turn it code by code over the whole code space, only to have it replaced),
// unless MuPDF draws through the map: what is drawn is what MuPDF alone would draw.
pdf_font_desc* load_without_to_unicode(fz_context* ctx, pdf_document* doc, pdf_obj* rdb, pdf_obj* font) {
  if (draws_through_to_unicode(ctx, font)) return __real_pdf_load_font(ctx, doc, rdb, font);
  pdf_obj* map = pdf_dict_get(ctx, font, PDF_NAME(ToUnicode));
  pdf_obj* to_unicode = pdf_is_stream(ctx, map) ? pdf_keep_obj(ctx, map) : nullptr;  // a CMap's name costs nothing
  const bool hidden = to_unicode != nullptr;
  pdf_font_desc* fd = nullptr;
  fz_try(ctx) {
    if (to_unicode) pdf_dict_del(ctx, font, PDF_NAME(ToUnicode));
    fd = __real_pdf_load_font(ctx, doc, rdb, font);
  }
  fz_always(ctx) {
    if (to_unicode) {
      fz_try(ctx) { pdf_dict_put(ctx, font, PDF_NAME(ToUnicode), to_unicode); }
      fz_catch(ctx) { fz_warn(ctx, "cannot give the font its ToUnicode map back"); }
    }
    pdf_drop_obj(ctx, to_unicode);
  }
  fz_catch(ctx) { fz_rethrow(ctx); }
  // An embedded program MuPDF cannot read (a damaged stream) leaves a substitute font, which
  // MuPDF draws an Identity-H or -V font's codes with through the map as for a font without
  // its program; without the map they were other glyphs ("Hello" as "Jgnnq"). Loaded again
  // with the map, out of MuPDF's cache first, which keys the font by its dictionary.
  if (hidden && fd->font && fd->font->flags.ft_substitute && !fd->to_ttf_cmap && fd->encoding &&
      std::strstr(fd->encoding->cmap_name, "Identity-")) {
    pdf_remove_item(ctx, fd->storable.drop, font);
    pdf_drop_font(ctx, fd);
    fd = __real_pdf_load_font(ctx, doc, rdb, font);
  }
  return fd;
}

bool mended(const pdf_font_desc* fd) { return fd->to_unicode && std::strcmp(fd->to_unicode->cmap_name, kMended) == 0; }

// How MuPDF's cache drops fonts, which its lookups are keyed by: taken from the first
// font loaded (the function is MuPDF's own and not exported).
std::atomic<fz_store_drop_fn*> g_font_drop{nullptr};

// The mended font of `obj` in MuPDF's cache, or null. The interpreter loads the font of
// every text object, so a page of glyphs each in its own object asks thousands of times.
pdf_font_desc* cached_font(fz_context* ctx, pdf_obj* obj) {
  fz_store_drop_fn* drop = g_font_drop.load(std::memory_order_relaxed);
  auto* fd = drop ? static_cast<pdf_font_desc*>(pdf_find_item(ctx, drop, obj)) : nullptr;
  if (fd && !mended(fd)) {
    pdf_drop_font(ctx, fd);
    return nullptr;
  }
  return fd;
}

}  // namespace

void fpdf::spell_long_letters(fz_context* ctx, fz_stext_page* st) {
  const auto& texts = budget(ctx).long_letters;
  if (texts.empty()) return;
  for (fz_stext_block* b = st->first_block; b; b = b->next) {
    if (b->type != FZ_STEXT_BLOCK_TEXT) continue;
    for (fz_stext_line* l = b->u.t.first_line; l; l = l->next)
      for (fz_stext_char* ch = l->first_char; ch; ch = ch->next) {
        if (ch->c < kLongMark) continue;
        const auto index = static_cast<std::size_t>(ch->c - kLongMark);
        if (index >= texts.size()) {
          ch->c = FZ_REPLACEMENT_CHARACTER;
          continue;
        }
        // The mark stands where the text's 8th character goes, with no width, as the ones
        // after it do.
        const std::vector<int>& text = texts[index];
        const std::size_t more = text.size() - PDF_MRANGE_CAP;
        fz_stext_char* chars = fpdf::pool_chars(ctx, st->pool, more);
        if (!chars) throw std::bad_alloc();
        for (std::size_t i = 0; i < more; ++i) {
          chars[i] = *ch;
          chars[i].font = fz_keep_font(ctx, ch->font);  // the text page drops each character's font
          chars[i].c = text[PDF_MRANGE_CAP + i];
          chars[i].next = i + 1 < more ? &chars[i + 1] : ch->next;
        }
        ch->c = text[PDF_MRANGE_CAP - 1];
        if (l->last_char == ch) l->last_char = &chars[more - 1];
        ch->next = chars;
        ch = &chars[more - 1];
      }
  }
}

void fpdf::drop_kept_fonts(fz_context* ctx) {
  for (pdf_font_desc*& fd : budget(ctx).big_fonts) {
    pdf_drop_font(ctx, fd);
    fd = nullptr;
  }
}

// Qt scales an embedded program to 2048 units an em but writes its hhea ascent and descent
// unscaled, the descriptor's values per 1000, so MuPDF's glyph boxes were half the glyphs'
// height. Where the program's ascent and descent are the descriptor's numbers in other
// units, they are taken per 1000 as the descriptor means them.
static void mend_vertical_metrics(fz_context* ctx, const pdf_font_desc* fd) {
  const fz_font* program = fd->font;
  if (!fd->is_embedded || !program || !program->ft_face) return;
  const float ascent = fd->ascent, descent = fd->descent;
  if (!(ascent > 0 && ascent < 4000 && descent < 0 && descent > -4000)) return;
  fz_lock(ctx, FZ_LOCK_FREETYPE);
  auto face = static_cast<FT_Face>(program->ft_face);
  const int units = face->units_per_EM;
  if (FT_IS_SFNT(face) && units != 1000 && units > 0 && face->ascender == static_cast<FT_Short>(ascent) &&
      face->descender == static_cast<FT_Short>(descent) && ascent == static_cast<float>(face->ascender) &&
      descent == static_cast<float>(face->descender)) {
    face->ascender = static_cast<FT_Short>(ascent * static_cast<float>(units) / 1000.0f);
    face->descender = static_cast<FT_Short>(descent * static_cast<float>(units) / 1000.0f);
  }
  fz_unlock(ctx, FZ_LOCK_FREETYPE);
}

pdf_font_desc* __wrap_pdf_load_font(fz_context* ctx, pdf_document* doc, pdf_obj* rdb, pdf_obj* obj) {
  if (pdf_font_desc* fd = cached_font(ctx, obj)) return fd;
  give_descriptor(ctx, doc, obj);
  const std::size_t before = held(ctx);
  pdf_font_desc* fd = load_without_to_unicode(ctx, doc, rdb, obj);
  g_font_drop.store(fd->storable.drop, std::memory_order_relaxed);
  mend_vertical_metrics(ctx, fd);
  if (mended(fd)) return fd;
  fz_try(ctx) { mend_unicode(ctx, fd, obj); }
  fz_catch(ctx) { fz_warn(ctx, "cannot mend the font's Unicode map"); }
  // MuPDF's cache counts a font at a fraction of what its program's face holds (some
  // 0.2 MB for a CID-keyed CFF program), so it kept every font of a long document; the
  // font is cached again at what its loading kept, up to a quarter of the cache (a
  // bigger one is kept apart, see keep_big_font).
  const std::size_t loaded = held(ctx) - std::min(before, held(ctx));
  const std::size_t kept = std::min(loaded, fpdf::kDocumentStore / 4);
  if (loaded > kept) keep_big_font(ctx, fd);
  if (kept > fd->size) {
    fd->size = kept;
    fz_try(ctx) {
      pdf_remove_item(ctx, fd->storable.drop, obj);
      pdf_store_item(ctx, obj, fd, fd->size);
    }
    fz_catch(ctx) { fz_warn(ctx, "cannot cache the font at its size"); }
  }
  return fd;
}
