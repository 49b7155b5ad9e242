// Bitmaps and page rendering.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "pdfium/src/internal.hpp"

using namespace fpdf;

namespace {

int bytes_per_pixel(int format) {
  switch (format) {
    case FPDFBitmap_Gray: return 1;
    case FPDFBitmap_BGR: return 3;
    case FPDFBitmap_BGRx:
    case FPDFBitmap_BGRA: return 4;
    default: return 0;
  }
}

// Entries looked at when a render lets go of a page's pictures: a page names a handful,
// and a hostile file could name the same huge dictionary from every form.
constexpr int kPictureLookups = 4096;

// Drops the pictures of a resource dictionary, and of the forms it draws directly, from the
// document's cache: their compressed data and decoded pixels stay there otherwise.
void forget_pictures(fz_context* ctx, pdf_obj* resources, bool forms, int& lookups) {
  pdf_obj* xobjects = pdf_dict_get(ctx, resources, PDF_NAME(XObject));
  const int count = pdf_dict_len(ctx, xobjects);
  for (int i = 0; i < count && lookups > 0; ++i, --lookups) {
    pdf_obj* xobject = pdf_dict_get_val(ctx, xobjects, i);
    pdf_obj* subtype = pdf_dict_get(ctx, xobject, PDF_NAME(Subtype));
    if (pdf_name_eq(ctx, subtype, PDF_NAME(Image))) {
      // Its decoded tiles go once nothing but their keys holds the picture, which the
      // store checks when a picture is let go, not when it is taken out.
      auto* picture = static_cast<fz_image*>(pdf_find_item(ctx, fz_drop_image_imp, xobject));
      pdf_remove_item(ctx, fz_drop_image_imp, xobject);
      fz_drop_image(ctx, picture);
    } else if (forms && pdf_name_eq(ctx, subtype, PDF_NAME(Form)))
      forget_pictures(ctx, pdf_dict_get(ctx, xobject, PDF_NAME(Resources)), false, lookups);
  }
}

// Which parts of the page one drawing call puts on the bitmap.
enum class Layer { Page, Widgets };

void draw(Bitmap* b, Page* p, int start_x, int start_y, int size_x, int size_y, int rotate, int flags, Layer layer) {
  if (!b || !p || size_x <= 0 || size_y <= 0) return;
  fz_context* ctx = p->owner->ctx;
  fz_irect clip = fz_intersect_irect(fz_make_irect(start_x, start_y, start_x + size_x, start_y + size_y),
                                     fz_make_irect(0, 0, b->width, b->height));
  if (fz_is_empty_irect(clip)) return;

  // Page box (device space) -> rotated -> scaled into the target rectangle.
  fz_matrix m = fz_translate(-p->bounds.x0, -p->bounds.y0);
  float w = p->bounds.x1 - p->bounds.x0;
  float h = p->bounds.y1 - p->bounds.y0;
  rotate &= 3;
  if (rotate == 1) m = fz_concat(m, fz_concat(fz_rotate(90), fz_translate(h, 0)));
  if (rotate == 2) m = fz_concat(m, fz_concat(fz_rotate(180), fz_translate(w, h)));
  if (rotate == 3) m = fz_concat(m, fz_concat(fz_rotate(270), fz_translate(0, w)));
  float rw = (rotate & 1) ? h : w;
  float rh = (rotate & 1) ? w : h;
  if (rw <= 0 || rh <= 0) return;
  m = fz_concat(m, fz_scale(size_x / rw, size_y / rh));
  m = fz_concat(m, fz_translate(static_cast<float>(start_x), static_cast<float>(start_y)));

  bool reverse = flags & FPDF_REVERSE_BYTE_ORDER;
  fz_pixmap* pix = nullptr;
  fz_device* dev = nullptr;
  fz_var(pix);
  fz_var(dev);
  fz_try(ctx) {
    fz_colorspace* cs = nullptr;
    int alpha = 0;
    switch (b->format) {
      case FPDFBitmap_Gray: cs = fz_device_gray(ctx); break;
      case FPDFBitmap_BGR: cs = reverse ? fz_device_rgb(ctx) : fz_device_bgr(ctx); break;
      default:
        cs = reverse ? fz_device_rgb(ctx) : fz_device_bgr(ctx);
        alpha = 1;
        break;
    }
    pix = fz_new_pixmap_with_data(ctx, cs, b->width, b->height, nullptr, alpha, b->stride, b->data);
    dev = fz_new_draw_device_with_bbox(ctx, fz_identity, pix, &clip);
    fz_page* page = &p->page->super;
    if (layer == Layer::Page) {
      fz_run_page_contents(ctx, page, dev, m, nullptr);
      if (flags & FPDF_ANNOT) {
        fz_run_page_annots(ctx, page, dev, m, nullptr);
        // Form fields are drawn by FPDF_FFLDraw once a form environment is open.
        if (p->owner->form_envs == 0) fz_run_page_widgets(ctx, page, dev, m, nullptr);
      }
    } else {
      fz_run_page_widgets(ctx, page, dev, m, nullptr);
    }
    fz_close_device(ctx, dev);
    // A page drawn once, as in a pass over the whole document, leaves no pictures behind.
    if (flags & FPDF_RENDER_LIMITEDIMAGECACHE) {
      int lookups = kPictureLookups;
      forget_pictures(ctx, pdf_page_resources(ctx, p->page), true, lookups);
    }
  }
  fz_always(ctx) {
    fz_drop_device(ctx, dev);
    fz_drop_pixmap(ctx, pix);
  }
  fz_catch(ctx) {}

  if (b->format == FPDFBitmap_BGRx) {
    for (int y = clip.y0; y < clip.y1; ++y) {
      unsigned char* row = b->data + static_cast<size_t>(y) * b->stride;
      for (int x = clip.x0; x < clip.x1; ++x) row[x * 4 + 3] = 0xFF;
    }
  }
}

}  // namespace

extern "C" {

FPDF_BITMAP FPDFBitmap_CreateEx(int width, int height, int format, void* first_scan, int stride) {
  int bpp = bytes_per_pixel(format);
  if (width <= 0 || height <= 0 || bpp == 0 || stride < 0) return nullptr;
  if (width > INT_MAX / bpp) return nullptr;
  int min_stride = width * bpp;
  if (stride == 0) {
    if (first_scan) return nullptr;
    if (min_stride > INT_MAX - 3) return nullptr;
    stride = (min_stride + 3) / 4 * 4;
  }
  if (stride < min_stride) return nullptr;
  auto* b = new (std::nothrow) Bitmap;
  if (!b) return nullptr;
  b->width = width;
  b->height = height;
  b->format = format;
  b->stride = stride;
  if (first_scan) {
    b->data = static_cast<unsigned char*>(first_scan);
  } else {
    b->data = static_cast<unsigned char*>(std::calloc(static_cast<size_t>(stride), static_cast<size_t>(height)));
    if (!b->data) {
      delete b;
      return nullptr;
    }
    b->owned = true;
  }
  return reinterpret_cast<FPDF_BITMAP>(b);
}

FPDF_BOOL FPDFBitmap_FillRect(FPDF_BITMAP bitmap, int left, int top, int width, int height, FPDF_DWORD color) {
  Bitmap* b = from(bitmap);
  if (!b || width <= 0 || height <= 0) return 0;
  long x0 = std::max(0L, static_cast<long>(left));
  long y0 = std::max(0L, static_cast<long>(top));
  long x1 = std::min(static_cast<long>(b->width), static_cast<long>(left) + width);
  long y1 = std::min(static_cast<long>(b->height), static_cast<long>(top) + height);
  if (x1 <= x0 || y1 <= y0) return 1;
  unsigned char a = (color >> 24) & 0xFF, r = (color >> 16) & 0xFF, g = (color >> 8) & 0xFF, bl = color & 0xFF;
  int bpp = bytes_per_pixel(b->format);
  unsigned char pixel[4] = {bl, g, r, b->format == FPDFBitmap_BGRx ? static_cast<unsigned char>(0xFF) : a};
  if (b->format == FPDFBitmap_Gray) pixel[0] = static_cast<unsigned char>((r * 299 + g * 587 + bl * 114) / 1000);
  // The first row is filled pixel by pixel, the others are copies of it.
  size_t row_bytes = static_cast<size_t>(x1 - x0) * bpp;
  unsigned char* first = b->data + static_cast<size_t>(y0) * b->stride + x0 * bpp;
  for (size_t i = 0; i < row_bytes; i += bpp) std::memcpy(first + i, pixel, bpp);
  for (long y = y0 + 1; y < y1; ++y) std::memcpy(b->data + static_cast<size_t>(y) * b->stride + x0 * bpp, first, row_bytes);
  return 1;
}

void* FPDFBitmap_GetBuffer(FPDF_BITMAP bitmap) {
  Bitmap* b = from(bitmap);
  return b ? b->data : nullptr;
}
int FPDFBitmap_GetStride(FPDF_BITMAP bitmap) {
  Bitmap* b = from(bitmap);
  return b ? b->stride : 0;
}
int FPDFBitmap_GetWidth(FPDF_BITMAP bitmap) {
  Bitmap* b = from(bitmap);
  return b ? b->width : 0;
}
int FPDFBitmap_GetHeight(FPDF_BITMAP bitmap) {
  Bitmap* b = from(bitmap);
  return b ? b->height : 0;
}
int FPDFBitmap_GetFormat(FPDF_BITMAP bitmap) {
  Bitmap* b = from(bitmap);
  return b ? b->format : FPDFBitmap_Unknown;
}

void FPDFBitmap_Destroy(FPDF_BITMAP bitmap) {
  Bitmap* b = from(bitmap);
  if (!b) return;
  if (b->owned) std::free(b->data);
  delete b;
}

void FPDF_RenderPageBitmap(FPDF_BITMAP bitmap, FPDF_PAGE page, int start_x, int start_y, int size_x, int size_y,
                           int rotate, int flags) {
  draw(from(bitmap), from(page), start_x, start_y, size_x, size_y, rotate, flags, Layer::Page);
}

void FPDF_FFLDraw(FPDF_FORMHANDLE hHandle, FPDF_BITMAP bitmap, FPDF_PAGE page, int start_x, int start_y, int size_x,
                  int size_y, int rotate, int flags) {
  if (!from(hHandle)) return;
  draw(from(bitmap), from(page), start_x, start_y, size_x, size_y, rotate, flags, Layer::Widgets);
}

}  // extern "C"
