// Images to PDF on pictures made at test time, checked with qpdf and pdfimages.
#include "core/ops/images_to_pdf.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include "core/image/image.hpp"
#include "core/ops/pdf_document.hpp"
#include "core/pdf/pdf_writer.hpp"
#include "core/util/fs.hpp"
#include "tests/support/files.hpp"
#include "tests/support/page_tool_fixtures.hpp"
#include "tests/support/progress_recorder.hpp"

namespace velmar {
namespace {

namespace fs = std::filesystem;
using test::Recorder;

class ImagesToPdf : public ::testing::Test {
 protected:
  fs::path png(const std::string& file, const Image& img) {
    auto bytes = encode_png(img);
    EXPECT_TRUE(bytes);
    test::write_bytes(dir / file, std::string(bytes->begin(), bytes->end()));
    return dir / file;
  }
  // A flat grey picture.
  fs::path png(const std::string& file, std::uint32_t w, std::uint32_t h) {
    // One byte of 90 per pixel, which is the 0x5A that the large flat picture is compared with
    // later.
    return png(file, Image{w, h, PixelKind::Grey, std::vector<std::uint8_t>(std::size_t{w} * h, 90)});
  }
  fs::path magick(const std::vector<std::string>& args, const std::string& out) {
    std::vector<std::string> argv{"convert"};
    argv.insert(argv.end(), args.begin(), args.end());
    // Without a colon find() gives npos, and adding 1 wraps to 0: "g.jpg" has an empty prefix and
    // is all file name. "PNG8:pal.png" gives 5, so the prefix stays in front of the full path
    // instead of ending up inside it.
    const std::size_t colon = out.find(':') + 1;  // an ImageMagick format prefix ("PNG8:")
    argv.push_back(out.substr(0, colon) + (dir / out.substr(colon)).string());
    EXPECT_EQ(test::run_command(argv).status, 0) << out;
    return dir / out.substr(colon);
  }
  Document convert(const std::vector<fs::path>& in) {
    return test::expect_clean_output(images_to_pdf(in, dir / "out.pdf", Recorder{}.ctx()), dir / "out.pdf");
  }
  // The reference points into the document, which must outlive it. With one picture the numbers
  // are Pages 1, picture 2, content 3, page 4 and catalogue 5.
  static const Stream& stream(const Document& doc, std::uint32_t num) { return *doc.get({num, 0})->as_stream(); }
  // The first page's picture as pdfimages decodes it (filters and predictor undone).
  Image shown() {
    // Pictures of an earlier call are removed first; otherwise a run that extracts nothing could
    // be judged by the old shown-000.png. rfind with position 0 tests for a prefix.
    for (const auto& e : fs::directory_iterator(dir.path()))
      if (e.path().filename().string().rfind("shown-", 0) == 0) fs::remove(e.path());
    EXPECT_EQ(test::run_command({"pdfimages", "-png", "-f", "1", "-l", "1", (dir / "out.pdf").string(),
                                 (dir / "shown").string()})
                  .status,
              0);
    const std::string png = test::read_bytes(dir / "shown-000.png");
    auto img = decode_image({reinterpret_cast<const std::uint8_t*>(png.data()), png.size()});
    EXPECT_TRUE(img) << (img ? "" : img.error().text());
    // An empty picture stands in for a failed decode, so the caller's size and pixel checks fail
    // instead of reading a missing value.
    return img ? std::move(*img) : Image{};
  }
  std::string samples() {
    const Image img = shown();
    return std::string(img.pixels.begin(), img.pixels.end());
  }
  // The file as the decoder reads it, with the picture's kind.
  static Image decoded(const fs::path& file, PixelKind kind) {
    const std::string bytes = test::read_bytes(file);
    auto img = decode_image({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    EXPECT_TRUE(img);
    if (!img) return {};
    // Grey is compared with one sample per pixel. Anything else goes through RGBA and is flattened
    // to RGB, so that a source with alpha is compared with what the page should show.
    if (kind == PixelKind::Grey) return to_grey(*img);
    Image rgba = to_rgba(*img);
    return Image{rgba.width, rgba.height, PixelKind::Rgb, flatten_over_white(rgba.width, rgba.height, rgba.pixels)};
  }
  static std::string bytes_of(const fs::path& file) { return test::read_bytes(file); }
  test::TempDir dir;
};

TEST_F(ImagesToPdf, PageGeometry) {
  struct Case {
    std::uint32_t w, h;
    std::string media, content;
  };
  // The picture is fitted to an A4 page turned to its shape and centred. For 2000 x 1000 the scale
  // is 841.89 / 2000, so the height is 420.945 and the lower edge lies at (595.276 - 420.945) / 2
  // = 87.1655. A square goes on an upright page, and 100 x 100 is enlarged to the same size as
  // 1000 x 1000: the shape counts, not the number of pixels.
  const Case cases[] = {
      {2000, 1000, "[0 0 841.89 595.276]", "q\n841.89 0 0 420.945 0 87.1655 cm\n/Im0 Do\nQ"},
      {1000, 2000, "[0 0 595.276 841.89]", "q\n420.945 0 0 841.89 87.1655 0 cm\n/Im0 Do\nQ"},
      {1000, 1000, "[0 0 595.276 841.89]", "q\n595.276 0 0 595.276 0 123.30701 cm\n/Im0 Do\nQ"},
      {100, 100, "[0 0 595.276 841.89]", "q\n595.276 0 0 595.276 0 123.30701 cm\n/Im0 Do\nQ"},
  };
  for (const Case& c : cases) {
    Document doc = convert({png("a.png", c.w, c.h)});
    EXPECT_EQ(stream(doc, 3).data, c.content) << c.w << "x" << c.h;
    const Dict& page = *doc.get({4, 0})->as_dict();
    EXPECT_EQ(object_text(*page.get("MediaBox")), c.media);
    EXPECT_EQ(object_text(*doc.get({4, 0})),
              "<< /Type /Page /Parent 1 0 R /MediaBox " + c.media +
                  " /Resources << /XObject << /Im0 2 0 R >> >> /Contents 3 0 R >>");
    EXPECT_EQ(object_text(*doc.get({5, 0})), "<< /Type /Catalog /Pages 1 0 R >>");
    EXPECT_EQ(doc.version, "1.5");
  }
}

TEST_F(ImagesToPdf, ThreeImagesNumberedInOrder) {
  Recorder rec;
  std::vector<fs::path> in{png("a.png", 4, 3), png("b.png", 3, 4), png("c.png", 5, 5)};
  ASSERT_TRUE(images_to_pdf(in, dir / "out.pdf", rec.ctx()));
  auto doc = load_pdf(dir / "out.pdf");
  ASSERT_TRUE(doc);
  // Each picture adds three objects, picture, content and page, so the pages are 4, 7 and 10 and
  // the catalogue follows as 11. Pages is number 1 although its list is complete only after the
  // last picture.
  EXPECT_EQ(object_text(*doc->get({1, 0})), "<< /Type /Pages /Kids [4 0 R 7 0 R 10 0 R] /Count 3 >>");
  EXPECT_EQ(object_text(*doc->get({11, 0})), "<< /Type /Catalog /Pages 1 0 R >>");
  EXPECT_EQ(object_text(*doc->trailer.get("Root")), "11 0 R");
  EXPECT_EQ(test::qpdf_page_count(dir / "out.pdf"), 3);
  ASSERT_EQ(rec.seen->size(), 3u);
  // One report per picture, with its path as the label and a count from 1.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ((*rec.seen)[i], (Progress{in[i].string(), i + 1, 3, kProgressSteps}));
}

TEST_F(ImagesToPdf, JpegsEmbeddedUnlessCmykOr12Bit) {
  struct Case {
    std::vector<std::string> args;
    std::string out, colour_space;
    bool embedded;
  };
  // The second case is a progressive JPEG, which is embedded like a baseline one. The CMYK file
  // has to be decoded and stored as RGB.
  const Case cases[] = {
      {{"-size", "16x8", "xc:gray(128)", "-colorspace", "Gray", "-type", "Grayscale"}, "g.jpg", "DeviceGray", true},
      {{"-size", "16x8", "xc:rgb(200,40,10)", "-type", "TrueColor", "-interlace", "Plane"}, "p.jpg", "DeviceRGB", true},
      {{"-size", "16x8", "xc:rgb(200,40,10)", "-colorspace", "CMYK"}, "c.jpg", "DeviceRGB", false},
  };
  for (const Case& c : cases) {
    fs::path file = magick(c.args, c.out);
    Document doc = convert({file});
    const Stream& img = stream(doc, 2);
    EXPECT_EQ(object_text(*img.dict.get("ColorSpace")), "/" + c.colour_space) << c.out;
    EXPECT_EQ(object_text(*img.dict.get("Width")) + "x" + object_text(*img.dict.get("Height")), "16x8");
    if (c.embedded) {
      // Embedding means the stream is the file itself, byte for byte, with no second lossy
      // encoding.
      EXPECT_EQ(img.data, test::read_bytes(file)) << c.out;
      EXPECT_EQ(object_text(*img.dict.get("Filter")), "/DCTDecode");
    } else {
      std::string rgb = samples();
      ASSERT_EQ(rgb.size(), 16u * 8 * 3);
      // char may be signed, in which case 200 would read as -56, hence the cast. The margin of 12
      // leaves room for JPEG loss and the way through CMYK.
      EXPECT_NEAR(static_cast<unsigned char>(rgb[0]), 200, 12);
      EXPECT_NEAR(static_cast<unsigned char>(rgb[1]), 40, 12);
    }
  }
  // What pdfimages sees of the grey one.
  convert({magick(cases[0].args, cases[0].out)});
  // The loop left the CMYK picture in out.pdf, so the grey one was converted again just above for
  // this listing.
  auto list = test::run_command({"pdfimages", "-list", (dir / "out.pdf").string()});
  EXPECT_NE(list.out.find("gray"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("jpeg"), std::string::npos) << list.out;
}

TEST_F(ImagesToPdf, DecodedImagesFlattenedOverWhite) {
  // Transparent, half-transparent black and opaque red.
  fs::path rgba = png("rgba.png", Image{3, 1, PixelKind::Rgba, {9, 9, 9, 0, 0, 0, 0, 128, 255, 0, 0, 255}});
  Document doc = convert({rgba});
  EXPECT_EQ(object_text(*stream(doc, 2).dict.get("ColorSpace")), "/DeviceRGB");
  // The length is given because the last pixel contains zero bytes, which would end a plain C
  // string early. Half-transparent black gives (0 * 128 + 255 * 127) / 255 = 127, or 0x7F.
  EXPECT_EQ(samples(), std::string("\xFF\xFF\xFF\x7F\x7F\x7F\xFF\x00\x00", 9));

  doc = convert({png("ga.png", Image{2, 1, PixelKind::GreyAlpha, {0, 128, 0, 128}})});
  // Grey with alpha stays grey: two bytes per pixel go in and one comes out, so two pixels make a
  // string of two.
  EXPECT_EQ(object_text(*stream(doc, 2).dict.get("ColorSpace")), "/DeviceGray");
  EXPECT_EQ(samples(), "\x7F\x7F");

  // A palette PNG is colour; PNG bytes under a .jpg name are read as PNG.
  doc = convert({magick({"-size", "6x4", "xc:rgb(200,40,10)"}, "PNG8:pal.png")});
  EXPECT_EQ(samples().substr(0, 3), "\xC8\x28\x0A");
  fs::copy_file(dir / "pal.png", dir / "pal.jpg");
  doc = convert({dir / "pal.jpg"});
  EXPECT_EQ(samples().substr(0, 3), "\xC8\x28\x0A");
  // The kind is taken from the bytes, not the extension; the JPEG filter on PNG data would make
  // the picture unreadable.
  EXPECT_FALSE(stream(doc, 2).dict.get("Filter")->is_name("DCTDecode"));

  // A large flat picture is stored compressed.
  doc = convert({png("big.png", 300, 300)});
  EXPECT_EQ(object_text(*stream(doc, 2).dict.get("Filter")), "/FlateDecode");
  EXPECT_EQ(samples(), std::string(300 * 300, '\x5A'));
}

// 8-bit PNGs without interlace or transparency keep their compressed rows; the rest are
// decoded and filtered again. Either way the reader sees the decoder's pixels.
TEST_F(ImagesToPdf, PngRowsKeptOrFilteredAgain) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
    bool kept;
    PixelKind kind;
    std::string colour_space;  // its first name
  };
  auto with = [&](std::vector<std::string> more) {
    // The fixed seed makes plasma: draw the same picture in each run, and the width of 37 gives
    // rows that are not a round number of bytes.
    std::vector<std::string> a{"-seed", "5", "-size", "37x23", "plasma:"};
    a.insert(a.end(), more.begin(), more.end());
    return a;
  };
  // The first three keep their rows. The rest are decoded for one reason each: 16-bit samples,
  // interlaced rows, an alpha channel, and a single colour marked transparent.
  const Case cases[] = {
      {with({"-colorspace", "Gray", "-depth", "8", "-define", "png:color-type=0"}), "PNG:grey.png", true,
       PixelKind::Grey, "/DeviceGray"},
      {with({"-depth", "8", "-define", "png:color-type=2"}), "PNG24:rgb.png", true, PixelKind::Rgb, "/DeviceRGB"},
      {with({"-colors", "200"}), "PNG8:palette.png", true, PixelKind::Rgb, "[/Indexed /DeviceRGB "},
      {with({"-depth", "16"}), "PNG48:deep.png", false, PixelKind::Rgb, "/DeviceRGB"},
      {with({"-interlace", "PNG"}), "PNG24:interlaced.png", false, PixelKind::Rgb, "/DeviceRGB"},
      {with({"-alpha", "set", "-channel", "A", "-evaluate", "set", "60%", "+channel"}), "PNG32:alpha.png", false,
       PixelKind::Rgb, "/DeviceRGB"},
      {with({"-fill", "white", "-draw", "rectangle 0,0 4,4", "-transparent", "white"}), "PNG24:keyed.png", false, PixelKind::Rgb, "/DeviceRGB"},
  };
  for (const Case& c : cases) {
    const fs::path file = magick(c.args, c.out);
    Document doc = convert({file});
    const Stream& img = stream(doc, 2);
    const std::string file_bytes = bytes_of(file);
    auto own = embeddable_png({reinterpret_cast<const std::uint8_t*>(file_bytes.data()), file_bytes.size()});
    EXPECT_EQ(own.has_value(), c.kept) << c.out;
    if (own) {
      // A kept picture must carry exactly the compressed data that embeddable_png returns, so
      // nothing was inflated and packed again on the way.
      EXPECT_EQ(img.data, own->data) << c.out;
    }
    EXPECT_EQ(object_text(*img.dict.get("Filter")), "/FlateDecode") << c.out;
    // Predictor 15 tells the reader that each row starts with a PNG filter byte. Kept rows have
    // that form already and re-encoded ones are given it, so the entry is the same for both.
    EXPECT_EQ(object_text(*img.dict.get("DecodeParms")).substr(0, 16), "<< /Predictor 15") << c.out;
    // Compared as a prefix because the palette's colour space goes on with the colour table after
    // the base space.
    EXPECT_EQ(object_text(*img.dict.get("ColorSpace")).rfind(c.colour_space, 0), 0u) << c.out;
    const Image want = decoded(file, c.kind);
    const Image got = shown();
    EXPECT_EQ(got.width, 37u) << c.out;
    EXPECT_EQ(got.height, 23u) << c.out;
    // Compared inside EXPECT_TRUE so that a mismatch reports the case's name and not two lists of
    // 37 * 23 * 3 = 2551 + 2 samples.
    EXPECT_TRUE(got.pixels == want.pixels) << c.out;
  }
}

// WebP pictures made from a PNG show that PNG's picture (its pixels when lossless), alpha
// flattened over white as for PNG.
TEST_F(ImagesToPdf, WebpShowsThePictureItWasMadeFrom) {
  struct Case {
    std::vector<std::string> png_args;
    std::string png;
    std::vector<std::string> cwebp_args;
    double tolerance;  // of the mean difference of the samples
  };
  auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> a{"-seed", "5", "-size", "96x64", "plasma:", "-blur", "0x2"};
    a.insert(a.end(), more.begin(), more.end());
    return a;
  };
  const std::vector<std::string> alpha{"-alpha", "set", "-channel", "A", "-evaluate", "set", "60%", "+channel"};
  // Tolerance 0 asks for equal pixels and goes with -lossless. At quality 95 the samples may
  // differ by 3 of 255 on average.
  const Case cases[] = {
      {with({}), "PNG24:rgb.png", {"-lossless"}, 0},
      {with(alpha), "PNG32:alpha.png", {"-lossless", "-exact"}, 0},
      {with({}), "PNG24:rgb.png", {"-q", "95"}, 3},
      {with(alpha), "PNG32:alpha.png", {"-q", "95"}, 3},
  };
  for (const Case& c : cases) {
    const fs::path png = magick(c.png_args, c.png);
    const fs::path webp = dir / (png.stem().string() + ".webp");
    std::vector<std::string> argv{"cwebp", "-quiet"};
    argv.insert(argv.end(), c.cwebp_args.begin(), c.cwebp_args.end());
    argv.insert(argv.end(), {png.string(), "-o", webp.string()});
    ASSERT_EQ(test::run_command(argv).status, 0);
    // Two cases write the same WebP name, so the first cwebp argument is added to tell the
    // lossless run from the lossy one.
    SCOPED_TRACE(webp.filename().string() + " " + c.cwebp_args[0]);
    Document doc = convert({webp});
    EXPECT_EQ(object_text(*stream(doc, 2).dict.get("ColorSpace")), "/DeviceRGB");
    EXPECT_EQ(object_text(*stream(doc, 2).dict.get("Filter")), "/FlateDecode");
    // The expected pixels come from the PNG and not from the WebP, so an error in reading WebP
    // cannot hide on both sides of the comparison.
    const Image want = decoded(png, PixelKind::Rgb), got = shown();
    ASSERT_EQ(got.width, 96u);
    ASSERT_EQ(got.height, 64u);
    ASSERT_EQ(got.pixels.size(), want.pixels.size());
    double sum = 0;
    // The samples are widened to int before the subtraction, so a negative difference is kept and
    // abs() works. The equal sizes asserted above keep the index valid in both pictures.
    for (std::size_t i = 0; i < got.pixels.size(); ++i) sum += std::abs(got.pixels[i] - want.pixels[i]);
    if (c.tolerance == 0) {
      EXPECT_TRUE(got.pixels == want.pixels);
    } else {
      EXPECT_LE(sum / static_cast<double>(got.pixels.size()), c.tolerance);
    }
  }
}

TEST(EmbeddablePng, DamagedOrUnknownChunksAreDecodedInstead) {
  Image img{5, 3, PixelKind::Rgb, std::vector<std::uint8_t>(45)};
  // The values pass 255 near the end and wrap: the last sample is 44 * 7 = 308, stored as 52.
  for (std::size_t i = 0; i < img.pixels.size(); ++i) img.pixels[i] = static_cast<std::uint8_t>(i * 7);
  const std::vector<std::uint8_t> good = *encode_png(img);
  auto ok = embeddable_png(good);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->width, 5u);
  EXPECT_EQ(ok->height, 3u);
  // Colour type 2 is plain RGB in PNG. The inflated data is three rows of one filter byte and 5 *
  // 3 samples, 48 bytes.
  EXPECT_EQ(ok->colour_type, 2);
  EXPECT_EQ((*zlib_decompress(ok->data)).size(), 3u * (1 + 15));

  // The first chunk after IHDR (its length at byte 33).
  const std::size_t second = 33;
  auto changed = [&](std::size_t at, std::uint8_t value) {
    auto v = good;
    v[at] = value;
    return embeddable_png(v).has_value();
  };
  EXPECT_FALSE(changed(29, 0));  // IHDR's CRC
  // IEND fills the last 12 bytes and the CRC of the chunk before it the 4 ahead of those, so this
  // byte is still chunk data. Flipping a bit is sure to change it, whatever its value.
  EXPECT_FALSE(changed(good.size() - 20, static_cast<std::uint8_t>(good[good.size() - 20] ^ 1)));  // a byte of data
  EXPECT_FALSE(embeddable_png(std::span(good).first(good.size() - 12)));  // no IEND
  EXPECT_FALSE(embeddable_png(std::span(good).first(8)));

  // An unknown critical chunk stops the passthrough; an ancillary one is skipped.
  auto with_chunk = [&](const char* type) {
    // Builds an empty chunk with a correct CRC, so its type alone decides the outcome. With no
    // data the CRC covers just the four type letters, and it is stored high byte first.
    std::vector<std::uint8_t> v(good.begin(), good.begin() + second);
    const std::uint8_t chunk[8] = {0, 0, 0, 0, static_cast<std::uint8_t>(type[0]), static_cast<std::uint8_t>(type[1]),
                                   static_cast<std::uint8_t>(type[2]), static_cast<std::uint8_t>(type[3])};
    v.insert(v.end(), chunk, chunk + 8);
    const std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, chunk + 4, 4));
    for (int s = 24; s >= 0; s -= 8) v.push_back(static_cast<std::uint8_t>(crc >> s));
    v.insert(v.end(), good.begin() + second, good.end());
    return embeddable_png(v).has_value();
  };
  // PNG marks a chunk by the case of its first letter: small means ancillary, so a reader may skip
  // it; capital means critical, so a reader that does not know it cannot show the picture
  // properly.
  EXPECT_TRUE(with_chunk("teXt"));
  EXPECT_FALSE(with_chunk("ABCD"));
}

TEST_F(ImagesToPdf, FailuresWriteNothing) {
  auto empty = images_to_pdf({}, dir / "out.pdf", Recorder{}.ctx());
  EXPECT_EQ(empty.error().message(), CoreError::pdf("no images to convert").message());

  auto missing = images_to_pdf({dir / "gone.png"}, dir / "out.pdf", Recorder{}.ctx());
  EXPECT_TRUE(missing.error().is(CoreError::Kind::Io));

  test::write_bytes(dir / "notes.png", "hello, not a picture");
  // The first picture is good, so the failure comes after work has been done. The message has to
  // start with the path of the bad file, which tells the user which of several inputs to look at.
  auto bad = images_to_pdf({png("a.png", 2, 2), dir / "notes.png"}, dir / "out.pdf", Recorder{}.ctx());
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().is(CoreError::Kind::Pdf));
  EXPECT_EQ(bad.error().text().rfind((dir / "notes.png").string() + ": ", 0), 0u) << bad.error().text();

  Recorder cancel;
  // Cancelled at the first report, so the second picture is never reported.
  cancel.cancel_at = 1;
  auto cancelled = images_to_pdf({png("a.png", 2, 2), png("b.png", 2, 2)}, dir / "out.pdf", cancel.ctx());
  EXPECT_TRUE(cancelled.error().is(CoreError::Kind::Cancelled));
  EXPECT_EQ(cancel.seen->size(), 1u);
  // Every run in this test names the same output, so this check covers the empty list, the missing
  // file, the bad picture and the cancellation.
  EXPECT_FALSE(fs::exists(dir / "out.pdf"));
}

TEST(JpegTest, FrameHeaderAndMarkerWalk) {
  auto bytes = [](std::initializer_list<int> v) {
    std::vector<std::uint8_t> out;
    for (int b : v) out.push_back(static_cast<std::uint8_t>(b));
    return out;
  };
  // Bits per sample, height, width and number of components, as they follow the segment's length.
  // Height comes before width, each high byte first.
  const std::uint8_t sof[6] = {8, 0x01, 0x02, 0x03, 0x04, 3};
  JpegSofInfo info = jpeg_sof_info(sof);
  EXPECT_EQ(info.height, 0x0102u);
  EXPECT_EQ(info.width, 0x0304u);
  EXPECT_EQ(info.color_space, "DeviceRGB");

  // SOI, a fill byte, an APP0 of length 4, a restart marker, then the frame header.
  auto ok = bytes({0xFF, 0xD8, 0xFF, 0xFF, 0xE0, 0, 4, 0, 0, 0xFF, 0xD0, 0xFF, 0xC2, 0, 11, 8, 0, 5, 0, 7, 1, 0, 0, 0});
  // A segment's length counts its own two bytes: APP0 covers bytes 5 to 8, so the restart marker
  // is at 9 and the frame header's at 11. That header's 11 bytes end exactly with the data.
  auto e = embeddable_jpeg(ok);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->width, 7u);
  EXPECT_EQ(e->height, 5u);
  EXPECT_EQ(e->color_space, "DeviceGray");

  // Changes one byte of the good file, so each refusal below has a single cause; the positions are
  // offsets into that list.
  auto with = [&](std::size_t at, int value) {
    auto v = ok;
    v[at] = static_cast<std::uint8_t>(value);
    return embeddable_jpeg(v).has_value();
  };
  EXPECT_FALSE(with(15, 12));    // 12-bit samples
  EXPECT_FALSE(with(20, 4));     // CMYK
  EXPECT_FALSE(with(17, 0));     // height 0 (given later by a DNL marker)
  EXPECT_FALSE(with(12, 0xC4));  // a table, not a frame header: the walk runs off the end
  EXPECT_FALSE(with(9, 0x00));   // no marker where one must be
  EXPECT_FALSE(with(1, 0xD9));
  // Twenty bytes end just before the number of components, so the frame header is cut off.
  EXPECT_FALSE(embeddable_jpeg(std::vector<std::uint8_t>(ok.begin(), ok.begin() + 20)));
}

TEST(FlattenOverWhite, Arithmetic) {
  const std::uint8_t rgba[] = {10, 20, 30, 255, 10, 20, 30, 0, 0, 100, 200, 128};
  // Four bytes per pixel become three. Full alpha keeps the colour and alpha 0 gives white; in the
  // last pixel 100 becomes 45185 / 255 = 177, with the fraction dropped.
  EXPECT_EQ(flatten_over_white(3, 1, rgba),
            (std::vector<std::uint8_t>{10, 20, 30, 255, 255, 255, 127, (100 * 128 + 255 * 127) / 255,
                                       (200 * 128 + 255 * 127) / 255}));
}

}  // namespace
}  // namespace velmar
