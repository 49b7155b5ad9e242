// GIF (first frame) through giflib (opened on first use), read line by line into a
// buffer we size ourselves.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>

#include "core/image/codec_internal.hpp"
#include "core/util/library.hpp"

namespace velmar {

using namespace image_detail;

namespace {

// The giflib functions the decoder calls through GifLibrary; a call to a further one needs its
// name in this list.
#define VELMAR_GIF_ENTRIES(X)                                                                                     \
  X(DGifCloseFile) X(DGifGetExtension) X(DGifGetExtensionNext) X(DGifGetImageDesc) X(DGifGetLine)                 \
  X(DGifGetRecordType) X(DGifOpen) X(GifErrorString)

struct GifLibrary {
  static constexpr const char* file = "libgif.so.7";
  VELMAR_LIBRARY_ENTRIES(VELMAR_GIF_ENTRIES)
};

// The input and how far giflib has read it. pos stays at or below data.size(), which keeps the
// subtractions in read_fn and decode_gif from wrapping.
struct Reader {
  std::span<const std::uint8_t> data;
  std::size_t pos = 0;
};

// giflib's input callback. It copies no more than is left, so near the end giflib gets a short
// count, then 0, and reports the failure itself; a negative n counts as 0.
int read_fn(GifFileType* gif, GifByteType* buf, int n) {
  auto* r = static_cast<Reader*>(gif->UserData);
  const std::size_t take = std::min<std::size_t>(n < 0 ? 0 : static_cast<std::size_t>(n), r->data.size() - r->pos);
  std::memcpy(buf, r->data.data() + r->pos, take);
  r->pos += take;
  return static_cast<int>(take);
}

// Closes the decoder on every return path of decode_gif; gif is null when opening failed, and then
// there is nothing to close.
struct GifHandle {
  const GifLibrary& lib;
  GifFileType* gif = nullptr;
  ~GifHandle() {
    if (gif) lib.DGifCloseFile(gif, nullptr);
  }
};

// giflib has no text for some failures (a file cut right after an image descriptor gives
// no code at all).
CoreError gif_error(const GifLibrary& lib, int code) {
  const char* text = lib.GifErrorString(code);
  return codec_error(fmt::format("invalid GIF: {}", text ? text : "the data ends early or is damaged"));
}

// The most pixels `bytes` of LZW data can give: codes are at least 3 bits wide, the k-th
// code gives at most k + 1 pixels and no code more than 4096.
std::uint64_t lzw_max_pixels(std::uint64_t bytes) {
  const std::uint64_t codes = bytes * 8 / 3, ramp = std::min<std::uint64_t>(codes, 4096);
  // The ramp sums 2 + 3 + ... + (ramp + 1), and the codes after it count 4096 each. For 3 bytes: 8
  // codes, 8 * 11 / 2 = 44 pixels.
  return ramp * (ramp + 3) / 2 + (codes - ramp) * 4096;
}

// A screen or frame the remaining data cannot fill is refused before any buffer is taken.
Status check_gif_size(std::uint64_t width, std::uint64_t height, std::uint64_t remaining) {
  if (auto ok = check_size(width, height); !ok) return ok;
  if (width * height <= lzw_max_pixels(remaining)) return {};
  return fail(codec_error(fmt::format("invalid GIF: {} bytes of data cannot hold {}x{} pixels", remaining, width, height)));
}

}  // namespace

Result<Image> image_detail::decode_gif(std::span<const std::uint8_t> data) {
  const auto bound = bound_library<GifLibrary>();
  if (!bound) return fail(codec_error(bound.error()));
  const GifLibrary& lib = **bound;
  Reader reader{data, 0};
  int err = 0;
  // giflib keeps the address of reader as its UserData, so reader is declared before h and
  // outlives it. Opening already reads the screen's size, which the next check uses.
  GifHandle h{lib, lib.DGifOpen(&reader, read_fn, &err)};
  if (!h.gif) return fail(gif_error(lib, err));
  GifFileType* gif = h.gif;
  if (auto ok = check_gif_size(gif->SWidth, gif->SHeight, data.size()); !ok) return fail(ok.error());
  // Colour indexes are 0 to 255, so -1 matches no pixel until an extension names a transparent
  // one.
  int transparent = -1;
  // Walks the records up to the first image, which returns from inside the loop; later frames are
  // not read.
  for (;;) {
    GifRecordType type;
    if (lib.DGifGetRecordType(gif, &type) == GIF_ERROR) return fail(gif_error(lib, gif->Error));
    if (type == TERMINATE_RECORD_TYPE) return fail(codec_error("invalid GIF: no image in the file"));
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (lib.DGifGetExtension(gif, &code, &ext) == GIF_ERROR) return fail(gif_error(lib, gif->Error));
      // ext[0] is the block's length and its content starts at ext[1]. Bit 0 of those flags says
      // that ext[4] holds a transparent index, and a length of at least 4 is what makes ext[4]
      // part of the block.
      if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4 && (ext[1] & 1)) transparent = ext[4];
      // The remaining sub-blocks must be read until ext is null, or the next record type would be
      // taken from the middle of the extension.
      while (ext)
        if (lib.DGifGetExtensionNext(gif, &ext) == GIF_ERROR) return fail(gif_error(lib, gif->Error));
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (lib.DGifGetImageDesc(gif) == GIF_ERROR) return fail(gif_error(lib, gif->Error));
    const GifImageDesc& d = gif->Image;
    if (d.Width <= 0 || d.Height <= 0) return fail(codec_error("invalid GIF: empty frame"));
    // Only bytes not yet read can hold the frame's pixels, so this bound is tighter than the one
    // for the screen.
    if (auto ok = check_gif_size(d.Width, d.Height, data.size() - reader.pos); !ok) return fail(ok.error());
    // A frame's own colour table goes before the one shared by the file.
    const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
    if (!map) return fail(codec_error("invalid GIF: no colour table"));
    std::vector<GifPixelType> index(std::size_t(d.Width) * d.Height);
    // giflib hands out rows in the order they are stored; y only decides where a row lands in
    // index.
    auto read_row = [&](int y) { return lib.DGifGetLine(gif, &index[std::size_t(y) * d.Width], d.Width) != GIF_ERROR; };
    if (d.Interlace) {
      // Interlaced rows come in four passes. A frame 10 rows high is stored as rows 0, 8, then 4,
      // then 2, 6, then 1, 3, 5, 7, 9.
      static constexpr int start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass)
        for (int y = start[pass]; y < d.Height; y += step[pass])
          if (!read_row(y)) return fail(gif_error(lib, gif->Error));
    } else {
      for (int y = 0; y < d.Height; ++y)
        if (!read_row(y)) return fail(gif_error(lib, gif->Error));
    }
    // Compose the frame onto the logical screen; uncovered and transparent pixels are clear.
    auto colour_at = [&](int x, int y) -> int {
      // With Left at 10, screen column 12 is frame column 2, and column 9 gives -2, so it is
      // uncovered. Parts of a frame beyond the screen are never asked for.
      const int fx = x - d.Left, fy = y - d.Top;
      if (fx < 0 || fy < 0 || fx >= d.Width || fy >= d.Height) return -1;
      const int i = index[std::size_t(fy) * d.Width + fx];
      // An index past the end of the colour table counts as clear too, which keeps the lookups in
      // map->Colors within range.
      return i == transparent || i >= map->ColorCount ? -1 : i;
    };
    // This pass only picks the kind, stopping at the first clear pixel; a fully covered screen
    // needs no alpha channel.
    bool clear = false;
    for (int y = 0; y < gif->SHeight && !clear; ++y)
      for (int x = 0; x < gif->SWidth && !clear; ++x) clear = colour_at(x, y) < 0;
    Image out = blank_image(gif->SWidth, gif->SHeight, clear ? PixelKind::Rgba : PixelKind::Rgb);
    const unsigned ch = channel_count(out.kind);
    std::uint8_t* o = out.pixels.data();
    // Clear pixels are skipped and keep the zeros of blank_image, alpha included. In an Rgb image
    // none are skipped, since the pass above found none.
    for (int y = 0; y < gif->SHeight; ++y)
      for (int x = 0; x < gif->SWidth; ++x, o += ch)
        if (const int i = colour_at(x, y); i >= 0) {
          o[0] = map->Colors[i].Red, o[1] = map->Colors[i].Green, o[2] = map->Colors[i].Blue;
          if (clear) o[3] = 255;
        }
    return out;
  }
}

}  // namespace velmar
