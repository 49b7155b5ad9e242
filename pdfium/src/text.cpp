// Text pages: characters with their boxes, bounded text, search and result rectangles.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "pdfium/src/actual_text.hpp"
#include "pdfium/src/glyph_boxes.hpp"
#include "pdfium/src/installed_glyphs.hpp"
#include "pdfium/src/internal.hpp"
#include "pdfium/src/reading_order.hpp"
#include "pdfium/src/visual_order.hpp"
#include "pdfium/src/vertical_text.hpp"

extern "C" {
#include <mupdf/ucdn.h>
}

using namespace fpdf;

namespace {

struct Char {
  std::uint32_t cp = 0;
  int line = -1;  // -1: a line break this library inserted
  fz_rect box{};  // device space in TextPage::page, page space in TextPage::chars
};

struct Rect {
  double left, top, right, bottom;
};

struct TextPage {
  fz_rect bounds{};        // visible page box in device space
  fz_matrix to_page{};     // device space -> page space
  std::vector<Char> page;  // every character in reading order, each line in logical order
  bool chars_built = false;
  std::vector<Char> chars;  // built on first use by search and rectangles
  std::vector<Rect> rects;  // of the last FPDFText_CountRects
  // The last bounded text, which callers usually ask for twice (length, then text).
  bool has_text = false;
  fz_rect text_area{};
  std::vector<unsigned short> text;
};

// Whether a character's box lies in `area` (device space): it meets the area, or a box of
// no width (a mark, a further character of a glyph) has its middle inside, whichever way
// the page is turned. Worked out here, not by MuPDF's out-of-line calls: this runs for
// every character of every page read.
bool char_inside(const fz_rect& box, const fz_rect& area) {
  if (fz_is_empty_rect(area)) return false;
  if (!fz_is_empty_rect(box))
    return std::max(box.x0, area.x0) < std::min(box.x1, area.x1) &&
           std::max(box.y0, area.y0) < std::min(box.y1, area.y1);
  const float x = (box.x0 + box.x1) / 2, y = (box.y0 + box.y1) / 2;
  return x >= area.x0 && x <= area.x1 && y >= area.y0 && y <= area.y1;
}

// The part of a character's box on the visible page, so a hit ends at the page's edge.
fz_rect clipped(const fz_rect& box, const fz_rect& bounds) {
  return {std::clamp(box.x0, bounds.x0, bounds.x1), std::clamp(box.y0, bounds.y0, bounds.y1),
          std::clamp(box.x1, bounds.x0, bounds.x1), std::clamp(box.y1, bounds.y0, bounds.y1)};
}

bool same_point(fz_point a, fz_point b) { return a.x == b.x && a.y == b.y; }

// Whether `c` stands where MuPDF puts the characters after the first of a glyph mapped to
// several (a ligature's letters): where the glyph `prev` ends, with no width, whatever the
// direction of the line.
inline __attribute__((always_inline)) bool at_glyph_end(const fz_stext_char& prev, const fz_stext_char& c) {
  return same_point(c.quad.ll, c.quad.lr) && same_point(c.quad.ul, c.quad.ur) && same_point(c.quad.ll, prev.quad.lr) &&
         same_point(c.quad.ul, prev.quad.ur);
}

// Whether `c` is a further character of the glyph `prev` belongs to; a glyph drawn with no
// advance where `prev` ends stands there too, but is one of its own (kOwnGlyph).
bool continues_glyph(const fz_stext_char& prev, const fz_stext_char& c) {
  return !(c.color & kOwnGlyph) && at_glyph_end(prev, c);
}

// A control character a font maps a glyph to: a line feed reads as a space (it breaks no
// line of the page), any other as U+FFFD; tabs MuPDF has made spaces. So do U+FFFE and
// U+FFFF of any plane (writers map a .notdef glyph to U+FFFF) and what lies past Unicode.
std::uint32_t shown_char(int c) {
  if (c == '\n') return ' ';
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return 0xFFFD;
  if (c > 0x10FFFF || (c & 0xFFFE) == 0xFFFE) return 0xFFFD;
  return static_cast<std::uint32_t>(c);
}

fz_rect quad_box(const fz_quad& q) {
  return {std::min({q.ul.x, q.ur.x, q.ll.x, q.lr.x}), std::min({q.ul.y, q.ur.y, q.ll.y, q.lr.y}),
          std::max({q.ul.x, q.ur.x, q.ll.x, q.lr.x}), std::max({q.ul.y, q.ur.y, q.ll.y, q.lr.y})};
}

// A character of text drawn invisibly (render mode 3) or only as a clip: a bit of
// `fz_stext_char::color` beyond the 24 of its colour.
constexpr int kInvisibleText = 1 << 30;

// While a part is read, the text page its device fills and the device's own calls for
// text, which the calls below wrap to mark the characters they add.
struct TextCalls {
  fz_stext_page* st = nullptr;
  decltype(fz_device::fill_text) fill = nullptr;
  decltype(fz_device::stroke_text) stroke = nullptr;
  decltype(fz_device::clip_text) clip = nullptr;
  decltype(fz_device::clip_stroke_text) clip_stroke = nullptr;
  decltype(fz_device::ignore_text) ignore = nullptr;
};
thread_local TextCalls* t_text_calls = nullptr;

// Added to the character of a text item that is a further character of the glyph before
// (MuPDF's filler, glyph -1) while the device reads it, so its character on the text page
// tells it from a glyph of its own drawn with no advance.
constexpr int kFillerTag = 1 << 30;

// Tags (or untags) the fillers of `text`; whether it has a glyph of MuPDF's ligatures
// (U+FB00-U+FB06), whose letters after the first it adds as fillers itself, and whether
// it has a filler (`tagged`).
bool tag_fillers(const fz_text* text, bool tag, bool* tagged = nullptr) {
  bool ligature = false, any = false;
  for (fz_text_span* span = text ? text->head : nullptr; span; span = span->next)
    for (int i = 0; i < span->len; ++i) {
      fz_text_item& item = span->items[i];
      if (item.gid < 0 && item.ucs >= 0) {
        item.ucs = tag ? item.ucs | kFillerTag : item.ucs & ~kFillerTag;
        any = true;
      }
      ligature |= item.ucs >= 0xFB00 && item.ucs <= 0xFB06;
    }
  if (tagged) *tagged = any;
  return ligature;
}

// MuPDF's white space, which it reads as a space (the tag kept it from seeing it).
bool mupdf_white_space(int c) {
  return c == 0x09 || c == 0x20 || c == 0xA0 || c == 0x1680 || c == 0x180E || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}

// Whether `c` after `prev` is a letter MuPDF splits one of its ligatures (U+FB00-U+FB06)
// into, added as a filler after the one before.
bool split_ligature(int prev, int c) {
  return (prev == 'f' && (c == 'f' || c == 'i' || c == 'l')) || ((prev == 's' || prev == 0x17F) && c == 't');
}

// A character the device added: a filler's untagged; a glyph of its own standing where a
// further character would is marked so, but for the letters MuPDF splits its ligatures into.
void mark_added(const fz_stext_char* prev, fz_stext_char* c, bool ligature, bool invisible) {
  if (invisible) c->color |= kInvisibleText;
  if (c->c >= 0 && (c->c & kFillerTag)) {
    c->c &= ~kFillerTag;
    if (mupdf_white_space(c->c)) c->c = ' ';
    return;
  }
  if (prev && at_glyph_end(*prev, *c) && !(ligature && split_ligature(prev->c, c->c))) c->color |= kOwnGlyph;
}

void mark_line(const fz_stext_char* prev, fz_stext_char* c, bool ligature, bool invisible) {
  for (; c; prev = c, c = c->next) mark_added(prev, c, ligature, invisible);
}
void mark_lines(fz_stext_line* l, bool ligature, bool invisible) {
  for (; l; l = l->next) mark_line(nullptr, l->first_char, ligature, invisible);
}
void mark_blocks(fz_stext_block* b, bool ligature, bool invisible) {
  for (; b; b = b->next)
    if (b->type == FZ_STEXT_BLOCK_TEXT) mark_lines(b->u.t.first_line, ligature, invisible);
}

// Runs `call`, which draws `text`, and marks the characters it adds to the text page:
// invisible where asked, their fillers and glyphs of their own told apart.
template <class Call>
void add_text(fz_context* ctx, const fz_text* text, bool invisible, Call&& call) {
  fz_stext_page* st = t_text_calls->st;
  fz_stext_block* const block = st->last_block;
  const bool is_text = block && block->type == FZ_STEXT_BLOCK_TEXT;
  fz_stext_line* const line = is_text ? block->u.t.last_line : nullptr;
  fz_stext_char* const last = line ? line->last_char : nullptr;
  bool tagged = false;
  const bool ligature = tag_fillers(text, true, &tagged);
  // Characters of split letters, put back after (kept a thread, so a throw that jumps
  // past this frame leaves no vector behind).
  thread_local std::vector<std::pair<fz_text_item*, int>> split;
  split.clear();
  fpdf::read_split_letters(ctx, text, split);
  fz_try(ctx) { call(); }
  fz_always(ctx) {
    for (auto it = split.rbegin(); it != split.rend(); ++it) it->first->ucs = it->second;
    if (tagged) tag_fillers(text, false);
  }
  fz_catch(ctx) { fz_rethrow(ctx); }
  if (!block) return mark_blocks(st->first_block, ligature, invisible);
  if (line) {
    mark_line(last, last ? last->next : line->first_char, ligature, invisible);
    mark_lines(line->next, ligature, invisible);
  } else if (is_text) {
    mark_lines(block->u.t.first_line, ligature, invisible);
  }
  mark_blocks(block->next, ligature, invisible);
}

void fill_text_marked(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_colorspace* cs,
                      const float* color, float alpha, fz_color_params params) {
  add_text(ctx, text, false, [&] { t_text_calls->fill(ctx, dev, text, ctm, cs, color, alpha, params); });
}
void stroke_text_marked(fz_context* ctx, fz_device* dev, const fz_text* text, const fz_stroke_state* stroke,
                        fz_matrix ctm, fz_colorspace* cs, const float* color, float alpha, fz_color_params params) {
  add_text(ctx, text, false, [&] { t_text_calls->stroke(ctx, dev, text, stroke, ctm, cs, color, alpha, params); });
}
void clip_text_marked(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_rect scissor) {
  add_text(ctx, text, true, [&] { t_text_calls->clip(ctx, dev, text, ctm, scissor); });
}
void clip_stroke_text_marked(fz_context* ctx, fz_device* dev, const fz_text* text, const fz_stroke_state* stroke,
                             fz_matrix ctm, fz_rect scissor) {
  add_text(ctx, text, true, [&] { t_text_calls->clip_stroke(ctx, dev, text, stroke, ctm, scissor); });
}
void ignore_text_marked(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm) {
  add_text(ctx, text, true, [&] { t_text_calls->ignore(ctx, dev, text, ctm); });
}

// Runs one part of the page (its contents, or one annotation) into a text page of its
// own, so that parts drawn over each other keep their lines apart; null on failure.
// `run(dev, st)` draws the part; `spans`, where given, are the part's actual text.
template <class Run>
fz_stext_page* read_part(fz_context* ctx, const fz_rect& bounds, Run&& run, ActualText* spans = nullptr) {
  fz_stext_page* st = nullptr;
  fz_device* dev = nullptr;
  fz_var(st);
  fz_var(dev);
  fz_try(ctx) {
    st = fz_new_stext_page(ctx, bounds);
    // No FZ_STEXT_MEDIABOX_CLIP: bounding every glyph's outline is 7-12 % of the work of
    // a text page. Characters off the visible box are left out where they are read
    // (char_inside).
    fz_stext_options opts{};
    dev = fz_new_stext_device(ctx, st, &opts);
    TextCalls calls{st, dev->fill_text, dev->stroke_text, dev->clip_text, dev->clip_stroke_text, dev->ignore_text};
    if (calls.fill) dev->fill_text = fill_text_marked;
    if (calls.stroke) dev->stroke_text = stroke_text_marked;
    if (calls.clip) dev->clip_text = clip_text_marked;
    if (calls.clip_stroke) dev->clip_stroke_text = clip_stroke_text_marked;
    if (calls.ignore) dev->ignore_text = ignore_text_marked;
    TextCalls* const outer = t_text_calls;
    t_text_calls = &calls;
    fz_try(ctx) { run(dev, st); }
    fz_always(ctx) { t_text_calls = outer; }
    fz_catch(ctx) { fz_rethrow(ctx); }
    fz_close_device(ctx, dev);
  }
  fz_always(ctx) { fz_drop_device(ctx, dev); }
  fz_catch(ctx) {
    fz_drop_stext_page(ctx, st);
    return nullptr;
  }
  try {
    if (spans) spans->replace(ctx, st);
    fpdf::spell_long_letters(ctx, st);
    mend_vertical_lines(st);
  } catch (...) {
    fz_drop_stext_page(ctx, st);
    return nullptr;
  }
  return st;
}

struct StextPages {
  fz_context* ctx;
  std::vector<fz_stext_page*> pages;
  ~StextPages() {
    for (fz_stext_page* st : pages) fz_drop_stext_page(ctx, st);
  }
};

std::vector<const fz_stext_block*> text_blocks(const fz_stext_page* st) {
  std::vector<const fz_stext_block*> blocks;
  for (const fz_stext_block* b = st->first_block; b; b = b->next)
    if (b->type == FZ_STEXT_BLOCK_TEXT && b->u.t.first_line) blocks.push_back(b);
  return blocks;
}

// The page's text blocks in reading order: the contents' blocks as MuPDF ordered them,
// each annotation's before the first block of the contents that starts at or below its
// top (in its column where one is), so an annotation reads where it is shown.
std::vector<const fz_stext_block*> reading_blocks(const StextPages& parts) {
  std::vector<const fz_stext_block*> content = text_blocks(parts.pages.front());
  struct Shown {
    std::vector<const fz_stext_block*> blocks;
    fz_rect box;
    std::size_t before;
  };
  std::vector<Shown> shown;
  for (std::size_t i = 1; i < parts.pages.size(); ++i) {
    Shown a{text_blocks(parts.pages[i]), fz_empty_rect, content.size()};
    if (a.blocks.empty()) continue;
    for (const fz_stext_block* b : a.blocks) a.box = fz_union_rect(a.box, b->bbox);
    auto below = [&](const fz_stext_block* b) { return b->bbox.y0 >= a.box.y0; };
    auto column = [&](const fz_stext_block* b) {
      return below(b) && b->bbox.x0 < a.box.x1 && a.box.x0 < b->bbox.x1;
    };
    auto at = std::find_if(content.begin(), content.end(), column);
    if (at == content.end()) at = std::find_if(content.begin(), content.end(), below);
    a.before = static_cast<std::size_t>(at - content.begin());
    shown.push_back(std::move(a));
  }
  std::stable_sort(shown.begin(), shown.end(), [](const Shown& a, const Shown& b) {
    if (a.before != b.before) return a.before < b.before;
    if (a.box.y0 != b.box.y0) return a.box.y0 < b.box.y0;
    return a.box.x0 < b.box.x0;
  });
  std::vector<const fz_stext_block*> order;
  auto next = shown.begin();
  for (std::size_t i = 0; i <= content.size(); ++i) {
    for (; next != shown.end() && next->before == i; ++next)
      order.insert(order.end(), next->blocks.begin(), next->blocks.end());
    if (i < content.size()) order.push_back(content[i]);
  }
  return order;
}

// Whether the page has more right-to-left letters than left-to-right ones, pdftotext's
// rule for the direction of a page.
bool right_to_left_page(const std::vector<const fz_stext_block*>& blocks) {
  // Without a character from U+0590 on, no letter is right-to-left.
  const auto beyond_latin = [](const fz_stext_block* b) {
    for (const fz_stext_line* l = b->u.t.first_line; l; l = l->next)
      for (const fz_stext_char* c = l->first_char; c; c = c->next)
        if (c->c >= 0x590) return true;
    return false;
  };
  if (std::none_of(blocks.begin(), blocks.end(), beyond_latin)) return false;
  long balance = 0;
  for (const fz_stext_block* b : blocks)
    for (const fz_stext_line* l = b->u.t.first_line; l; l = l->next)
      for (const fz_stext_char* c = l->first_char; c; c = c->next)
        if (c->c >= 0) balance += strong_sign(static_cast<std::uint32_t>(c->c));
  return balance > 0;
}

// Glyphs drawn again in place (fake bold, a shadow, text filled and then clipped) read
// once, as pdftotext keeps one copy. A glyph is drawn again where the same glyph (the same
// character, size and advance) was drawn before with its origin within 0.1 of the font
// size along its line and 0.2 across it, and the copy is one of a run: the glyph beside it,
// or beside the one it covers, lies over a glyph of its own at the same offset, or either
// stands alone in its line. So a letter of another text that happens to lie near one of a
// line (labels set three ways in one box) stays. A glyph drawn just before on its own line
// covers the next one only where it has an advance (a glyph drawn twice in place in one
// run; at 0 Tz every glyph stands where the first does). Where a copy is visible and the
// one it covers was not (render mode 3, a clip), the invisible one goes, so a visible
// space never gives way to an invisible one.
class DoubledGlyphs {
 public:
  // Marks in `dropped` (one entry a character of `blocks`, in their order) the characters
  // of glyphs drawn again.
  static std::vector<std::uint8_t> find(const std::vector<const fz_stext_block*>& blocks) {
    DoubledGlyphs d;
    d.collect(blocks);
    d.mark_lines_met();
    d.match();
    return std::move(d.dropped_);
  }

 private:
  static constexpr float kAlong = 0.1f, kAcross = 0.2f, kSameOffset = 0.02f, kSameAdvance = 0.05f;

  struct Line {
    const fz_stext_line* line;
    std::size_t first;  // index of its first character
    fz_rect reach;      // where the origins of glyphs it could cover lie
    bool met = false;   // another line's reach meets it, or it covers a glyph of its own
  };
  struct Glyph {
    const fz_stext_char* c;
    std::size_t first, count;  // its characters
    std::size_t line;
    int size;         // quarter points
    float advance;    // along the line
    bool visible;
    bool has_offset = false;
    fz_point offset{};  // from the glyph it lies over
  };

  static float length(fz_point a, fz_point b) { return std::hypot(b.x - a.x, b.y - a.y); }
  static int quarter_points(float size) { return static_cast<int>(std::lround(std::clamp(size, 0.0f, 1e5f) * 4)); }
  static bool visible(const fz_stext_char& c) { return !(c.color & kInvisibleText); }

  // Whether `c` could be `s` drawn again, and the offset between their origins.
  static bool covers(const Glyph& s, const Glyph& c, fz_point dir) {
    if (s.c->c != c.c->c || s.size != c.size) return false;
    const float em = std::max(0.25f, static_cast<float>(c.size) / 4);
    if (std::fabs(s.advance - c.advance) > kSameAdvance * em) return false;
    const float dx = c.c->origin.x - s.c->origin.x, dy = c.c->origin.y - s.c->origin.y;
    return std::fabs(dx * dir.x + dy * dir.y) <= kAlong * em && std::fabs(dy * dir.x - dx * dir.y) <= kAcross * em;
  }

  // Whether `c` is `prev`, the glyph just before it on its line, drawn again: the pen went
  // back onto a glyph with an advance, not on by less than a glyph (0 Tz, a tight Tz).
  static bool covers_just_drawn(const Glyph& prev, const Glyph& c, fz_point dir, float em) {
    if (prev.advance <= kSameAdvance * em || !covers(prev, c, dir)) return false;
    const float dx = c.c->origin.x - prev.c->origin.x, dy = c.c->origin.y - prev.c->origin.y;
    return std::fabs(dx * dir.x + dy * dir.y) < prev.advance / 2;
  }

  // Every line with the box its glyphs' origins could be covered from, and the lines
  // that cover a glyph of their own (the same glyph again where it was just drawn).
  void collect(const std::vector<const fz_stext_block*>& blocks) {
    std::size_t n = 0;
    for (const fz_stext_block* b : blocks)
      for (const fz_stext_line* l = b->u.t.first_line; l; l = l->next) {
        Line& line = lines_.emplace_back(Line{l, n, {}});
        if (!l->first_char) continue;
        float x0 = l->first_char->origin.x, x1 = x0, y0 = l->first_char->origin.y, y1 = y0, size = 0;
        for (const fz_stext_char *c = l->first_char, *prev = nullptr; c; prev = c, c = c->next, ++n) {
          x0 = std::min(x0, c->origin.x);
          x1 = std::max(x1, c->origin.x);
          y0 = std::min(y0, c->origin.y);
          y1 = std::max(y1, c->origin.y);
          size = std::max(size, c->size);
          if (prev && prev->c == c->c && std::fabs(prev->origin.x - c->origin.x) <= kAcross * c->size &&
              std::fabs(prev->origin.y - c->origin.y) <= kAcross * c->size && !continues_glyph(*prev, *c))
            line.met = true;
        }
        const float reach = kAcross * size;
        line.reach = {x0 - reach, y0 - reach, x1 + reach, y1 + reach};
      }
    dropped_.assign(n, 0);
  }

  // Marks the lines whose reach meets another's: only their glyphs can lie over a glyph of
  // another line. Swept in order of their tops; where too many pairs meet (a grid of
  // single glyphs), every line is looked at glyph by glyph.
  void mark_lines_met() {
    std::vector<std::size_t> order(lines_.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return lines_[a].reach.y0 < lines_[b].reach.y0; });
    std::size_t budget = 64 * lines_.size() + 4096;
    for (std::size_t k = 0; k < order.size(); ++k) {
      Line& a = lines_[order[k]];
      for (std::size_t j = k + 1; j < order.size() && lines_[order[j]].reach.y0 <= a.reach.y1; ++j) {
        Line& b = lines_[order[j]];
        if (b.reach.x0 <= a.reach.x1 && a.reach.x0 <= b.reach.x1) a.met = b.met = true;
        if (--budget == 0) {
          for (Line& l : lines_) l.met = true;
          return;
        }
      }
    }
  }

  void drop(const Glyph& g) { std::fill_n(dropped_.begin() + static_cast<std::ptrdiff_t>(g.first), g.count, 1); }

  bool same_offset(const Glyph& g, fz_point offset, float em) const {
    return g.has_offset && std::fabs(g.offset.x - offset.x) <= kSameOffset * em &&
           std::fabs(g.offset.y - offset.y) <= kSameOffset * em;
  }

  // Whether glyph `i` of its line [begin, end) lies over the earlier glyph `s` (of
  // `s_begin`..`s_end`) as one of a run, or alone.
  bool in_run(std::size_t i, std::size_t begin, std::size_t end, std::size_t s, std::size_t s_begin,
              std::size_t s_end) const {
    const Glyph& g = glyphs_[i];
    const float em = std::max(0.25f, static_cast<float>(g.size) / 4);
    if (end - begin == 1 || s_end - s_begin == 1) return g.advance > kSameAdvance * em;
    auto beside = [&](std::size_t at, std::size_t lo, std::size_t hi) {
      return (at > lo && same_offset(glyphs_[at - 1], g.offset, em)) ||
             (at + 1 < hi && same_offset(glyphs_[at + 1], g.offset, em));
    };
    return beside(i, begin, end) || beside(s, s_begin, s_end);
  }

  void match() {
    std::size_t met_chars = 0;
    for (std::size_t i = 0; i < lines_.size(); ++i)
      if (lines_[i].met) met_chars += (i + 1 < lines_.size() ? lines_[i + 1].first : dropped_.size()) - lines_[i].first;
    if (met_chars == 0) return;
    Index index(met_chars);
    std::vector<std::size_t> line_begin;  // the first glyph of each line looked at
    for (std::size_t li = 0; li < lines_.size(); ++li) {
      const Line& line = lines_[li];
      if (!line.met) continue;
      const fz_point dir = line.line->dir;
      const std::size_t begin = glyphs_.size();
      std::size_t n = line.first;
      for (const fz_stext_char *c = line.line->first_char, *prev = nullptr; c; prev = c, c = c->next, ++n) {
        if (prev && continues_glyph(*prev, *c)) {
          ++glyphs_.back().count;
          continue;
        }
        const float advance = length(c->quad.ll, c->quad.lr);
        glyphs_.push_back({c, n, 1, li, quarter_points(c->size), advance, visible(*c)});
      }
      const std::size_t end = glyphs_.size();
      line_begin.push_back(begin);
      // The glyph each one lies over: one of an earlier line, else the one just before it
      // on its own line where that one has an advance.
      std::vector<std::size_t> over(end - begin, SIZE_MAX);
      for (std::size_t i = begin; i < end; ++i) {
        Glyph& g = glyphs_[i];
        std::size_t s = index.find(glyphs_, g, dir);
        const float em = std::max(0.25f, static_cast<float>(g.size) / 4);
        if (s == SIZE_MAX && i > begin && covers_just_drawn(glyphs_[i - 1], g, dir, em)) s = i - 1;
        if (s == SIZE_MAX) continue;
        over[i - begin] = s;
        g.has_offset = true;
        g.offset = {g.c->origin.x - glyphs_[s].c->origin.x, g.c->origin.y - glyphs_[s].c->origin.y};
      }
      bool dropped_any = false;
      for (std::size_t i = begin; i < end; ++i) {
        const std::size_t s = over[i - begin];
        if (s == SIZE_MAX) continue;
        std::size_t s_begin = begin, s_end = end;
        if (s < begin) {
          s_begin = line_begin[glyph_line(line_begin, s)];
          const std::size_t next = glyph_line(line_begin, s) + 1;
          s_end = next < line_begin.size() ? line_begin[next] : end;
        }
        if (s < begin && !in_run(i, begin, end, s, s_begin, s_end)) continue;
        Glyph& g = glyphs_[i];
        Glyph& under = glyphs_[s];
        if (!under.visible && g.visible) {
          drop(under);
        } else {
          drop(g);
          dropped_any = true;
        }
      }
      // A line left with nothing but spaces (an invisible copy's) adds nothing.
      if (dropped_any && std::all_of(glyphs_.begin() + static_cast<std::ptrdiff_t>(begin),
                                     glyphs_.begin() + static_cast<std::ptrdiff_t>(end), [&](const Glyph& g) {
                                       return dropped_[g.first] || g.c->c == ' ';
                                     }))
        for (std::size_t i = begin; i < end; ++i) drop(glyphs_[i]);
      for (std::size_t i = begin; i < end; ++i)
        if (!dropped_[glyphs_[i].first]) index.add(glyphs_, i);
    }
  }

  // The line (an index into `line_begin`) glyph `g` belongs to.
  static std::size_t glyph_line(const std::vector<std::size_t>& line_begin, std::size_t g) {
    return static_cast<std::size_t>(std::upper_bound(line_begin.begin(), line_begin.end(), g) - line_begin.begin()) - 1;
  }

  // The glyphs of the lines looked at, in cells one em wide of an open-addressed table
  // sized once: a glyph costs one look-up, or up to four near a cell's edge.
  class Index {
   public:
    explicit Index(std::size_t glyphs) {
      std::size_t slots = 16;
      while (slots < 2 * glyphs + 1) slots *= 2;
      slots_.assign(slots, Slot{});
      entries_.reserve(glyphs);
    }
    // The glyph `g` lies over, the nearest visible one first; SIZE_MAX for none.
    std::size_t find(const std::vector<Glyph>& glyphs, const Glyph& g, fz_point dir) const {
      Cell cell;
      if (!cell_of(g, cell)) return SIZE_MAX;
      std::size_t best = SIZE_MAX;
      float best_distance = 0;
      for (std::int64_t x : {cell.x, cell.nx}) {
        for (std::int64_t y : {cell.y, cell.ny}) {
          // The newest kMaxLooked entries of a cell: copies that are not drawn again stay
          // in it, so a page of them would cost a walk of the cell each.
          int looked = 0;
          for (int e = slots_[slot(key(g, x, y))].head; e >= 0 && looked < kMaxLooked; e = entries_[e].next, ++looked) {
            const Glyph& s = glyphs[entries_[e].glyph];
            if (!covers(s, g, dir)) continue;
            const float d = length(s.c->origin, g.c->origin) - (s.visible ? 1e6f : 0);
            if (best == SIZE_MAX || d < best_distance) best = entries_[e].glyph, best_distance = d;
          }
          if (cell.ny == cell.y) break;
        }
        if (cell.nx == cell.x) break;
      }
      return best;
    }
    void add(const std::vector<Glyph>& glyphs, std::size_t i) {
      Cell cell;
      if (!cell_of(glyphs[i], cell)) return;
      Slot& at = slots_[slot(key(glyphs[i], cell.x, cell.y))];
      at.key = key(glyphs[i], cell.x, cell.y);
      entries_.push_back({i, at.head});
      at.head = static_cast<int>(entries_.size() - 1);
    }
   private:
    static constexpr int kMaxLooked = 64;
    struct Cell {
      std::int64_t x, y, nx, ny;  // the cell, and the neighbours a glyph within reach may lie in
    };
    static bool cell_of(const Glyph& g, Cell& cell) {
      const float em = std::max(0.25f, static_cast<float>(g.size) / 4);
      const float fx = g.c->origin.x / em, fy = g.c->origin.y / em;
      if (!(std::fabs(fx) < 1e15f && std::fabs(fy) < 1e15f)) return false;  // off any page: not indexed
      cell.x = static_cast<std::int64_t>(std::floor(fx));
      cell.y = static_cast<std::int64_t>(std::floor(fy));
      const float rx = fx - static_cast<float>(cell.x), ry = fy - static_cast<float>(cell.y);
      cell.nx = rx < kAcross ? cell.x - 1 : rx > 1 - kAcross ? cell.x + 1 : cell.x;
      cell.ny = ry < kAcross ? cell.y - 1 : ry > 1 - kAcross ? cell.y + 1 : cell.y;
      return true;
    }
    static std::uint64_t key(const Glyph& g, std::int64_t x, std::int64_t y) {
      std::uint64_t z = static_cast<std::uint32_t>(g.c->c) * 0x9E3779B97F4A7C15ull ^
                        static_cast<std::uint64_t>(g.size) * 0xC2B2AE3D27D4EB4Full ^
                        static_cast<std::uint64_t>(x) * 0x165667B19E3779F9ull ^
                        static_cast<std::uint64_t>(y) * 0xD6E8FEB86659FD93ull;
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;  // splitmix64's finish, so every bit counts
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
      return (z ^ (z >> 31)) | 1;  // 0 marks a free slot
    }
    struct Slot {
      std::uint64_t key = 0;  // 0: free
      int head = -1;          // the last entry with the key
    };
    struct Entry {
      std::size_t glyph;
      int next;  // the entry before it with the same key, or -1
    };
    // The slot of `k`, or the free one where it would go; the table holds at most half its
    // slots (one key a glyph), so a free one is always reached.
    std::size_t slot(std::uint64_t k) const {
      const std::size_t mask = slots_.size() - 1;
      std::size_t i = static_cast<std::size_t>(k >> 1) & mask;
      while (slots_[i].key != k && slots_[i].key != 0) i = (i + 1) & mask;
      return i;
    }
    std::vector<Slot> slots_;
    std::vector<Entry> entries_;
  };

  std::vector<Line> lines_;
  std::vector<Glyph> glyphs_;  // of the lines looked at, in drawing order
  std::vector<std::uint8_t> dropped_;
};

bool arabic_letter(std::uint32_t c) {
  return ucdn_get_bidi_class(c) == UCDN_BIDI_CLASS_AL && ucdn_get_general_category(c) == UCDN_GENERAL_CATEGORY_LO;
}

// Leaves out the kashidas of a line in logical order: glyphs no source maps (U+FFFD)
// between two Arabic letters (marks on the first may follow it). A writer stretching a
// justified word draws its font's tatweel there with no character behind it (LibreOffice
// does), so the word reads as typed.
void drop_kashidas(std::vector<LineChar>& chars) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < chars.size();) {
    std::size_t end = i;
    while (end < chars.size() && chars[end].cp == 0xFFFD) ++end;
    if (end == i) {
      chars[kept++] = chars[i++];
      continue;
    }
    std::size_t before = kept;
    while (before > 0 && ucdn_get_bidi_class(chars[before - 1].cp) == UCDN_BIDI_CLASS_NSM) --before;
    const bool kashida = before > 0 && arabic_letter(chars[before - 1].cp) && end < chars.size() &&
                         arabic_letter(chars[end].cp);
    for (; i < end; ++i)
      if (!kashida) chars[kept++] = chars[i];
  }
  chars.resize(kept);
}

bool combining_mark(std::uint32_t c) {
  if (c < 0x80) return false;
  const int gc = ucdn_get_general_category(c);
  return gc == UCDN_GENERAL_CATEGORY_MN || gc == UCDN_GENERAL_CATEGORY_MC || gc == UCDN_GENERAL_CATEGORY_ME;
}

bool letter_or_mark(std::uint32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  switch (ucdn_get_general_category(c)) {
    case UCDN_GENERAL_CATEGORY_LU: case UCDN_GENERAL_CATEGORY_LL: case UCDN_GENERAL_CATEGORY_LT:
    case UCDN_GENERAL_CATEGORY_LM: case UCDN_GENERAL_CATEGORY_LO: case UCDN_GENERAL_CATEGORY_MN:
    case UCDN_GENERAL_CATEGORY_MC: case UCDN_GENERAL_CATEGORY_ME:
      return true;
    default:
      return false;
  }
}

// Whether a space is one MuPDF put in a gap: it runs from the edge reached to the next
// glyph.
bool gap_space(std::pair<float, float> extent, float reached, float next_start, float em) {
  return std::fabs(extent.first - reached) < 0.01f * em && std::fabs(extent.second - next_start) < 0.01f * em;
}

// The advance of a font's own space glyph in ems, or 0.
float space_advance(fz_context* ctx, fz_font* font) {
  if (!font) return 0;
  volatile float advance = 0;
  fz_try(ctx) { advance = fz_advance_glyph(ctx, font, fz_encode_character(ctx, font, ' '), 0); }
  fz_catch(ctx) { advance = 0; }
  return advance;
}

// Letters of scripts that put no space between words: CJK ideographs, kana, Thai, Lao,
// Khmer, Myanmar, Tibetan (their marks too).
bool written_without_spaces(std::uint32_t c) {
  return (c >= 0x0E00 && c <= 0x0EFF) || (c >= 0x0F00 && c <= 0x0FFF) || (c >= 0x1000 && c <= 0x109F) ||
         (c >= 0x1780 && c <= 0x17FF) || (c >= 0x19E0 && c <= 0x19FF) || (c >= 0x2E80 && c <= 0x2FDF) ||
         (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x20000 && c <= 0x3134F);
}

// The letter spacing of a line whose glyphs are spread evenly (a justified line of a
// script without spaces, a heading set wide): where MuPDF put a space between two
// letters (or marks) in at least 4 gaps and 75 % of the glyphs' boundaries (not counting
// gaps as wide as the font's space), and 60 % of those gaps are one width (within 0.03
// em), that width; else 0. A formula's "L + B + S" or labels set apart are no letter
// spacing, nor, in a script written with spaces, glyphs spread with no wider word gap.
float letter_spacing(fz_context* ctx, const std::vector<LineChar>& chars,
                     const std::vector<std::pair<float, float>>& extent, const std::vector<const fz_stext_char*>& src,
                     fz_point dir) {
  // Every gap is one of the line's spaces: too few of them for 4 gaps and 75 % of the
  // glyphs' boundaries, and the line is spread by none.
  std::size_t spaces = 0, drawn = 0;
  for (const LineChar& c : chars)
    if (!c.continues) (c.cp == ' ' ? spaces : drawn) += 1;
  if (spaces < 4 || spaces * 4 < drawn * 3) return 0;
  struct Gap {
    float width;
    std::size_t at;
  };
  std::vector<Gap> gaps;
  std::size_t glyphs = 0;
  float reached = -INFINITY, em = 0;
  float ink = -INFINITY, widest = 0;  // where the glyphs but spaces reach; the widest gap between them
  bool unspaced = false;              // a spread letter of a script written without spaces
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const LineChar& c = chars[i];
    if (!c.continues && c.cp != ' ') {
      ++glyphs;
      const float start = c.origin.x * dir.x + c.origin.y * dir.y;
      if (ink > -INFINITY) widest = std::max(widest, start - ink);
    }
    if (c.cp != ' ') ink = std::max(ink, extent[i].second);
    if (c.cp == ' ' && !c.continues && i > 0 && i + 1 < chars.size() && letter_or_mark(chars[i - 1].cp) &&
        letter_or_mark(chars[i + 1].cp)) {
      const float next_start = chars[i + 1].origin.x * dir.x + chars[i + 1].origin.y * dir.y;
      if (gap_space(extent[i], reached, next_start, std::max(c.size, 0.01f))) {
        gaps.push_back({next_start - reached, i});
        em = std::max(em, c.size);
        unspaced |= written_without_spaces(chars[i - 1].cp) || written_without_spaces(chars[i + 1].cp);
      }
    }
    reached = std::max(reached, extent[i].second);
  }
  if (gaps.size() < 4 || gaps.size() * 4 < glyphs * 3) return 0;
  // A gap as wide as the font's own space may be a space glyph that fills it ("a b c"):
  // no letter spacing.
  std::erase_if(gaps, [&](const Gap& g) {
    const float space = space_advance(ctx, src[g.at]->font) * chars[g.at].size;
    return space > 0 && std::fabs(g.width - space) <= 0.02f * std::max(chars[g.at].size, 0.01f);
  });
  if (gaps.size() < 4 || gaps.size() * 4 < glyphs * 3) return 0;
  std::sort(gaps.begin(), gaps.end(), [](const Gap& a, const Gap& b) { return a.width < b.width; });
  const float low = gaps[(gaps.size() - 1) / 2 / 2].width;  // within the narrower gaps
  const auto even =
      std::count_if(gaps.begin(), gaps.end(), [&](const Gap& g) { return std::fabs(g.width - low) <= 0.03f * em; });
  // Letters of a script written with spaces spread so with no wider gap between words
  // are one-letter words set apart ("c c c c", a table of letters): their spaces stay.
  if (!unspaced && widest <= low + 0.15f * em) return 0;
  return static_cast<std::size_t>(even) * 5 >= gaps.size() * 3 ? low : 0;
}

// Whether the glyph before the space at `at` or the one after the glyph that follows it
// stands the letter spacing from what the line drew before it (`gap`, NaN for what is no
// glyph or begins the line): the space lies inside an evenly spread run, not among glyphs
// set close.
bool spread_around(const std::vector<float>& gap, std::size_t at, float spacing, float em) {
  std::size_t before = at;
  while (before > 0 && std::isnan(gap[before - 1])) --before;
  std::size_t next = at + 1;
  while (next < gap.size() && std::isnan(gap[next])) ++next;  // the glyph after the space
  for (++next; next < gap.size() && std::isnan(gap[next]); ++next) {
  }
  for (std::size_t g : {before > 0 ? before - 1 : gap.size(), next})
    if (g < gap.size() && std::fabs(gap[g] - spacing) <= 0.03f * em) return true;
  return false;
}

// Spaces of one line as the page shows them, for a line drawn in the direction of its
// baseline (none of its letters right-to-left):
// - MuPDF measures the gap before a glyph from where the glyph before it ends, so after a
//   mark drawn back over its base with no advance (every producer writes Tibetan, Khmer,
//   Telugu, Myanmar and Thai marks so) it finds a gap a whole base wide and puts a space
//   in. A space that starts inside what the line has drawn already, before a glyph that
//   starts within MuPDF's 0.15 em of the rightmost edge the line has reached, stands for
//   no gap and is left out, unless it is a space glyph the pen moved on to (glyphs set
//   closer than their advances); so is such a space before a combining mark, and in a
//   right-to-left line any space before one. A mark drawn after a real gap (a math
//   accent set apart) keeps its space.
// - In a line spread evenly (letter_spacing), a space MuPDF put in a gap no wider than
//   the spacing and MuPDF's 0.15 em, inside a spread run, is letter spacing.
// - A space glyph whose advance the writer takes back (the next glyph starts where it
//   does; XeTeX draws a non-joiner so) is no space: between two Arabic letters it is the
//   non-joiner, elsewhere nothing.
// `extent` holds where each character's baseline starts and ends along the line (the
// box of a slanted glyph reaches further), `src` the character it was read from.
void mend_gaps(fz_context* ctx, std::vector<LineChar>& chars, const std::vector<std::pair<float, float>>& extent,
               const std::vector<const fz_stext_char*>& src, fz_point dir) {
  // Right-to-left glyphs may be drawn leftwards: no edge is reached there.
  const bool rtl =
      std::any_of(chars.begin(), chars.end(), [](const LineChar& c) { return c.cp >= 0x590 && strong_sign(c.cp) > 0; });
  const auto along_line = [&](fz_point p) { return p.x * dir.x + p.y * dir.y; };
  const float spacing = rtl ? 0 : letter_spacing(ctx, chars, extent, src, dir);
  std::vector<float> gap;  // before each glyph, where the line is spread
  if (spacing > 0) {
    gap.assign(chars.size(), NAN);
    float edge = -INFINITY;
    for (std::size_t i = 0; i < chars.size(); ++i) {
      // A space MuPDF put in reaches the next glyph: no glyph, no edge.
      if (chars[i].cp == ' ' && i + 1 < chars.size() &&
          gap_space(extent[i], edge, along_line(chars[i + 1].origin), std::max(chars[i].size, 0.01f)))
        continue;
      if (!chars[i].continues && edge > -INFINITY) gap[i] = along_line(chars[i].origin) - edge;
      edge = std::max(edge, extent[i].second);
    }
  }
  float reached = -INFINITY;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const LineChar& c = chars[i];
    bool joiner = false;
    if (c.cp == ' ' && !c.continues && i + 1 < chars.size()) {
      const LineChar& next = chars[i + 1];
      const float start = extent[i].first, em = std::max(c.size, 0.01f);
      const float next_start = along_line(next.origin);
      const bool inside = !rtl && start < reached - 0.01f * em;
      if (combining_mark(next.cp) && !starts_before_base(chars, i + 1) && (rtl || inside)) continue;
      // A space MuPDF put in runs from the end of the glyph before to the next one; a space
      // glyph the pen moved on to inside what the glyph before reaches (glyphs set closer
      // than their advances, a negative character spacing, or drawn narrower than their
      // font's glyphs) stays, one drawn back behind that glyph's start goes.
      const bool mupdf_space = i > 0 && std::fabs(start - extent[i - 1].second) < 0.01f * em &&
                               std::fabs(extent[i].second - next_start) < 0.01f * em;
      const bool drawn = !mupdf_space && (i == 0 || start > along_line(chars[i - 1].origin));
      if (inside && next_start - reached < 0.15f * em && !drawn) continue;
      // A gap of the line's letter spacing, or less than MuPDF's space beyond it, between
      // glyphs spread so too.
      if (spacing > 0 && gap_space(extent[i], reached, next_start, em) && next_start - reached < spacing + 0.15f * em &&
          spread_around(gap, i, spacing, em))
        continue;
      const float advance = extent[i].second - start;
      if (advance > 0.05f * em && std::fabs(next_start - start) < 0.02f * em) {
        if (kept == 0 || !arabic_letter(chars[kept - 1].cp) || !arabic_letter(next.cp)) continue;
        joiner = true;
      }
    }
    reached = std::max(reached, extent[i].second);
    if (kept != i) chars[kept] = c;
    if (joiner) {
      LineChar& j = chars[kept];
      j.cp = 0x200C;  // with no width where it starts, as MuPDF puts a glyph's further characters
      j.box = {j.origin.x, j.box.y0, j.origin.x, j.box.y1};
      if (dir.y != 0) j.box = {j.origin.x, j.origin.y, j.origin.x, j.origin.y};
    }
    ++kept;
  }
  chars.resize(kept);
}

// A space where a column of vertical writing leaves half an em or more empty between two
// glyphs (a list's number and its item, set an em apart), as MuPDF puts one in a gap of a
// horizontal line; glyphs set close (punctuation of half an em) leave none. The space's
// box is the gap. `extent` holds where each character starts and ends along the column.
void mend_vertical_gaps(std::vector<LineChar>& chars, const std::vector<std::pair<float, float>>& extent, fz_point dir) {
  const auto gap_before = [&](std::size_t i, float reached) {
    const LineChar& c = chars[i];
    return i > 0 && !c.continues && c.cp != ' ' && chars[i - 1].cp != ' ' &&
           extent[i].first - reached >= 0.5f * std::max(c.size, 0.01f);
  };
  float reached = -INFINITY;
  std::size_t gaps = 0;
  for (std::size_t i = 0; i < chars.size(); reached = std::max(reached, extent[i].second), ++i)
    gaps += gap_before(i, reached);
  if (gaps == 0) return;
  std::vector<LineChar> out;
  out.reserve(chars.size() + gaps);
  reached = -INFINITY;
  for (std::size_t i = 0; i < chars.size(); reached = std::max(reached, extent[i].second), ++i) {
    if (gap_before(i, reached)) {
      LineChar space{' ', chars[i].box, chars[i].origin, chars[i].size};
      const float from = reached, to = extent[i].first;
      if (std::fabs(dir.x) < 0.001f) {  // down or up the page
        space.box.y0 = std::min(from * dir.y, to * dir.y);
        space.box.y1 = std::max(from * dir.y, to * dir.y);
      } else if (std::fabs(dir.y) < 0.001f) {
        space.box.x0 = std::min(from * dir.x, to * dir.x);
        space.box.x1 = std::max(from * dir.x, to * dir.x);
      }
      out.push_back(space);
    }
    out.push_back(chars[i]);
  }
  chars = std::move(out);
}

bool hangul(std::uint32_t c) {
  return (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0x1100 && c <= 0x11FF) || (c >= 0x3130 && c <= 0x318F);
}

// Spaces put in before the characters at `at` (in order), each with its extent from the
// edge reached to the next glyph, as MuPDF's own spaces stand, and no width.
void insert_spaces(std::vector<LineChar>& chars, std::vector<std::pair<float, float>>& extent,
                   std::vector<const fz_stext_char*>& src, const std::vector<std::size_t>& at) {
  if (at.empty()) return;
  std::vector<LineChar> c2;
  std::vector<std::pair<float, float>> e2;
  std::vector<const fz_stext_char*> s2;
  c2.reserve(chars.size() + at.size());
  e2.reserve(chars.size() + at.size());
  s2.reserve(chars.size() + at.size());
  float reached = -INFINITY;
  for (std::size_t i = 0, k = 0; i < chars.size(); reached = std::max(reached, extent[i].second), ++i) {
    if (k < at.size() && at[k] == i) {
      ++k;
      LineChar space{' ', chars[i].box, chars[i].origin, chars[i].size};
      space.box.x1 = space.box.x0;
      c2.push_back(space);
      e2.push_back({reached, extent[i].first});
      s2.push_back(src[i]);
    }
    c2.push_back(chars[i]);
    e2.push_back(extent[i]);
    s2.push_back(src[i]);
  }
  chars = std::move(c2);
  extent = std::move(e2);
  src = std::move(s2);
}

// Korean sets its syllables solid and its words apart; XeTeX draws no space glyph and
// leaves a gap under MuPDF's 0.15 em (0.149 em with Noto Sans CJK), so a gap of 0.1 em or
// more between two syllables is a word space, where such gaps part at most 60 % of the
// line's syllables (a line spread evenly is letter spacing).
void space_hangul_words(std::vector<LineChar>& chars, std::vector<std::pair<float, float>>& extent,
                        std::vector<const fz_stext_char*>& src) {
  std::vector<std::size_t> at;  // the glyphs a space goes before
  std::size_t pairs = 0, gaps = 0;
  float reached = -INFINITY;
  for (std::size_t i = 0; i < chars.size(); reached = std::max(reached, extent[i].second), ++i) {
    if (i == 0 || chars[i].continues || !hangul(chars[i].cp) || !hangul(chars[i - 1].cp)) continue;
    ++pairs;
    const float gap = extent[i].first - reached, em = std::max(chars[i].size, 0.01f);
    if (gap >= 0.1f * em && gap < 0.15f * em) {
      at.push_back(i);
      ++gaps;
    }
  }
  if (gaps * 5 <= pairs * 3) insert_spaces(chars, extent, src, at);
}

// Whether a glyph takes room along its line: a tenth of an em or more.
bool drawn_wide(const LineChar& c, fz_point dir) {
  const float width = std::fabs((c.box.x1 - c.box.x0) * dir.x) + std::fabs((c.box.y1 - c.box.y0) * dir.y);
  return width >= 0.1f * c.size;
}

// Whether the soft hyphen at `i` ends its line (white space may follow it).
bool soft_hyphen_ends(const std::vector<LineChar>& chars, std::size_t i) {
  for (++i; i < chars.size(); ++i)
    if (chars[i].cp != ' ') return false;
  return true;
}

// A Kangxi radical or CJK radical supplement drawn in a font that draws CJK ideographs or
// kana on the page reads as the ideograph NFKC makes of it: Qt maps each glyph a CJK font
// shares between a radical and its ideograph to the radical ("⼀个" for "一个"). The fonts
// are found at a page's first radical, so other pages cost nothing.
class RadicalFold {
 public:
  explicit RadicalFold(const std::vector<const fz_stext_block*>& blocks) : blocks_(blocks) {}

  std::uint32_t operator()(std::uint32_t cp, const fz_font* font) {
    if (cp < 0x2E80 || cp > 0x2FD5 || (cp > 0x2EF3 && cp < 0x2F00)) return cp;
    if (!known_) find_fonts();
    if (std::find(fonts_.begin(), fonts_.end(), font) == fonts_.end()) return cp;
    std::uint32_t ideograph[18];
    return ucdn_compat_decompose(cp, ideograph) == 1 ? ideograph[0] : cp;
  }

 private:
  static bool cjk(int c) { return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF); }

  void find_fonts() {
    known_ = true;
    for (const fz_stext_block* b : blocks_)
      for (const fz_stext_line* l = b->u.t.first_line; l; l = l->next)
        for (const fz_stext_char* c = l->first_char; c; c = c->next)
          if (cjk(c->c) && (fonts_.empty() || fonts_.back() != c->font) &&
              std::find(fonts_.begin(), fonts_.end(), c->font) == fonts_.end())
            fonts_.push_back(c->font);
  }

  const std::vector<const fz_stext_block*>& blocks_;
  std::vector<const fz_font*> fonts_;
  bool known_ = false;
};

// Every character of the text blocks, each block's lines in reading order (reading_order.hpp),
// a glyph drawn again where it was drawn before left out, and kashidas.
void build_page_chars(fz_context* ctx, const std::vector<const fz_stext_block*>& blocks, std::vector<Char>& out) {
  std::vector<TextLine> lines;
  std::vector<std::pair<float, float>> extent;  // of a line's characters along it
  std::vector<const fz_stext_char*> src;        // and where they come from
  const std::vector<std::uint8_t> dropped = DoubledGlyphs::find(blocks);
  out.reserve(out.size() + dropped.size());
  std::size_t n = 0;
  int line_no = 0;
  const bool rtl_page = right_to_left_page(blocks);
  RadicalFold radical(blocks);
  for (const fz_stext_block* b : blocks) {
    lines.clear();
    bool rtl_or_forms = false;  // no right-to-left letter nor presentation form lies below U+0590
    bool visual_block = false;
    for (const fz_stext_line* l = b->u.t.first_line; l; l = l->next) {
      TextLine& line = lines.emplace_back(TextLine{{}, l->dir, l->wmode != 0});
      extent.clear();
      src.clear();
      std::size_t length = 0;
      for (const fz_stext_char* c = l->first_char; c; c = c->next) ++length;
      line.chars.reserve(length);
      for (const fz_stext_char *c = l->first_char, *prev = nullptr; c; prev = c, c = c->next) {
        if (dropped[n++]) continue;
        const bool continues = prev && continues_glyph(*prev, *c);
        line.chars.push_back({radical(shown_char(c->c), c->font), quad_box(c->quad), c->origin, c->size, continues,
                              (c->color & kSpanText) != 0, (c->color & kOwnGlyph) != 0});
        src.push_back(c);
        extent.push_back({c->quad.ll.x * l->dir.x + c->quad.ll.y * l->dir.y, c->quad.lr.x * l->dir.x + c->quad.lr.y * l->dir.y});
        rtl_or_forms |= c->c >= 0x590;
      }
      if (!line.vertical) {
        space_hangul_words(line.chars, extent, src);
        mend_gaps(ctx, line.chars, extent, src, line.dir);
        visual_block = visual_block || drawn_in_visual_order(line.chars, line.dir);
      } else {
        mend_vertical_gaps(line.chars, extent, line.dir);
      }
    }
    // A block a writer drew glyph by glyph in visual order shows it in one line or another.
    for (TextLine& line : lines)
      if (!line.vertical) logical_from_visual(line.chars, line.dir, visual_block);
    if (rtl_or_forms || rtl_page) {
      to_reading_order(ctx, lines, rtl_page);
      for (TextLine& line : lines) drop_kashidas(line.chars);
    } else {
      join_baselines(lines, false);
    }
    for (const TextLine& line : lines) {
      for (std::size_t i = 0; i < line.chars.size(); ++i) {
        const LineChar& c = line.chars[i];
        // A soft hyphen is shown where it ends a line, as a hyphen, and where its glyph
        // is drawn with an advance (a writer mapping its hyphen glyph to U+00AD: a serial
        // "SS-2541-03-M"); else, inside a line, it marks where the word may break and reads
        // as nothing.
        if (c.cp == 0xAD && !soft_hyphen_ends(line.chars, i) && !drawn_wide(c, line.dir)) continue;
        const std::uint32_t cp = c.cp == 0xAD ? '-' : c.cp == fpdf::kSplitUnread ? 0xFFFD : c.cp;
        out.push_back({cp, line_no, c.box});
      }
      ++line_no;
    }
  }
}

// The characters on the visible page with page-space boxes and a line break between
// lines; false when memory runs out.
bool ensure_chars(TextPage& tp) {
  if (tp.chars_built) return true;
  try {
    tp.chars.reserve(tp.page.size() + tp.page.size() / 4);
    int last_line = -1;
    for (const Char& c : tp.page) {
      if (!char_inside(c.box, tp.bounds)) continue;
      if (last_line >= 0 && c.line != last_line) {
        tp.chars.push_back({'\r', -1, {}});
        tp.chars.push_back({'\n', -1, {}});
      }
      last_line = c.line;
      tp.chars.push_back({c.cp, c.line, fz_transform_rect(clipped(c.box, tp.bounds), tp.to_page)});
    }
  } catch (...) {
    tp.chars.clear();
    return false;
  }
  tp.chars_built = true;
  return true;
}

struct Search {
  TextPage* page = nullptr;
  std::vector<std::uint32_t> query;  // folded
  unsigned long flags = 0;
  int next = 0;  // where the next match may start
  int index = -1;
  int count = 0;
};

TextPage* from(FPDF_TEXTPAGE h) { return reinterpret_cast<TextPage*>(h); }
Search* from(FPDF_SCHHANDLE h) { return reinterpret_cast<Search*>(h); }

bool is_space(std::uint32_t c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == 0x0B || c == 0x0C || c == 0xA0 || c == 0x3000 ||
         (c >= 0x2000 && c <= 0x200B);
}

bool is_word_char(std::uint32_t c) { return !is_space(c) && (c >= 0x80 || std::isalnum(static_cast<int>(c))); }

// What a character matches: its lower case unless the case must match, and the Arabic yeh
// and heh for the Persian forms Word's fonts map them to (U+06CC, U+06BE).
std::uint32_t fold(std::uint32_t c, unsigned long flags) {
  if (c == 0x06CC) return 0x064A;
  if (c == 0x06BE) return 0x0647;
  // Kangxi radicals and CJK radical supplements (Qt maps shared glyphs to them) match the
  // ideograph NFKC makes of them.
  if ((c >= 0x2E80 && c <= 0x2EF3) || (c >= 0x2F00 && c <= 0x2FD5)) {
    std::uint32_t ideograph[18];
    if (ucdn_compat_decompose(c, ideograph) == 1) return ideograph[0];
  }
  return (flags & FPDF_MATCHCASE) ? c : static_cast<std::uint32_t>(fz_tolower(static_cast<int>(c)));
}

// Hebrew and Arabic marks, the Arabic tatweel and the default-ignorable joiners and format
// characters (ZWNJ, ZWJ, word joiner, soft hyphen, BOM) take no part in a match, so a word
// typed in its base letters finds it pointed, vowelled, stretched or joined otherwise.
bool ignored_in_match(std::uint32_t c) {
  return c == 0x0640 || c == 0x00AD || c == 0x034F || c == 0x200C || c == 0x200D || (c >= 0x2060 && c <= 0x2064) ||
         c == 0xFEFF || (c >= 0x0591 && c <= 0x08FF && ucdn_get_bidi_class(c) == UCDN_BIDI_CLASS_NSM);
}

bool is_hyphen(std::uint32_t c) { return c == '-' || c == 0xAD || c == 0x2010; }

// A character's canonical decomposition, so a precomposed letter and its pieces match one
// another (Bengali য় typed as য and nukta); one that would give a mark a match leaves out
// (Arabic's hamza above, Hebrew's points) stays whole, as it matched before.
int canonical_pieces(std::uint32_t c, std::uint32_t (&out)[4]) {
  int n = 1;
  out[0] = c;
  if (c < 0xC0) return 1;  // nothing below À decomposes
  for (int k = 0; k < n;) {
    std::uint32_t a = 0, b = 0;
    if (n < 4 && ucdn_decompose(out[k], &a, &b)) {
      for (int m = n; m > k + 1; --m) out[m] = out[m - 1];
      out[k] = a;
      if (b) out[k + 1] = b, ++n;
      continue;
    }
    ++k;
  }
  for (int k = 0; k < n; ++k)
    if (ignored_in_match(out[k])) return out[0] = c, 1;
  return n;
}

void append_utf16(std::vector<unsigned short>& out, std::uint32_t cp) {
  if (cp >= 0x10000 && cp <= 0x10FFFF) {
    cp -= 0x10000;
    out.push_back(static_cast<unsigned short>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<unsigned short>(0xDC00 + (cp & 0x3FF)));
  } else {
    out.push_back(static_cast<unsigned short>(cp > 0x10FFFF ? 0xFFFD : cp));
  }
}

// Past the marks at i.
int skip_ignored(const std::vector<Char>& chars, int i) {
  const int n = static_cast<int>(chars.size());
  while (i < n && ignored_in_match(chars[i].cp)) ++i;
  return i;
}

// Where the next line starts when the character at i is a hyphen that ends its line (white
// space may follow it), else 0.
int after_line_end_hyphen(const std::vector<Char>& chars, int i) {
  const int n = static_cast<int>(chars.size());
  if (!is_hyphen(chars[i].cp)) return 0;
  int j = i + 1;
  while (j < n && chars[j].line >= 0 && is_space(chars[j].cp)) ++j;
  return j < n && chars[j].line < 0 ? j + 2 : 0;  // past the inserted "\r\n"
}

// Length of a match of the query at i, or -1. The query is taken literally, but for the
// folding of `fold` and `ignored_in_match`: each of its white-space characters matches one
// white-space character of the text, or the line break between two lines, and a word
// broken by a hyphen at the end of a line matches the word typed whole (or with the hyphen).
int match_at(const Search& s, int i) {
  const auto& chars = s.page->chars;
  int n = static_cast<int>(chars.size());
  if (ignored_in_match(chars[i].cp)) return -1;  // a mark belongs to the letter before it
  int j = i;
  for (std::size_t qi = 0; qi < s.query.size(); ++qi) {
    const std::uint32_t q = s.query[qi];
    j = skip_ignored(chars, j);
    if (j >= n) return -1;
    if (j > i && q != '-')
      if (int next = after_line_end_hyphen(chars, j)) j = skip_ignored(chars, next);
    if (j >= n) return -1;
    // A word of a script written without spaces goes on across a line or column end.
    if (j > i && !is_space(q) && chars[j].cp == '\r' && chars[j].line < 0 && j + 2 < n &&
        written_without_spaces(chars[j - 1].cp) && written_without_spaces(chars[j + 2].cp))
      j = skip_ignored(chars, j + 2);
    if (j >= n) return -1;
    std::uint32_t c = chars[j].cp;
    if (is_space(q) && c == '\r' && chars[j].line < 0) {
      j += 2;  // the inserted "\r\n"
      continue;
    }
    if (q == '-' && is_hyphen(c)) {
      const int next = after_line_end_hyphen(chars, j);
      j = next ? next : j + 1;
      continue;
    }
    if (is_space(q)) {
      if (!is_space(c)) return -1;
    } else {
      std::uint32_t pieces[4];
      const int m = canonical_pieces(c, pieces);
      if (qi + m > s.query.size()) return -1;
      for (int k = 0; k < m; ++k)
        if (fold(pieces[k], s.flags) != s.query[qi + k]) return -1;
      qi += m - 1;
    }
    ++j;
  }
  j = skip_ignored(chars, j);  // the marks of the last letter
  if (s.flags & FPDF_MATCHWHOLEWORD) {
    if (i > 0 && is_word_char(chars[i - 1].cp) && is_word_char(chars[i].cp)) return -1;
    if (j < n && is_word_char(chars[j].cp) && is_word_char(chars[j - 1].cp)) return -1;
  }
  return j - i;
}

}  // namespace

extern "C" {

FPDF_TEXTPAGE FPDFText_LoadPage(FPDF_PAGE page) { return FPDFText_LoadPageParts(page, FPDF_TEXT_CONTENTS | FPDF_TEXT_ANNOTS); }

FPDF_TEXTPAGE FPDFText_LoadPageParts(FPDF_PAGE page, int which) {
  Page* p = fpdf::from(page);
  if (!p) return nullptr;
  fz_context* ctx = p->owner->ctx;
  // The contents first, then each annotation and form field that is shown: the text of
  // the page as it is drawn and printed. Contents left out read as none.
  StextPages parts{ctx, {}};
  try {
    ActualText spans;
    fz_stext_page* contents = read_part(
        ctx, p->bounds,
        [&](fz_device* dev, fz_stext_page* st) {
          if (!(which & FPDF_TEXT_CONTENTS)) return;
          const bool before = leave_glyphs_unbounded(ctx, pdf_page_resources(ctx, p->page));
          fz_try(ctx) { spans.run(ctx, p->page, dev, st); }
          fz_always(ctx) { restore_glyph_bounds(ctx, before); }
          fz_catch(ctx) { fz_rethrow(ctx); }
        },
        &spans);
    if (!contents) return nullptr;
    parts.pages.push_back(contents);
    auto add = [&](pdf_annot* annot) {
      fz_stext_page* st = read_part(ctx, p->bounds, [&](fz_device* dev, fz_stext_page*) {
        pdf_run_annot(ctx, annot, dev, fz_identity, nullptr);
      });
      if (st && st->first_block) {
        try {
          parts.pages.push_back(st);
          return;
        } catch (...) {
          fz_drop_stext_page(ctx, st);
          throw;
        }
      }
      fz_drop_stext_page(ctx, st);
    };
    if (which & FPDF_TEXT_ANNOTS) {
      for (pdf_annot* a = pdf_first_annot(ctx, p->page); a; a = pdf_next_annot(ctx, a)) add(a);
      for (pdf_annot* w = pdf_first_widget(ctx, p->page); w; w = pdf_next_widget(ctx, w)) add(w);
    }

    auto tp = std::make_unique<TextPage>();
    tp->bounds = p->bounds;
    tp->to_page = p->to_page;
    build_page_chars(ctx, reading_blocks(parts), tp->page);
    return reinterpret_cast<FPDF_TEXTPAGE>(tp.release());
  } catch (...) {
    return nullptr;
  }
}

void FPDFText_ClosePage(FPDF_TEXTPAGE text_page) { delete from(text_page); }

int FPDFText_GetBoundedText(FPDF_TEXTPAGE text_page, double left, double top, double right, double bottom,
                            unsigned short* buffer, int buflen) {
  TextPage* tp = from(text_page);
  if (!tp) return 0;
  fz_rect area = fz_make_rect(static_cast<float>(std::min(left, right)), static_cast<float>(std::min(top, bottom)),
                              static_cast<float>(std::max(left, right)), static_cast<float>(std::max(top, bottom)));
  if (!tp->has_text || std::memcmp(&tp->text_area, &area, sizeof area) != 0) {
    tp->has_text = false;
    tp->text.clear();
    // Compared in device space, where the characters are; nothing off the visible page.
    fz_rect device_area = fz_intersect_rect(fz_transform_rect(area, fz_invert_matrix(tp->to_page)), tp->bounds);
    int last_line = -1;
    try {
      for (const Char& c : tp->page) {
        if (!char_inside(c.box, device_area)) continue;
        if (last_line >= 0 && c.line != last_line) {
          tp->text.push_back('\r');
          tp->text.push_back('\n');
        }
        last_line = c.line;
        append_utf16(tp->text, c.cp);
      }
    } catch (...) {
      tp->text.clear();
      return 0;
    }
    tp->has_text = true;
    tp->text_area = area;
  }
  const std::vector<unsigned short>& text = tp->text;
  int len = static_cast<int>(std::min<size_t>(text.size(), INT32_MAX - 1));
  if (!buffer || buflen <= 0) return len;
  int n = std::min(len, buflen);
  std::copy_n(text.begin(), n, buffer);
  if (n < buflen) {
    buffer[n] = 0;
    return n + 1;
  }
  return n;
}

FPDF_SCHHANDLE FPDFText_FindStart(FPDF_TEXTPAGE text_page, FPDF_WIDESTRING findwhat, unsigned long flags,
                                  int start_index) {
  TextPage* tp = from(text_page);
  if (!tp || !findwhat || !ensure_chars(*tp)) return nullptr;
  auto* s = new (std::nothrow) Search;
  if (!s) return nullptr;
  s->page = tp;
  s->flags = flags;
  s->next = std::max(0, start_index);
  try {
    for (const unsigned short* u = findwhat; *u; ++u) {
      std::uint32_t cp = *u;
      if (cp >= 0xD800 && cp <= 0xDBFF && u[1] >= 0xDC00 && u[1] <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (u[1] - 0xDC00);
        ++u;
      }
      // Presentation forms match their letters, as the page text holds them.
      std::uint32_t letters[kMaxFolded];
      const int n = fold_presentation_form(cp, letters);
      if (n == 0) letters[0] = cp;
      for (int i = 0; i < std::max(n, 1); ++i) {
        if (ignored_in_match(letters[i])) continue;
        std::uint32_t pieces[4];
        for (int k = 0, m = canonical_pieces(letters[i], pieces); k < m; ++k) s->query.push_back(fold(pieces[k], flags));
      }
    }
  } catch (...) {
    delete s;
    return nullptr;
  }
  return reinterpret_cast<FPDF_SCHHANDLE>(s);
}

FPDF_BOOL FPDFText_FindNext(FPDF_SCHHANDLE handle) {
  Search* s = from(handle);
  if (!s || s->query.empty()) return 0;
  int n = static_cast<int>(s->page->chars.size());
  for (int i = s->next; i < n; ++i) {
    int len = match_at(*s, i);
    if (len > 0) {
      s->index = i;
      s->count = len;
      s->next = (s->flags & FPDF_CONSECUTIVE) ? i + 1 : i + len;
      return 1;
    }
  }
  s->next = n;
  return 0;
}

int FPDFText_GetSchResultIndex(FPDF_SCHHANDLE handle) {
  Search* s = from(handle);
  return s ? s->index : 0;
}

int FPDFText_GetSchCount(FPDF_SCHHANDLE handle) {
  Search* s = from(handle);
  return s && s->index >= 0 ? s->count : 0;
}

void FPDFText_FindClose(FPDF_SCHHANDLE handle) { delete from(handle); }

int FPDFText_CountRects(FPDF_TEXTPAGE text_page, int start_index, int count) {
  TextPage* tp = from(text_page);
  if (!tp || !ensure_chars(*tp)) return 0;
  tp->rects.clear();
  int n = static_cast<int>(tp->chars.size());
  if (start_index < 0 || start_index >= n) return 0;
  int end = (count < 0 || count > n - start_index) ? n : start_index + count;
  int line = -2;
  try {
    for (int i = start_index; i < end; ++i) {
      const Char& c = tp->chars[i];
      if (c.line < 0) continue;
      if (c.line != line || tp->rects.empty()) {
        tp->rects.push_back({c.box.x0, c.box.y1, c.box.x1, c.box.y0});
        line = c.line;
        continue;
      }
      Rect& r = tp->rects.back();
      r.left = std::min<double>(r.left, c.box.x0);
      r.right = std::max<double>(r.right, c.box.x1);
      r.bottom = std::min<double>(r.bottom, c.box.y0);
      r.top = std::max<double>(r.top, c.box.y1);
    }
  } catch (...) {
    tp->rects.clear();
  }
  return static_cast<int>(tp->rects.size());
}

FPDF_BOOL FPDFText_GetRect(FPDF_TEXTPAGE text_page, int rect_index, double* left, double* top, double* right,
                           double* bottom) {
  TextPage* tp = from(text_page);
  if (!tp || rect_index < 0 || rect_index >= static_cast<int>(tp->rects.size()) || !left || !top || !right ||
      !bottom)
    return 0;
  const Rect& r = tp->rects[rect_index];
  *left = r.left;
  *top = r.top;
  *right = r.right;
  *bottom = r.bottom;
  return 1;
}

}  // extern "C"
