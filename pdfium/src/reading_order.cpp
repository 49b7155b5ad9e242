// Reading order of a block's lines: Arabic presentation forms folded to their letters, and
// right-to-left runs, which page order shows reversed, put back in logical order.
#include "pdfium/src/reading_order.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>

extern "C" {
#include <mupdf/ucdn.h>
}

namespace fpdf {

namespace {

bool is_presentation_form(std::uint32_t cp) { return (cp >= 0xFB50 && cp <= 0xFDFF) || (cp >= 0xFE70 && cp <= 0xFEFF); }

// Appends the full compatibility decomposition of `cp`.
void decompose(std::uint32_t cp, std::uint32_t (&out)[kMaxFolded], int& n, int depth = 0) {
  std::uint32_t parts[18];
  const int count = depth < 8 ? ucdn_compat_decompose(cp, parts) : 0;
  if (count <= 0) {
    if (n < kMaxFolded) out[n++] = cp;
    return;
  }
  for (int i = 0; i < count; ++i) decompose(parts[i], out, n, depth + 1);
}

// Canonical ordering of the marks after each starter, then canonical composition.
int compose(std::uint32_t (&s)[kMaxFolded], int n) {
  for (int i = 1; i < n; ++i)
    for (int j = i; j > 0; --j) {
      const int a = ucdn_get_combining_class(s[j - 1]), b = ucdn_get_combining_class(s[j]);
      if (b == 0 || a <= b) break;
      std::swap(s[j - 1], s[j]);
    }
  if (n == 0) return 0;
  int starter = 0;
  int last_class = ucdn_get_combining_class(s[0]) ? 256 : 0;
  int out = 1;
  for (int i = 1; i < n; ++i) {
    const std::uint32_t c = s[i];
    const int cls = ucdn_get_combining_class(c);
    std::uint32_t composite = 0;
    if ((last_class < cls || last_class == 0) && ucdn_compose(&composite, s[starter], c)) {
      s[starter] = composite;
      continue;
    }
    if (cls == 0) starter = out;
    last_class = cls;
    s[out++] = c;
  }
  return out;
}

}  // namespace

int fold_presentation_form(std::uint32_t cp, std::uint32_t (&out)[kMaxFolded]) {
  if (!is_presentation_form(cp)) return 0;
  int n = 0;
  decompose(cp, out, n);
  n = compose(out, n);
  return n == 1 && out[0] == cp ? 0 : n;
}

namespace {

void fold_line(std::vector<LineChar>& line) {
  if (std::none_of(line.begin(), line.end(), [](const LineChar& c) { return is_presentation_form(c.cp); })) return;
  std::vector<LineChar> folded;
  folded.reserve(line.size() + line.size() / 2);
  std::uint32_t parts[kMaxFolded];
  for (const LineChar& c : line) {
    const int n = fold_presentation_form(c.cp, parts);
    if (n == 0) {
      folded.push_back(c);
      continue;
    }
    for (int i = 0; i < n; ++i) {
      folded.push_back({parts[i], c.box, c.origin, c.size, i > 0 || c.continues});
      folded.back().own = i == 0 && c.own;
    }
  }
  line = std::move(folded);
}

struct LevelSink {
  const std::uint32_t* text;
  std::vector<int>* levels;
};

void take_levels(const std::uint32_t* fragment, std::size_t length, int level, int, void* arg) {
  auto* sink = static_cast<LevelSink*>(arg);
  const std::size_t first = static_cast<std::size_t>(fragment - sink->text);
  for (std::size_t i = first; i < first + length && i < sink->levels->size(); ++i) (*sink->levels)[i] = level;
}

// Bidi levels of the characters taken as if in logical order; false when MuPDF fails.
bool bidi_levels(fz_context* ctx, const std::vector<std::uint32_t>& text, bool rtl, std::vector<int>& levels) {
  levels.assign(text.size(), rtl ? 1 : 0);
  LevelSink sink{text.data(), &levels};
  fz_bidi_direction dir = rtl ? FZ_BIDI_RTL : FZ_BIDI_LTR;
  bool ok = true;
  fz_try(ctx) { fz_bidi_fragment_text(ctx, text.data(), text.size(), &dir, take_levels, &sink, 0); }
  fz_catch(ctx) { ok = false; }
  return ok;
}

int bidi_class(const LineChar& c) { return ucdn_get_bidi_class(c.cp); }
bool is_rtl_letter(const LineChar& c) { return strong_sign(c.cp) > 0; }
bool is_ltr_letter(const LineChar& c) { return strong_sign(c.cp) < 0; }
bool is_white_space(const LineChar& c) { return bidi_class(c) == UCDN_BIDI_CLASS_WS; }
float along(fz_point p, fz_point dir) { return p.x * dir.x + p.y * dir.y; }
float across(fz_point p, fz_point dir) { return p.y * dir.x - p.x * dir.y; }

// A mark, or a joiner control (ZWNJ, ZWJ): drawn with no advance, at the pen of the glyph
// drawn next, so its place along the line says nothing of its order.
bool is_true_mark(const LineChar& c) {
  return bidi_class(c) == UCDN_BIDI_CLASS_NSM || c.cp == 0x200C || c.cp == 0x200D;
}
// A letter drawn so, a glyph of its own with no advance, is taken as one too.
bool is_own_letter(const LineChar& c) { return c.own && !is_true_mark(c); }
bool is_mark(const LineChar& c) { return is_true_mark(c) || c.own; }

using Glyphs = std::vector<std::pair<std::size_t, std::size_t>>;  // [first, end) in a line

// Glyphs: a character with the ones that continue it and the marks drawn after it.
Glyphs glyphs_of(const std::vector<LineChar>& line) {
  Glyphs glyphs;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (i > 0 && (line[i].continues || is_mark(line[i])))
      glyphs.back().second = i + 1;
    else
      glyphs.emplace_back(i, i + 1);
  }
  return glyphs;
}

// Where a line stands across its direction: the baseline of its largest glyph (a
// superscript drawn first with a rise does not move it), with that glyph's size.
struct Baseline {
  float across;
  float size;
  std::size_t line;
};

Baseline baseline_of(const TextLine& line, std::size_t index) {
  const LineChar* big = &line.chars.front();
  for (const LineChar& c : line.chars)
    if (c.size > big->size * 1.01f) big = &c;
  return {across(big->origin, line.dir), big->size, index};
}

// Where a piece's glyphs reach along its direction.
struct Extent {
  float low, high;
};

Extent extent_of(const LineChar* first, const LineChar* end, fz_point dir) {
  Extent e{INFINITY, -INFINITY};
  for (const LineChar* c = first; c != end; ++c) {
    const float a = along({c->box.x0, c->box.y0}, dir), b = along({c->box.x1, c->box.y1}, dir);
    e.low = std::min({e.low, a, b});
    e.high = std::max({e.high, a, b});
  }
  return e;
}

Extent extent_of(const std::vector<LineChar>& chars, fz_point dir) {
  return extent_of(chars.data(), chars.data() + chars.size(), dir);
}

// How far apart two pieces of a left-to-right line may lie (font sizes) and still be one
// line: beyond it they are cells of a table row or columns.
constexpr float kPieceGap = 3.0f;
// How high above or below a line a smaller piece may stand (a fraction of the line's font
// size) and still belong to it, drawn with a rise: a superscript or subscript.
constexpr float kRise = 0.6f;

// Glyphs of a left-to-right line drawn in several pieces (spaces in a text object of
// their own, a run in another font, a superscript) merged by where each glyph starts,
// each piece's own order kept; a space goes in where the pen moves from one piece on to
// another across a gap wider than 0.15 of the font size, and of two spaces that meet
// where pieces meet one is kept. False where a glyph of one piece stands over a glyph of
// another (copies of a text set side by side, overlapping): those stay lines of their
// own. A heap of the pieces' next glyphs: n log k.
bool merge_pieces(const std::vector<std::vector<LineChar>*>& pieces, fz_point dir, std::vector<LineChar>& out) {
  struct Head {
    float start;
    std::size_t piece, at;
  };
  const auto later = [](const Head& a, const Head& b) {
    return a.start != b.start ? a.start > b.start : a.piece > b.piece;
  };
  std::vector<Head> heap;
  std::size_t total = 0;
  for (std::size_t p = 0; p < pieces.size(); ++p) {
    total += pieces[p]->size();
    if (!pieces[p]->empty()) heap.push_back({along(pieces[p]->front().origin, dir), p, 0});
  }
  std::make_heap(heap.begin(), heap.end(), later);
  out.clear();
  out.reserve(total + pieces.size());
  // Where the glyphs reach, and the two pieces whose glyphs but spaces reach furthest.
  float reach = -INFINITY;
  std::pair<float, std::size_t> ink[2] = {{-INFINITY, pieces.size()}, {-INFINITY, pieces.size()}};
  std::size_t last_piece = pieces.size(), last_ink_piece = pieces.size();
  Extent last_ink{};
  bool opened = false;  // whether the pen moved from one piece to another yet
  while (!heap.empty()) {
    std::pop_heap(heap.begin(), heap.end(), later);
    const Head h = heap.back();
    heap.pop_back();
    const std::vector<LineChar>& piece = *pieces[h.piece];
    std::size_t end = h.at + 1;  // the glyph with its marks and further characters
    while (end < piece.size() && (piece[end].continues || is_mark(piece[end]))) ++end;
    const LineChar& first = piece[h.at];
    const Extent e = extent_of(piece.data() + h.at, piece.data() + end, dir);
    const bool space_now = end == h.at + 1 && is_white_space(first);
    if (!space_now && last_ink_piece != h.piece && last_ink_piece < pieces.size()) {
      const float overlap = std::min(e.high, last_ink.high) - std::max(e.low, last_ink.low);
      if (overlap > 0.3f * std::min(e.high - e.low, last_ink.high - last_ink.low)) return false;
    }
    if (!space_now) {
      last_ink_piece = h.piece;
      last_ink = e;
    }
    // A space another piece's glyph stands over (an invisible space where a run in
    // another font is drawn) is no gap; its own piece's slanted glyph before it may
    // reach over it.
    const float other_ink = ink[ink[0].second == h.piece ? 1 : 0].first;
    bool skip = space_now && (other_ink - e.low > 0.5f * (e.high - e.low) ||
                              (!heap.empty() && heap.front().piece != h.piece && !is_white_space((*pieces[heap.front().piece])[heap.front().at]) &&
                               heap.front().start < (e.low + e.high) / 2));
    if (!skip && !out.empty() && h.piece != last_piece) {
      const bool space_before = is_white_space(out.back());
      // A mark of a few smaller glyphs raised at the line's start (a footnote's number
      // before its text) is a label: a space parts it from the text it touches.
      const bool label = !opened && out.size() <= 3 && out.back().size <= 0.8f * first.size &&
                         across(out.back().origin, dir) < across(first.origin, dir) - 0.1f * first.size &&
                         !is_true_mark(first);
      opened = true;
      if (space_before && space_now) {
        skip = true;
      } else if (!space_before && !is_white_space(first) &&
                 (label || e.low - reach > 0.15f * std::max(first.size, out.back().size))) {
        const float x0 = out.back().box.x1, x1 = first.box.x0;
        out.push_back({' ', {x0, first.box.y0, std::max(x0, x1), first.box.y1}, {x0, first.origin.y}, first.size, false});
      }
    }
    if (!skip) {
      out.insert(out.end(), piece.begin() + static_cast<std::ptrdiff_t>(h.at), piece.begin() + static_cast<std::ptrdiff_t>(end));
      reach = std::max(reach, e.high);
      if (!space_now) {
        if (ink[0].second == h.piece || ink[1].second == h.piece) {
          auto& mine = ink[ink[0].second == h.piece ? 0 : 1];
          mine.first = std::max(mine.first, e.high);
        } else if (e.high > ink[1].first) {
          ink[1] = {e.high, h.piece};
        }
        if (ink[1].first > ink[0].first) std::swap(ink[0], ink[1]);
      }
      last_piece = h.piece;
    }
    if (end < piece.size()) {
      heap.push_back({along(piece[end].origin, dir), h.piece, end});
      std::push_heap(heap.begin(), heap.end(), later);
    }
  }
  return true;
}

// Whether a right-to-left piece's writer placed most glyphs before the one drawn earlier.
int leftward_steps(const std::vector<LineChar>& chars, fz_point dir) {
  int steps = 0;
  for (std::size_t i = 1; i < chars.size(); ++i) {
    if (chars[i].continues || is_mark(chars[i])) continue;
    const float step = along(chars[i].origin, dir) - along(chars[i - 1].origin, dir);
    steps += step < -0.01f ? 1 : step > 0.01f ? -1 : 0;
  }
  return steps;
}

// The pieces of a right-to-left line joined: in logical order already (most glyphs
// placed leftwards, as cairo writes each font run of a line right to left, the runs
// left to right) the pieces go from the right end of the line to the left, whatever
// order they were drawn in; else in any order, the line being laid out by position.
void join_right_to_left(std::vector<TextLine>& block, std::vector<std::size_t>& members) {
  const fz_point dir = block[members.front()].dir;
  int steps = 0;
  for (std::size_t l : members) steps += leftward_steps(block[l].chars, dir);
  std::vector<std::pair<float, std::size_t>> order;
  for (std::size_t l : members) order.push_back({-extent_of(block[l].chars, dir).high, l});
  if (steps > 0) std::stable_sort(order.begin(), order.end());
  std::vector<LineChar>& host = block[members.front()].chars;
  std::vector<LineChar> joined;
  for (const auto& [_, l] : order) joined.insert(joined.end(), block[l].chars.begin(), block[l].chars.end());
  for (std::size_t l : members) block[l].chars.clear();
  host = std::move(joined);
}

// Beyond this many font sizes only a list's label (at most kLabel characters but spaces)
// joins the piece after it; further pieces are columns side by side.
constexpr float kLabelGap = 1.5f;
constexpr std::size_t kLabel = 5;

std::size_t letters(const std::vector<LineChar>& chars) {
  return static_cast<std::size_t>(std::count_if(chars.begin(), chars.end(), [](const LineChar& c) {
    return !is_white_space(c) && !c.continues;
  }));
}

// A roman numeral of front matter's pages, 1 to 89, all in one case ("xiv", "IX").
bool roman_page(const std::vector<LineChar>& chars) {
  std::string s;
  for (const LineChar& c : chars) {
    if (c.cp == ' ') continue;
    if (c.cp >= 0x80) return false;
    s += static_cast<char>(c.cp | 0x20);
  }
  const bool lower = std::all_of(chars.begin(), chars.end(), [](const LineChar& c) { return c.cp == ' ' || c.cp >= 'a'; });
  const bool upper = std::all_of(chars.begin(), chars.end(), [](const LineChar& c) { return c.cp == ' ' || c.cp < 'a'; });
  if (s.empty() || (!lower && !upper)) return false;
  // Tens (l?x{0,3} or xl), then units (ix, iv or v?i{0,3}).
  std::size_t at = 0;
  const auto take = [&](const char* part) {
    const std::size_t n = std::strlen(part);
    if (s.compare(at, n, part) != 0) return false;
    at += n;
    return true;
  };
  if (!take("xl")) {
    take("l");
    for (int k = 0; k < 3 && take("x"); ++k) {
    }
  }
  if (!take("ix") && !take("iv")) {
    take("v");
    for (int k = 0; k < 3 && take("i"); ++k) {
    }
  }
  return at == s.size();
}

// A piece of digits alone, or a roman numeral: a page number that a table of contents
// sets after a gap.
bool page_number(const std::vector<LineChar>& chars) {
  if (chars.size() > 6) return false;
  return roman_page(chars) || (std::all_of(chars.begin(), chars.end(), [](const LineChar& c) {
                                 return (c.cp >= '0' && c.cp <= '9') || c.cp == ' ';
                               }) && std::any_of(chars.begin(), chars.end(), [](const LineChar& c) { return c.cp != ' '; }));
}

// Beyond this many font sizes a piece ending in a word broken by a hyphen ends its line:
// wider than a word space, the gap is a table's column gap, and the word goes on below.
constexpr float kHyphenGap = 0.8f;

// Whether a piece ends in a letter and a hyphen (spaces may follow).
bool hyphen_end(const std::vector<LineChar>& chars) {
  auto c = chars.rbegin();
  while (c != chars.rend() && is_white_space(*c)) ++c;
  if (c == chars.rend() || (c->cp != '-' && c->cp != 0xAD && c->cp != 0x2010) || ++c == chars.rend()) return false;
  const int gc = ucdn_get_general_category(c->cp);
  return gc == UCDN_GENERAL_CATEGORY_LL || gc == UCDN_GENERAL_CATEGORY_LU || gc == UCDN_GENERAL_CATEGORY_LO;
}

// The pieces of a left-to-right line joined where they lie within kPieceGap of each other
// along the line, beyond kLabelGap only after a list's label (a page number last on the
// line at any distance), beyond kHyphenGap not after a hyphenated word; pieces further
// apart stay lines of their own (columns).
void join_left_to_right(std::vector<TextLine>& block, std::vector<std::size_t>& members) {
  const fz_point dir = block[members.front()].dir;
  std::vector<std::pair<Extent, std::size_t>> order;
  for (std::size_t l : members) order.push_back({extent_of(block[l].chars, dir), l});
  std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first.low < b.first.low; });
  std::vector<std::vector<LineChar>*> chain;
  std::vector<LineChar> joined;
  for (std::size_t i = 0; i < order.size();) {
    std::size_t j = i + 1, host = order[i].second;
    float high = order[i].first.high, size = block[host].chars.front().size;
    std::size_t ink = letters(block[host].chars);  // of the chain so far
    const std::vector<LineChar>* last = &block[host].chars;  // the piece reaching furthest
    for (; j < order.size(); ++j) {
      const TextLine& next = block[order[j].second];
      size = std::max(size, next.chars.front().size);
      const float gap = order[j].first.low - high;
      const bool page = j + 1 == order.size() && page_number(next.chars);
      if (!page && (gap > kPieceGap * size || (gap > kLabelGap * size && ink > kLabel) ||
                    (gap > kHyphenGap * size && hyphen_end(*last))))
        break;
      if (order[j].first.high > high) last = &next.chars;
      high = std::max(high, order[j].first.high);
      host = std::min(host, order[j].second);
      ink += letters(next.chars);
    }
    if (j - i > 1) {
      chain.clear();
      for (std::size_t k = i; k < j; ++k) chain.push_back(&block[order[k].second].chars);
      if (merge_pieces(chain, dir, joined)) {
        for (std::size_t k = i; k < j; ++k) block[order[k].second].chars.clear();
        block[host].chars = std::move(joined);
      }
    }
    i = j;
  }
}

// A line MuPDF read across two baselines (tight lines whose marks, placed above and
// below their letters, lead it from one line into the next: LibreOffice's Arabic and
// Hebrew at a line height under one em) is cut at its baselines: its glyphs (each with
// its marks and further characters) grouped where their baselines lie within 0.15 of the
// font size of the group's first, each group of three glyphs or more a line (or with the
// one before, where that lies within half the font size), in the order the glyphs were
// drawn; a glyph of a smaller group goes with the glyph drawn before it.
void split_baselines(std::vector<TextLine>& block) {
  std::vector<TextLine> out;
  bool any = false;
  for (std::size_t l = 0; l < block.size(); ++l) {
    const auto keep = [&] {
      if (any) out.push_back(std::move(block[l]));
    };
    const std::vector<LineChar>& chars = block[l].chars;
    if (chars.size() < 6 || block[l].vertical) {
      keep();
      continue;
    }
    const fz_point dir = block[l].dir;
    float low = INFINITY, high = -INFINITY, size = 0;
    for (const LineChar& c : chars) {
      if (c.continues || is_mark(c)) continue;
      low = std::min(low, across(c.origin, dir));
      high = std::max(high, across(c.origin, dir));
      size = std::max(size, c.size);
    }
    if (!(high - low > 0.5f * size)) {
      keep();
      continue;
    }
    const Glyphs glyphs = glyphs_of(chars);
    std::vector<std::pair<float, std::size_t>> by_base(glyphs.size());
    for (std::size_t g = 0; g < glyphs.size(); ++g) by_base[g] = {across(chars[glyphs[g].first].origin, dir), g};
    std::sort(by_base.begin(), by_base.end());
    struct Group {
      float base;  // the baseline of its first glyph
      std::size_t first, end, line;
    };
    std::vector<Group> groups;
    for (std::size_t k = 0; k < by_base.size(); ++k) {
      const float tolerance = 0.15f * chars[glyphs[by_base[k].second].first].size;
      if (groups.empty() || by_base[k].first - groups.back().base > tolerance)
        groups.push_back({by_base[k].first, k, k + 1, 0});
      else
        groups.back().end = k + 1;
    }
    std::vector<std::size_t> big;
    for (std::size_t g = 0; g < groups.size(); ++g)
      if (groups[g].end - groups[g].first >= 3) big.push_back(g);
    // Big groups less than half the font size apart (words set a little higher or lower,
    // as OCR text layers place them) stay one line.
    constexpr std::size_t kNone = SIZE_MAX;
    for (Group& g : groups) g.line = kNone;
    std::size_t lines = 0;
    for (std::size_t b = 0; b < big.size(); ++b) {
      if (b > 0 && groups[big[b]].base - groups[big[b - 1]].base > 0.5f * size) ++lines;
      groups[big[b]].line = lines;
    }
    if (lines == 0) {
      keep();
      continue;
    }
    std::vector<std::size_t> line_of(glyphs.size());
    for (const Group& g : groups)
      for (std::size_t k = g.first; k < g.end; ++k) line_of[by_base[k].second] = g.line;
    // A glyph of a smaller group (an /ActualText span whose first glyph is a mark above
    // its letter) goes with the glyph drawn before it, or else after it.
    std::size_t last = kNone;
    for (std::size_t& line : line_of) {
      if (line == kNone)
        line = last;
      else
        last = line;
    }
    last = kNone;
    for (auto it = line_of.rbegin(); it != line_of.rend(); ++it) {
      if (*it == kNone)
        *it = last;
      else
        last = *it;
    }
    std::vector<TextLine> cut(lines + 1, TextLine{{}, dir, false});
    for (std::size_t g = 0; g < glyphs.size(); ++g)
      cut[line_of[g]].chars.insert(cut[line_of[g]].chars.end(), chars.begin() + static_cast<std::ptrdiff_t>(glyphs[g].first),
                                   chars.begin() + static_cast<std::ptrdiff_t>(glyphs[g].second));
    if (!any) {
      out.reserve(block.size() + cut.size());
      std::move(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(l), std::back_inserter(out));
      any = true;
    }
    std::move(cut.begin(), cut.end(), std::back_inserter(out));
  }
  if (any) block = std::move(out);
}

}  // namespace

// Lines on one baseline become one line in the block's order: a writer that draws
// spaces, brackets or a run in another font apart from the letters, or a superscript
// with a rise, makes MuPDF start a line for each piece. A piece of smaller glyphs within
// kRise of a line's baseline that touches it joins it. Pieces of a right-to-left line (one
// of them with right-to-left letters, or on a right-to-left page all without
// left-to-right letters: the cells of a table row) are laid out by position later; those
// of a left-to-right line are merged here. The lines are found through an index by
// baseline, so a block of many lines costs n log n.
void join_baselines(std::vector<TextLine>& block, bool rtl_page) {
  std::vector<Baseline> index;
  index.reserve(block.size());
  for (std::size_t i = 0; i < block.size(); ++i)
    if (!block[i].chars.empty()) index.push_back(baseline_of(block[i], i));
  if (index.size() < 2) return;
  std::sort(index.begin(), index.end(), [](const Baseline& a, const Baseline& b) { return a.across < b.across; });
  // Groups of lines on one baseline: [first, end) of the index.
  std::vector<std::pair<std::size_t, std::size_t>> groups;
  for (std::size_t k = 0; k < index.size();) {
    std::size_t m = k + 1;
    while (m < index.size() && index[m].across - index[k].across <= 0.4f * std::max(index[k].size, index[m].size) &&
           along(block[index[m].line].dir, block[index[k].line].dir) >= 0.99f && !block[index[m].line].vertical &&
           !block[index[k].line].vertical)
      ++m;
    groups.push_back({k, m});
    k = m;
  }
  // A group of smaller glyphs joins the group beside it (at most three groups away) whose
  // baseline lies within kRise of its size and whose glyphs it reaches along the line.
  std::vector<Extent> reach(groups.size(), Extent{INFINITY, -INFINITY});
  for (std::size_t g = 0; g < groups.size(); ++g)
    for (std::size_t i = groups[g].first; i < groups[g].second; ++i) {
      const TextLine& l = block[index[i].line];
      const Extent e = extent_of(l.chars, l.dir);
      reach[g] = {std::min(reach[g].low, e.low), std::max(reach[g].high, e.high)};
    }
  const auto size_of = [&](std::size_t g) { return index[groups[g].first].size; };
  const auto dir_of = [&](std::size_t g) -> const TextLine& { return block[index[groups[g].first].line]; };
  std::vector<std::size_t> joins(groups.size());
  for (std::size_t g = 0; g < groups.size(); ++g) {
    std::size_t best = g;
    for (std::size_t h = g >= 3 ? g - 3 : 0; h < std::min(groups.size(), g + 4); ++h) {
      if (h == g || size_of(g) > 0.9f * size_of(h) || dir_of(g).vertical || dir_of(h).vertical ||
          along(dir_of(g).dir, dir_of(h).dir) < 0.99f)
        continue;
      if (std::fabs(index[groups[h].first].across - index[groups[g].first].across) > kRise * size_of(h)) continue;
      const float gap = 0.3f * size_of(h);
      if (reach[g].low > reach[h].high + gap || reach[h].low > reach[g].high + gap) continue;
      if (best == g || size_of(h) > size_of(best)) best = h;
    }
    joins[g] = best;
  }
  std::vector<std::vector<std::size_t>> members(groups.size());
  for (std::size_t g = 0; g < groups.size(); ++g) {
    std::size_t root = g;
    for (int hops = 0; joins[root] != root && hops < 4; ++hops) root = joins[root];
    for (std::size_t i = groups[g].first; i < groups[g].second; ++i) members[root].push_back(index[i].line);
  }
  for (std::vector<std::size_t>& lines : members) {
    if (lines.size() < 2) continue;
    std::sort(lines.begin(), lines.end());
    const auto any_member = [&](bool (*test)(const LineChar&)) {
      return std::any_of(lines.begin(), lines.end(), [&](std::size_t l) {
        return std::any_of(block[l].chars.begin(), block[l].chars.end(), test);
      });
    };
    if (any_member(is_rtl_letter) || (rtl_page && !any_member(is_ltr_letter)))
      join_right_to_left(block, lines);
    else
      join_left_to_right(block, lines);
  }
  std::erase_if(block, [](const TextLine& l) { return l.chars.empty(); });
}

namespace {

// A writer that lays a right-to-left run out as the page shows it draws the run reversed
// whole, each mark (or non-joiner) before the letter it sits on (or follows): those go
// behind their letter (and the further characters of its glyph), where they follow it in
// logical order. A letter drawn with no advance before the next (an alef over its lam)
// follows that letter and its marks, with the marks drawn before it its own, the last
// drawn first. Marks after a left-to-right letter and the further characters of a glyph
// stay.
void marks_behind_their_letters(std::vector<LineChar>& line) {
  std::vector<LineChar> moved;
  for (std::size_t i = 0; i < line.size();) {
    if (!is_mark(line[i]) || line[i].continues || (i > 0 && bidi_class(line[i - 1]) == UCDN_BIDI_CLASS_L)) {
      ++i;
      continue;
    }
    std::size_t letter = i + 1;
    while (letter < line.size() && is_mark(line[letter])) ++letter;
    if (letter == line.size() || !is_rtl_letter(line[letter])) {
      i = letter;
      continue;
    }
    std::size_t end = letter + 1;
    while (end < line.size() && line[end].continues) ++end;
    const auto at = [&](std::size_t k) { return line.begin() + static_cast<std::ptrdiff_t>(k); };
    moved.assign(at(letter), at(end));
    std::size_t own_end = i;  // past the last letter of no advance before the letter
    for (std::size_t k = i; k < letter; ++k)
      if (is_own_letter(line[k])) own_end = k + 1;
    moved.insert(moved.end(), at(own_end), at(letter));
    for (std::size_t k = own_end; k-- > i;) {
      std::size_t from = k;
      while (from > i && !is_own_letter(line[from - 1])) --from;
      moved.push_back(line[k]);
      moved.insert(moved.end(), at(from), at(k));
      k = from;
    }
    std::copy(moved.begin(), moved.end(), at(i));
    i = end;
  }
}

// A gap this many font sizes wide with nothing drawn in it parts two cells of a table row.
constexpr float kCellGap = 1.5f;

// The line's glyphs in the given order with a space at each gap between two of them wider
// than MuPDF's rule for a space (0.15 of the font size): MuPDF finds no gap next to a
// right-to-left glyph. `leftwards`: each glyph lies before the one before it. `cell_gaps`
// gets where the spaces put in gaps wider than kCellGap stand. `run_gap`, where not NaN,
// is the gap before a glyph (between two runs of a line put in order by runs_from_the_right).
std::vector<LineChar> spaced(const TextLine& text_line, const Glyphs& glyphs, bool leftwards,
                             std::vector<std::size_t>& cell_gaps, const std::vector<float>& run_gap) {
  const std::vector<LineChar>& line = text_line.chars;
  auto extent = [&](const fz_rect& r, bool high) {
    const float a = along({r.x0, r.y0}, text_line.dir), b = along({r.x1, r.y1}, text_line.dir);
    return high ? std::max(a, b) : std::min(a, b);
  };
  std::vector<LineChar> out;
  out.reserve(line.size() + line.size() / 4);
  for (std::size_t g = 0; g < glyphs.size(); ++g) {
    const LineChar& first = line[glyphs[g].first];
    if (g > 0) {
      const LineChar& last = line[glyphs[g - 1].second - 1];
      const fz_rect& before = line[glyphs[g - 1].first].box;
      const float gap = !std::isnan(run_gap[g]) ? run_gap[g]
                        : leftwards         ? extent(before, false) - extent(first.box, true)
                                            : extent(first.box, false) - extent(before, true);
      const float size = std::max(first.size, last.size);
      if (gap > 0.15f * size && !is_white_space(last) && !is_white_space(first)) {
        if (gap > kCellGap * size) cell_gaps.push_back(out.size());
        const float x = leftwards ? first.box.x1 : first.box.x0;
        out.push_back({' ', {x, first.box.y0, x, first.box.y1}, {x, first.origin.y}, first.size, false});
      }
    }
    out.insert(out.end(), line.begin() + static_cast<std::ptrdiff_t>(glyphs[g].first),
               line.begin() + static_cast<std::ptrdiff_t>(glyphs[g].second));
  }
  return out;
}

// A line in logical order drawn in runs (cairo draws a line's font runs from left to
// right, each from its right end; a Latin run inside goes left to right): each run a
// stretch of glyphs each of which goes on from the one before, either way, within
// kCellGap font sizes; the runs put from the line's right end to its left, each in its own
// order. `run_gap` gets for each glyph that starts a run (but the first) the gap between
// its run and the one before, for each other glyph NaN.
void runs_from_the_right(const TextLine& text_line, Glyphs& glyphs, std::vector<float>& run_gap) {
  const std::vector<LineChar>& line = text_line.chars;
  std::vector<Extent> e(glyphs.size());
  for (std::size_t g = 0; g < glyphs.size(); ++g)
    e[g] = extent_of(line.data() + glyphs[g].first, line.data() + glyphs[g].second, text_line.dir);
  struct Run {
    std::size_t first, end;
    Extent reach;
  };
  std::vector<Run> runs;
  for (std::size_t g = 0; g < glyphs.size(); ++g) {
    if (g > 0) {
      const float size = std::max(line[glyphs[g].first].size, line[glyphs[g - 1].first].size);
      const float tol = 0.3f * size, gap = kCellGap * size;
      const Extent& a = e[g - 1];
      const Extent& b = e[g];
      const bool on_left = b.high <= a.low + tol && b.high >= a.low - gap;
      const bool on_right = b.low >= a.high - tol && b.low <= a.high + gap;
      if (on_left || on_right) {
        runs.back().end = g + 1;
        runs.back().reach = {std::min(runs.back().reach.low, b.low), std::max(runs.back().reach.high, b.high)};
        continue;
      }
    }
    runs.push_back({g, g + 1, e[g]});
  }
  run_gap.assign(glyphs.size(), NAN);
  if (runs.size() < 2) return;
  std::stable_sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.reach.high > b.reach.high; });
  Glyphs ordered;
  ordered.reserve(glyphs.size());
  for (std::size_t r = 0; r < runs.size(); ++r) {
    if (r > 0) run_gap[ordered.size()] = runs[r - 1].reach.low - runs[r].reach.high;
    ordered.insert(ordered.end(), glyphs.begin() + static_cast<std::ptrdiff_t>(runs[r].first),
                   glyphs.begin() + static_cast<std::ptrdiff_t>(runs[r].end));
  }
  glyphs = std::move(ordered);
}

bool is_bracket(std::uint32_t cp) { return ucdn_paired_bracket_type(cp) != UCDN_BIDI_PAIRED_BRACKET_TYPE_NONE; }

// Brackets that no pair closes: an opening one left open, a closing one with none open.
std::size_t unpaired_brackets(const std::vector<std::uint32_t>& brackets) {
  std::vector<std::uint32_t> open;
  std::size_t unpaired = 0;
  for (std::uint32_t b : brackets) {
    if (ucdn_paired_bracket_type(b) == UCDN_BIDI_PAIRED_BRACKET_TYPE_OPEN) {
      open.push_back(ucdn_paired_bracket(b));
    } else if (!open.empty() && open.back() == b) {
      open.pop_back();
    } else {
      ++unpaired;
    }
  }
  return unpaired + open.size();
}

// A line in logical order whose right-to-left brackets are mapped to the glyph they show,
// not to the character they stand for (Ghostscript maps each glyph by its name), reads
// ")word(": those brackets are mirrored where that leaves fewer of them unpaired.
// Writers that map the character (LibreOffice, pdftotext's reading) are left as they are.
void mend_mirrored_brackets(fz_context* ctx, std::vector<LineChar>& line, bool rtl) {
  if (std::none_of(line.begin(), line.end(), [](const LineChar& c) { return is_bracket(c.cp); })) return;
  std::vector<std::uint32_t> text(line.size());
  for (std::size_t i = 0; i < line.size(); ++i) text[i] = line[i].cp;
  std::vector<int> levels;
  if (!bidi_levels(ctx, text, rtl, levels)) return;
  std::vector<std::uint32_t> as_read, mirrored;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (!is_bracket(text[i])) continue;
    as_read.push_back(text[i]);
    mirrored.push_back(levels[i] % 2 ? ucdn_mirror(text[i]) : text[i]);
  }
  if (unpaired_brackets(mirrored) >= unpaired_brackets(as_read)) return;
  for (std::size_t i = 0; i < line.size(); ++i)
    if (is_bracket(text[i]) && levels[i] % 2) line[i].cp = ucdn_mirror(text[i]);
}

bool is_strong_or_number(const LineChar& c) {
  const int cls = bidi_class(c);
  return cls == UCDN_BIDI_CLASS_L || cls == UCDN_BIDI_CLASS_EN || cls == UCDN_BIDI_CLASS_AN;
}

// The left-to-right runs of a right-to-left line read from its right end (`glyphs`, with
// each glyph's `cell` and `level` taken over that order). Read so, a run is reversed, and
// a bidi rule that looks back along the text (a number after Latin letters is one word
// with them) sees its end first: "UTF-8" read "8-UTF", "GTK 2024" "2024 GTK". So each run
// without right-to-left letters, from its first Latin letter or digit to its last, is
// taken as the page shows it, and where the levels over that order make it one run of
// its own (its glyphs above the line's level, its neighbours not, its brackets paired),
// it is kept whole; else the levels read from the right stand (a number before a Latin
// run in brackets: "2024 (PDF)"). A space the writer drew at a run's right end, where the run's left end meets a
// right-to-left letter with no gap, is the run's own space, typed after it (Word draws
// "Python " so, the letter before it joined to the run: "وPython من").
template <class Levels>
void left_to_right_runs(const TextLine& text_line, const Glyphs& glyphs, const std::vector<int>& cell,
                        std::vector<int>& level, Levels&& levels_of) {
  const std::vector<LineChar>& line = text_line.chars;
  const auto rtl = [&](std::size_t g) { return is_rtl_letter(line[glyphs[g].first]); };
  const auto strong = [&](std::size_t g) { return is_strong_or_number(line[glyphs[g].first]); };
  struct Run {
    std::size_t first, end;
    bool whole;
  };
  std::vector<Run> runs;
  for (std::size_t i = 0; i < glyphs.size();) {
    if (rtl(i)) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < glyphs.size() && !rtl(j) && cell[j] == cell[i]) ++j;
    std::size_t a = i, b = j;
    while (a < b && !strong(a)) ++a;
    while (b > a && !strong(b - 1)) --b;
    if (b > a) {
      const bool whole = std::all_of(level.begin() + static_cast<std::ptrdiff_t>(a),
                                     level.begin() + static_cast<std::ptrdiff_t>(b), [](int l) { return l > 1; });
      runs.push_back({a, b, whole});
    }
    i = j;
  }
  if (runs.empty()) return;
  if (std::any_of(runs.begin(), runs.end(), [](const Run& r) { return !r.whole; })) {
    Glyphs shown = glyphs;
    for (const Run& r : runs)
      if (!r.whole)
        std::reverse(shown.begin() + static_cast<std::ptrdiff_t>(r.first), shown.begin() + static_cast<std::ptrdiff_t>(r.end));
    std::vector<int> shown_level;
    if (!levels_of(shown, shown_level)) return;
    for (Run& r : runs) {
      if (r.whole) continue;
      const auto inside = [&](std::size_t g) { return g < glyphs.size() && cell[g] == cell[r.first]; };
      std::vector<std::uint32_t> brackets;
      for (std::size_t g = r.first; g < r.end; ++g)
        if (is_bracket(line[shown[g].first].cp)) brackets.push_back(line[shown[g].first].cp);
      r.whole = unpaired_brackets(brackets) == 0 && std::all_of(shown_level.begin() + static_cast<std::ptrdiff_t>(r.first),
                            shown_level.begin() + static_cast<std::ptrdiff_t>(r.end), [](int l) { return l > 1; }) &&
                (r.first == 0 || !inside(r.first - 1) || shown_level[r.first - 1] <= 1) &&
                (!inside(r.end) || shown_level[r.end] <= 1);
      if (r.whole) std::fill(level.begin() + static_cast<std::ptrdiff_t>(r.first), level.begin() + static_cast<std::ptrdiff_t>(r.end), 2);
    }
  }
  // A minus sign the page shows right before a number, with no letter or digit before it,
  // is the number's ("-4.3" in a cell of a Hebrew table, laid out left to right).
  const fz_point dir = text_line.dir;
  const auto glyph_extent = [&](std::size_t g) {
    return extent_of(line.data() + glyphs[g].first, line.data() + glyphs[g].second, dir);
  };
  for (const Run& r : runs) {
    const std::size_t sign = r.end;
    if (!r.whole || sign >= glyphs.size() || cell[sign] != cell[r.first] ||
        bidi_class(line[glyphs[r.end - 1].first]) != UCDN_BIDI_CLASS_EN)
      continue;
    const std::uint32_t cp = line[glyphs[sign].first].cp;
    if (cp != '-' && cp != 0x2212) continue;
    if (glyph_extent(r.end - 1).low - glyph_extent(sign).high > 0.15f * line[glyphs[sign].first].size) continue;
    if (sign + 1 < glyphs.size() && cell[sign + 1] == cell[sign] && is_strong_or_number(line[glyphs[sign + 1].first]))
      continue;
    level[sign] = 2;
  }
  for (const Run& r : runs) {
    if (!r.whole || r.first < 2 || r.end >= glyphs.size()) continue;
    const std::size_t space = r.first - 1;
    const LineChar& s = line[glyphs[space].first];
    if (glyphs[space].second - glyphs[space].first != 1 || !is_white_space(s) || !rtl(space - 1) || !rtl(r.end) ||
        cell[space] != cell[r.end])
      continue;
    if (std::fabs(extent_of(&s, &s + 1, dir).low - glyph_extent(r.first).high) > 0.05f * s.size) continue;
    std::fill(level.begin() + static_cast<std::ptrdiff_t>(space), level.begin() + static_cast<std::ptrdiff_t>(r.end), 2);
  }
}

// `rtl_page`: the page has more right-to-left letters than left-to-right ones, so a line
// of numbers and signs alone reads right to left, as pdftotext reads it.
void logical_order(fz_context* ctx, TextLine& text_line, bool rtl_page) {
  std::vector<LineChar>& line = text_line.chars;
  if (line.empty()) return;
  int rtl = 0, ltr = 0;
  for (const LineChar& c : line) {
    rtl += is_rtl_letter(c);
    ltr += is_ltr_letter(c);
  }
  if (rtl == 0 && (ltr > 0 || !rtl_page)) return;
  const bool rtl_line = rtl > ltr || rtl == 0;

  Glyphs glyphs = glyphs_of(line);
  // A writer that placed each glyph before the one it drew earlier wrote logical order.
  int forward = 0, backward = 0;
  for (std::size_t g = 1; g < glyphs.size(); ++g) {
    const float step =
        along(line[glyphs[g].first].origin, text_line.dir) - along(line[glyphs[g - 1].first].origin, text_line.dir);
    forward += step > 0.01f;
    backward += step < -0.01f;
  }
  const bool leftwards = backward > forward;
  if (!leftwards) {
    marks_behind_their_letters(line);
    glyphs = glyphs_of(line);
    std::stable_sort(glyphs.begin(), glyphs.end(), [&](const auto& a, const auto& b) {
      return along(line[a.first].origin, text_line.dir) < along(line[b.first].origin, text_line.dir);
    });
  }
  std::vector<float> run_gap(glyphs.size(), NAN);
  if (leftwards) runs_from_the_right(text_line, glyphs, run_gap);
  std::vector<std::size_t> cell_gaps;
  line = spaced(text_line, glyphs, leftwards, cell_gaps, run_gap);
  if (!leftwards) {
    // The page shows the line's runs each reversed at its level (rule L2). Read from the
    // right, a right-to-left line has its own letters in order already and every run of
    // a higher level reversed: the levels are taken over that order, where each run has
    // the neighbours it has in logical order (a number after a word, not after the Latin
    // run drawn left of it), and each run above the line's level is turned back. A table
    // row's cells were laid out each as a paragraph of its own: the levels are taken
    // cell by cell (the space in the gap between two a cell alone), so a number is not
    // read as one after the letters of the cell beside it.
    glyphs = glyphs_of(line);
    std::vector<int> cell(glyphs.size());
    for (std::size_t g = 0, gap = 0, at = 0; g < glyphs.size(); ++g) {
      const bool in_gap = gap < cell_gaps.size() && cell_gaps[gap] == glyphs[g].first;
      at += in_gap;
      cell[g] = static_cast<int>(at);
      at += in_gap;
      gap += in_gap;
    }
    if (rtl_line) {
      std::reverse(glyphs.begin(), glyphs.end());
      std::reverse(cell.begin(), cell.end());
    }
    // Each glyph's level, taken cell by cell over the glyphs in the given order.
    std::vector<std::uint32_t> text;
    std::vector<std::size_t> glyph_of;
    std::vector<int> levels;
    const auto levels_of = [&](const Glyphs& order, std::vector<int>& glyph_level) {
      glyph_level.assign(order.size(), -1);
      for (std::size_t first = 0, end; first < order.size(); first = end) {
        for (end = first + 1; end < order.size() && cell[end] == cell[first];) ++end;
        text.clear();
        glyph_of.clear();
        for (std::size_t g = first; g < end; ++g)
          for (std::size_t i = order[g].first; i < order[g].second; ++i) {
            text.push_back(line[i].cp);
            glyph_of.push_back(g);
          }
        if (!bidi_levels(ctx, text, rtl_line, levels)) return false;
        for (std::size_t i = 0; i < text.size(); ++i)
          if (glyph_level[glyph_of[i]] < 0) glyph_level[glyph_of[i]] = levels[i];
      }
      return true;
    };
    std::vector<int> glyph_level;
    if (!levels_of(glyphs, glyph_level)) return;
    if (rtl_line) left_to_right_runs(text_line, glyphs, cell, glyph_level, levels_of);

    const int base = rtl_line ? 1 : 0;
    const int highest = *std::max_element(glyph_level.begin(), glyph_level.end());
    for (int level = highest; level > base; --level)
      for (std::size_t i = 0; i < glyphs.size();) {
        if (glyph_level[i] < level) {
          ++i;
          continue;
        }
        std::size_t j = i;
        while (j < glyphs.size() && glyph_level[j] >= level && cell[j] == cell[i]) ++j;
        const auto at = [](auto& v, std::size_t k) { return v.begin() + static_cast<std::ptrdiff_t>(k); };
        std::reverse(at(glyphs, i), at(glyphs, j));
        std::reverse(at(glyph_level, i), at(glyph_level, j));
        i = j;
      }

    std::vector<LineChar> logical;
    logical.reserve(line.size());
    for (const auto& [first, end] : glyphs)
      logical.insert(logical.end(), line.begin() + static_cast<std::ptrdiff_t>(first),
                     line.begin() + static_cast<std::ptrdiff_t>(end));
    line = std::move(logical);
  }
  mend_mirrored_brackets(ctx, line, rtl_line);
}

}  // namespace

namespace {

int sign_of_class(int bidi_class) {
  switch (bidi_class) {
    case UCDN_BIDI_CLASS_R:
    case UCDN_BIDI_CLASS_AL: return 1;
    case UCDN_BIDI_CLASS_L: return -1;
    default: return 0;
  }
}

// The signs below U+0590 (Latin, Greek, Cyrillic, Armenian), asked for every character of
// every page, looked up once.
constexpr std::uint32_t kSignTable = 0x590;

}  // namespace

int strong_sign(std::uint32_t cp) {
  static const auto table = [] {
    std::array<std::int8_t, kSignTable> t{};
    for (std::uint32_t c = 0; c < kSignTable; ++c) t[c] = static_cast<std::int8_t>(sign_of_class(ucdn_get_bidi_class(c)));
    return t;
  }();
  return cp < kSignTable ? table[cp] : sign_of_class(ucdn_get_bidi_class(cp));
}

void to_reading_order(fz_context* ctx, std::vector<TextLine>& block, bool rtl_page) {
  for (TextLine& line : block) fold_line(line.chars);
  split_baselines(block);
  join_baselines(block, rtl_page);
  for (TextLine& line : block) logical_order(ctx, line, rtl_page);
}

}  // namespace fpdf
