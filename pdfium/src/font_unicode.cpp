// The characters of fonts whose Unicode map is missing or unsound. MuPDF's font loading
// is wrapped at link time (--wrap=pdf_load_font), so every font the interpreter loads for
// drawing, page text and search passes here once per load, the cached ones included:
// - a CID font without a FontDescriptor gets a minimal one, where MuPDF would give up on
//   the font and read its multi-byte codes with a Latin font one byte at a time;
// - a CID font without any Unicode map reads its CIDs through the character collection
//   its predefined CMap names (Adobe-Japan1, -GB1, -CNS1, -Korea1), else through the
//   glyph names of its embedded program (AGL and uniXXXX names);
// - a simple font's ToUnicode entries that give nothing usable (U+0000, U+FFFD, a
//   surrogate) give way to the letter the font's encoding names for the code, as the
//   ToUnicode map's missing entries already do.
extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include <cstring>
#include <string_view>

extern "C" {
pdf_font_desc* __real_pdf_load_font(fz_context* ctx, pdf_document* doc, pdf_obj* rdb, pdf_obj* obj);
pdf_font_desc* __wrap_pdf_load_font(fz_context* ctx, pdf_document* doc, pdf_obj* rdb, pdf_obj* obj);
}

namespace {

pdf_obj* cid_font_of(fz_context* ctx, pdf_obj* font) {
  if (!pdf_name_eq(ctx, pdf_dict_get(ctx, font, PDF_NAME(Subtype)), PDF_NAME(Type0))) return nullptr;
  pdf_obj* descendants = pdf_dict_get(ctx, font, PDF_NAME(DescendantFonts));
  pdf_obj* cid = pdf_is_array(ctx, descendants) ? pdf_array_get(ctx, descendants, 0) : nullptr;
  return pdf_is_dict(ctx, cid) ? cid : nullptr;
}

// Gives a CID font without a FontDescriptor one naming its font, in memory, so MuPDF
// loads it with its CMap and its collection's substitute font.
void give_descriptor(fz_context* ctx, pdf_document* doc, pdf_obj* font) {
  pdf_obj* cid = cid_font_of(ctx, font);
  if (!cid || pdf_is_dict(ctx, pdf_dict_get(ctx, cid, PDF_NAME(FontDescriptor)))) return;
  pdf_obj* name = pdf_dict_get(ctx, cid, PDF_NAME(BaseFont));
  if (!pdf_is_name(ctx, name)) name = pdf_dict_get(ctx, font, PDF_NAME(BaseFont));
  pdf_obj* descriptor = pdf_new_dict(ctx, doc, 3);
  fz_try(ctx) {
    pdf_dict_put(ctx, descriptor, PDF_NAME(Type), PDF_NAME(FontDescriptor));
    if (pdf_is_name(ctx, name)) pdf_dict_put(ctx, descriptor, PDF_NAME(FontName), name);
    pdf_dict_put_int(ctx, descriptor, PDF_NAME(Flags), PDF_FD_SYMBOLIC);
    pdf_dict_put(ctx, cid, PDF_NAME(FontDescriptor), descriptor);
  }
  fz_always(ctx) { pdf_drop_obj(ctx, descriptor); }
  fz_catch(ctx) { fz_warn(ctx, "cannot give the CID font a descriptor"); }
}

// The CID-to-Unicode CMap of the collection a predefined CMap maps codes into, or null.
const char* collection_map(std::string_view cmap) {
  auto starts = [&](std::string_view prefix) { return cmap.substr(0, prefix.size()) == prefix; };
  if (starts("UniJIS") || cmap.find("RKSJ") != std::string_view::npos || cmap == "H" || cmap == "V" ||
      cmap == "EUC-H" || cmap == "EUC-V")
    return "Adobe-Japan1-UCS2";
  if (starts("UniGB") || starts("GB")) return "Adobe-GB1-UCS2";
  if (starts("UniCNS") || starts("B5") || starts("CNS-") || starts("ETen") || starts("HKscs"))
    return "Adobe-CNS1-UCS2";
  if (starts("UniKS") || starts("KSC")) return "Adobe-Korea1-UCS2";
  return nullptr;
}

// A CID-to-Unicode map from the glyph names of the font's program; null when it names
// no glyph with a known character.
pdf_cmap* map_from_glyph_names(fz_context* ctx, pdf_font_desc* fd) {
  fz_font* font = fd->font;
  // A substitute font's names say nothing of the document's CIDs.
  if (!fd->is_embedded || !font || !font->ft_face || font->glyph_count <= 0) return nullptr;
  const int cids = fd->cid_to_gid ? static_cast<int>(fd->cid_to_gid_len) : font->glyph_count;
  char name[64] = "";
  // Without glyph names (a CID-keyed program) MuPDF gives a glyph's number.
  if (font->glyph_count > 1) fz_get_glyph_name(ctx, font, 1, name, sizeof name);
  if (name[0] == 0 || std::strspn(name, "0123456789") == std::strlen(name)) return nullptr;
  pdf_cmap* map = pdf_new_cmap(ctx);
  bool any = false;
  fz_try(ctx) {
    pdf_add_codespace(ctx, map, 0, 0xFFFF, 2);
    for (int cid = 0; cid < cids && cid <= 0xFFFF; ++cid) {
      const int gid = pdf_font_cid_to_gid(ctx, fd, cid);
      if (gid <= 0 || gid >= font->glyph_count) continue;
      name[0] = 0;
      fz_get_glyph_name(ctx, font, gid, name, sizeof name);
      const int ucs = fz_unicode_from_glyph_name(name);
      if (ucs <= 0 || ucs == FZ_REPLACEMENT_CHARACTER) continue;
      pdf_map_range_to_range(ctx, map, cid, cid, ucs);
      any = true;
    }
    if (any) pdf_sort_cmap(ctx, map);
  }
  fz_catch(ctx) {
    pdf_drop_cmap(ctx, map);
    fz_rethrow(ctx);
  }
  if (any) return map;
  pdf_drop_cmap(ctx, map);
  return nullptr;
}

void give_cid_font_unicode(fz_context* ctx, pdf_obj* font, pdf_font_desc* fd) {
  if (fd->to_unicode || fd->cid_to_ucs) return;
  pdf_obj* encoding = pdf_dict_get(ctx, font, PDF_NAME(Encoding));
  const char* collection = pdf_is_name(ctx, encoding) ? collection_map(pdf_to_name(ctx, encoding)) : nullptr;
  fd->to_unicode = collection ? pdf_load_system_cmap(ctx, collection) : map_from_glyph_names(ctx, fd);
  if (fd->to_unicode) {
    fd->size += pdf_cmap_size(ctx, fd->to_unicode);
    return;
  }
  // An empty table marks the font as looked at, so the fonts MuPDF hands out again from
  // its cache are not searched again on every use; MuPDF reads none of it.
  fd->cid_to_ucs = static_cast<unsigned short*>(fz_malloc(ctx, sizeof *fd->cid_to_ucs));
  fd->cid_to_ucs_len = 0;
}

bool unusable(int ucs) { return ucs == 0 || ucs == FZ_REPLACEMENT_CHARACTER || (ucs >= 0xD800 && ucs <= 0xDFFF); }

// Whether the encoding names a letter for a code the map gives an unusable character.
bool letter_lost(const pdf_font_desc* fd, unsigned code, unsigned ucs) {
  return code < fd->cid_to_ucs_len && unusable(static_cast<int>(ucs)) && !unusable(fd->cid_to_ucs[code]);
}

// Whether one of the ToUnicode map's one-to-one entries loses a letter of the encoding.
bool loses_letters(const pdf_font_desc* fd) {
  const pdf_cmap* map = fd->to_unicode;
  for (int i = 0; i < map->rlen; ++i) {
    const pdf_range& r = map->ranges[i];
    for (unsigned c = r.low; c <= r.high && c < fd->cid_to_ucs_len; ++c)
      if (letter_lost(fd, c, r.out + (c - r.low))) return true;
  }
  for (int i = 0; i < map->xlen; ++i) {
    const pdf_xrange& r = map->xranges[i];
    for (unsigned c = r.low; c <= r.high && c < fd->cid_to_ucs_len; ++c)
      if (letter_lost(fd, c, r.out + (c - r.low))) return true;
  }
  return false;
}

// Rebuilds a simple font's ToUnicode map without the entries that give an unusable
// character where the encoding names a letter, so the encoding's letter is read there.
void mend_simple_font_unicode(fz_context* ctx, pdf_font_desc* fd) {
  if (!fd->to_unicode || !fd->cid_to_ucs || !loses_letters(fd)) return;
  pdf_cmap* old = fd->to_unicode;
  pdf_cmap* map = pdf_new_cmap(ctx);
  fz_try(ctx) {
    for (int i = 0; i < old->codespace_len; ++i)
      pdf_add_codespace(ctx, map, old->codespace[i].low, old->codespace[i].high, old->codespace[i].n);
    int out[PDF_MRANGE_CAP];
    for (unsigned code = 0; code < fd->cid_to_ucs_len; ++code) {
      const int n = pdf_lookup_cmap_full(old, code, out);
      if (n <= 0) continue;
      if (n == 1 && letter_lost(fd, code, static_cast<unsigned>(out[0]))) continue;
      if (n == 1)
        pdf_map_range_to_range(ctx, map, code, code, out[0]);
      else
        pdf_map_one_to_many(ctx, map, code, out, static_cast<size_t>(n));
    }
    pdf_sort_cmap(ctx, map);
  }
  fz_catch(ctx) {
    pdf_drop_cmap(ctx, map);
    fz_rethrow(ctx);
  }
  fd->to_unicode = map;
  pdf_drop_cmap(ctx, old);
}

}  // namespace

pdf_font_desc* __wrap_pdf_load_font(fz_context* ctx, pdf_document* doc, pdf_obj* rdb, pdf_obj* obj) {
  give_descriptor(ctx, doc, obj);
  pdf_font_desc* fd = __real_pdf_load_font(ctx, doc, rdb, obj);
  fz_try(ctx) {
    if (cid_font_of(ctx, obj))
      give_cid_font_unicode(ctx, obj, fd);
    else
      mend_simple_font_unicode(ctx, fd);
  }
  fz_catch(ctx) { fz_warn(ctx, "cannot mend the font's Unicode map"); }
  return fd;
}
