#include "core/image/image.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fmt/format.h>
#include <zlib.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "tests/support/child.hpp"
#include "tests/support/files.hpp"
#include "tests/support/image_fixtures.hpp"
#include "tests/support/wait.hpp"

namespace velmar {
namespace {

using test::animated_webp;
using test::kRedPixelWebp;
using test::put_le16;
using test::put_le32;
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
      {"rle8_bmp", {"-size", "6x4", "xc:" + kColour, "-type", "Palette", "-compress", "RLE"}, "BMP3:a.bmp",
       ImageFormat::Bmp, PixelKind::Rgb, {200, 40, 10}, 0},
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

// giflib fails a file that ends right after its image descriptor without an error code.
TEST(Truncated, GifEndingAfterItsImageDescriptorFails) {
  const std::vector<std::uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a', 2, 0, 2, 0, 0x80, 0, 0,  // 2x2, 2 colours
                                         0, 0, 0, 255, 255, 255,                                // colour table
                                         0x2C, 0, 0, 0, 0, 2, 0, 2, 0, 0};                      // image descriptor
  auto img = decode_image(gif);
  ASSERT_FALSE(img);
  EXPECT_EQ(img.error().text(), "invalid GIF: the data ends early or is damaged");
}

// A JPEG cut short that still ends with its end marker must not decode as grey filler.
TEST(Truncated, JpegWithItsEndMarkerStillFails) {
  TempDir dir;
  for (std::string interlace : {"None", "JPEG"}) {
    auto data = magick(dir, {"-size", "64x64", "xc:", "+noise", "Random", "-interlace", interlace}, "a.jpg");
    data.resize(data.size() * 2 / 3);
    data.insert(data.end(), {0xFF, 0xD9});
    auto img = decode_image(data);
    ASSERT_FALSE(img) << interlace;
    EXPECT_EQ(img.error().text(), "invalid JPEG: the data ends early") << interlace;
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
  for (ImageFormat f : {ImageFormat::Jpeg, ImageFormat::Tiff, ImageFormat::Gif, ImageFormat::Bmp, ImageFormat::Webp})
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

void append_png_chunk(std::vector<std::uint8_t>& png, const char* type, const std::vector<std::uint8_t>& body) {
  std::vector<std::uint8_t> chunk(8 + body.size() + 4);
  put_be32(&chunk[0], static_cast<std::uint32_t>(body.size()));
  std::memcpy(&chunk[4], type, 4);
  std::copy(body.begin(), body.end(), chunk.begin() + 8);
  put_be32(&chunk[8 + body.size()], static_cast<std::uint32_t>(crc32(0, &chunk[4], static_cast<uInt>(4 + body.size()))));
  png.insert(png.end(), chunk.begin(), chunk.end());
}

// A grey PNG whose header claims the size and whose image data is `rows` zero rows of a
// few bytes: a file of a few hundred bytes.
std::vector<std::uint8_t> claiming_png(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> png{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  std::vector<std::uint8_t> ihdr(13);
  put_be32(&ihdr[0], width);
  put_be32(&ihdr[4], height);
  ihdr[8] = 8;  // bits, grey, no interlace
  append_png_chunk(png, "IHDR", ihdr);
  std::vector<std::uint8_t> raw(200000), packed(compressBound(200000));
  uLongf size = packed.size();
  compress2(packed.data(), &size, raw.data(), raw.size(), 9);
  packed.resize(size);
  append_png_chunk(png, "IDAT", packed);
  append_png_chunk(png, "IEND", {});
  return png;
}

// A one-strip grey TIFF of the given size and compression holding `payload` as its strip,
// whose byte count claims `claimed` bytes.
std::vector<std::uint8_t> claiming_tiff(std::uint32_t width, std::uint32_t height, std::uint16_t compression,
                                        std::uint16_t bits, std::uint32_t claimed,
                                        const std::vector<std::uint8_t>& payload) {
  std::vector<std::uint8_t> t{'I', 'I', 42, 0};
  put_le32(t, 8);
  const std::vector<std::pair<std::uint16_t, std::uint32_t>> tags = {
      {256, width}, {257, height}, {258, bits}, {259, compression}, {262, 1},
      {273, 8 + 2 + 9 * 12 + 4}, {277, 1}, {278, height}, {279, claimed}};
  put_le16(t, static_cast<std::uint32_t>(tags.size()));
  for (auto [tag, value] : tags) {
    const bool shorts = tag == 258 || tag == 259 || tag == 262 || tag == 277;
    put_le16(t, tag);
    put_le16(t, shorts ? 3 : 4);
    put_le32(t, 1);
    put_le32(t, value);
  }
  put_le32(t, 0);
  t.insert(t.end(), payload.begin(), payload.end());
  return t;
}

struct ChildDecode {
  bool failed = false;
  double seconds = 0;
  long peak_growth_kb = 0;  // peak resident size above the size before decoding
};

// Decodes in a forked child, so the peak memory counts this decoding only.
ChildDecode decode_in_child(const std::vector<std::uint8_t>& data) {
  const test::ChildOutcome out = test::run_in_child([&] {
    const auto t0 = std::chrono::steady_clock::now();
    const bool failed = !decode_image(data);
    return fmt::format("{} {}", failed ? 1 : 0,
                       std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  });
  EXPECT_TRUE(out.exited);
  ChildDecode r;
  int failed = 0;
  std::istringstream(out.text) >> failed >> r.seconds;
  r.failed = failed != 0;
  r.peak_growth_kb = out.peak_growth_kb;
  return r;
}

// An 8-bit run-length BMP of the given size with a palette of two colours (red, then
// green) and the given codes.
std::vector<std::uint8_t> rle8_bmp(std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& codes) {
  std::vector<std::uint8_t> bmp{'B', 'M'};
  const std::uint32_t offset = 14 + 40 + 8;
  put_le32(bmp, offset + static_cast<std::uint32_t>(codes.size()));
  put_le32(bmp, 0);
  put_le32(bmp, offset);
  for (std::uint32_t v : {40u, width, height}) put_le32(bmp, v);
  put_le16(bmp, 1);
  put_le16(bmp, 8);
  for (std::uint32_t v : {1u, static_cast<std::uint32_t>(codes.size()), 0u, 0u, 2u, 0u}) put_le32(bmp, v);
  bmp.insert(bmp.end(), {0, 0, 255, 0, 0, 255, 0, 0});
  bmp.insert(bmp.end(), codes.begin(), codes.end());
  return bmp;
}

struct HostileCase {
  std::string name;
  std::vector<std::uint8_t> data;
  std::string reason;  // part of the error text
};

std::vector<HostileCase> hostile_cases(const TempDir& dir) {
  std::vector<HostileCase> cases;
  const std::string too_short = "bytes of image data cannot hold the";
  cases.push_back({"png_of_200_million_pixels", claiming_png(20000, 10000), too_short});
  std::vector<std::uint8_t> zeros(200000), packed(compressBound(200000));
  uLongf size = packed.size();
  compress2(packed.data(), &size, zeros.data(), zeros.size(), 9);
  packed.resize(size);
  cases.push_back({"tiff_uncompressed", claiming_tiff(14142, 14142, 1, 8, 14142u * 14142u, std::vector<std::uint8_t>(16)), too_short});
  cases.push_back({"tiff_lzw", claiming_tiff(14142, 14142, 5, 8, 20, {0x80, 0, 0x20, 0x10, 8, 4, 2, 1}), too_short});
  cases.push_back({"tiff_deflate", claiming_tiff(14142, 14142, 8, 8, static_cast<std::uint32_t>(packed.size()), packed), too_short});
  cases.push_back({"tiff_fax", claiming_tiff(14142, 14142, 4, 1, 8, std::vector<std::uint8_t>(8, 0x55)), too_short});
  // Methods whose expansion has no useful bound (JBIG, WebP), ZSTD and LZMA, and one
  // that libtiff cannot decode, each with a few bytes of strip.
  const std::vector<std::uint8_t> strip(20, 0x5A);
  for (auto [name, compression, bits, reason] :
       {std::tuple{"tiff_zstd", 50000, 8, too_short}, std::tuple{"tiff_lzma", 34925, 8, too_short},
        std::tuple{"tiff_webp", 50001, 8, too_short}, std::tuple{"tiff_jbig", 34661, 1, too_short},
        std::tuple{"tiff_undecodable", 60000, 8, std::string("invalid TIFF: compression 60000 cannot be decoded")}})
    cases.push_back({name,
                     claiming_tiff(14142, 14142, static_cast<std::uint16_t>(compression), static_cast<std::uint16_t>(bits),
                                   static_cast<std::uint32_t>(strip.size()), strip),
                     reason});
  // A JBIG strip of 8 bytes on 4096 x 4096: over the free canvas, refused before libtiff
  // takes its buffers.
  cases.push_back({"tiff_jbig_of_8_bytes_on_4096x4096", claiming_tiff(4096, 4096, 34661, 1, 8, std::vector<std::uint8_t>(8, 0x5A)),
                   too_short});
  // Progressive JPEGs cut after their first scan header, claiming a huge and a moderate size.
  for (auto [name, side, colourspace, reason] :
       {std::tuple{"jpeg_progressive_cmyk", 14142, "CMYK", "JPEG needs more than 512 MiB to decode"},
        std::tuple{"jpeg_progressive_grey", 4000, "Gray", "invalid JPEG: the data ends early"}}) {
    auto jpeg = magick(dir, {"-size", "64x64", "xc:", "+noise", "Random", "-colorspace", colourspace, "-interlace", "JPEG"},
                       std::string(name) + ".jpg");
    for (std::size_t i = 2; i + 9 < jpeg.size(); ++i)
      if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC2) {
        jpeg[i + 5] = std::uint8_t(side >> 8), jpeg[i + 6] = std::uint8_t(side), jpeg[i + 7] = std::uint8_t(side >> 8),
        jpeg[i + 8] = std::uint8_t(side);
        break;
      }
    jpeg.resize(253);
    cases.push_back({name, jpeg, reason});
  }
  // A single-scan JPEG claiming 14142 x 14142, cut a few bytes into its scan.
  auto baseline = magick(dir, {"-size", "64x64", "xc:", "+noise", "Random", "-interlace", "none"}, "baseline.jpg");
  for (std::size_t i = 2; i + 9 < baseline.size(); ++i)
    if (baseline[i] == 0xFF && baseline[i + 1] == 0xC0) {
      for (std::size_t at : {i + 5, i + 7}) baseline[at] = 0x37, baseline[at + 1] = 0x3E;
    } else if (baseline[i] == 0xFF && baseline[i + 1] == 0xDA) {
      baseline.resize(i + 40);
      break;
    }
  cases.push_back({"jpeg_baseline_cut_in_its_scan", baseline, "invalid JPEG: the data ends early"});
  // A 1x1 frame on a screen of 14142 x 14142, 4096 x 4096 and 200 x 200.
  for (std::uint16_t side : {14142, 4096, 200})
    cases.push_back({fmt::format("gif_small_frame_on_a_screen_of_{}", side), test::gif_with_a_pixel_on_a_screen(side),
                     fmt::format("invalid GIF: 35 bytes of data cannot hold {0}x{0} pixels", side)});
  // Old 12-byte header claiming 4000 x 3000 at 24 bits, without pixel data.
  std::vector<std::uint8_t> bmp{'B', 'M'};
  put_le32(bmp, 26);
  put_le32(bmp, 0);
  put_le32(bmp, 26);
  put_le32(bmp, 12);
  put_le16(bmp, 4000);
  put_le16(bmp, 3000);
  put_le16(bmp, 1);
  put_le16(bmp, 24);
  cases.push_back({"bmp_old_header_without_pixels", bmp, "invalid BMP: the data ends early"});
  // 57 bytes claiming 14142 x 14142 in compression codes stb_image would read as raw rows
  // (0x91FA0001 and 0xFFFFFFFF are negative to it).
  for (std::uint32_t code : {0x91FA0001u, 0xFFFFFFFFu, 4u})
    cases.push_back({fmt::format("bmp_compression_{:x}", code), test::bmp_in_compression(code),
                     fmt::format("invalid BMP: compression {} is not supported", code)});
  // Run-length BMPs whose only code ends the bitmap, on canvases over the free one.
  for (std::uint32_t side : {14142u, 4096u})
    cases.push_back({fmt::format("bmp_rle8_ending_at_once_on_{}", side), rle8_bmp(side, side, {0, 1}),
                     fmt::format("invalid BMP: 2 bytes of run-length data cannot hold {0}x{0} pixels", side)});
  // A lossless WebP header claiming 16384 x 16384 pixels.
  std::vector<std::uint8_t> webp{'R', 'I', 'F', 'F'};
  put_le32(webp, 20);
  webp.insert(webp.end(), {'W', 'E', 'B', 'P', 'V', 'P', '8', 'L'});
  put_le32(webp, 8);
  webp.insert(webp.end(), {0x2F, 0xFF, 0xFF, 0xFF, 0x0F, 0, 0, 0});
  cases.push_back({"webp_over_the_limit", webp, "image of 16384x16384 pixels exceeds the limit of 200000000 pixels"});
  // 29 bytes of lossless WebP claiming 14142 x 14142 pixels with alpha.
  webp = {'R', 'I', 'F', 'F'};
  put_le32(webp, 21);
  webp.insert(webp.end(), {'W', 'E', 'B', 'P', 'V', 'P', '8', 'L'});
  put_le32(webp, 9);
  webp.push_back(0x2F);
  put_le32(webp, 14141u | 14141u << 14 | 1u << 28);
  webp.insert(webp.end(), {0xFF, 0xFF, 0xFF, 0xFF});
  cases.push_back({"webp_lossless_without_its_pixels", webp, "invalid WebP: "});
  // An animation on a 14142 x 14142 canvas whose one 1 x 1 frame is corrupt (86 bytes).
  std::vector<std::uint8_t> corrupt{0x2F};
  put_le32(corrupt, 1u << 28);
  corrupt.insert(corrupt.end(), {0xFF, 0xFF, 0xFF, 0xFF});
  cases.push_back({"webp_animation_whose_frame_is_corrupt", animated_webp(14142, 14142, corrupt), "invalid WebP: "});
  // A good 1 x 1 frame on canvases of several sizes: the largest alone would take 800 MB.
  for (auto [width, height] : {std::pair{14142u, 14142u}, std::pair{4096u, 4096u}, std::pair{2049u, 2048u}})
    cases.push_back({fmt::format("webp_animation_with_a_tiny_frame_on_{}x{}", width, height),
                     animated_webp(width, height, kRedPixelWebp),
                     fmt::format("invalid WebP: a first frame of 1x1 pixels cannot fill a canvas of {}x{}", width, height)});
  return cases;
}

// Small files claiming a large size fail quickly, before their pixel buffer is taken.
TEST(Decode, HostileSizesFailFastWithBoundedMemory) {
  TempDir dir;
  for (const auto& c : hostile_cases(dir)) {
    SCOPED_TRACE(c.name);
    EXPECT_LT(c.data.size(), 400u);
    auto img = decode_image(c.data);
    ASSERT_FALSE(img);
    EXPECT_TRUE(img.error().is(CoreError::Kind::Conversion));
    EXPECT_THAT(img.error().text(), testing::HasSubstr(c.reason));
    const ChildDecode r = decode_in_child(c.data);
    EXPECT_TRUE(r.failed);
    EXPECT_LT(r.seconds, std::chrono::duration<double>(test::kWaitLimit).count());  // no walk over the claimed pixels
#if !defined(VELMAR_ASAN)  // the sanitizer's own bookkeeping takes memory
    EXPECT_LT(r.peak_growth_kb, 50 * 1024);
#endif
  }
}

// Canvases the data can fill decode, as do run-length BMPs up to the free canvas whatever
// their codes leave uncoded.
TEST(Decode, CanvasesTheDataCanFillStillDecode) {
  auto animation = decode_image(animated_webp(1, 1, kRedPixelWebp));
  ASSERT_TRUE(animation) << animation.error().message();
  EXPECT_EQ(animation->kind, PixelKind::Rgb);
  EXPECT_EQ(animation->pixels, (std::vector<std::uint8_t>{255, 0, 0}));
  // A free canvas around a smaller first frame: clear beyond it.
  auto bordered = decode_image(animated_webp(2048, 2048, kRedPixelWebp));
  ASSERT_TRUE(bordered) << bordered.error().message();
  EXPECT_EQ(bordered->kind, PixelKind::Rgba);
  EXPECT_EQ(bordered->width, 2048u);
  EXPECT_EQ(std::vector<int>(bordered->pixels.begin(), bordered->pixels.begin() + 8),
            (std::vector<int>{255, 0, 0, 255, 0, 0, 0, 0}));

  // A 4 x 4 frame at 2,2 on an 8 x 8 screen: clear beyond the frame.
  TempDir dir;
  auto framed = decode_image(magick(dir, {"-size", "4x4", "xc:red", "-repage", "8x8+2+2"}, "framed.gif"));
  ASSERT_TRUE(framed) << framed.error().message();
  ASSERT_EQ(framed->kind, PixelKind::Rgba);
  ASSERT_EQ(framed->width, 8u);
  EXPECT_EQ(framed->pixels[3], 0);
  EXPECT_EQ(std::vector<int>(framed->pixels.begin() + 4 * (2 * 8 + 2), framed->pixels.begin() + 4 * (2 * 8 + 3)),
            (std::vector<int>{255, 0, 0, 255}));

  for (std::uint32_t side : {40u, 2048u}) {
    auto blank = decode_image(rle8_bmp(side, side, {0, 1}));
    ASSERT_TRUE(blank) << blank.error().message();
    EXPECT_EQ(blank->width, side);
  }

  // 4200 x 4000 (over the free canvas), every row coded in runs of the second colour.
  std::vector<std::uint8_t> codes;
  for (int y = 0; y < 4000; ++y) {
    for (int run = 0; run < 16; ++run) codes.insert(codes.end(), {255, 1});
    codes.insert(codes.end(), {120, 1, 0, std::uint8_t(y + 1 < 4000 ? 0 : 1)});
  }
  auto coded = decode_image(rle8_bmp(4200, 4000, codes));
  ASSERT_TRUE(coded) << coded.error().message();
  EXPECT_EQ(coded->height, 4000u);
  EXPECT_EQ(std::vector<int>(coded->pixels.end() - 3, coded->pixels.end()), (std::vector<int>{0, 255, 0}));
}

// Runs a tool of the webp package (cwebp, img2webp) with its arguments and "-o out"; the
// file's bytes.
std::vector<std::uint8_t> webp_tool(const TempDir& dir, std::vector<std::string> argv, const std::string& out) {
  argv.insert(argv.end(), {"-o", (dir / out).string()});
  EXPECT_EQ(test::run_command(argv).status, 0) << out;
  return bytes_of(test::read_bytes(dir / out));
}

// The mean difference of the samples of two images of one kind and size.
double mean_difference(const Image& a, const Image& b) {
  EXPECT_EQ(a.kind, b.kind);
  EXPECT_EQ(a.width, b.width);
  EXPECT_EQ(a.height, b.height);
  if (a.pixels.size() != b.pixels.size() || a.pixels.empty()) return 256;
  double sum = 0;
  for (std::size_t i = 0; i < a.pixels.size(); ++i) sum += std::abs(a.pixels[i] - b.pixels[i]);
  return sum / static_cast<double>(a.pixels.size());
}

// cwebp's pictures decode as the PNG they were made from: the same pixels when lossless.
TEST(Webp, DecodesThePictureItWasMadeFrom) {
  struct Case {
    std::string name;
    std::vector<std::string> png_args, cwebp_args;
    PixelKind kind;
    double tolerance;  // of the mean difference
  };
  const std::vector<std::string> plasma{"-seed", "5", "-size", "96x64", "plasma:", "-blur", "0x2"};
  auto with = [&](std::vector<std::string> more) {
    more.insert(more.begin(), plasma.begin(), plasma.end());
    return more;
  };
  const std::vector<std::string> alpha{"-alpha", "set", "-channel", "A", "-evaluate", "set", "60%", "+channel"};
  const Case cases[] = {
      {"lossless", with({}), {"-lossless"}, PixelKind::Rgb, 0},
      {"lossless_alpha", with(alpha), {"-lossless", "-exact"}, PixelKind::Rgba, 0},
      {"lossy", with({}), {"-q", "95"}, PixelKind::Rgb, 3},
      {"lossy_alpha", with(alpha), {"-q", "95"}, PixelKind::Rgba, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::vector<std::string> png_args = c.png_args;
    const char* type = c.kind == PixelKind::Rgba ? "png:color-type=6" : "png:color-type=2";
    png_args.insert(png_args.end(), {"-depth", "8", "-define", type});
    auto png = decode_image(magick(dir, png_args, "a.png"));
    std::vector<std::string> argv{"cwebp", "-quiet"};
    argv.insert(argv.end(), c.cwebp_args.begin(), c.cwebp_args.end());
    argv.push_back((dir / "a.png").string());
    auto data = webp_tool(dir, argv, "a.webp");
    ASSERT_EQ(sniff_image_format(data), ImageFormat::Webp);
    auto img = decode_image(data);
    ASSERT_TRUE(png && img) << (img ? "" : img.error().message());
    const double difference = mean_difference(*img, *png);
    EXPECT_LE(difference, c.tolerance);
    if (c.tolerance > 0) {
      EXPECT_GT(difference, 0);  // really lossy
    }
  }
}

// An animation gives its first frame on the canvas, clear where that frame has alpha.
TEST(Webp, AnimationGivesItsFirstFrame) {
  for (bool clear : {false, true}) {
    SCOPED_TRACE(clear ? "translucent first frame" : "opaque first frame");
    TempDir dir;
    auto first = decode_image(magick(dir,
                                     {"-seed", "3", "-size", "16x12", clear ? "xc:rgba(200,40,10,0.5)" : "plasma:",
                                      "-depth", "8", "-define", clear ? "png:color-type=6" : "png:color-type=2"},
                                     "1.png"));
    magick(dir, {"-size", "16x12", "xc:blue"}, "2.png");
    auto data = webp_tool(dir, {"img2webp", "-lossless", (dir / "1.png").string(), (dir / "2.png").string()}, "a.webp");
    auto img = decode_image(data);
    ASSERT_TRUE(first && img) << (img ? "" : img.error().message());
    EXPECT_EQ(img->kind, clear ? PixelKind::Rgba : PixelKind::Rgb);
    EXPECT_EQ(mean_difference(*img, *first), 0);
  }
}

// libwebp's encoders crop a first frame to what is not clear: a 121 x 121 frame at 40,40
// on its 200 x 200 canvas, clear around it.
TEST(Webp, FirstFrameCroppedByTheEncoderDecodesOnItsCanvas) {
  TempDir dir;
  magick(dir, {"-size", "200x200", "xc:none", "-fill", "red", "-draw", "rectangle 40,40 160,160"}, "1.png");
  magick(dir, {"-size", "200x200", "xc:blue"}, "2.png");
  magick(dir, {"-dispose", "none", "-loop", "0", (dir / "1.png").string(), (dir / "2.png").string()}, "a.gif");
  const std::vector<std::vector<std::string>> tools = {
      {"img2webp", "-lossless", (dir / "1.png").string(), (dir / "2.png").string()},
      {"gif2webp", (dir / "a.gif").string()}};
  for (const auto& argv : tools) {
    SCOPED_TRACE(argv[0]);
    auto img = decode_image(webp_tool(dir, argv, "a.webp"));
    ASSERT_TRUE(img) << img.error().message();
    ASSERT_EQ(img->kind, PixelKind::Rgba);
    ASSERT_EQ(img->width, 200u);
    ASSERT_EQ(img->height, 200u);
    const auto pixel = [&](std::size_t x, std::size_t y) {
      const auto at = img->pixels.begin() + static_cast<std::ptrdiff_t>(4 * (y * 200 + x));
      return std::vector<int>(at, at + 4);
    };
    EXPECT_EQ(pixel(10, 10)[3], 0);
    EXPECT_EQ(pixel(100, 100), (std::vector<int>{255, 0, 0, 255}));
  }
}

// Cut, damaged or foreign data inside a WebP container is an image error.
TEST(Webp, CutOrGarbageDataIsAnImageError) {
  TempDir dir;
  magick(dir, {"-size", "64x64", "xc:", "+noise", "Random"}, "noise.png");
  magick(dir, {"-size", "64x64", "xc:red"}, "red.png");
  std::vector<std::vector<std::uint8_t>> files = {
      webp_tool(dir, {"cwebp", "-quiet", "-lossless", (dir / "noise.png").string()}, "lossless.webp"),
      webp_tool(dir, {"cwebp", "-quiet", "-q", "80", (dir / "noise.png").string()}, "lossy.webp"),
      webp_tool(dir, {"img2webp", (dir / "noise.png").string(), (dir / "red.png").string()}, "animated.webp")};
  std::vector<std::vector<std::uint8_t>> bad;
  for (const auto& file : files) {
    ASSERT_TRUE(decode_image(file));
    for (std::size_t keep : {file.size() * 2 / 3, file.size() / 3, std::size_t{20}})
      bad.emplace_back(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(keep));
  }
  // A container whose one chunk, lossy, lossless or unknown, holds no picture.
  for (const char* tag : {"VP8 ", "VP8L", "ABCD"}) {
    std::vector<std::uint8_t> garbage{'R', 'I', 'F', 'F'};
    put_le32(garbage, 4 + 8 + 64);
    garbage.insert(garbage.end(), {'W', 'E', 'B', 'P'});
    garbage.insert(garbage.end(), tag, tag + 4);
    put_le32(garbage, 64);
    for (int i = 0; i < 64; ++i) garbage.push_back(static_cast<std::uint8_t>(i * 131 + 7));
    bad.push_back(std::move(garbage));
  }
  for (const auto& data : bad) {
    SCOPED_TRACE(data.size());
    auto img = decode_image_as(data, ImageFormat::Webp);
    ASSERT_FALSE(img);
    EXPECT_TRUE(img.error().is(CoreError::Kind::Conversion));
    EXPECT_EQ(img.error().text().rfind("invalid WebP: ", 0), 0u) << img.error().text();
  }
}

// The limit still lets large images that really hold their pixels through.
TEST(Decode, CompressibleLargeImagesStillDecode) {
  TempDir dir;
  for (std::string out : {"a.png", "zip.tif", "zstd.tif", "lzma.tif", "a.gif"}) {
    std::vector<std::string> args{"-size", "3000x2000", "xc:white", "-type", "Grayscale"};
    if (out.ends_with(".tif")) args.insert(args.end(), {"-compress", out.substr(0, out.size() - 4)});
    auto img = decode_image(magick(dir, args, out));
    ASSERT_TRUE(img) << out << ": " << img.error().message();
    EXPECT_EQ(img->width, 3000u) << out;
    EXPECT_EQ(img->pixels.back(), 255) << out;
  }
}

TEST(Decode, RunLengthBmpsMatchTheUncompressedPicture) {
  TempDir dir;
  auto plain = decode_image(magick(dir, {"-size", "37x23", "gradient:red-blue", "-type", "Palette"}, "BMP3:a.bmp"));
  auto rle = decode_image(
      magick(dir, {"-size", "37x23", "gradient:red-blue", "-type", "Palette", "-compress", "RLE"}, "BMP3:b.bmp"));
  ASSERT_TRUE(plain && rle);
  EXPECT_EQ(rle->width, 37u);
  EXPECT_EQ(rle->pixels, plain->pixels);

  // 4 bits: a run, an end of line, a skip, three literal pixels, the end of the bitmap.
  std::vector<std::uint8_t> bmp{'B', 'M'};
  const std::vector<std::uint8_t> codes{4, 0x12, 0, 0, 0, 2, 1, 0, 0, 3, 0x34, 0x50, 0, 1};
  put_le32(bmp, static_cast<std::uint32_t>(54 + 64 + codes.size()));
  put_le32(bmp, 0);
  put_le32(bmp, 54 + 64);
  for (std::uint32_t v : {40u, 4u, 2u}) put_le32(bmp, v);
  put_le16(bmp, 1);
  put_le16(bmp, 4);
  for (std::uint32_t v : {2u, static_cast<std::uint32_t>(codes.size()), 0u, 0u, 16u, 0u}) put_le32(bmp, v);
  for (std::uint8_t i = 0; i < 16; ++i) bmp.insert(bmp.end(), {i, std::uint8_t(255 - i * 16), std::uint8_t(i * 16), 0});
  bmp.insert(bmp.end(), codes.begin(), codes.end());
  auto img = decode_image(bmp);
  ASSERT_TRUE(img) << img.error().message();
  auto red = [&](std::size_t x, std::size_t y) { return img->pixels[(y * 4 + x) * 3] / 16; };
  EXPECT_EQ((std::vector<int>{red(0, 0), red(1, 0), red(2, 0), red(3, 0)}), (std::vector<int>{0, 3, 4, 5}));
  EXPECT_EQ((std::vector<int>{red(0, 1), red(1, 1), red(2, 1), red(3, 1)}), (std::vector<int>{1, 2, 1, 2}));
  // The same data cut before its end fails.
  bmp.resize(bmp.size() - 4);
  EXPECT_FALSE(decode_image(bmp));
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
  EXPECT_EQ(image_format_for_path("x.WebP"), ImageFormat::Webp);
  EXPECT_EQ(image_format_for_path("png"), std::nullopt);
}

}  // namespace
}  // namespace velmar
