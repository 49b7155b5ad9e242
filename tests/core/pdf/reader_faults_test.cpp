// Inputs that once broke the reader or the standard writer: each is made at test time,
// read, written and checked with qpdf.
#include <gtest/gtest.h>
#include <fmt/format.h>
#include <zlib.h>

#include <functional>

#include "core/ops/pdf_document.hpp"
#include "core/pdf/page_tree.hpp"
#include "core/pdf/pdf_reader.hpp"
#include "core/pdf/pdf_writer.hpp"
#include "core/util/fs.hpp"
#include "tests/support/files.hpp"
#include "tests/support/page_tool_fixtures.hpp"
#include "tests/support/pdf_fixtures.hpp"

namespace velmar {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// One page whose dictionary is `page` (object 3), its tree and catalogue.
std::string one_page_pdf(const std::string& page) {
  return test::assemble_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>", page});
}

// zlib data of `text` followed by `padding` spaces, made without holding them all.
std::string deflate_padded(const std::string& text, std::size_t padding) {
  z_stream zs{};
  EXPECT_EQ(deflateInit(&zs, 1), Z_OK);
  const std::string spaces(1 << 20, ' ');
  std::string out;
  char buf[1 << 16];
  auto pump = [&](const char* data, std::size_t n, int flush) {
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    zs.avail_in = static_cast<uInt>(n);
    do {
      zs.next_out = reinterpret_cast<Bytef*>(buf);
      zs.avail_out = sizeof buf;
      deflate(&zs, flush);
      out.append(buf, sizeof buf - zs.avail_out);
    } while (zs.avail_out == 0);
  };
  pump(text.data(), text.size(), Z_NO_FLUSH);
  for (std::size_t left = padding; left > 0;) {
    const std::size_t n = std::min(left, spaces.size());
    pump(spaces.data(), n, Z_NO_FLUSH);
    left -= n;
  }
  pump(nullptr, 0, Z_FINISH);
  deflateEnd(&zs);
  return out;
}

// Written with the standard writer, qpdf --check clean, and read back.
Document saved_and_read(const Document& doc, const fs::path& out) {
  return test::expect_clean_output(save_pdf(doc, out), out);
}

TEST(PdfReaderFaults, RealsOfObjectsOnlyQpdfParsesSurvive) {
  // The page's endobj is missing: our parser refuses the object and qpdf's reading is used.
  std::string bytes = one_page_pdf("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612.123456789012345678 792] >>");
  bytes.erase(bytes.find("endobj", bytes.find("3 0 obj")), 6);
  auto doc = parse_pdf(bytes, "noend.pdf");
  ASSERT_TRUE(doc) << doc.error();
  const Object* page = doc->get({3, 0});
  ASSERT_TRUE(page && page->as_dict());
  const Array* box = page->as_dict()->get("MediaBox")->as_array();
  ASSERT_TRUE(box && box->size() == 4);
  EXPECT_FLOAT_EQ(*(*box)[2].as_number(), 612.123456789f);
  EXPECT_EQ(*(*box)[3].as_number(), 792.0f);
}

TEST(PdfReaderFaults, KeysSetAgainToNullAreDroppedInOnePass) {
  std::string text = "<<";
  for (int i = 0; i < 20000; ++i) text += fmt::format(" /K{} {}", i, i);
  for (int i = 0; i < 20000; i += 2) text += fmt::format(" /K{} null", i);
  text += " >>";
  auto big = parse_object(text);
  ASSERT_TRUE(big) << big.error();
  const Dict& d = *big->as_dict();
  ASSERT_EQ(d.size(), 10000u);
  EXPECT_EQ(d.entries().front().first, "K1");
  EXPECT_EQ(*d.get("K19999")->as_int(), 19999);
  EXPECT_FALSE(d.get("K0"));

  struct Case {
    const char* in;
    const char* out;
  };
  for (const Case& c : {Case{"<< /A 1 /B 2 /A null >>", "<< /B 2 >>"}, {"<< /A null /B 2 >>", "<< /B 2 >>"},
                        {"<< /A 1 /A null /A 3 /B 2 >>", "<< /A 3 /B 2 >>"}, {"<< /A 1 /A 2 >>", "<< /A 2 >>"}}) {
    auto o = parse_object(c.in);
    ASSERT_TRUE(o) << c.in;
    EXPECT_EQ(object_text(*o), c.out) << c.in;
  }
}

TEST(PdfReaderFaults, OnlyTheLinearizationDictionaryIsLeftOut) {
  TempDir dir;
  std::string bytes = test::assemble_pdf({"<< /Type /Catalog /Pages 2 0 R /Linearized true >>",
                                          "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                          "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Linearized 1 >>",
                                          "<< /Linearized 1 /L 999 /H [10 20] /O 3 /E 500 /N 1 /T 800 >>"});
  auto doc = parse_pdf(bytes, "stray.pdf");
  ASSERT_TRUE(doc) << doc.error();
  Document out = saved_and_read(*doc, dir / "out.pdf");
  EXPECT_TRUE(out.get({1, 0}) && out.catalog());
  EXPECT_TRUE(out.get({3, 0}));
  EXPECT_FALSE(out.get({4, 0}));
  EXPECT_EQ(test::qpdf_page_count(dir / "out.pdf"), 1);
}

TEST(PdfReaderFaults, NestingPastTheLimitFailsTheRead) {
  auto nested = [](int depth) {
    return one_page_pdf("<< /Type /Page /Parent 2 0 R /X " + std::string(depth, '[') + std::string(depth, ']') + " >>");
  };
  auto within = parse_pdf(nested(kMaxObjectNesting - 1), "ok.pdf");
  ASSERT_TRUE(within) << within.error();
  EXPECT_EQ(page_refs(*within).size(), 1u);

  // Too deep for our parser and for the conversion of qpdf's reading (both paths).
  std::string noend = nested(300);
  noend.erase(noend.find("endobj", noend.find("3 0 obj")), 6);
  for (const auto& [name, bytes] : {std::pair{"deep.pdf", nested(300)}, std::pair{"noend.pdf", noend}}) {
    auto deep = parse_pdf(bytes, name);
    ASSERT_FALSE(deep) << name;
    EXPECT_EQ(deep.error().text(), fmt::format("{}: object 3 0 R: objects nest deeper than 256 levels", name));
  }
}

TEST(PdfReaderFaults, LargeWholeRealsAndSparseNumbersWriteCleanly) {
  TempDir dir;
  // A real past 2^63 in the media box; one object numbered at the limit.
  std::string bytes = test::assemble_pdf({"<< /Type /Catalog /Pages 2 0 R >>",
                                          "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                          "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 1e19] /Resources 4 0 R >>"});
  bytes.replace(bytes.find("1e19"), 4, "10000000000000000000.0");
  bytes = test::incremental_update(bytes, kMaxObjectNumber, "<< /Font << >> >>");
  bytes.replace(bytes.find("/Resources 4 0 R"), 16, fmt::format("/Resources {} 0 R", kMaxObjectNumber));
  auto doc = parse_pdf(bytes, "sparse.pdf");
  ASSERT_TRUE(doc) << doc.error();
  // Every writer: standard with a table and with a stream, compact, and object by object
  // (the far object first).
  const std::vector<std::pair<std::string, std::function<Status(PdfSink&)>>> writers = {
      {"table", [&](PdfSink& sink) { doc->xref_kind = XrefKind::Table; return write_pdf(*doc, sink); }},
      {"stream", [&](PdfSink& sink) { doc->xref_kind = XrefKind::Stream; return write_pdf(*doc, sink); }},
      {"compact", [&](PdfSink& sink) { return write_compact_pdf(*doc, sink); }},
      {"incremental", [&](PdfSink& sink) -> Status {
         PdfIncrementalWriter writer(sink, doc->version);
         for (auto it = doc->objects().rbegin(); it != doc->objects().rend(); ++it)
           if (Status s = writer.write(it->first, it->second); !s) return s;
         return writer.finish(doc->trailer);
       }},
  };
  for (const auto& [form, write] : writers) {
    SCOPED_TRACE(form);
    const fs::path out = dir / (form + ".pdf");
    Document again = test::expect_clean_output(write_file_atomic_with(out, [&](const WriteFn& w) {
                                                 PdfSink sink(w);
                                                 return write(sink);
                                               }),
                                               out);
    EXPECT_LT(fs::file_size(out), 2000u);
    EXPECT_TRUE(again.get({kMaxObjectNumber, 0}));
    EXPECT_EQ(test::qpdf_page_count(out), 1);
    ASSERT_TRUE(again.get({3, 0}));
    const Object* box = again.get({3, 0})->as_dict()->get("MediaBox");
    EXPECT_EQ(object_text(*box), "[0 0 200 10000000000000000000.0]");
  }
}

TEST(PdfReaderFaults, ObjectStreamsDecodeOnlyUpToTheLimit) {
  // Objects 1 and 2 in object stream 3 whose data is padded past the limit with spaces.
  auto file = [](std::size_t padding) {
    const std::string objs = "<< /Type /Catalog /Pages 2 0 R >>\n<< /Type /Pages /Kids [] /Count 0 >>\n";
    const std::string head = fmt::format("1 0 2 {} ", objs.find('\n') + 1);
    const std::string packed = deflate_padded(head + objs, padding);
    std::string out = "%PDF-1.5\n%\xE2\xE3\xCF\xD3\n";
    const std::size_t at3 = out.size();
    out += fmt::format("3 0 obj\n<< /Type /ObjStm /N 2 /First {} /Filter /FlateDecode /Length {} >>\nstream\n",
                       head.size(), packed.size());
    out += packed + "\nendstream\nendobj\n";
    const std::size_t at4 = out.size();
    std::string xref;
    auto entry = [&](int type, std::uint32_t field, std::uint16_t gen) {
      xref += static_cast<char>(type);
      for (int i = 3; i >= 0; --i) xref += static_cast<char>((field >> (8 * i)) & 0xFF);
      xref += static_cast<char>(gen >> 8);
      xref += static_cast<char>(gen & 0xFF);
    };
    entry(0, 0, 65535);
    entry(2, 3, 0);
    entry(2, 3, 1);
    entry(1, static_cast<std::uint32_t>(at3), 0);
    entry(1, static_cast<std::uint32_t>(at4), 0);
    out += fmt::format("4 0 obj\n<< /Type /XRef /Size 5 /W [1 4 2] /Root 1 0 R /Length {} >>\nstream\n", xref.size());
    out += xref + "\nendstream\nendobj\n" + fmt::format("startxref\n{}\n%%EOF\n", at4);
    return out;
  };
  auto small = parse_pdf(file(1000), "small.pdf");
  ASSERT_TRUE(small) << small.error();
  EXPECT_TRUE(small->catalog());
  auto bomb = parse_pdf(file(kMaxObjectStreamBytes), "bomb.pdf");
  ASSERT_FALSE(bomb);
  EXPECT_EQ(bomb.error().text(), "bomb.pdf: object 1 0 R: object stream 3 0 R decodes to more than 128 MiB");
}

TEST(PdfReaderFaults, CompressedBuffersKeepOnlyTheirSize) {
  auto packed = zlib_compress(std::string(std::size_t{4} << 20, 'a'), 6);
  ASSERT_TRUE(packed);
  EXPECT_LT(packed->capacity(), std::size_t{64} << 10);
  EXPECT_EQ(zlib_decompress(*packed)->size(), std::size_t{4} << 20);
}

}  // namespace
}  // namespace velmar
