#include "pdfium/src/glyph_boxes.hpp"

#include <algorithm>
#include <vector>

#include "pdfium/src/internal.hpp"

namespace fpdf {
namespace {

// The flag lives with the document's context, which one thread uses at a time.
bool& unbounded(fz_context* ctx) { return static_cast<MemoryBudget*>(ctx->alloc.user)->unbounded_glyphs; }

constexpr std::size_t kMaxWalked = 256;

struct Walk {
  fz_context* ctx;
  std::vector<pdf_obj*> seen;

  // False where `resources` or what it names holds a pattern, or the walk gives up.
  bool pattern_free(pdf_obj* resources) {
    if (!pdf_is_dict(ctx, resources)) return true;
    if (std::find(seen.begin(), seen.end(), resources) != seen.end()) return true;
    if (seen.size() >= kMaxWalked) return false;
    seen.push_back(resources);
    if (pdf_dict_len(ctx, pdf_dict_get(ctx, resources, PDF_NAME(Pattern))) > 0) return false;
    pdf_obj* xobjects = pdf_dict_get(ctx, resources, PDF_NAME(XObject));
    for (int i = 0, n = pdf_dict_len(ctx, xobjects); i < n; ++i) {
      pdf_obj* x = pdf_dict_get_val(ctx, xobjects, i);
      if (pdf_name_eq(ctx, pdf_dict_get(ctx, x, PDF_NAME(Subtype)), PDF_NAME(Form)) && !named(x)) return false;
    }
    // A Type 3 font's glyph boxes are worked out once, as it loads (the text its glyphs show
    // bounded through fz_bound_glyph), and kept in the font for every render after: left out,
    // a render after the text read dropped those glyphs as drawn nowhere.
    pdf_obj* fonts = pdf_dict_get(ctx, resources, PDF_NAME(Font));
    for (int i = 0, n = pdf_dict_len(ctx, fonts); i < n; ++i) {
      pdf_obj* f = pdf_dict_get_val(ctx, fonts, i);
      if (pdf_name_eq(ctx, pdf_dict_get(ctx, f, PDF_NAME(Subtype)), PDF_NAME(Type3))) return false;
    }
    pdf_obj* states = pdf_dict_get(ctx, resources, PDF_NAME(ExtGState));
    for (int i = 0, n = pdf_dict_len(ctx, states); i < n; ++i) {
      pdf_obj* mask = pdf_dict_get(ctx, pdf_dict_get_val(ctx, states, i), PDF_NAME(SMask));
      if (pdf_is_dict(ctx, mask) && !named(pdf_dict_get(ctx, mask, PDF_NAME(G)))) return false;
    }
    return true;
  }

  // An object that draws with resources of its own: those, walked once.
  bool named(pdf_obj* drawn) {
    if (std::find(seen.begin(), seen.end(), drawn) != seen.end()) return true;
    if (seen.size() >= kMaxWalked) return false;
    seen.push_back(drawn);
    return pattern_free(pdf_dict_get(ctx, drawn, PDF_NAME(Resources)));
  }
};

bool pattern_free(fz_context* ctx, pdf_obj* resources) {
  volatile bool clean = false;
  fz_try(ctx) {
    Walk walk{ctx, {}};
    clean = walk.pattern_free(resources);
  }
  fz_catch(ctx) { clean = false; }
  return clean;
}

}  // namespace

bool leave_glyphs_unbounded(fz_context* ctx, pdf_obj* resources) {
  const bool before = unbounded(ctx);
  unbounded(ctx) = pattern_free(ctx, resources);
  return before;
}

void restore_glyph_bounds(fz_context* ctx, bool before) { unbounded(ctx) = before; }

}  // namespace fpdf

// The interpreter's glyph bounds (linked with --wrap=fz_bound_glyph); an empty box, which
// leaves its text object's box as it is, where glyphs are left unbounded.
extern "C" {
fz_rect __real_fz_bound_glyph(fz_context* ctx, fz_font* font, int gid, fz_matrix trm);
fz_rect __wrap_fz_bound_glyph(fz_context* ctx, fz_font* font, int gid, fz_matrix trm);

fz_rect __wrap_fz_bound_glyph(fz_context* ctx, fz_font* font, int gid, fz_matrix trm) {
  if (fpdf::unbounded(ctx)) return fz_empty_rect;
  return __real_fz_bound_glyph(ctx, font, gid, trm);
}
}
