// The characters of fonts whose Unicode map is missing or unsound. MuPDF's font loading
// is wrapped at link time (--wrap=pdf_load_font), so every font the interpreter loads for
// drawing, page text and search passes here once per load, the cached ones included:
// - a CID font without a FontDescriptor gets a minimal one, where MuPDF would give up on
//   the font and read its multi-byte codes with a Latin font one byte at a time;
// - a CID font without any Unicode map reads its CIDs through the character collection
//   its predefined CMap names (Adobe-Japan1, -GB1, -CNS1, -Korea1), else through the
//   glyph names of its embedded program (AGL and uniXXXX names);
// - ToUnicode entries that give nothing usable (U+0000, U+FFFD, a surrogate) give way to
//   the letter the font's encoding names for the code, as the map's missing entries
//   already do; a CID font's ToUnicode map reads through its collection where it has no
//   usable entry (MuPDF reads the collection only without a ToUnicode map), and one over
//   a predefined CMap is turned from codes to CIDs here (MuPDF's turning loses it whole).
extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include <algorithm>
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

// The collection's CID-to-Unicode CMap of a CID font: the one its /CIDSystemInfo names,
// else the one of its predefined CMap; null for Adobe-Identity and the like.
const char* collection_map_of(fz_context* ctx, pdf_obj* font, pdf_obj* cid) {
  pdf_obj* info = pdf_dict_get(ctx, cid, PDF_NAME(CIDSystemInfo));
  if (pdf_is_array(ctx, info)) info = pdf_array_get(ctx, info, 0);
  const std::string_view registry = pdf_to_text_string(ctx, pdf_dict_get(ctx, info, PDF_NAME(Registry)));
  const std::string_view ordering = pdf_to_text_string(ctx, pdf_dict_get(ctx, info, PDF_NAME(Ordering)));
  if (registry == "Adobe") {
    if (ordering == "Japan1") return "Adobe-Japan1-UCS2";
    if (ordering == "GB1") return "Adobe-GB1-UCS2";
    if (ordering == "CNS1") return "Adobe-CNS1-UCS2";
    if (ordering == "Korea1") return "Adobe-Korea1-UCS2";
  }
  pdf_obj* encoding = pdf_dict_get(ctx, font, PDF_NAME(Encoding));
  return pdf_is_name(ctx, encoding) ? collection_map(pdf_to_name(ctx, encoding)) : nullptr;
}

// The highest code a map's own entries give a character.
unsigned highest_code(const pdf_cmap* map) {
  unsigned top = 0;
  for (int i = 0; i < map->rlen; ++i) top = std::max<unsigned>(top, map->ranges[i].high);
  for (int i = 0; i < map->xlen; ++i) top = std::max(top, map->xranges[i].high);
  for (int i = 0; i < map->mlen; ++i) top = std::max(top, map->mranges[i].low);
  return top;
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

// An empty table marks a CID font as looked at, so the fonts MuPDF hands out again from
// its cache are not searched again on every use; MuPDF reads none of it.
void mark_looked_at(fz_context* ctx, pdf_font_desc* fd) {
  fd->cid_to_ucs = static_cast<unsigned short*>(fz_malloc(ctx, sizeof *fd->cid_to_ucs));
  fd->cid_to_ucs_len = 0;
}

// A CID font without a Unicode map of its own gets its collection's or its glyph names'.
void give_cid_font_unicode(fz_context* ctx, pdf_font_desc* fd, const char* collection) {
  fd->to_unicode = collection ? pdf_load_system_cmap(ctx, collection) : map_from_glyph_names(ctx, fd);
  if (fd->to_unicode) fd->size += pdf_cmap_size(ctx, fd->to_unicode);
}

// Whether a CID font's codes go through a predefined CMap other than Identity.
bool predefined_cmap(fz_context* ctx, pdf_obj* font) {
  pdf_obj* encoding = pdf_dict_get(ctx, font, PDF_NAME(Encoding));
  return pdf_is_name(ctx, encoding) && !pdf_name_eq(ctx, encoding, PDF_NAME(Identity_H)) &&
         !pdf_name_eq(ctx, encoding, PDF_NAME(Identity_V));
}

// The ToUnicode map of codes turned into one of CIDs through the font's predefined CMap,
// which MuPDF's own turning loses whole.
void read_to_unicode_through_cmap(fz_context* ctx, pdf_document* doc, pdf_font_desc* fd, pdf_obj* stream) {
  pdf_cmap* by_code = pdf_load_embedded_cmap(ctx, doc, stream);
  pdf_cmap* map = nullptr;
  fz_var(map);
  fz_try(ctx) {
    map = pdf_new_cmap(ctx);
    pdf_add_codespace(ctx, map, 0, 0xFFFF, 2);
    int out[PDF_MRANGE_CAP];
    auto add = [&](unsigned code) {
      const int cid = pdf_lookup_cmap(fd->encoding, code);
      const int n = cid >= 0 ? pdf_lookup_cmap_full(by_code, code, out) : 0;
      if (n == 1)
        pdf_map_range_to_range(ctx, map, static_cast<unsigned>(cid), static_cast<unsigned>(cid), out[0]);
      else if (n > 1)
        pdf_map_one_to_many(ctx, map, static_cast<unsigned>(cid), out, static_cast<size_t>(n));
    };
    for (int i = 0; i < by_code->rlen; ++i)
      for (unsigned c = by_code->ranges[i].low; c <= by_code->ranges[i].high; ++c) add(c);
    for (int i = 0; i < by_code->xlen; ++i)
      for (unsigned c = by_code->xranges[i].low; c <= by_code->xranges[i].high && c - by_code->xranges[i].low < 0x10000;
           ++c)
        add(c);
    for (int i = 0; i < by_code->mlen; ++i) add(by_code->mranges[i].low);
    pdf_sort_cmap(ctx, map);
  }
  fz_always(ctx) { pdf_drop_cmap(ctx, by_code); }
  fz_catch(ctx) {
    pdf_drop_cmap(ctx, map);
    fz_rethrow(ctx);
  }
  pdf_drop_cmap(ctx, fd->to_unicode);
  fd->to_unicode = map;
}

// A CID font's ToUnicode map falls back on its collection: the table of letters MuPDF
// reads where the map has no entry (or, mended, no usable one).
void give_collection_fallback(fz_context* ctx, pdf_font_desc* fd, const char* collection) {
  pdf_cmap* ucs = pdf_load_system_cmap(ctx, collection);
  fz_try(ctx) {
    const unsigned top = std::min(highest_code(ucs), 0xFFFFu);
    fd->cid_to_ucs = static_cast<unsigned short*>(fz_malloc(ctx, (top + 1) * sizeof *fd->cid_to_ucs));
    fd->cid_to_ucs_len = top + 1;
    fd->size += fd->cid_to_ucs_len * sizeof *fd->cid_to_ucs;
    int out[PDF_MRANGE_CAP];
    for (unsigned cid = 0; cid <= top; ++cid) {
      const int n = pdf_lookup_cmap_full(ucs, cid, out);
      fd->cid_to_ucs[cid] = n == 1 && out[0] > 0 && out[0] <= 0xFFFF ? static_cast<unsigned short>(out[0])
                                                                        : FZ_REPLACEMENT_CHARACTER;
    }
  }
  fz_always(ctx) { pdf_drop_cmap(ctx, ucs); }
  fz_catch(ctx) { fz_rethrow(ctx); }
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

// Rebuilds a ToUnicode map without the entries that give an unusable character where
// the encoding names a letter, so the encoding's letter is read there.
void drop_unusable_entries(fz_context* ctx, pdf_font_desc* fd) {
  if (!fd->to_unicode || !fd->cid_to_ucs || !loses_letters(fd)) return;
  pdf_cmap* old = fd->to_unicode;
  pdf_cmap* map = pdf_new_cmap(ctx);
  fz_try(ctx) {
    for (int i = 0; i < old->codespace_len; ++i)
      pdf_add_codespace(ctx, map, old->codespace[i].low, old->codespace[i].high, old->codespace[i].n);
    int out[PDF_MRANGE_CAP];
    const unsigned top = std::max<unsigned>(highest_code(old), static_cast<unsigned>(fd->cid_to_ucs_len));
    for (unsigned code = 0; code <= top; ++code) {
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
    pdf_obj* cid = cid_font_of(ctx, obj);
    if (cid && !fd->cid_to_ucs) {
      fz_try(ctx) {
        const char* collection = collection_map_of(ctx, obj, cid);
        pdf_obj* to_unicode = pdf_dict_get(ctx, obj, PDF_NAME(ToUnicode));
        if (pdf_is_stream(ctx, to_unicode) && predefined_cmap(ctx, obj))
          read_to_unicode_through_cmap(ctx, doc, fd, to_unicode);
        if (!fd->to_unicode)
          give_cid_font_unicode(ctx, fd, collection);
        else if (collection && pdf_is_stream(ctx, to_unicode))
          give_collection_fallback(ctx, fd, collection);
      }
      fz_always(ctx) {  // looked at once, even where a map failed to read
        if (!fd->cid_to_ucs) mark_looked_at(ctx, fd);
      }
      fz_catch(ctx) { fz_rethrow(ctx); }
    }
    drop_unusable_entries(ctx, fd);
  }
  fz_catch(ctx) { fz_warn(ctx, "cannot mend the font's Unicode map"); }
  return fd;
}
