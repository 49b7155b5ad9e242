#include "core/ocr/text_layer_font.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <gtest/gtest.h>

#include <string>

#include "core/pdf/object.hpp"
#include "core/pdf/pdf_writer.hpp"

namespace velmar {
namespace {

std::uint32_t be32(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

TEST(TextLayerFont, ProgramIsTheLaidOutBytes) {
  const std::string& font = text_layer_font_program();
  ASSERT_EQ(font.size(), 332u);
  EXPECT_EQ(font.substr(0, 12), std::string("\x00\x01\x00\x00\x00\x07\x00\x40\x00\x02\x00\x30", 12));
  struct Entry {
    const char* tag;
    std::uint32_t offset, length, checksum;
  };
  const Entry expected[] = {
      {"glyf", 124, 36, 0x04EA04EC}, {"head", 160, 54, 0x610A44C8}, {"hhea", 216, 36, 0x05DD01F7},
      {"hmtx", 252, 8, 0x03E80000},  {"loca", 260, 6, 0x00120000},  {"maxp", 268, 32, 0x00040006},
      {"post", 300, 32, 0x00030001},
  };
  for (std::size_t i = 0; i < 7; ++i) {
    const std::size_t at = 12 + 16 * i;
    EXPECT_EQ(font.substr(at, 4), expected[i].tag);
    EXPECT_EQ(be32(font, at + 4), expected[i].checksum) << expected[i].tag;
    EXPECT_EQ(be32(font, at + 8), expected[i].offset) << expected[i].tag;
    EXPECT_EQ(be32(font, at + 12), expected[i].length) << expected[i].tag;
  }
  // The rectangle glyph, byte for byte, with its two padding bytes.
  EXPECT_EQ(font.substr(124, 36), std::string("\x00\x01\x00\x00\x00\x00\x01\xF4\x03\xE8\x00\x03\x00\x00"
                                               "\x01\x01\x01\x01\x00\x00\x00\x00\x01\xF4\x00\x00"
                                               "\x00\x00\x03\xE8\x00\x00\xFC\x18\x00\x00",
                                               36));
  EXPECT_EQ(font.substr(260, 8), std::string("\x00\x00\x00\x00\x00\x12\x00\x00", 8));  // loca and padding
}

TEST(TextLayerFont, FreetypeLoadsTheProgram) {
  FT_Library lib = nullptr;
  ASSERT_EQ(FT_Init_FreeType(&lib), 0);
  const std::string& font = text_layer_font_program();
  FT_Face face = nullptr;
  ASSERT_EQ(FT_New_Memory_Face(lib, reinterpret_cast<const FT_Byte*>(font.data()), static_cast<FT_Long>(font.size()),
                               0, &face),
            0);
  EXPECT_EQ(face->num_glyphs, 2);
  EXPECT_EQ(face->units_per_EM, 1000);
  ASSERT_EQ(FT_Load_Glyph(face, 1, FT_LOAD_NO_SCALE), 0);
  EXPECT_EQ(face->glyph->metrics.horiAdvance, 500);
  EXPECT_EQ(face->glyph->metrics.height, 1000);
  EXPECT_EQ(face->glyph->outline.n_points, 4);
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
}

TEST(TextLayerFont, CmapTextAndBlocks) {
  const std::string& cmap = text_layer_cmap();
  EXPECT_EQ(cmap.size(), 5759u);
  EXPECT_TRUE(cmap.starts_with("/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"));
  EXPECT_TRUE(cmap.ends_with("endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n"));
  EXPECT_NE(cmap.find("endcodespacerange\n100 beginbfrange\n<0000> <00FF> <0000>\n"), std::string::npos);
  EXPECT_NE(cmap.find("<6300> <63FF> <6300>\nendbfrange\n100 beginbfrange\n<6400> <64FF> <6400>\n"),
            std::string::npos);
  EXPECT_NE(cmap.find("<C700> <C7FF> <C700>\nendbfrange\n56 beginbfrange\n<C800>"), std::string::npos);
  EXPECT_NE(cmap.find("<FF00> <FFFF> <FF00>\nendbfrange\nendcmap\n"), std::string::npos);

  EXPECT_EQ(tounicode_ranges(0x41, 0x41), std::vector<std::string>{"<4100> <41FF> <4100>"});
  EXPECT_TRUE(tounicode_ranges(0x42, 0x41).empty());
  EXPECT_EQ(bfrange_blocks({}, 100), "");
  EXPECT_EQ(bfrange_blocks({"a", "b", "c"}, 2), "2 beginbfrange\na\nb\nendbfrange\n1 beginbfrange\nc\nendbfrange\n");
  std::string hundred = "x";
  for (int i = 1; i < 100; ++i) hundred += "\nx";
  const std::string fifty = hundred.substr(0, 99);
  EXPECT_EQ(bfrange_blocks(std::vector<std::string>(250, "x"), 100),
            "100 beginbfrange\n" + hundred + "\nendbfrange\n100 beginbfrange\n" + hundred +
                "\nendbfrange\n50 beginbfrange\n" + fifty + "\nendbfrange\n");
}

TEST(TextLayerFont, SixObjectsInOrder) {
  Document doc("1.7");
  doc.next_ref();  // the Pages number
  auto font = text_layer_font(doc);
  ASSERT_TRUE(font) << font.error().text();
  EXPECT_EQ(font->num, 7u);
  ASSERT_EQ(doc.object_count(), 6u);

  const Stream* ff = doc.get({2, 0})->as_stream();
  ASSERT_TRUE(ff);
  EXPECT_EQ(object_text(*doc.get({2, 0})), "<< /Length1 332 /Length " +
                                                             std::to_string(ff->data.size()) + " /Filter /FlateDecode >>");
  EXPECT_EQ(*zlib_decompress(ff->data), text_layer_font_program());
  const Stream* gid = doc.get({3, 0})->as_stream();
  ASSERT_TRUE(gid);
  const std::string map = *zlib_decompress(gid->data);
  ASSERT_EQ(map.size(), 131072u);
  for (std::size_t i = 0; i < map.size(); ++i) ASSERT_EQ(map[i], i % 2 ? '\x01' : '\x00') << i;
  EXPECT_EQ(*zlib_decompress(doc.get({4, 0})->as_stream()->data), text_layer_cmap());

  EXPECT_EQ(object_text(*doc.get({5, 0})),
            "<< /Type /FontDescriptor /FontName /OcrTextLayer /Flags 5 /FontBBox [0 0 500 1000] /ItalicAngle 0 "
            "/Ascent 1000 /Descent 0 /CapHeight 1000 /StemV 80 /FontFile2 2 0 R >>");
  EXPECT_EQ(object_text(*doc.get({6, 0})),
            "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /OcrTextLayer /CIDSystemInfo << /Registry (Adobe) "
            "/Ordering (Identity) /Supplement 0 >> /FontDescriptor 5 0 R /DW 500 /CIDToGIDMap 3 0 R >>");
  EXPECT_EQ(object_text(*doc.get({7, 0})),
            "<< /Type /Font /Subtype /Type0 /BaseFont /OcrTextLayer /Encoding /Identity-H /DescendantFonts [6 0 R] "
            "/ToUnicode 4 0 R >>");
}

}  // namespace
}  // namespace velmar
