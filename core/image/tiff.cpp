// TIFF through libtiff on memory buffers, with per-handle error handlers; libtiff is
// opened on first use.
#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

#include "core/image/codec_internal.hpp"
#include "core/util/library.hpp"

namespace velmar {

using namespace image_detail;

namespace {

#define VELMAR_TIFF_ENTRIES(X)                                                                                   \
  X(TIFFClientOpenExt) X(TIFFClose) X(TIFFGetField) X(TIFFGetFieldDefaulted) X(TIFFGetStrileByteCount)          \
  X(TIFFGetStrileOffset) X(TIFFIsCODECConfigured) X(TIFFIsTiled) X(TIFFNumberOfStrips) X(TIFFOpenOptionsAlloc) X(TIFFOpenOptionsFree)    \
  X(TIFFOpenOptionsSetErrorHandlerExtR) X(TIFFOpenOptionsSetWarningHandlerExtR) X(TIFFRGBAImageBegin)           \
  X(TIFFRGBAImageEnd) X(TIFFRGBAImageGet) X(TIFFRGBAImageOK)

struct TiffLibrary {
  static constexpr const char* file = "libtiff.so.6";
  VELMAR_LIBRARY_ENTRIES(VELMAR_TIFF_ENTRIES)
};

// A memory file that is read only.
struct MemFile {
  std::span<const std::uint8_t> data;
  toff_t pos = 0;
  std::string error;
  bool decoding = false;  // warnings while pixels decode count as errors

  std::size_t size() const { return data.size(); }
  const std::uint8_t* bytes() const { return data.data(); }
};

tmsize_t mem_read(thandle_t h, void* buf, tmsize_t n) {
  auto* f = static_cast<MemFile*>(h);
  if (n < 0 || f->pos >= f->size()) return 0;
  const std::size_t take = std::min<std::size_t>(static_cast<std::size_t>(n), f->size() - f->pos);
  std::memcpy(buf, f->bytes() + f->pos, take);
  f->pos += take;
  return static_cast<tmsize_t>(take);
}

tmsize_t mem_write(thandle_t, void*, tmsize_t) { return -1; }

toff_t mem_seek(thandle_t h, toff_t off, int whence) {
  auto* f = static_cast<MemFile*>(h);
  toff_t base = whence == SEEK_CUR ? f->pos : whence == SEEK_END ? f->size() : 0;
  f->pos = base + off;
  return f->pos;
}

int mem_close(thandle_t) { return 0; }
toff_t mem_size(thandle_t h) { return static_cast<MemFile*>(h)->size(); }
int mem_map(thandle_t, void**, toff_t*) { return 0; }
void mem_unmap(thandle_t, void*, toff_t) {}

int on_error(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
  auto* f = static_cast<MemFile*>(user);
  if (f->error.empty()) {
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, ap);
    f->error = module ? fmt::format("{}: {}", module, text) : std::string(text);
  }
  return 1;
}

// A codec warns where its data ends early or breaks (fax fills the rest of the strip), so
// while pixels decode a warning is an error; warnings about tags stay quiet.
int on_warning(TIFF* tif, void* user, const char* module, const char* fmt, va_list ap) {
  if (static_cast<MemFile*>(user)->decoding) on_error(tif, user, module, fmt, ap);
  return 1;
}

struct TiffHandle {
  const TiffLibrary& lib;
  TIFF* tif = nullptr;
  ~TiffHandle() {
    if (tif) lib.TIFFClose(tif);
  }
};

TIFF* open_mem(const TiffLibrary& lib, MemFile& f, const char* mode) {
  TIFFOpenOptions* opts = lib.TIFFOpenOptionsAlloc();
  lib.TIFFOpenOptionsSetErrorHandlerExtR(opts, on_error, &f);
  lib.TIFFOpenOptionsSetWarningHandlerExtR(opts, on_warning, &f);
  TIFF* tif = lib.TIFFClientOpenExt("memory", mode, &f, mem_read, mem_write, mem_seek, mem_close, mem_size, mem_map,
                                    mem_unmap, opts);
  lib.TIFFOpenOptionsFree(opts);
  return tif;
}

std::string tiff_error(const MemFile& f, std::string_view what) {
  return fmt::format("invalid TIFF: {}", f.error.empty() ? std::string(what) : f.error);
}

PixelKind tiff_kind(const TiffHandle& h) {
  std::uint16_t photometric = PHOTOMETRIC_RGB, spp = 1, extra_count = 0;
  std::uint16_t* extra = nullptr;
  h.lib.TIFFGetFieldDefaulted(h.tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
  h.lib.TIFFGetFieldDefaulted(h.tif, TIFFTAG_EXTRASAMPLES, &extra_count, &extra);
  const bool alpha = extra_count > 0 && extra &&
                     (extra[0] == EXTRASAMPLE_ASSOCALPHA || extra[0] == EXTRASAMPLE_UNASSALPHA);
  if (!h.lib.TIFFGetField(h.tif, TIFFTAG_PHOTOMETRIC, &photometric)) photometric = spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
  const bool grey = photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
  if (grey) return alpha ? PixelKind::GreyAlpha : PixelKind::Grey;
  return alpha ? PixelKind::Rgba : PixelKind::Rgb;
}

// ZSTD's most: a raw block of 4 bytes gives 128 KiB (LZMA's most is lower).
constexpr std::uint64_t kZstdMaxRatio = 128 * 1024 / 4;

// The most one compressed byte gives, for the methods that have a bound: packbits 128
// bytes from 2, LZW up to 4096 bytes from a code of at least 9 bits, deflate, fax codes
// at least one bit per row, ZSTD and LZMA. Nullopt for the others (JBIG, WebP).
std::optional<std::uint64_t> max_expansion(std::uint16_t compression, std::uint64_t row_bytes) {
  switch (compression) {
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTRLEW:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4: return 8 * row_bytes;
    case COMPRESSION_NONE: return 1;
    case COMPRESSION_PACKBITS: return 64;
    case COMPRESSION_LZW: return 4096 * 8 / 9 + 1;
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE: return kDeflateMaxRatio;
    case COMPRESSION_ZSTD:
    case COMPRESSION_LZMA: return kZstdMaxRatio;
    default: return std::nullopt;
  }
}

// The strips or tiles in the file must be long enough to hold the pixels the header
// claims, in a compression libtiff can decode. A method without a bound may fill a free
// canvas from any data; a larger picture needs as much data as ZSTD would.
Status check_tiff_data(const TiffHandle& h, std::uint64_t file_size, std::uint64_t width, std::uint64_t height) {
  std::uint16_t compression = COMPRESSION_NONE, bits = 1, spp = 1;
  h.lib.TIFFGetFieldDefaulted(h.tif, TIFFTAG_COMPRESSION, &compression);
  h.lib.TIFFGetFieldDefaulted(h.tif, TIFFTAG_BITSPERSAMPLE, &bits);
  h.lib.TIFFGetFieldDefaulted(h.tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
  if (!h.lib.TIFFIsCODECConfigured(compression))
    return fail(codec_error(fmt::format("invalid TIFF: compression {} cannot be decoded", compression)));
  const std::uint64_t row_bytes = std::max<std::uint64_t>(1, width * bits * spp / 8);
  const std::optional<std::uint64_t> ratio = max_expansion(compression, row_bytes);
  if (!ratio && canvas_fits(width, height, 0)) return {};
  std::uint64_t stored = 0;
  for (std::uint32_t i = 0, n = h.lib.TIFFNumberOfStrips(h.tif); i < n; ++i) {
    const std::uint64_t offset = h.lib.TIFFGetStrileOffset(h.tif, i), count = h.lib.TIFFGetStrileByteCount(h.tif, i);
    if (offset < file_size) stored += std::min(count, file_size - offset);
  }
  return check_compressed_size("TIFF", stored, ratio.value_or(kZstdMaxRatio), row_bytes * height);
}

// Orientations whose first stored row is the image's bottom row.
bool flips_vertically(const TiffHandle& h) {
  std::uint16_t orientation = ORIENTATION_TOPLEFT;
  h.lib.TIFFGetFieldDefaulted(h.tif, TIFFTAG_ORIENTATION, &orientation);
  return orientation == ORIENTATION_BOTLEFT || orientation == ORIENTATION_BOTRIGHT ||
         orientation == ORIENTATION_LEFTBOT || orientation == ORIENTATION_RIGHTBOT;
}

// Rows decoded by one call: one strip or one row of tiles, so nothing is decoded twice.
std::uint32_t band_rows(const TiffHandle& h, std::uint32_t height) {
  std::uint32_t rows = height;
  if (h.lib.TIFFIsTiled(h.tif))
    h.lib.TIFFGetFieldDefaulted(h.tif, TIFFTAG_TILELENGTH, &rows);
  else
    h.lib.TIFFGetFieldDefaulted(h.tif, TIFFTAG_ROWSPERSTRIP, &rows);
  return flips_vertically(h) ? height : std::clamp<std::uint32_t>(rows, 1, height);
}

// Appends decoded rows of libtiff's packed RGBA to `out`, in its kind.
void append_rows(Image& out, const std::uint32_t* raster, std::size_t count) {
  const unsigned ch = channel_count(out.kind);
  std::size_t at = out.pixels.size();
  out.pixels.resize(at + count * ch);
  std::uint8_t* o = out.pixels.data() + at;
  for (std::size_t i = 0; i < count; ++i, o += ch) {
    const std::uint32_t px = raster[i];
    std::uint8_t r = TIFFGetR(px), g = TIFFGetG(px), b = TIFFGetB(px), a = TIFFGetA(px);
    // libtiff hands out premultiplied colour; undo it.
    if (has_alpha(out.kind) && a != 0 && a != 255) {
      r = static_cast<std::uint8_t>(std::min(255u, (r * 255u + a / 2u) / a));
      g = static_cast<std::uint8_t>(std::min(255u, (g * 255u + a / 2u) / a));
      b = static_cast<std::uint8_t>(std::min(255u, (b * 255u + a / 2u) / a));
    }
    switch (out.kind) {
      case PixelKind::Grey: o[0] = r; break;
      case PixelKind::GreyAlpha: o[0] = r; o[1] = a; break;
      case PixelKind::Rgb: o[0] = r; o[1] = g; o[2] = b; break;
      case PixelKind::Rgba: o[0] = r; o[1] = g; o[2] = b; o[3] = a; break;
    }
  }
}

struct RgbaReader {
  const TiffLibrary& lib;
  TIFFRGBAImage img{};
  bool begun = false;
  ~RgbaReader() {
    if (begun) lib.TIFFRGBAImageEnd(&img);
  }
};

}  // namespace

// Decoded band by band: the pixel buffer grows only by rows that really decoded, and the
// band buffer is written only once its strip has decoded.
Result<Image> image_detail::decode_tiff(std::span<const std::uint8_t> data) {
  const auto bound = bound_library<TiffLibrary>();
  if (!bound) return fail(codec_error(bound.error()));
  const TiffLibrary& lib = **bound;
  MemFile f{data, 0, {}};
  TiffHandle h{lib, open_mem(lib, f, "rm")};
  if (!h.tif) return fail(codec_error(tiff_error(f, "cannot open")));
  std::uint32_t w = 0, hgt = 0;
  if (!lib.TIFFGetField(h.tif, TIFFTAG_IMAGEWIDTH, &w) || !lib.TIFFGetField(h.tif, TIFFTAG_IMAGELENGTH, &hgt))
    return fail(codec_error(tiff_error(f, "no image size")));
  if (auto ok = check_size(w, hgt); !ok) return fail(ok.error());
  if (auto ok = check_tiff_data(h, data.size(), w, hgt); !ok) return fail(ok.error());
  char why[1024] = {};
  if (!lib.TIFFRGBAImageOK(h.tif, why)) return fail(codec_error(fmt::format("invalid TIFF: {}", why)));
  RgbaReader reader{lib};
  if (!lib.TIFFRGBAImageBegin(&reader.img, h.tif, 1, why)) return fail(codec_error(fmt::format("invalid TIFF: {}", why)));
  reader.begun = true;
  reader.img.req_orientation = ORIENTATION_TOPLEFT;
  const std::uint32_t band = band_rows(h, hgt);
  std::unique_ptr<std::uint32_t[]> raster(new std::uint32_t[std::size_t{w} * band]);
  Image out{w, hgt, tiff_kind(h), {}};
  out.pixels.reserve(std::size_t{w} * hgt * channel_count(out.kind));  // taken only as rows arrive
  f.decoding = true;
  for (std::uint32_t row = 0; row < hgt; row += band) {
    const std::uint32_t rows = std::min(band, hgt - row);
    reader.img.row_offset = static_cast<int>(row);
    if (!lib.TIFFRGBAImageGet(&reader.img, raster.get(), w, rows) || !f.error.empty())
      return fail(codec_error(tiff_error(f, "cannot read the pixels")));
    append_rows(out, raster.get(), std::size_t{w} * rows);
  }
  return out;
}

}  // namespace velmar
