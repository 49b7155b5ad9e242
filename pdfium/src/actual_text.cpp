// /ActualText spans: the run processor's marked-content operators noted, each outermost
// span's glyphs replaced by its text once the text page is made.
#include "pdfium/src/actual_text.hpp"
#include "pdfium/src/visual_order.hpp"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>
#include <unordered_map>

extern "C" {
#include <mupdf/ucdn.h>
}

namespace fpdf {

namespace {

// The text page being run on this thread; the operators below find their state here.
thread_local ActualText* current = nullptr;

// The character after the cursor, or null. MuPDF only appends, characters to the last
// line of the last block, so the cursor moves on from a line or block once one follows it
// and rests at the last: each block, line and character is passed once.
fz_stext_char* step(fz_stext_page* st, ActualText::Cursor& at) {
  for (;;) {
    if (!at.block) {
      if (!st->first_block) return nullptr;
      at = {st->first_block, nullptr, nullptr};
    }
    if (at.block->type == FZ_STEXT_BLOCK_TEXT) {
      if (!at.line) at.line = at.block->u.t.first_line;
      if (at.line) {
        if (fz_stext_char* next = at.ch ? at.ch->next : at.line->first_char) return at.ch = next;
        if (at.line->next) {
          at.line = at.line->next;
          at.ch = nullptr;
          continue;
        }
      }
    }
    if (!at.block->next) return nullptr;
    at = {at.block->next, nullptr, nullptr};
  }
}

// Appends the characters of a text string's bytes to `out`: UTF-16 (big-endian, or
// little-endian after its mark) read byte by byte, UTF-8 after its mark, else
// PDFDocEncoding. A NUL is left out and a tab or line end reads as a space, as the span's
// text is read in a line; an unpaired surrogate reads U+FFFD. False when memory runs out.
bool decode(const unsigned char* b, std::size_t n, std::vector<std::uint32_t>& out) noexcept {
  try {
    auto put = [&](std::uint32_t c) {
      if (c == 0) return;
      out.push_back(c == '\t' || c == '\n' || c == '\r' ? ' ' : c);
    };
    if (n >= 2 && ((b[0] == 0xFE && b[1] == 0xFF) || (b[0] == 0xFF && b[1] == 0xFE))) {
      const bool big = b[0] == 0xFE;
      auto unit = [&](std::size_t i) -> std::uint32_t { return big ? (b[i] << 8) | b[i + 1] : (b[i + 1] << 8) | b[i]; };
      for (std::size_t i = 2; i + 1 < n; i += 2) {
        std::uint32_t u = unit(i);
        if (u >= 0xD800 && u <= 0xDBFF && i + 3 < n && unit(i + 2) >= 0xDC00 && unit(i + 2) <= 0xDFFF) {
          u = 0x10000 + ((u - 0xD800) << 10) + (unit(i + 2) - 0xDC00);
          i += 2;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
          u = FZ_REPLACEMENT_CHARACTER;
        }
        put(u);
      }
    } else if (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
      // MuPDF's strings end in a NUL past their length, where a cut sequence stops
      for (std::size_t i = 3; i < n;) {
        int rune = 0;
        i += static_cast<std::size_t>(fz_chartorune(&rune, reinterpret_cast<const char*>(b + i)));
        put(static_cast<std::uint32_t>(rune));
      }
    } else {
      for (std::size_t i = 0; i < n; ++i) put(fz_unicode_from_pdf_doc_encoding[b[i]]);
    }
    return true;
  } catch (...) {
    return false;
  }
}

// A letter or a digit: a character a word starts with.
bool starts_word(std::uint32_t c) {
  constexpr unsigned kWord = 1u << UCDN_GENERAL_CATEGORY_LU | 1u << UCDN_GENERAL_CATEGORY_LL |
                             1u << UCDN_GENERAL_CATEGORY_LT | 1u << UCDN_GENERAL_CATEGORY_LM |
                             1u << UCDN_GENERAL_CATEGORY_LO | 1u << UCDN_GENERAL_CATEGORY_ND |
                             1u << UCDN_GENERAL_CATEGORY_NL | 1u << UCDN_GENERAL_CATEGORY_NO;
  return (kWord >> ucdn_get_general_category(c)) & 1u;
}

}  // namespace

struct ActualText::Hooks {
  static void flush(fz_context* ctx, ActualText& a) {
    a.et_(ctx, a.proc_);  // the run processor's ET draws the text it holds, and only that
  }

  static void skip(ActualText& a) {
    while (step(a.page_, a.cursor_)) {
    }
  }

  // The glyphs drawn since the span began; false when memory runs out.
  static bool take_glyphs(ActualText& a, std::size_t& first) noexcept {
    try {
      first = a.glyphs_.size();
      // One space before the first glyph may be MuPDF's, for the gap before the span: it
      // stays. MuPDF puts one in only between two glyphs other than spaces, so spaces
      // after a space, and every space of a span of spaces alone, are the span's glyphs
      // (a font's space glyph LibreOffice draws for a non-joiner).
      while (fz_stext_char* c = step(a.page_, a.cursor_)) a.glyphs_.push_back({a.cursor_.line, c});
      auto glyph = a.glyphs_.begin() + static_cast<std::ptrdiff_t>(first);
      const auto spaces = std::find_if(glyph, a.glyphs_.end(), [](const Glyph& g) { return g.ch->c != ' '; }) - glyph;
      if (spaces == 1 && a.glyphs_.size() - first > 1) a.glyphs_.erase(glyph);
      a.spans_.reserve(a.spans_.size() + 1);
      return true;
    } catch (...) {
      return false;
    }
  }

  static void close_span(fz_context* ctx, ActualText& a) {
    flush(ctx, a);
    pdf_obj* text = a.open_text_;
    a.open_text_ = nullptr;
    a.open_ = 0;
    std::size_t first = 0;
    const bool ok = take_glyphs(a, first);
    if (!ok) {
      pdf_drop_obj(ctx, text);
      fz_throw(ctx, FZ_ERROR_MEMORY, "out of memory noting a span of actual text");
    }
    if (a.glyphs_.size() == first) {  // no glyph: nothing to replace
      pdf_drop_obj(ctx, text);
      return;
    }
    // A text costs the characters it is written in, charged each time a span names it.
    const std::size_t bytes = pdf_to_str_len(ctx, text);
    const auto* b = reinterpret_cast<const unsigned char*>(pdf_to_str_buf(ctx, text));
    const std::size_t cost = bytes >= 2 && (b[0] == 0xFE || b[0] == 0xFF) ? bytes / 2 : bytes;
    if (cost > kMaxTextChars - a.charged_) {  // past the page's budget: the glyphs read as drawn
      pdf_drop_obj(ctx, text);
      a.glyphs_.resize(first);
      return;
    }
    a.charged_ += cost;
    const std::size_t start = a.text_.size();
    const bool decoded = decode(b, bytes, a.text_);
    pdf_drop_obj(ctx, text);
    if (!decoded) fz_throw(ctx, FZ_ERROR_MEMORY, "out of memory noting a span of actual text");
    // A span whose text starts with a letter or digit but whose glyphs start with spaces
    // before others holds the word space before it (TeX's small caps " ctan" under "CTAN"):
    // the first space stays the gap before the span.
    if (a.text_.size() > start && starts_word(a.text_[start]) && a.glyphs_[first].ch->c == ' ' &&
        std::any_of(a.glyphs_.begin() + static_cast<std::ptrdiff_t>(first), a.glyphs_.end(),
                    [](const Glyph& g) { return g.ch->c != ' '; }))
      a.glyphs_.erase(a.glyphs_.begin() + static_cast<std::ptrdiff_t>(first));
    a.spans_.push_back({start, a.text_.size() - start, first, a.glyphs_.size()});  // room reserved by take_glyphs
  }

  // Ends the marked content deeper than `level`, and a span among it.
  static void close_to(fz_context* ctx, ActualText& a, int level) {
    for (; a.depth_ > level; --a.depth_)
      if (a.depth_ == a.open_) close_span(ctx, a);
  }

  static void begin(fz_context* ctx, ActualText& a, pdf_obj* props) {
    if (!a.open_ && pdf_is_dict(ctx, props)) {
      pdf_obj* text = pdf_dict_get(ctx, props, PDF_NAME(ActualText));
      if (pdf_is_string(ctx, text)) {
        flush(ctx, a);
        skip(a);
        a.open_text_ = pdf_keep_obj(ctx, text);
        a.open_ = a.depth_ + 1;
      }
    }
    ++a.depth_;
  }

  static void bmc(fz_context* ctx, pdf_processor* proc, const char* tag) {
    ActualText& a = *current;
    begin(ctx, a, nullptr);
    a.bmc_(ctx, proc, tag);
  }

  static void bdc(fz_context* ctx, pdf_processor* proc, const char* tag, pdf_obj* raw, pdf_obj* cooked) {
    ActualText& a = *current;
    begin(ctx, a, pdf_is_dict(ctx, cooked) ? cooked : raw);
    a.bdc_(ctx, proc, tag, raw, cooked);
  }

  static void emc(fz_context* ctx, pdf_processor* proc) {
    ActualText& a = *current;
    if (a.depth_ > a.floor_) close_to(ctx, a, a.depth_ - 1);  // one without a BDC of its stream ends nothing
    a.emc_(ctx, proc);
  }

  // A form XObject's marked content is its own: what it leaves open ends with it.
  static void do_form(fz_context* ctx, pdf_processor* proc, const char* name, pdf_obj* form, pdf_obj* res) {
    ActualText& a = *current;
    const int saved = a.floor_;
    a.floor_ = a.depth_;
    fz_try(ctx) {
      a.do_form_(ctx, proc, name, form, res);
      close_to(ctx, a, a.floor_);
    }
    fz_always(ctx) {
      if (a.open_ > a.floor_) {
        pdf_drop_obj(ctx, a.open_text_);
        a.open_text_ = nullptr;
        a.open_ = 0;
      }
      a.depth_ = a.floor_;
      a.floor_ = saved;
    }
    fz_catch(ctx) { fz_rethrow(ctx); }
  }
};

void ActualText::run(fz_context* ctx, pdf_page* page, fz_device* dev, fz_stext_page* st) {
  page_ = st;
  ActualText* const outer = current;
  current = this;
  fz_try(ctx) {
    fz_rect mediabox;
    fz_matrix ctm;
    pdf_page_transform(ctx, page, &mediabox, &ctm);
    proc_ = pdf_new_run_processor(ctx, dev, ctm, "View", nullptr, nullptr, nullptr);
    bmc_ = proc_->op_BMC;
    bdc_ = proc_->op_BDC;
    emc_ = proc_->op_EMC;
    et_ = proc_->op_ET;
    do_form_ = proc_->op_Do_form;
    if (bmc_ && bdc_ && emc_ && et_ && do_form_) {
      proc_->op_BMC = Hooks::bmc;
      proc_->op_BDC = Hooks::bdc;
      proc_->op_EMC = Hooks::emc;
      proc_->op_Do_form = Hooks::do_form;
    }
    pdf_process_contents(ctx, proc_, page->doc, pdf_page_resources(ctx, page), pdf_page_contents(ctx, page), nullptr);
    if (proc_->op_EMC == Hooks::emc) Hooks::close_to(ctx, *this, 0);  // a span left open ends with the page
    pdf_close_processor(ctx, proc_);
  }
  fz_always(ctx) {
    pdf_drop_processor(ctx, proc_);
    proc_ = nullptr;
    pdf_drop_obj(ctx, open_text_);
    open_text_ = nullptr;
    current = outer;
  }
  fz_catch(ctx) { fz_rethrow(ctx); }
}

namespace {

float along(fz_point p, fz_point dir) { return p.x * dir.x + p.y * dir.y; }
float across(fz_point p, fz_point dir) { return p.y * dir.x - p.x * dir.y; }
fz_point at(float a, float c, fz_point dir) { return {dir.x * a - dir.y * c, dir.y * a + dir.x * c}; }

}  // namespace

fz_stext_char* pool_chars(fz_context* ctx, fz_pool* pool, std::size_t n) {
  fz_stext_char* out = nullptr;
  fz_var(out);
  fz_try(ctx) { out = static_cast<fz_stext_char*>(fz_pool_alloc(ctx, pool, n * sizeof(fz_stext_char))); }
  fz_catch(ctx) { out = nullptr; }
  return out;
}

void ActualText::replace(fz_context* ctx, fz_stext_page* st) {
  if (spans_.empty()) return;
  // The characters standing for each span, in a chain: the first with the box of all its
  // glyphs along the first glyph's line, the others with no width where that box ends.
  struct Chain {
    fz_stext_char* first = nullptr;
    fz_stext_char* last = nullptr;
  };
  std::vector<Chain> chains(spans_.size());
  std::unordered_map<const fz_stext_char*, std::size_t> span_of;
  span_of.reserve(glyphs_.size());
  for (std::size_t s = 0; s < spans_.size(); ++s) {
    const Span& span = spans_[s];
    const Glyph& lead = glyphs_[span.first];
    const fz_point dir = lead.line->dir;
    float a0 = INFINITY, a1 = -INFINITY, c0 = INFINITY, c1 = -INFINITY;
    for (std::size_t g = span.first; g < span.end; ++g) {
      span_of.emplace(glyphs_[g].ch, s);
      const fz_quad& q = glyphs_[g].ch->quad;
      for (fz_point p : {q.ul, q.ur, q.ll, q.lr}) {
        a0 = std::min(a0, along(p, dir));
        a1 = std::max(a1, along(p, dir));
        c0 = std::min(c0, across(p, dir));
        c1 = std::max(c1, across(p, dir));
      }
    }
    if (span.length == 0) continue;
    // The span's text stands on the page where its glyphs reach past the edge, as its
    // further characters (no width, where the box ends) would fall off it.
    const fz_rect& page = st->mediabox;
    float edge = -INFINITY;
    for (fz_point p : {fz_point{page.x0, page.y0}, {page.x1, page.y0}, {page.x0, page.y1}, {page.x1, page.y1}})
      edge = std::max(edge, along(p, dir));
    if (a1 > edge - 0.01f) a1 = std::max(a0, edge - 0.01f);
    fz_stext_char* chars = pool_chars(ctx, st->pool, span.length);
    if (!chars) throw std::bad_alloc();
    const float base = across(lead.ch->origin, dir);
    for (std::size_t i = 0; i < span.length; ++i) {
      fz_stext_char& c = chars[i];
      c = *lead.ch;
      c.font = fz_keep_font(ctx, lead.ch->font);  // the text page drops each character's font
      c.c = static_cast<int>(text_[span.text + i]);
      c.color = (c.color & ~kOwnGlyph) | kSpanText;
      const float start = i == 0 ? a0 : a1;
      c.quad.ul = at(start, c0, dir);
      c.quad.ll = at(start, c1, dir);
      c.quad.ur = at(a1, c0, dir);
      c.quad.lr = at(a1, c1, dir);
      c.origin = at(start, base, dir);
      c.next = i + 1 < span.length ? &chars[i + 1] : nullptr;
    }
    chains[s] = {chars, &chars[span.length - 1]};
  }

  for (fz_stext_block* b = st->first_block; b; b = b->next) {
    if (b->type != FZ_STEXT_BLOCK_TEXT) continue;
    for (fz_stext_line* l = b->u.t.first_line; l;) {
      fz_stext_line* const next_line = l->next;
      fz_stext_char* head = nullptr;
      fz_stext_char* tail = nullptr;
      auto append = [&](fz_stext_char* first, fz_stext_char* last) {
        (tail ? tail->next : head) = first;
        tail = last;
      };
      for (fz_stext_char* c = l->first_char; c;) {
        fz_stext_char* const next = c->next;
        auto it = span_of.find(c);
        if (it == span_of.end()) {
          append(c, c);
        } else {
          if (glyphs_[spans_[it->second].first].ch == c && chains[it->second].first)
            append(chains[it->second].first, chains[it->second].last);
          fz_drop_font(ctx, c->font);
        }
        c = next;
      }
      if (tail) tail->next = nullptr;
      l->first_char = head;
      l->last_char = tail;
      if (!head) {  // every glyph of the line belonged to spans that stand elsewhere
        (l->prev ? l->prev->next : b->u.t.first_line) = l->next;
        (l->next ? l->next->prev : b->u.t.last_line) = l->prev;
      }
      l = next_line;
    }
  }
}

}  // namespace fpdf
