#include "core/image/image.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <string>

#include "tests/support/files.hpp"

namespace velmar {
namespace {

using test::TempDir;

std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

// Writes a picture with ImageMagick and returns the file's bytes.
std::vector<std::uint8_t> magick(const TempDir& dir, const std::vector<std::string>& args, const std::string& out) {
  std::vector<std::string> argv{"convert"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back((dir / out).string());
  auto r = test::run_command(argv);
  EXPECT_EQ(r.status, 0) << out;
  return bytes_of(test::read_bytes(dir / out));
}

struct DecodeCase {
  std::string name;
  std::vector<std::string> args;  // convert arguments before the output
  std::string out;                // output name, with an ImageMagick format prefix if needed
  ImageFormat format;
  PixelKind kind;
  std::vector<int> pixel;  // expected first pixel
  int tolerance;
};

const std::string kColour = "rgb(200,40,10)";

std::vector<DecodeCase> decode_cases() {
  return {
      {"grey_png", {"-size", "6x4", "xc:gray(128)", "-depth", "8", "-define", "png:color-type=0"}, "a.png",
       ImageFormat::Png, PixelKind::Grey, {128}, 0},
      {"grey_alpha_png", {"-size", "6x4", "xc:graya(128,0.5)", "-depth", "8", "-define", "png:color-type=4"}, "a.png",
       ImageFormat::Png, PixelKind::GreyAlpha, {128, 128}, 1},
      {"palette_png", {"-size", "6x4", "xc:" + kColour}, "PNG8:a.png", ImageFormat::Png, PixelKind::Rgb,
       {200, 40, 10}, 0},
      {"rgb_png", {"-size", "6x4", "xc:" + kColour, "-depth", "8", "-define", "png:color-type=2"}, "a.png",
       ImageFormat::Png, PixelKind::Rgb, {200, 40, 10}, 0},
      {"rgba_png", {"-size", "6x4", "xc:rgba(200,40,10,0.5)", "-depth", "8", "-define", "png:color-type=6"}, "a.png",
       ImageFormat::Png, PixelKind::Rgba, {200, 40, 10, 128}, 1},
      {"grey16_png", {"-size", "6x4", "xc:gray(128)", "-depth", "16", "-define", "png:color-type=0"}, "a.png",
       ImageFormat::Png, PixelKind::Grey, {128}, 1},
      {"grey_jpeg", {"-size", "16x16", "xc:gray(128)", "-colorspace", "Gray", "-type", "Grayscale"}, "a.jpg",
       ImageFormat::Jpeg, PixelKind::Grey, {128}, 3},
      {"rgb_jpeg", {"-size", "16x16", "xc:" + kColour, "-type", "TrueColor"}, "a.jpg", ImageFormat::Jpeg,
       PixelKind::Rgb, {200, 40, 10}, 8},
      {"cmyk_jpeg", {"-size", "16x16", "xc:" + kColour, "-colorspace", "CMYK"}, "a.jpg", ImageFormat::Jpeg,
       PixelKind::Rgb, {200, 40, 10}, 10},
      {"grey_tiff", {"-size", "6x4", "xc:gray(128)", "-type", "Grayscale", "-depth", "8"}, "a.tif", ImageFormat::Tiff,
       PixelKind::Grey, {128}, 0},
      {"rgb_tiff", {"-size", "6x4", "xc:" + kColour, "-type", "TrueColor", "-depth", "8", "-compress", "lzw"},
       "a.tif", ImageFormat::Tiff, PixelKind::Rgb, {200, 40, 10}, 0},
      {"rgba_tiff", {"-size", "6x4", "xc:rgba(200,40,10,0.5)", "-type", "TrueColorAlpha", "-depth", "8"}, "a.tif",
       ImageFormat::Tiff, PixelKind::Rgba, {200, 40, 10, 128}, 2},
      {"gif", {"-size", "6x4", "xc:" + kColour}, "a.gif", ImageFormat::Gif, PixelKind::Rgb, {200, 40, 10}, 0},
      {"bmp", {"-size", "6x4", "xc:" + kColour}, "BMP3:a.bmp", ImageFormat::Bmp, PixelKind::Rgb, {200, 40, 10}, 0},
  };
}

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class Decode : public testing::TestWithParam<DecodeCase> {};

TEST_P(Decode, KeepsKindSizeAndColour) {
  const DecodeCase& c = GetParam();
  TempDir dir;
  auto data = magick(dir, c.args, c.out);
  ASSERT_EQ(sniff_image_format(data), c.format);
  auto img = decode_image(data);
  ASSERT_TRUE(img) << img.error().message();
  EXPECT_EQ(img->kind, c.kind);
  const unsigned w = c.format == ImageFormat::Jpeg ? 16 : 6, h = c.format == ImageFormat::Jpeg ? 16 : 4;
  EXPECT_EQ(img->width, w);
  EXPECT_EQ(img->height, h);
  ASSERT_EQ(img->pixels.size(), std::size_t{w} * h * channel_count(c.kind));
  ASSERT_EQ(c.pixel.size(), channel_count(c.kind));
  for (std::size_t i = 0; i < c.pixel.size(); ++i) EXPECT_NEAR(img->pixels[i], c.pixel[i], c.tolerance) << i;
}

INSTANTIATE_TEST_SUITE_P(Formats, Decode, testing::ValuesIn(decode_cases()),
                         [](const auto& info) { return info.param.name; });

// Noise pictures, so that every format's payload is large and a cut lands in pixel data.
class Truncated : public testing::TestWithParam<std::string> {};

TEST_P(Truncated, GivesAConversionError) {
  TempDir dir;
  auto data = magick(dir, {"-size", "64x64", "xc:", "+noise", "Random"}, GetParam());
  ASSERT_TRUE(decode_image(data)) << GetParam();
  for (std::size_t keep : {data.size() * 2 / 3, data.size() / 3, std::size_t{20}}) {
    std::vector<std::uint8_t> cut(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(keep));
    auto img = decode_image(cut);
    ASSERT_FALSE(img) << GetParam() << " cut at " << keep;
    EXPECT_TRUE(img.error().is(CoreError::Kind::Conversion));
    EXPECT_FALSE(img.error().text().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, Truncated,
                         testing::Values("a.png", "a.jpg", "a.tif", "a.gif", "BMP3:a.bmp"),
                         [](const auto& info) { return info.param.substr(info.param.size() - 3); });

TEST(Decode, GifInterlacingAndTransparency) {
  TempDir dir;
  auto plain = decode_image(magick(dir, {"-size", "9x13", "gradient:red-blue"}, "a.gif"));
  auto interlaced = decode_image(magick(dir, {"-size", "9x13", "gradient:red-blue", "-interlace", "GIF"}, "b.gif"));
  ASSERT_TRUE(plain && interlaced);
  EXPECT_EQ(plain->kind, PixelKind::Rgb);
  EXPECT_EQ(interlaced->pixels, plain->pixels);
  EXPECT_GT(plain->pixels[0], 200);                        // red at the top
  EXPECT_GT(plain->pixels[plain->pixels.size() - 1], 200);  // blue at the bottom
  auto clear = decode_image(magick(dir, {"-size", "4x4", "xc:none"}, "c.gif"));
  ASSERT_TRUE(clear);
  EXPECT_EQ(clear->kind, PixelKind::Rgba);
  EXPECT_EQ(clear->pixels[3], 0);
}

TEST(Decode, RejectsUnknownDataAndWrongFormat) {
  auto img = decode_image(bytes_of("hello, this is text"));
  ASSERT_FALSE(img);
  EXPECT_EQ(img.error().message(), "conversion error: unknown image format");
  TempDir dir;
  auto png = magick(dir, {"-size", "2x2", "xc:white"}, "a.png");
  for (ImageFormat f : {ImageFormat::Jpeg, ImageFormat::Tiff, ImageFormat::Gif, ImageFormat::Bmp})
    EXPECT_FALSE(decode_image_as(png, f)) << static_cast<int>(f);
}

std::uint32_t be32(const std::uint8_t* p) { return (p[0] << 24) | (p[1] << 16) | (p[2] << 8) | p[3]; }
void put_be32(std::uint8_t* p, std::uint32_t v) {
  p[0] = v >> 24, p[1] = v >> 16, p[2] = v >> 8, p[3] = v;
}

TEST(Decode, RefusesImagesOverThePixelLimit) {
  TempDir dir;
  // A PNG whose header claims 20000 x 10001 pixels, with the header's checksum fixed.
  auto png = magick(dir, {"-size", "2x2", "xc:white"}, "a.png");
  put_be32(&png[16], 20000);
  put_be32(&png[20], 10001);
  put_be32(&png[29], static_cast<std::uint32_t>(crc32(0, &png[12], 17)));
  ASSERT_EQ(be32(&png[16]), 20000u);
  // A JPEG whose frame header claims 20000 x 10001 pixels.
  auto jpeg = magick(dir, {"-size", "8x8", "xc:white"}, "a.jpg");
  for (std::size_t i = 2; i + 9 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
      jpeg[i + 5] = 10001 >> 8, jpeg[i + 6] = 10001 & 255, jpeg[i + 7] = 20000 >> 8, jpeg[i + 8] = 20000 & 255;
      break;
    }
  for (const auto& data : {png, jpeg}) {
    auto img = decode_image(data);
    ASSERT_FALSE(img);
    EXPECT_EQ(img.error().text(), "image of 20000x10001 pixels exceeds the limit of 200000000 pixels");
  }
}

Image sample(PixelKind kind, std::uint32_t w = 7, std::uint32_t h = 5) {
  Image img{w, h, kind, {}};
  img.pixels.resize(std::size_t{w} * h * channel_count(kind));
  for (std::size_t i = 0; i < img.pixels.size(); ++i) img.pixels[i] = static_cast<std::uint8_t>(i * 37 + 11);
  return img;
}

TEST(Encode, PngRoundTripKeepsEveryKindExactly) {
  for (PixelKind kind : {PixelKind::Grey, PixelKind::GreyAlpha, PixelKind::Rgb, PixelKind::Rgba}) {
    Image img = sample(kind);
    auto png = encode_png(img);
    ASSERT_TRUE(png);
    auto back = decode_image(*png);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->kind, kind);
    EXPECT_EQ(back->pixels, img.pixels);
  }
}

int jpeg_components(const std::vector<std::uint8_t>& jpeg) {
  for (std::size_t i = 2; i + 9 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) return jpeg[i + 9];
  return -1;
}

TEST(Encode, JpegWritesGreyAsOneComponentAndColourAsThree) {
  TempDir dir;
  struct Case {
    PixelKind kind;
    int components;
    PixelKind decoded;
  };
  for (Case c : {Case{PixelKind::Grey, 1, PixelKind::Grey}, Case{PixelKind::GreyAlpha, 1, PixelKind::Grey},
                 Case{PixelKind::Rgb, 3, PixelKind::Rgb}, Case{PixelKind::Rgba, 3, PixelKind::Rgb}}) {
    Image img{32, 16, c.kind, {}};
    img.pixels.assign(32 * 16 * channel_count(c.kind), 90);
    auto jpeg = encode_jpeg(img, 80);
    ASSERT_TRUE(jpeg);
    EXPECT_EQ(jpeg_components(*jpeg), c.components);
    // An independent reader agrees on size and colour space.
    test::write_bytes(dir / "x.jpg", std::string(jpeg->begin(), jpeg->end()));
    auto id = test::run_command({"identify", "-format", "%w %h %[colorspace]", (dir / "x.jpg").string()});
    EXPECT_EQ(id.out, c.components == 1 ? "32 16 Gray" : "32 16 sRGB");
    auto back = decode_image(*jpeg);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->kind, c.decoded);
    EXPECT_NEAR(back->pixels[0], 90, 2);
  }
}

TEST(Encode, JpegQualityChangesTheSizeAndIsChecked) {
  Image img = sample(PixelKind::Rgb, 64, 64);
  auto low = encode_jpeg(img, 10), high = encode_jpeg(img, 95);
  ASSERT_TRUE(low && high);
  EXPECT_LT(low->size(), high->size());
  EXPECT_FALSE(encode_jpeg(img, 0));
  EXPECT_FALSE(encode_jpeg(img, 101));
}

TEST(Encode, GreyTiffReadsBackAsTheSameGreyImage) {
  Image img = sample(PixelKind::Grey, 31, 9);
  auto tiff = encode_grey_tiff(img);
  ASSERT_TRUE(tiff);
  auto back = decode_image(*tiff);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->kind, PixelKind::Grey);
  EXPECT_EQ(back->width, 31u);
  EXPECT_EQ(back->pixels, img.pixels);
  EXPECT_FALSE(encode_grey_tiff(sample(PixelKind::Rgb)));
}

TEST(Convert, GreyAndRgba) {
  Image rgb{2, 1, PixelKind::Rgb, {255, 0, 0, 10, 20, 30}};
  Image grey = to_grey(rgb);
  EXPECT_EQ(grey.kind, PixelKind::Grey);
  EXPECT_EQ(grey.pixels, (std::vector<std::uint8_t>{76, 18}));
  Image ga{1, 1, PixelKind::GreyAlpha, {70, 9}};
  EXPECT_EQ(to_rgba(ga).pixels, (std::vector<std::uint8_t>{70, 70, 70, 9}));
  EXPECT_EQ(to_grey(ga).pixels, (std::vector<std::uint8_t>{70}));
  EXPECT_EQ(to_rgba(rgb).pixels, (std::vector<std::uint8_t>{255, 0, 0, 255, 10, 20, 30, 255}));
}

TEST(Format, ByExtensionIgnoresCase) {
  EXPECT_EQ(image_format_for_path("a/B.JPEG"), ImageFormat::Jpeg);
  EXPECT_EQ(image_format_for_path("x.Tif"), ImageFormat::Tiff);
  EXPECT_EQ(image_format_for_path("x.webp"), std::nullopt);
  EXPECT_EQ(image_format_for_path("png"), std::nullopt);
}

}  // namespace
}  // namespace velmar
