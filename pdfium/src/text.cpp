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
#include "pdfium/src/internal.hpp"
#include "pdfium/src/reading_order.hpp"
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

// Whether `c` is a further character of the glyph `prev` belongs to: MuPDF puts the
// characters after the first of a glyph mapped to several (a ligature's letters) where
// the glyph ends, with no width, whatever the direction of the line.
bool continues_glyph(const fz_stext_char& prev, const fz_stext_char& c) {
  return same_point(c.quad.ll, c.quad.lr) && same_point(c.quad.ul, c.quad.ur) && same_point(c.quad.ll, prev.quad.lr) &&
         same_point(c.quad.ul, prev.quad.ur);
}

// A control character a font maps a glyph to: a line feed reads as a space (it breaks no
// line of the page), any other as U+FFFD; tabs MuPDF has made spaces.
std::uint32_t shown_char(int c) {
  if (c == '\n') return ' ';
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return 0xFFFD;
  return static_cast<std::uint32_t>(c);
}

fz_rect quad_box(const fz_quad& q) {
  return {std::min({q.ul.x, q.ur.x, q.ll.x, q.lr.x}), std::min({q.ul.y, q.ur.y, q.ll.y, q.lr.y}),
          std::max({q.ul.x, q.ur.x, q.ll.x, q.lr.x}), std::max({q.ul.y, q.ur.y, q.ll.y, q.lr.y})};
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
    run(dev, st);
    fz_close_device(ctx, dev);
  }
  fz_always(ctx) { fz_drop_device(ctx, dev); }
  fz_catch(ctx) {
    fz_drop_stext_page(ctx, st);
    return nullptr;
  }
  try {
    if (spans) spans->replace(ctx, st);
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
  long balance = 0;
  for (const fz_stext_block* b : blocks)
    for (const fz_stext_line* l = b->u.t.first_line; l; l = l->next)
      for (const fz_stext_char* c = l->first_char; c; c = c->next)
        if (c->c >= 0) balance += strong_sign(static_cast<std::uint32_t>(c->c));
  return balance > 0;
}

// Glyphs drawn again at nearly the same place (fake bold, a shadow) read once, as pdftotext
// keeps one copy: a character the same as one seen before, of the same size, whose origin
// lies within 0.1 of the font size along its line and 0.2 across it. The characters seen
// are kept in cells one em wide, in an open-addressed table sized once for the page, so a
// character costs one look-up, or up to four near a cell's edge.
class DrawnBefore {
 public:
  explicit DrawnBefore(std::size_t chars) {
    std::size_t slots = 16;
    while (slots < 2 * chars + 1) slots *= 2;
    slots_.assign(slots, Slot{});
    seen_.reserve(chars);
  }

  bool again(const fz_stext_char& c, fz_point dir) {
    const int size = static_cast<int>(std::lround(std::clamp(c.size, 0.0f, 1e5f) * 4));  // quarter points
    const float em = std::max(0.25f, static_cast<float>(size) / 4), reach = 0.2f * em;
    const float fx = c.origin.x / em, fy = c.origin.y / em;
    if (!(std::fabs(fx) < 1e15f && std::fabs(fy) < 1e15f)) return false;  // off any page: kept, not indexed
    const auto cx = static_cast<std::int64_t>(std::floor(fx)), cy = static_cast<std::int64_t>(std::floor(fy));
    // The neighbouring cells a character within reach may lie in.
    const float rx = fx - static_cast<float>(cx), ry = fy - static_cast<float>(cy), r = reach / em;
    const std::int64_t nx = rx < r ? cx - 1 : rx > 1 - r ? cx + 1 : cx;
    const std::int64_t ny = ry < r ? cy - 1 : ry > 1 - r ? cy + 1 : cy;
    for (std::int64_t x : {cx, nx}) {
      for (std::int64_t y : {cy, ny}) {
        for (int i = head(key(c.c, size, x, y)); i >= 0; i = seen_[i].next) {
          const Seen& s = seen_[i];
          if (s.cp != c.c || s.size != size) continue;
          const float dx = c.origin.x - s.x, dy = c.origin.y - s.y;
          if (std::fabs(dx * dir.x + dy * dir.y) <= 0.5f * reach && std::fabs(dy * dir.x - dx * dir.y) <= reach)
            return true;
        }
        if (ny == cy) break;
      }
      if (nx == cx) break;
    }
    Slot& at = slot(key(c.c, size, cx, cy));
    seen_.push_back({c.origin.x, c.origin.y, c.c, size, at.head});
    at.head = static_cast<int>(seen_.size() - 1);
    return false;
  }

 private:
  struct Seen {
    float x, y;
    int cp, size;
    int next;  // the one seen before it with the same key, or -1
  };
  static std::uint64_t key(int cp, int size, std::int64_t x, std::int64_t y) {
    std::uint64_t z = static_cast<std::uint32_t>(cp) * 0x9E3779B97F4A7C15ull ^
                      static_cast<std::uint64_t>(size) * 0xC2B2AE3D27D4EB4Full ^
                      static_cast<std::uint64_t>(x) * 0x165667B19E3779F9ull ^
                      static_cast<std::uint64_t>(y) * 0xD6E8FEB86659FD93ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;  // splitmix64's finish, so every bit counts
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return (z ^ (z >> 31)) | 1;  // 0 marks a free slot
  }
  struct Slot {
    std::uint64_t key = 0;  // 0: free
    int head = -1;          // the last character seen with the key
  };
  // The slot of `k`, or the free one where it would go; the table holds at most half its
  // slots (one key a character), so a free one is always reached.
  std::size_t find(std::uint64_t k) const {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = static_cast<std::size_t>(k >> 1) & mask;
    while (slots_[i].key != k && slots_[i].key != 0) i = (i + 1) & mask;
    return i;
  }
  int head(std::uint64_t k) const { return slots_[find(k)].head; }
  Slot& slot(std::uint64_t k) {
    Slot& s = slots_[find(k)];
    s.key = k;
    return s;
  }
  std::vector<Slot> slots_;
  std::vector<Seen> seen_;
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

// Every character of the text blocks, each block's lines in reading order (reading_order.hpp),
// a glyph drawn again where it was drawn before left out, and kashidas.
void build_page_chars(fz_context* ctx, const std::vector<const fz_stext_block*>& blocks, std::vector<Char>& out) {
  std::vector<TextLine> lines;
  std::size_t chars = 0;
  for (const fz_stext_block* b : blocks)
    for (const fz_stext_line* l = b->u.t.first_line; l; l = l->next)
      for (const fz_stext_char* c = l->first_char; c; c = c->next) ++chars;
  DrawnBefore drawn(chars);
  int line_no = 0;
  const bool rtl_page = right_to_left_page(blocks);
  for (const fz_stext_block* b : blocks) {
    lines.clear();
    bool rtl_or_forms = false;  // no right-to-left letter nor presentation form lies below U+0590
    for (const fz_stext_line* l = b->u.t.first_line; l; l = l->next) {
      TextLine& line = lines.emplace_back(TextLine{{}, l->dir, l->wmode != 0});
      bool dropped = false;  // the glyph the characters continue was drawn before
      for (const fz_stext_char *c = l->first_char, *prev = nullptr; c; prev = c, c = c->next) {
        const bool continues = prev && continues_glyph(*prev, *c);
        if (!continues) dropped = drawn.again(*c, l->dir);
        if (dropped) continue;
        line.chars.push_back({shown_char(c->c), quad_box(c->quad), c->origin, c->size, continues});
        rtl_or_forms |= c->c >= 0x590;
      }
    }
    if (rtl_or_forms || rtl_page) {
      to_reading_order(ctx, lines, rtl_page);
      for (TextLine& line : lines) drop_kashidas(line.chars);
    } else {
      join_baselines(lines, false);
    }
    for (const TextLine& line : lines) {
      for (const LineChar& c : line.chars) out.push_back({c.cp, line_no, c.box});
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
  return (flags & FPDF_MATCHCASE) ? c : static_cast<std::uint32_t>(fz_tolower(static_cast<int>(c)));
}

// Hebrew and Arabic marks and the Arabic tatweel take no part in a match, so a word typed
// in its base letters finds it pointed, vowelled or stretched.
bool ignored_in_match(std::uint32_t c) {
  return c == 0x0640 || (c >= 0x0591 && c <= 0x08FF && ucdn_get_bidi_class(c) == UCDN_BIDI_CLASS_NSM);
}

bool is_hyphen(std::uint32_t c) { return c == '-' || c == 0xAD || c == 0x2010; }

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
  for (std::uint32_t q : s.query) {
    j = skip_ignored(chars, j);
    if (j >= n) return -1;
    if (j > i && q != '-')
      if (int next = after_line_end_hyphen(chars, j)) j = skip_ignored(chars, next);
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
    if (is_space(q) ? !is_space(c) : fold(c, s.flags) != q) return -1;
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
          if (which & FPDF_TEXT_CONTENTS) spans.run(ctx, p->page, dev, st);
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
      for (int i = 0; i < std::max(n, 1); ++i)
        if (!ignored_in_match(letters[i])) s->query.push_back(fold(letters[i], flags));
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
