// Fuzz entry point over the image decoders: the bytes decoded as the format their
// signature names and as every format the program reads. Each decode gives an image
// within the pixel cap, or an error; a broken promise aborts with its description.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

#include <fmt/format.h>

#include "core/image/image.hpp"

namespace velmar {
namespace {

[[noreturn]] void broken(const std::string& what) {
  std::fprintf(stderr, "image decoding broken: %s\n", what.c_str());
  std::abort();
}

void expect_image_or_error(const Result<Image>& image, const char* as) {
  if (!image) return;
  const std::uint64_t pixels = std::uint64_t{image->width} * image->height;
  if (pixels == 0 || pixels > kMaxImagePixels)
    broken(fmt::format("decoded as {}: an image of {}x{} pixels", as, image->width, image->height));
  if (image->pixels.size() != pixels * channel_count(image->kind))
    broken(fmt::format("decoded as {}: {} bytes for {}x{} pixels of {} channels", as, image->pixels.size(),
                       image->width, image->height, channel_count(image->kind)));
}

}  // namespace

int fuzz_image_decoders(const std::uint8_t* data, std::size_t size) {
  static constexpr struct {
    ImageFormat format;
    const char* name;
  } formats[] = {{ImageFormat::Png, "PNG"},  {ImageFormat::Jpeg, "JPEG"}, {ImageFormat::Tiff, "TIFF"},
                 {ImageFormat::Gif, "GIF"},  {ImageFormat::Bmp, "BMP"},   {ImageFormat::Webp, "WebP"}};
  const std::span<const std::uint8_t> bytes(data, size);
  expect_image_or_error(decode_image(bytes), "its signature's format");
  for (const auto& f : formats) expect_image_or_error(decode_image_as(bytes, f.format), f.name);
  return 0;
}

}  // namespace velmar
