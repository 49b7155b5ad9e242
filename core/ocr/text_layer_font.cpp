#include "core/ocr/text_layer_font.hpp"

#include <fmt/format.h>

#include <array>
#include <string_view>

namespace velmar {

namespace {

constexpr std::size_t kFontTables = 7;

void put16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v >> 8);
  out += static_cast<char>(v & 0xFF);
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, static_cast<std::uint16_t>(v >> 16));
  put16(out, static_cast<std::uint16_t>(v & 0xFFFF));
}
// Signed values as their two's-complement bit pattern.
void puts16(std::string& out, std::int16_t v) { put16(out, static_cast<std::uint16_t>(v)); }
void put16s(std::string& out, std::initializer_list<std::int16_t> values) {
  for (std::int16_t v : values) puts16(out, v);
}

std::string glyf_table() {
  std::string t;
  put16s(t, {1, 0, 0, 500, 1000});  // one contour, bounding box
  put16s(t, {3, 0});                 // last point index, no instructions
  t += std::string(4, '\x01');       // on-curve points, 16-bit deltas
  put16s(t, {0, 0, 500, 0});
  put16s(t, {0, 1000, 0, -1000});
  t += std::string(2, '\0');  // loca gives glyph 1 the 36 padded bytes
  return t;
}

std::string head_table() {
  std::string t;
  put32(t, 0x00010000);
  put32(t, 0x00010000);
  put32(t, 0);  // no whole-font checksum
  put32(t, 0x5F0F3CF5);
  put16(t, 3);
  put16(t, 1000);
  t += std::string(16, '\0');  // created, modified
  put16s(t, {0, 0, 500, 1000, 0, 3, 2, 0, 0});
  return t;
}

std::string hhea_table() {
  std::string t;
  put32(t, 0x00010000);
  put16s(t, {1000, 0, 0, 500, 0, 0, 500, 1, 0, 0, 0, 0, 0, 0, 0, 2});
  return t;
}

std::string hmtx_table() {
  std::string t;
  put16s(t, {500, 0, 500, 0});
  return t;
}

std::string loca_table() {
  std::string t;
  put16s(t, {0, 0, 18});
  return t;
}

std::string maxp_table() {
  std::string t;
  put32(t, 0x00010000);
  put16s(t, {2, 4, 1, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0});
  return t;
}

std::string post_table() {
  std::string t;
  put32(t, 0x00030000);
  put32(t, 0);
  put16s(t, {0, 0});
  put32(t, 1);
  t += std::string(16, '\0');
  return t;
}

std::uint32_t table_checksum(std::string_view padded) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < padded.size(); i += 4) {
    const auto b = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(padded[i + k])); };
    sum += (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
  }
  return sum;
}

std::string build_program() {
  const std::array<std::pair<std::string_view, std::string>, kFontTables> tables = {{
      {"glyf", glyf_table()},
      {"head", head_table()},
      {"hhea", hhea_table()},
      {"hmtx", hmtx_table()},
      {"loca", loca_table()},
      {"maxp", maxp_table()},
      {"post", post_table()},
  }};
  std::string font;
  put32(font, 0x00010000);
  put16s(font, {kFontTables, 64, 2, 48});
  std::string data;
  std::uint32_t offset = 12 + 16 * kFontTables;
  for (const auto& [tag, table] : tables) {
    std::string padded = table;
    padded.resize((padded.size() + 3) / 4 * 4, '\0');
    font += tag;
    put32(font, table_checksum(padded));
    put32(font, offset);
    put32(font, static_cast<std::uint32_t>(table.size()));
    offset += static_cast<std::uint32_t>(padded.size());
    data += padded;
  }
  return font + data;
}

std::string build_cmap() {
  std::string text =
      "/CIDInit /ProcSet findresource begin\n"
      "12 dict begin\n"
      "begincmap\n"
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
      "/CMapName /Adobe-Identity-UCS def\n"
      "/CMapType 2 def\n"
      "1 begincodespacerange\n"
      "<0000> <FFFF>\n"
      "endcodespacerange\n";
  text += bfrange_blocks(tounicode_ranges(0x00, 0xFF), 100);
  text +=
      "endcmap\n"
      "CMapName currentdict /CMap defineresource pop\n"
      "end\n"
      "end\n";
  return text;
}

// A font stream with Flate compression where it pays; the dictionary starts with `first`.
Result<ObjectRef> add_font_stream(Document& doc, Dict first, std::string data) {
  Stream s{std::move(first), std::move(data)};
  if (!s.dict.contains("Length")) s.dict.set("Length", static_cast<std::int64_t>(s.data.size()));
  if (auto packed = flate_compress_stream_checked(s); !packed) return fail(packed.error());
  return doc.add(std::move(s));
}

}  // namespace

const std::string& text_layer_font_program() {
  static const std::string program = build_program();
  return program;
}

std::vector<std::string> tounicode_ranges(std::uint8_t lo, std::uint8_t hi) {
  std::vector<std::string> lines;
  for (unsigned b = lo; b <= hi; ++b) lines.push_back(fmt::format("<{0:02X}00> <{0:02X}FF> <{0:02X}00>", b));
  return lines;
}

std::string bfrange_blocks(const std::vector<std::string>& lines, std::size_t chunk) {
  std::string out;
  if (chunk == 0) return out;
  for (std::size_t i = 0; i < lines.size(); i += chunk) {
    const std::size_t n = std::min(chunk, lines.size() - i);
    out += fmt::format("{} beginbfrange\n", n);
    for (std::size_t k = 0; k < n; ++k) {
      if (k) out += '\n';
      out += lines[i + k];
    }
    out += "\nendbfrange\n";
  }
  return out;
}

const std::string& text_layer_cmap() {
  static const std::string cmap = build_cmap();
  return cmap;
}

Result<ObjectRef> text_layer_font(Document& doc) {
  const std::string& program = text_layer_font_program();
  Dict ff;
  ff.set("Length1", static_cast<std::int64_t>(program.size()));
  auto font_file = add_font_stream(doc, std::move(ff), program);
  if (!font_file) return font_file;
  std::string gid_map;
  gid_map.reserve(131072);
  for (int cid = 0; cid < 65536; ++cid) gid_map += std::string_view("\x00\x01", 2);
  auto cid_to_gid = add_font_stream(doc, {}, std::move(gid_map));
  if (!cid_to_gid) return cid_to_gid;
  auto to_unicode = add_font_stream(doc, {}, text_layer_cmap());
  if (!to_unicode) return to_unicode;

  Dict desc;
  desc.set("Type", name("FontDescriptor"));
  desc.set("FontName", name("OcrTextLayer"));
  desc.set("Flags", 5);
  desc.set("FontBBox", Array{0, 0, 500, 1000});
  desc.set("ItalicAngle", 0);
  desc.set("Ascent", 1000);
  desc.set("Descent", 0);
  desc.set("CapHeight", 1000);
  desc.set("StemV", 80);
  desc.set("FontFile2", *font_file);
  const ObjectRef descriptor = doc.add(std::move(desc));

  Dict info;
  info.set("Registry", literal("Adobe"));
  info.set("Ordering", literal("Identity"));
  info.set("Supplement", 0);
  Dict cid;
  cid.set("Type", name("Font"));
  cid.set("Subtype", name("CIDFontType2"));
  cid.set("BaseFont", name("OcrTextLayer"));
  cid.set("CIDSystemInfo", std::move(info));
  cid.set("FontDescriptor", descriptor);
  cid.set("DW", 500);
  cid.set("CIDToGIDMap", *cid_to_gid);
  const ObjectRef cid_font = doc.add(std::move(cid));

  Dict type0;
  type0.set("Type", name("Font"));
  type0.set("Subtype", name("Type0"));
  type0.set("BaseFont", name("OcrTextLayer"));
  type0.set("Encoding", name("Identity-H"));
  type0.set("DescendantFonts", Array{cid_font});
  type0.set("ToUnicode", *to_unicode);
  return doc.add(std::move(type0));
}

}  // namespace velmar
