// The watermark on files made at test time, checked with qpdf and pdftotext.
#include "core/ops/watermark.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <tuple>

#include "core/ops/pdf_document.hpp"
#include "core/pdf/pdf_writer.hpp"
#include "tests/support/files.hpp"
#include "tests/support/page_tool_fixtures.hpp"
#include "tests/support/pdf_fixtures.hpp"
#include "tests/support/progress_recorder.hpp"

namespace velmar {
namespace {

namespace fs = std::filesystem;
using test::Recorder;

// Returns the stream's data ready to read. An entry named Filter is taken to mean zlib data,
// whatever the filter's name is. Nothing is checked before it is dereferenced, so `ref` must be an
// indirect reference to a stream that inflates.
std::string stream_text(const Document& doc, const Object& ref) {
  const Stream& s = *doc.get(*ref.as_ref())->as_stream();
  return s.dict.get("Filter") ? *zlib_decompress(s.data) : s.data;
}

// Pages: 5 inherits its box from the Pages node and uses the shared resources 3 through
// a single content stream; 6 has a three-number crop box over a 200 x 100 media box and
// no contents; 7 has the size of 5 and its stream in an array.
std::string mixed_pdf() {
  const std::string content = "BT /F1 12 Tf 72 700 Td (Body) Tj ET";
  // The objects are numbered from 1 in the order listed, which is why the references inside the
  // strings work: the catalogue is 1, the shared resources 3, the pages 5 to 7 and the content
  // stream 8. Putting an object in the middle shifts these numbers and the ones the tests expect
  // for added objects.
  return test::assemble_pdf({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [5 0 R 6 0 R 7 0 R] /Count 3 /MediaBox [0 0 612 792] >>",
      "<< /Font << /F1 4 0 R >> >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
      "<< /Type /Page /Parent 2 0 R /Resources 3 0 R /Contents 8 0 R >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /CropBox [0 0 100] /Resources 3 0 R >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0.0 0 612 792] /Resources 3 0 R /Contents [8 0 R] >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
  });
}

// GoogleTest builds a new fixture for each test, so files in `dir` are shared by the rounds of a
// loop within one test but not between tests.
class Watermark : public ::testing::Test {
 protected:
  fs::path write(const std::string& name, const std::string& bytes) {
    test::write_bytes(dir / name, bytes);
    return dir / name;
  }
  // The result goes to out.pdf each time, so a second call in one test replaces the first output.
  // The recorder is taken by value, yet callers can read `rec.seen` afterwards because the copies
  // share what it points to.
  Document stamp(const fs::path& in, const WatermarkOptions& o, Recorder rec = {}) {
    return test::expect_clean_output(add_watermark(in, o, dir / "out.pdf", rec.ctx()), dir / "out.pdf");
  }
  test::TempDir dir;
};

TEST_F(Watermark, CopyOnEveryPageWithTheExactTextMatrix) {
  fs::path in = write("in.pdf", test::make_text_pdf({{"One"}, {"Two"}, {"Three"}}, 612, 792));
  Recorder rec;
  Document doc = stamp(in, {"COPY", 48, 0.25f, 0}, rec);
  // The mark's text follows the page's own text because its stream comes last in Contents.
  EXPECT_EQ(test::pdftotext_pages(dir / "out.pdf"), (std::vector<std::string>{"OneCOPY", "TwoCOPY", "ThreeCOPY"}));
  const Array& contents = *doc.get(page_refs(doc)[0])->as_dict()->get("Contents")->as_array();
  ASSERT_EQ(contents.size(), 3u);
  // The opening stream saves the graphics state and the stamp begins with the matching Q. Whatever
  // transform or colour the page's content leaves behind is undone before the mark is drawn.
  EXPECT_EQ(stream_text(doc, contents[0]), "q\n");
  // The origin is the page centre less half the text box. COPY is 2834/1000 em wide, so at 48
  // points half its width is 68.016 and 306 - 68.016 = 237.984. Half the height is 0.718 * 48 / 2
  // = 17.232 and 396 - 17.232 = 378.768. The -0 is the negated sine of an angle of 0.
  EXPECT_EQ(stream_text(doc, contents[2]),
            "Q\nq\n/FtWmState gs\n0.5 g\nBT\n/FtWmFont 48 Tf\n1 0 -0 1 237.984 378.768 Tm\n(COPY) Tj\nET\nQ");
  // One stamp stream for three pages of one size.
  for (ObjectRef p : page_refs(doc))
    EXPECT_EQ(doc.get(p)->as_dict()->get("Contents")->as_array()->back(), contents[2]);
  // Progress is reported once per page, counting from 1, with the page count as the total.
  ASSERT_EQ(rec.seen->size(), 3u);
  for (std::size_t k = 1; k <= 3; ++k)
    EXPECT_EQ((*rec.seen)[k - 1], (Progress{"page " + std::to_string(k), k, 3, kProgressSteps}));
  const Dict& res = *doc.get(page_refs(doc)[0])->as_dict()->get("Resources")->as_dict();
  const ObjectRef font = *res.get("Font")->as_dict()->get("FtWmFont")->as_ref();
  const ObjectRef state = *res.get("ExtGState")->as_dict()->get("FtWmState")->as_ref();
  // The comparison is on serialised text, so the order of the keys matters as well as their
  // values.
  EXPECT_EQ(object_text(*doc.get(font)), "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  // The one opacity is written twice, as ca for filling and CA for stroking.
  EXPECT_EQ(object_text(*doc.get(state)), "<< /Type /ExtGState /ca 0.25 /CA 0.25 >>");
}

TEST_F(Watermark, PageSizesContentsAndSharedResources) {
  fs::path in = write("in.pdf", mixed_pdf());
  Document doc = stamp(in, {"X", 10, 0.5f, 90});
  const std::vector<ObjectRef> pages = page_refs(doc);
  ASSERT_EQ(pages.size(), 3u);
  // Gives the Contents entry as text with its references left unresolved, so the expected strings
  // pin the object numbers themselves.
  auto contents = [&](std::size_t i) { return object_text(*doc.get(pages[i])->as_dict()->get("Contents")); };
  // Objects added: font 9, state 10, opening stream 11, then a stamp per page size.
  EXPECT_EQ(contents(0), "[11 0 R 8 0 R 12 0 R]");
  // This page has no contents to frame, so the stamp directly follows the opening stream. Its box
  // is 200 x 100, which needs a stamp of its own, 13; the malformed crop box does not stop the
  // page from being stamped.
  EXPECT_EQ(contents(1), "[11 0 R 13 0 R]");
  // Box values are compared as numbers, so 0.0 matches 0 and the page shares stamp 12 with the
  // first. Its existing array is spliced into the new one instead of being nested.
  EXPECT_EQ(contents(2), "[11 0 R 8 0 R 12 0 R]");
  // The shared resources stay as they were; each page has its own copy with the stamp's.
  EXPECT_EQ(object_text(*doc.get({3, 0})), "<< /Font << /F1 4 0 R >> >>");
  EXPECT_EQ(object_text(*doc.get(pages[1])->as_dict()->get("Resources")),
            "<< /Font << /F1 4 0 R /FtWmFont 9 0 R >> /ExtGState << /FtWmState 10 0 R >> >>");
  // 90 degrees: the text runs upwards, its box centred on (100, 50) of the media box.
  const float a = 90 * 0.017453292f, s = std::sin(a), c = std::cos(a);
  // X is 667/1000 em wide, so at 10 points the half width is 3.335 and the half height 3.59.
  // Turned by 90 degrees, the origin comes to about (103.59, 46.665): right of the centre by the
  // half height and below it by the half width.
  const float hw = 667.0f / 1000.0f * 10 * 0.5f, hc = 0.718f * 10 * 0.5f;
  const std::string tm = fmt::format("{} {} {} {} {} {} Tm", format_real(c), format_real(s), format_real(-s),
                                     format_real(c), format_real(100 - (c * hw - hc * s)),
                                     format_real(50 - (hw * s + hc * c)));
  EXPECT_NE(stream_text(doc, Object{ObjectRef{13, 0}}).find(tm), std::string::npos) << tm;
  EXPECT_NE(stream_text(doc, Object{ObjectRef{12, 0}}).find("(X) Tj"), std::string::npos);
  EXPECT_EQ(test::pdftotext_pages(dir / "out.pdf")[0], "BodyX");
}

TEST_F(Watermark, A4CentreWithoutBoxes) {
  // Neither the page nor its parent has a MediaBox, so the size has to come from a default.
  fs::path in = write("in.pdf", test::assemble_pdf({"<< /Type /Catalog /Pages 2 0 R >>",
                                                    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                                    "<< /Type /Page /Parent 2 0 R >>"}));
  Document doc = stamp(in, {"COPY", 48, 0.25f, 0});
  // The default is A4, whose centre is (297.638, 420.945). With half extents of 68.016 and 17.232
  // the text starts at about (229.622, 403.713).
  const float hw = 2834.0f / 1000.0f * 48 * 0.5f, hc = 0.718f * 48 * 0.5f;
  const std::string tm = fmt::format("1 0 -0 1 {} {} Tm", format_real(297.638f - hw), format_real(420.945f - hc));
  EXPECT_NE(stream_text(doc, doc.get({3, 0})->as_dict()->get("Contents")->as_array()->back()).find(tm),
            std::string::npos)
      << tm;
}

// The mark lands in the middle of what mutool shows of the page (the crop box clipped to
// the media box), whatever part of the crop box lies beyond the media box.
TEST_F(Watermark, CentredOnTheVisibleArea) {
  struct Case {
    std::string name, boxes;
    unsigned width, height;  // of the visible area in points
  };
  // The expected sizes are those of the intersection. For the lower left corner case, [-300 -400
  // 400 500] clipped to [0 0 595 842] leaves [0 0 400 500]. Reversed corners have to be put in
  // order before clipping, and the last case has an origin that is not zero.
  const Case cases[] = {
      {"crop box past the media box", "/MediaBox [0 0 595 842] /CropBox [0 0 1687 2386]", 595, 842},
      {"corners in reverse order", "/MediaBox [595 842 0 0] /CropBox [1687 2386 0 0]", 595, 842},
      {"crop box over the lower left corner", "/MediaBox [0 0 595 842] /CropBox [-300 -400 400 500]", 400, 500},
      {"crop box inside the media box", "/MediaBox [0 0 600 800] /CropBox [100 200 400 600]", 300, 400},
      {"media box alone", "/MediaBox [-100 -100 300 500]", 400, 600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path in = write("in.pdf", test::assemble_pdf({"<< /Type /Catalog /Pages 2 0 R >>",
                                                            "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                                            "<< /Type /Page /Parent 2 0 R " + c.boxes + " >>"}));
    // Full opacity keeps the mark's 0.5 grey near 128, well under the threshold of 200 used below.
    // At 0.25 it would blend with white to about 223 and no pixel would count as ink.
    stamp(in, {"COPY", 48, 1, 0});
    const fs::path pgm = dir / "page.pgm";
    // At 36 dpi one point is half a pixel, hence the halved sizes below.
    ASSERT_EQ(test::run_command({"mutool", "draw", "-q", "-r", "36", "-c", "gray", "-o", pgm.string(),
                                 (dir / "out.pdf").string(), "1"})
                  .status,
              0);
    const auto page = test::read_pnm(pgm);
    ASSERT_TRUE(page);
    EXPECT_NEAR(page->width, c.width / 2, 1);
    EXPECT_NEAR(page->height, c.height / 2, 1);
    // The bounds of the drawn pixels: the mark's ink, about 68 x 17 pixels at this size.
    std::uint32_t left = page->width, right = 0, top = page->height, bottom = 0;
    // The bounds start inverted, left at the width and right at 0, so they stay inverted if no
    // dark pixel is found.
    for (std::uint32_t y = 0; y < page->height; ++y)
      for (std::uint32_t x = 0; x < page->width; ++x)
        if (page->pixels[std::size_t{y} * page->width + x] < 200)
          left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
    // This has to come before the width check: the bounds are unsigned, so with no ink `right -
    // left` would wrap to a huge number and pass as wider than 60.
    ASSERT_LT(left, right) << "nothing of the mark is shown";
    EXPECT_GT(right - left, 60u);
    // The tolerance of 3 pixels is 6 points. The text is centred by its advance widths and a fixed
    // height, which differ a little from the bounds of the ink.
    EXPECT_NEAR((left + right) / 2.0, page->width / 2.0, 3);
    EXPECT_NEAR((top + bottom) / 2.0, page->height / 2.0, 3);
  }
}

TEST_F(Watermark, TextEncodingAndOpacity) {
  fs::path in = write("in.pdf", test::labelled_pdf(1));
  struct Case {
    std::string text;
    float opacity;
    std::string shown, alpha;
  };
  // Opacity is clamped, 1.7 to 1 and -0.2 to 0, not refused. The two UTF-8 bytes of the accented
  // letter become the single byte E9. Balanced parentheses stay as they are, while a lone one and
  // a backslash are escaped. Text of spaces alone is accepted; it is not the same as empty text.
  const Case cases[] = {
      {"caf\xC3\xA9", 1.7f, "(caf\xE9) Tj", "/ca 1 /CA 1"},
      {"(c) 2026", -0.2f, "((c) 2026) Tj", "/ca 0 /CA 0"},
      {"a) b\\", 0.5f, "(a\\) b\\\\) Tj", "/ca 0.5 /CA 0.5"},
      {"   ", 0.5f, "(   ) Tj", "/ca 0.5 /CA 0.5"},
  };
  for (const Case& c : cases) {
    Document doc = stamp(in, {c.text, 20, c.opacity, 30});
    const Array& contents = *doc.get(page_refs(doc)[0])->as_dict()->get("Contents")->as_array();
    EXPECT_NE(stream_text(doc, contents.back()).find(c.shown), std::string::npos) << c.text;
    const ObjectRef state = *doc.get(page_refs(doc)[0])->as_dict()->get("Resources")->as_dict()->get("ExtGState")
                                 ->as_dict()->get("FtWmState")->as_ref();
    EXPECT_NE(object_text(*doc.get(state)).find(c.alpha), std::string::npos) << c.text;
  }
}

TEST_F(Watermark, RefusalsComeFirstAndWriteNothing) {
  // The input does not exist, so getting an option's message shows that the options are checked
  // before the file is opened.
  const fs::path missing = dir / "missing.pdf";
  const float nan = std::nanf(""), inf = INFINITY;
  struct Case {
    WatermarkOptions o;
    std::string text;
  };
  const std::string latin = "is not supported by the standard watermark font (Latin-1 only)";
  // Each case has one bad option. NaN as a size counts as not positive, while infinity passes that
  // test and is caught by the finite one. Newline and 7F are refused along with the euro sign, so
  // control characters do not pass as Latin-1.
  const Case cases[] = {
      {{"5 \xE2\x82\xAC", 48, 0.25f, 45}, "character '\xE2\x82\xAC' " + latin},
      {{"a\nb", 48, 0.25f, 45}, "character '\n' " + latin},
      {{"\x7F", 48, 0.25f, 45}, "character '\x7F' " + latin},
      {{"", 48, 0.25f, 45}, "watermark text is empty"},
      {{"A", 0, 0.25f, 45}, "watermark font size must be positive"},
      {{"A", -3, 0.25f, 45}, "watermark font size must be positive"},
      {{"A", nan, 0.25f, 45}, "watermark font size must be positive"},
      {{"A", inf, 0.25f, 45}, "watermark font size must be finite"},
      {{"A", 48, nan, 45}, "watermark opacity must be finite"},
      {{"A", 48, 0.25f, -inf}, "watermark angle must be finite"},
  };
  for (const Case& c : cases) {
    auto s = add_watermark(missing, c.o, dir / "out.pdf", Recorder{}.ctx());
    ASSERT_FALSE(s) << c.text;
    EXPECT_TRUE(s.error().is(CoreError::Kind::Pdf));
    EXPECT_EQ(s.error().text(), c.text);
  }
  // With valid options the same missing path gives an Io error, so the Pdf errors above did come
  // from the options.
  EXPECT_TRUE(add_watermark(missing, {"A", 48, 0.25f, 45}, dir / "out.pdf", Recorder{}.ctx())
                  .error()
                  .is(CoreError::Kind::Io));

  fs::path in = write("in.pdf", test::labelled_pdf(3));
  Recorder cancel;
  // Cancels part way through a file of three pages, when work has begun but no output may be left
  // behind.
  cancel.cancel_at = 2;
  auto cancelled = add_watermark(in, {"A", 48, 0.25f, 45}, dir / "out.pdf", cancel.ctx());
  EXPECT_TRUE(cancelled.error().is(CoreError::Kind::Cancelled));
  EXPECT_FALSE(fs::exists(dir / "out.pdf"));
}

TEST_F(Watermark, AnObjectAtTheHighestNumberIsRenumbered) {
  // Updates store the object numbered at the writers' limit, then the first page with it
  // as its resources.
  const std::string far = test::incremental_update(test::labelled_pdf(2), kMaxObjectNumber, "<< /Font << /F1 3 0 R >> >>");
  const fs::path in = write("far.pdf", test::incremental_update(far, 4,
                                                                fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 "
                                                                            "842] /Resources {} 0 R /Contents 5 0 R >>",
                                                                            kMaxObjectNumber)));
  std::string report;
  // Checks the input itself first, so a failure further down cannot be blamed on the hand-made
  // updates.
  ASSERT_TRUE(test::qpdf_check_clean(in, &report)) << report;
  Document doc = stamp(in, {"COPY", 48, 0.25f, 0});
  // The highest number equals the count of objects, so the numbering has no gaps and the far
  // object has been moved down.
  EXPECT_EQ(doc.max_number(), doc.object_count());
  // P1 can still be extracted, so the first page's reference to its resources followed the object
  // to its new number.
  EXPECT_EQ(test::pdftotext_pages(dir / "out.pdf"), (std::vector<std::string>{"P1COPY", "P2COPY"}));
}

TEST_F(Watermark, ContentsThatAreNotThereAreDropped) {
  // The page's own content is 5; the watermark adds font 6, state 7, opening 8 and stamp 9.
  struct Case {
    std::string contents;
    std::string framed, text;
  };
  // Neither 12 nor 9 exists in the input, but 9 is the number the stamp will receive. If that
  // reference were kept, it would come to point at the stamp and the mark would be drawn twice. In
  // an array only the missing entry goes and the real content 5 stays.
  const Case cases[] = {{"12 0 R", "[8 0 R 9 0 R]", "COPY"},
                        {"9 0 R", "[8 0 R 9 0 R]", "COPY"},
                        {"[12 0 R 5 0 R]", "[8 0 R 5 0 R 9 0 R]", "P1COPY"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.contents);
    std::string bytes = test::labelled_pdf(1);
    // 15 is the length of "/Contents 5 0 R". If the fixture stops containing that text, `replace`
    // throws instead of leaving the file unchanged.
    bytes.replace(bytes.find("/Contents 5 0 R"), 15, "/Contents " + c.contents);
    const fs::path in = write("in.pdf", bytes);
    Document doc = stamp(in, {"COPY", 48, 0.25f, 0});
    EXPECT_EQ(object_text(*doc.get(page_refs(doc)[0])->as_dict()->get("Contents")), c.framed);
    EXPECT_EQ(test::pdftotext_pages(dir / "out.pdf"), std::vector<std::string>{c.text});
  }
}

TEST_F(Watermark, PagesThatAreNotThereArePassedOver) {
  // Kids, or the catalogue's Pages, names 4 0 R, which is not in the file: a kid that is
  // null is passed over, a root that is null holds no page.
  const std::tuple<std::string, std::string, int> cases[] = {
      {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>", 1},
      {"<< /Type /Catalog /Pages 4 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>", 0}};
  for (const auto& [catalogue, tree, pages] : cases) {
    SCOPED_TRACE(catalogue + tree);
    const fs::path in = write("missing.pdf", test::assemble_pdf({catalogue, tree, "<< /Type /Page /Parent 2 0 R >>"}));
    const fs::path out = dir / "out.pdf";
    // Clears the output of the round before; otherwise the check that nothing was written could
    // find an old file.
    fs::remove(out);
    Status s = add_watermark(in, {"A", 48, 0.25f, 45}, out, Recorder{}.ctx());
    if (pages == 0) {
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error().text(), in.string() + " has no pages");
      EXPECT_FALSE(fs::exists(out));
      continue;
    }
    test::expect_clean_output(s, out);
    // The page tree's Count says 2, but the output has the one page that exists.
    EXPECT_EQ(test::qpdf_page_count(out), pages);
  }
}

TEST_F(Watermark, AFileWithoutPagesIsRefused) {
  fs::path in = write("in.pdf", test::assemble_pdf({"<< /Type /Catalog /Pages 2 0 R >>",
                                                    "<< /Type /Pages /Kids [] /Count 0 >>"}));
  Recorder rec;
  const Status s = add_watermark(in, {"A", 48, 0.25f, 45}, dir / "out.pdf", rec.ctx());
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), in.string() + " has no pages");
  EXPECT_FALSE(fs::exists(dir / "out.pdf"));
  // The refusal comes before any progress is reported.
  EXPECT_TRUE(rec.seen->empty());
}

// A page whose Flate contents do not inflate would show no mark (mutool stops reading the
// page's contents there): the watermark fails naming the page and writes nothing. Contents
// that only end early are read as far as they go, the mark after them too.
TEST_F(Watermark, APageWhoseContentsCannotBeInflatedFailsNamingIt) {
  const std::string body = *zlib_compress("BT /F1 12 Tf 72 700 Td (Body) Tj ET", 6);
  // The damaged case keeps the two-byte zlib header and fills the rest with FF, whose low bits
  // announce a reserved block type, so inflating fails at the first block. The last case is valid
  // data cut in half, which is an early end and not damage.
  const struct {
    const char* name;
    std::string data;
    bool stamped;
  } cases[] = {{"not zlib", "this is no zlib data \x01\x02\x03", false},
               {"damaged block", body.substr(0, 2) + std::string(body.size() - 2, '\xff'), false},
               {"ends early", body.substr(0, body.size() / 2), true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The first page has no contents and can be stamped, so the failure comes from the second. The
    // error has to give its position in the document, 2, and not its object number, 5.
    const fs::path in = write("in.pdf", test::assemble_pdf({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [4 0 R 5 0 R] /Count 2 /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        "<< /Type /Page /Parent 2 0 R >>",
        "<< /Type /Page /Parent 2 0 R /Contents [6 0 R] >>",
        "<< /Length " + std::to_string(c.data.size()) + " /Filter /FlateDecode >>\nstream\n" + c.data + "\nendstream",
    }));
    const fs::path out = dir / "out.pdf";
    fs::remove(out);
    const Status s = add_watermark(in, {"COPY", 48, 0.25f, 0}, out, Recorder{}.ctx());
    if (c.stamped) {
      ASSERT_TRUE(s) << s.error();
      // The truncated contents yield no text of their own before they end, so both pages read as
      // the mark alone.
      EXPECT_EQ(test::pdftotext_pages(out), (std::vector<std::string>{"COPY", "COPY"}));
      continue;
    }
    ASSERT_FALSE(s);
    // Only the start of the message is compared, which leaves the detail after "damaged" free to
    // differ between the two failing cases.
    EXPECT_TRUE(s.error().text().starts_with(in.string() + ": page 2: its contents cannot be read (zlib data is damaged"))
        << s.error().text();
    EXPECT_FALSE(fs::exists(out));
  }
}

TEST(HelveticaWidth, StandardMetrics) {
  EXPECT_EQ(helvetica_width('\''), 191u);
  EXPECT_EQ(helvetica_width('`'), 333u);
  EXPECT_EQ(helvetica_width(' '), 278u);
  EXPECT_EQ(helvetica_width('W'), 944u);
  EXPECT_EQ(helvetica_width('~'), 584u);
  // This sum is the 2834 that the centring tests above use for the width of COPY.
  EXPECT_EQ(helvetica_width('C') + helvetica_width('O') + helvetica_width('P') + helvetica_width('Y'), 2834u);
  // Widths are looked up by WinAnsi code, not by UTF-8 byte.
  EXPECT_EQ(helvetica_width(0xE9), 556u);
  // Code 31 is a control character with no glyph; it still gets a width, 556, instead of an error.
  EXPECT_EQ(helvetica_width(31), 556u);
  EXPECT_EQ(*watermark_char_to_winansi(U'\u00E9'), 0xE9);
  EXPECT_EQ(*watermark_char_to_winansi(U'\u00A0'), 0xA0);
  // The upper range starts at A0: 9F just below it is refused, and so is 0100, the first code
  // point past Latin-1.
  EXPECT_FALSE(watermark_char_to_winansi(U'\u009F'));
  EXPECT_FALSE(watermark_char_to_winansi(U'\u0100'));
}

}  // namespace
}  // namespace velmar
