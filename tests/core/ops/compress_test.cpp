// Compress on files made at test time, checked with qpdf, pdftotext and mutool.
#include "core/ops/compress.hpp"

#include <gtest/gtest.h>

#include <set>

#include "core/ops/pdf_document.hpp"
#include "core/pdf/pdf_reader.hpp"
#include "core/pdf/pdf_writer.hpp"
#include "tests/support/files.hpp"
#include "tests/support/page_tool_fixtures.hpp"
#include "tests/support/pdf_fixtures.hpp"
#include "tests/support/progress_recorder.hpp"

namespace velmar {
namespace {

namespace fs = std::filesystem;
using test::Recorder;

// Builds small PDFs from hand-written object texts, runs compress_pdf on them and looks at the
// result as raw bytes, as a reloaded Document and through outside programs. The helpers fix the
// object numbers by the order of their texts, and the tests rely on those numbers in references
// and expectations. Most tests go through the fixture, whose run() reads and writes in one
// temporary directory that each test gets anew; one calls merge_duplicate_streams directly on a
// Document in memory. The size from which streams stay in the file is a parameter, so both ways of
// handling them can be compared byte for byte.
std::string stream_object(const std::string& dict_entries, const std::string& data) {
  return "<< " + dict_entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// A 16 x 16 RGB picture with a pattern.
std::string picture() {
  // 768 bytes. As 37 is odd, the values run through all 256 bytes before they repeat, so the data
  // is three equal runs of 256: varied to look at, yet easy for Flate to shrink.
  std::string px;
  for (int i = 0; i < 16 * 16 * 3; ++i) px += static_cast<char>((i * 37) % 256);
  return px;
}

// Five pages, each with its own copy of one picture (objects 8-12) and a line of text;
// object 13 is an orphan.
std::string five_images_pdf() {
  // A text's place in this list is its object number, counted from 1: catalogue 1, Pages 2, pages
  // 3-7, pictures 8-12, orphan 13, font 14, contents 15-19. Adding or moving an entry breaks the
  // references written below.
  std::vector<std::string> o{"<< /Type /Catalog /Pages 2 0 R >>",
                             "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R 6 0 R 7 0 R] /Count 5 >>"};
  // Each page names its own picture and the next one, wrapping at the end: the first page has 8
  // and 9, the last 12 and 8. Every picture is thus used by two pages, and merging has to redirect
  // both names.
  for (int p = 0; p < 5; ++p)
    o.push_back(fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /XObject << /Im0 {} "
                            "0 R /Im1 {} 0 R >> /Font << /F1 14 0 R >> >> /Contents {} 0 R >>",
                            8 + p, 8 + (p + 1) % 5, 15 + p));
  for (int i = 0; i < 5; ++i)
    o.push_back(stream_object("/Type /XObject /Subtype /Image /Width 16 /Height 16 /ColorSpace /DeviceRGB "
                              "/BitsPerComponent 8",
                              picture()));
  o.push_back("<< /Orphan true >>");
  o.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  // Each page's text differs in its number, so the content streams are not equal and must stay
  // apart when the pictures are merged.
  for (int p = 0; p < 5; ++p)
    o.push_back(stream_object("", fmt::format("q 100 0 0 100 50 80 cm /Im0 Do Q q 30 0 0 30 10 10 cm /Im1 Do Q "
                                              "BT /F1 12 Tf 20 180 Td (Page {}) Tj ET",
                                              p + 1)));
  return test::assemble_pdf(o);
}

class Compress : public ::testing::Test {
 protected:
  fs::path write(const std::string& name, const std::string& bytes) {
    test::write_bytes(dir / name, bytes);
    return dir / name;
  }
  // mutool draw's picture of a page.
  std::string render(const fs::path& pdf, int page) {
    // The name holds the PDF's stem and the page, so the pictures of in.pdf and out.pdf do not
    // overwrite each other. At 36 dpi a 200 point page is 100 pixels wide.
    fs::path out = dir / fmt::format("{}-{}.ppm", pdf.stem().string(), page);
    EXPECT_EQ(test::run_command({"mutool", "draw", "-q", "-r", "36", "-o", out.string(), pdf.string(),
                                 std::to_string(page)})
                  .status,
              0);
    return test::read_bytes(out);
  }
  // The recorder is taken by value, so cancel_at must be set before the call. Tests still read the
  // reports from their own copy afterwards, because seen is shared between copies.
  Result<std::uint64_t> run(const fs::path& in, const fs::path& out, Recorder rec = {},
                            std::uint64_t streams_in_file_from = kCompressStreamsInFileFrom) {
    return compress_pdf(in, out, rec.ctx(), streams_in_file_from);
  }
  test::TempDir dir;
};

TEST_F(Compress, IdenticalImagesBecomeOneAndPagesLookTheSame) {
  fs::path in = write("in.pdf", five_images_pdf());
  Recorder rec;
  auto saved = run(in, dir / "out.pdf", rec);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(*saved, fs::file_size(in) - fs::file_size(dir / "out.pdf"));
  std::string report;
  EXPECT_TRUE(test::qpdf_check_clean(dir / "out.pdf", &report)) << report;
  EXPECT_EQ(test::pdftotext_pages(dir / "out.pdf"), test::pdftotext_pages(in));
  for (int p = 1; p <= 5; ++p) EXPECT_EQ(render(dir / "out.pdf", p), render(in, p)) << p;

  auto doc = load_pdf(dir / "out.pdf");
  ASSERT_TRUE(doc);
  // Two separate counts: the set shows that all ten names on the pages lead to one object, and the
  // stream count below shows that no unused copy is left in the file.
  std::set<ObjectRef> images;
  std::size_t streams = 0;
  for (ObjectRef p : page_refs(*doc)) {
    const Dict& xo = *doc->get(p)->as_dict()->get("Resources")->as_dict()->get("XObject")->as_dict();
    images.insert(*xo.get("Im0")->as_ref());
    images.insert(*xo.get("Im1")->as_ref());
  }
  for (const auto& [r, o] : doc->objects())
    if (o.as_stream() && o.as_dict()->get("Subtype") && o.as_dict()->get("Subtype")->is_name("Image")) ++streams;
  EXPECT_EQ(images.size(), 1u);
  EXPECT_EQ(streams, 1u);
  // Numbered afresh from 1 without the orphan; the picture is now compressed.
  EXPECT_EQ(object_text(*doc->get(*images.begin())->as_dict()->get("Filter")), "/FlateDecode");
  // Object streams and cross-reference streams came with PDF 1.5, so an output that uses them
  // cannot claim less.
  EXPECT_EQ(doc->version, "1.5");

  ASSERT_EQ(rec.seen->size(), 3u);
  EXPECT_EQ((*rec.seen)[0], (Progress{"deduplicating", 1, 3, kProgressSteps}));
  EXPECT_EQ((*rec.seen)[1], (Progress{"writing", 2, 3, kProgressSteps}));
  EXPECT_EQ((*rec.seen)[2], (Progress{"done", 3, 3, kProgressSteps}));
}

TEST_F(Compress, MergesOnlyEqualStreams) {
  // 3 and 5 equal; 4 the same entries in another order; 6 equal bytes, other value.
  Document doc;
  // All four streams hold the same bytes, so their dictionaries alone decide what is merged.
  const std::string data(64, 'x');
  auto stream = [&](const std::string& entries) { return *parse_object(entries); };
  Array kids;
  // The document starts empty, so add() numbers the streams 1 to 4 and the root 5. Streams 1 and 3
  // match entry for entry and become one; 2 has the entries in another order and 4 another value,
  // so both stay.
  for (const char* d : {"<< /A 1 /B 2 >>", "<< /B 2 /A 1 >>", "<< /A 1 /B 2 >>", "<< /A 1 /B 3 >>"})
    kids.emplace_back(doc.add(Stream{*stream(d).as_dict(), data}));
  Dict root;
  root.set("All", kids);
  doc.trailer.set("Root", doc.add(std::move(root)));
  EXPECT_EQ(merge_duplicate_streams(doc), 1u);
  // The third reference now leads to 1, the first of the equal pair, and object 3 is gone. The
  // others keep their numbers: merging alone leaves a gap.
  EXPECT_EQ(object_text(*doc.get({5, 0})), "<< /All [1 0 R 2 0 R 1 0 R 4 0 R] >>");
  EXPECT_FALSE(doc.get({3, 0}));
}

TEST_F(Compress, ObjectStreamsOfAHundredAndTheCompactLayout) {
  // 250 packable objects: catalogue, Pages, one page and 247 small dictionaries.
  std::vector<std::string> o{"", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>"};
  std::string refs;
  for (int i = 4; i <= 250; ++i) {
    refs += fmt::format("{} 0 R ", i);
    o.push_back(fmt::format("<< /Item {} /Note (entry number {}) >>", i, i));
  }
  // The catalogue is filled in last because it must list every small dictionary; without these
  // references they would be unreachable and dropped like an orphan, and the counts below would
  // not hold.
  o[0] = "<< /Type /Catalog /Pages 2 0 R /Items [" + refs + "] >>";
  fs::path in = write("in.pdf", test::assemble_pdf(o));
  ASSERT_TRUE(run(in, dir / "out.pdf"));
  const std::string out = test::read_bytes(dir / "out.pdf");
  std::vector<std::string> counts;
  const std::string_view marker = "/Type /ObjStm /N ";
  // Reads the digits after each marker. The object stream dictionaries are themselves plain text
  // in the file, so a search of the raw bytes finds them.
  for (std::size_t at = out.find(marker); at != std::string::npos; at = out.find(marker, at + 1)) {
    const std::size_t digits = at + marker.size();
    counts.push_back(out.substr(digits, out.find_first_not_of("0123456789", digits) - digits));
  }
  EXPECT_EQ(counts, (std::vector<std::string>{"100", "100", "50"}));
  EXPECT_EQ(out.substr(0, 9), "%PDF-1.5\n");
  EXPECT_EQ(out.substr(out.size() - 6), "\n%%EOF");
  // The cross-reference stream (object 254) is stored uncompressed.
  ASSERT_NE(out.find("254 0 obj\n<< /Type /XRef /Size 255 /W [1 4 2] /Index [0 255] /Root 1 0 R /Length 1785 >>"),
            std::string::npos)
      << out.substr(out.rfind("obj\n<<"), 200);
  std::string report;
  EXPECT_TRUE(test::qpdf_check_clean(dir / "out.pdf", &report)) << report;
  auto doc = load_pdf(dir / "out.pdf");
  ASSERT_TRUE(doc);
  // The last packed object reads back under its old number, which goes through the third, partly
  // filled object stream.
  EXPECT_EQ(object_text(*doc->get({250, 0})), "<< /Item 250 /Note (entry number 250) >>");
}

TEST_F(Compress, StreamCompressionRulesAndVersions) {
  const std::string big(400, 'a');
  // The run of one letter would shrink well under Flate, so a stream that was compressed again
  // despite its filter would show up as changed data.
  const std::string jpeg_like = "\xFF\xD8" + std::string(300, 'b');
  std::string pdf = test::assemble_pdf({
      "<< /Type /Catalog /Pages 2 0 R /Small 4 0 R /Big 5 0 R /Jpeg 6 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>",
      stream_object("", "0123456789"),
      stream_object("", big),
      stream_object("/Filter /DCTDecode", jpeg_like),
  });
  pdf.replace(0, 8, "%PDF-1.7");
  for (const char* version : {"1.7", "1.4"}) {
    // The version digits start after the five characters of "%PDF-". 1.7 has to survive, while 1.4
    // is raised to 1.5.
    pdf.replace(5, 3, version);
    fs::path in = write("in.pdf", pdf);
    ASSERT_TRUE(run(in, dir / "out.pdf"));
    auto doc = load_pdf(dir / "out.pdf");
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->version, std::string(version) == "1.7" ? "1.7" : "1.5");
    const Dict& cat = *doc->catalog();
    // Returns a copy of the stream, so the result does not depend on references into the document.
    auto stream_of = [&](const char* key) { return *doc->resolve_entry(cat, key)->as_stream(); };
    EXPECT_EQ(stream_of("Small").data, "0123456789");
    EXPECT_FALSE(stream_of("Small").dict.contains("Filter"));
    EXPECT_EQ(object_text(*stream_of("Big").dict.get("Filter")), "/FlateDecode");
    EXPECT_EQ(*zlib_decompress(stream_of("Big").data), big);
    EXPECT_EQ(stream_of("Jpeg").data, jpeg_like);
  }
}

TEST_F(Compress, StreamsLeftInTheFileGiveTheSameOutput) {
  // Past the default threshold: two equal raw pictures, one already compressed, one
  // JPEG 2000-like, one unreachable; below it a content stream.
  std::string raw;
  // Each pixel holds its column times 1, 2 and 3, modulo 256: column 100 gives 100, 200 and 44.
  // All rows are equal.
  for (int i = 0; i < 300 * 300 * 3; ++i) raw += static_cast<char>((i / 3 % 300) * (i % 3 + 1) % 256);
  // Packed at level 1, so that packing the picture again with other settings would be likely to
  // give other bytes than those expected for C.
  const std::string packed = *zlib_compress(raw, 1), jpx = std::string(100'000, 'j');
  const std::string image = "/Type /XObject /Subtype /Image /Width 300 /Height 300 /ColorSpace /DeviceRGB "
                            "/BitsPerComponent 8";
  fs::path in = write("in.pdf", test::assemble_pdf({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 400] /Resources << /XObject << /A 5 0 R /B 6 0 R /C 7 0 R "
      "/D 8 0 R >> >> /Contents 4 0 R >>",
      stream_object("", "q 100 0 0 100 0 0 cm /A Do Q q 100 0 0 100 100 0 cm /B Do Q q 100 0 0 100 200 0 cm /C Do Q"),
      stream_object(image, raw),
      stream_object(image, raw),
      stream_object(image + " /Filter /FlateDecode", packed),
      stream_object(image + " /Filter /JPXDecode", jpx),
      stream_object("", raw),
  }));
  ASSERT_GT(raw.size(), kCompressStreamsInFileFrom);
  // No stream reaches this threshold, so this run is the reference; a threshold of 0 below is the
  // opposite extreme, which every stream reaches.
  auto whole = run(in, dir / "held.pdf", {}, UINT64_MAX);
  ASSERT_TRUE(whole) << whole.error();
  const std::string held = test::read_bytes(dir / "held.pdf");
  for (std::uint64_t from : {std::uint64_t{0}, kCompressStreamsInFileFrom}) {
    SCOPED_TRACE(from);
    auto saved = run(in, dir / "out.pdf", {}, from);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(*saved, *whole);
    EXPECT_EQ(test::read_bytes(dir / "out.pdf"), held);
  }
  std::string report;
  EXPECT_TRUE(test::qpdf_check_clean(dir / "held.pdf", &report)) << report;
  auto doc = load_pdf(dir / "held.pdf");
  ASSERT_TRUE(doc);
  const Dict& xo = *doc->get(page_refs(*doc)[0])->as_dict()->get("Resources")->as_dict()->get("XObject")->as_dict();
  // A and B are equal raw streams and share one object. C has the same pixels but other bytes and
  // a filter, so it is checked apart and must come through unchanged.
  EXPECT_EQ(*xo.get("A")->as_ref(), *xo.get("B")->as_ref());
  auto data = [&](const char* key) { return doc->get(*xo.get(key)->as_ref())->as_stream()->data; };
  EXPECT_EQ(*zlib_decompress(data("A")), raw);
  EXPECT_EQ(data("C"), packed);
  EXPECT_EQ(data("D"), jpx);
}

TEST_F(Compress, NotSmallerCopiesTheInput) {
  fs::path in = write("in.pdf", five_images_pdf());
  ASSERT_TRUE(run(in, dir / "once.pdf"));
  // The first output is already packed, so a second pass gains nothing: the input's bytes are
  // written as they are and the saving is 0.
  auto again = run(dir / "once.pdf", dir / "twice.pdf");
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, 0u);
  EXPECT_EQ(test::read_bytes(dir / "twice.pdf"), test::read_bytes(dir / "once.pdf"));
}

TEST_F(Compress, CancellationAndFailures) {
  fs::path in = write("in.pdf", five_images_pdf());
  // Steps 1 and 2 are reported before the output is in place. This loop has to come before the
  // late case below, which does create out.pdf.
  for (std::uint64_t at : {1u, 2u}) {
    Recorder rec;
    rec.cancel_at = at;
    auto r = run(in, dir / "out.pdf", rec);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(CoreError::Kind::Cancelled));
    EXPECT_FALSE(fs::exists(dir / "out.pdf"));
  }
  Recorder late;  // asked for after writing: not seen
  late.cancel_at = 3;
  EXPECT_TRUE(run(in, dir / "out.pdf", late));

  EXPECT_TRUE(run(dir / "gone.pdf", dir / "x.pdf").error().is(CoreError::Kind::Io));
  auto bad = run(write("bad.pdf", "not a pdf at all"), dir / "x.pdf");
  EXPECT_TRUE(bad.error().is(CoreError::Kind::Pdf));
  ASSERT_TRUE(test::run_qpdf({"--encrypt", "u", "o", "256", "--", in.string(), (dir / "enc.pdf").string()}));
  auto enc = run(dir / "enc.pdf", dir / "x.pdf");
  EXPECT_EQ(enc.error().text(), (dir / "enc.pdf").string() + " is password protected");
  // The three failing runs all name x.pdf as their output, so one check at the end covers them.
  EXPECT_FALSE(fs::exists(dir / "x.pdf"));
}

}  // namespace
}  // namespace velmar
