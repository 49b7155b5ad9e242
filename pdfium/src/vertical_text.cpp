// Vertical writing: glyph boxes of one em, one line per column, columns right to left.
#include "pdfium/src/vertical_text.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace fpdf {

namespace {

float along(fz_point p, fz_point dir) { return p.x * dir.x + p.y * dir.y; }
// Grows from one column to the next: for writing downwards, from right to left.
float across(fz_point p, fz_point dir) { return p.y * dir.x - p.x * dir.y; }

// Gives a glyph without an advance the box of one em, ending where MuPDF put it.
void mend_char(fz_stext_char& c, fz_point dir) {
  if (std::fabs(along(c.quad.ur, dir) - along(c.quad.ul, dir)) > 0.01f * c.size) return;
  const fz_point back{-dir.x * c.size, -dir.y * c.size};
  c.quad.ul = {c.quad.ul.x + back.x, c.quad.ul.y + back.y};
  c.quad.ll = {c.quad.ll.x + back.x, c.quad.ll.y + back.y};
  c.origin = {c.origin.x + back.x, c.origin.y + back.y};
}

// Where a glyph stands across its column: the middle of its box, since a vertical font's
// origin may lie on the box's edge while a glyph stacked upright has it in the middle.
float axis(const fz_stext_char& c, fz_point dir) {
  const fz_point middle{(c.quad.ul.x + c.quad.ur.x + c.quad.ll.x + c.quad.lr.x) / 4,
                        (c.quad.ul.y + c.quad.ur.y + c.quad.ll.y + c.quad.lr.y) / 4};
  return across(middle, dir);
}

// How far (ems) a column may go on past its last glyph: one empty em (a list's number
// and its item), with room for rounding.
constexpr float kColumnGap = 1.05f;

// Whether `next` goes on in the column `line` ends with: the same direction, the same
// place across, and a start at most kColumnGap past the end of the last glyph.
bool continues_column(const fz_stext_line& line, const fz_stext_line& next) {
  if (along(line.dir, next.dir) < 0.999f) return false;
  const fz_stext_char& last = *line.last_char;
  const fz_stext_char& first = *next.first_char;
  const float size = std::max(last.size, first.size);
  if (std::fabs(axis(first, line.dir) - axis(last, line.dir)) > 0.2f * size) return false;
  const float gap = along(first.origin, line.dir) - along(last.quad.ur, line.dir);
  return gap > -0.5f * size && gap <= kColumnGap * size;
}

fz_rect char_box(const fz_stext_char& c) { return fz_rect_from_quad(c.quad); }

// The direction of a block of vertical lines (MuPDF starts a block where the writing mode
// changes), or none for a block of horizontal lines.
bool vertical_dir(const fz_stext_block& block, fz_point& dir) {
  for (const fz_stext_line* l = block.u.t.first_line; l; l = l->next)
    if (l->wmode) {
      dir = l->dir;
      return true;
    }
  return false;
}

// Columns (in reading order across the page) put in tiers: where a gap of more than half
// an em along the columns crosses every one of them (a page set in two bands of columns),
// the band above is read whole before the one below, each band's columns in their order.
void in_tiers(std::vector<fz_stext_line*>& columns, fz_point dir) {
  if (columns.size() < 2) return;
  struct Span {
    float low, high, size;
    std::size_t column;
  };
  std::vector<Span> spans;
  spans.reserve(columns.size());
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const fz_rect& r = columns[i]->bbox;
    const float a = along({r.x0, r.y0}, dir), b = along({r.x1, r.y1}, dir);
    spans.push_back({std::min(a, b), std::max(a, b), columns[i]->first_char->size, i});
  }
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.low < b.low; });
  std::vector<int> tier(columns.size(), 0);
  int t = 0;
  float high = spans.front().high;
  for (const Span& sp : spans) {
    if (sp.low - high > 0.5f * sp.size) ++t;
    high = std::max(high, sp.high);
    tier[sp.column] = t;
  }
  if (t == 0) return;
  std::vector<std::size_t> order(columns.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return tier[a] < tier[b]; });
  std::vector<fz_stext_line*> tiered;
  tiered.reserve(columns.size());
  for (std::size_t i : order) tiered.push_back(columns[i]);
  columns = std::move(tiered);
}

float median(std::vector<float> v) {
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

// Glyphs of a vertical font placed one by one along horizontal lines (a form's labels):
// the block's glyphs stand in rows (within 0.3 em along the columns) of two glyphs or
// more on average, closer together along the rows than along the columns. Then
// each row is read left to right as a line of horizontal writing, the lines are where the
// glyphs stand, whatever the font's writing mode says; a row is cut into pieces where the
// step from one glyph to the next is more than 1.6 times the row's middle step, so the
// pieces join with a space between them as pieces of a line do. False, the lines left as
// they are, for columns.
bool in_rows(std::vector<fz_stext_line*>& lines, fz_point dir) {
  if (lines.size() < 3) return false;
  std::vector<fz_stext_char*> glyphs;
  std::vector<float> column_steps;  // in ems, from one glyph of a column to the next
  for (fz_stext_line* l : lines)
    for (fz_stext_char* c = l->first_char; c; c = c->next) {
      glyphs.push_back(c);
      if (c->next && c->size > 0) column_steps.push_back((along(c->next->origin, dir) - along(c->origin, dir)) / c->size);
    }
  std::stable_sort(glyphs.begin(), glyphs.end(), [&](const fz_stext_char* a, const fz_stext_char* b) {
    return along(a->origin, dir) < along(b->origin, dir);
  });
  std::vector<std::pair<std::size_t, std::size_t>> rows;
  for (std::size_t i = 0; i < glyphs.size(); ++i) {
    if (rows.empty() || along(glyphs[i]->origin, dir) - along(glyphs[rows.back().first]->origin, dir) >
                            0.3f * glyphs[i]->size)
      rows.push_back({i, i + 1});
    else
      rows.back().second = i + 1;
  }
  if (rows.size() * 2 > glyphs.size()) return false;
  const fz_point ahead{dir.y, -dir.x};  // left to right when the columns run down
  std::vector<std::pair<std::size_t, std::size_t>> pieces;
  std::vector<float> row_steps;  // in ems
  for (const auto& [first, end] : rows) {
    const auto b = glyphs.begin() + static_cast<std::ptrdiff_t>(first), e = glyphs.begin() + static_cast<std::ptrdiff_t>(end);
    std::stable_sort(b, e, [&](const fz_stext_char* x, const fz_stext_char* y) {
      return along(x->origin, ahead) < along(y->origin, ahead);
    });
    std::vector<float> steps;
    for (std::size_t i = first + 1; i < end; ++i) {
      steps.push_back(along(glyphs[i]->origin, ahead) - along(glyphs[i - 1]->origin, ahead));
      if (glyphs[i]->size > 0) row_steps.push_back(steps.back() / glyphs[i]->size);
    }
    const float middle = steps.empty() ? 0 : median(steps);
    pieces.push_back({first, first + 1});
    for (std::size_t i = first + 1; i < end; ++i) {
      if (middle > 0 && steps[i - first - 1] > 1.6f * middle)
        pieces.push_back({i, i + 1});
      else
        pieces.back().second = i + 1;
    }
  }
  // Rows only where their glyphs stand closer together than those of the columns.
  if (!column_steps.empty() && !(median(row_steps) < median(column_steps))) return false;
  if (pieces.size() > lines.size()) return false;
  std::vector<fz_stext_line*> rebuilt;
  for (std::size_t p = 0; p < pieces.size(); ++p) {
    fz_stext_line* l = lines[p];
    l->first_char = glyphs[pieces[p].first];
    for (std::size_t i = pieces[p].first; i + 1 < pieces[p].second; ++i) glyphs[i]->next = glyphs[i + 1];
    l->last_char = glyphs[pieces[p].second - 1];
    l->last_char->next = nullptr;
    l->dir = ahead;
    l->wmode = 0;
    l->bbox = fz_empty_rect;
    for (fz_stext_char* c = l->first_char; c; c = c->next) l->bbox = fz_union_rect(l->bbox, char_box(*c));
    rebuilt.push_back(l);
  }
  lines = std::move(rebuilt);
  return true;
}

// A block's vertical lines grouped into columns by where they stand, whatever order they
// were drawn in: lines within 0.2 em across are one column, read top to bottom and joined
// where one goes on from the other; columns across the page.
void mend_block(fz_stext_block& block, fz_point dir) {
  std::vector<fz_stext_line*> drawn;
  for (fz_stext_line* l = block.u.t.first_line; l; l = l->next) {
    if (!l->first_char) continue;
    for (fz_stext_char* c = l->first_char; c; c = c->next) mend_char(*c, l->dir);
    drawn.push_back(l);
  }
  auto across_of = [&](const fz_stext_line* l) { return axis(*l->first_char, dir); };
  auto along_of = [&](const fz_stext_line* l) { return along(l->first_char->origin, dir); };
  std::stable_sort(drawn.begin(), drawn.end(),
                   [&](const fz_stext_line* a, const fz_stext_line* b) { return across_of(a) < across_of(b); });
  std::vector<fz_stext_line*> lines;
  for (std::size_t i = 0; i < drawn.size();) {
    std::size_t j = i + 1;
    while (j < drawn.size() && across_of(drawn[j]) - across_of(drawn[j - 1]) <=
                                   0.2f * std::max(drawn[j]->first_char->size, drawn[j - 1]->first_char->size))
      ++j;
    const auto first = drawn.begin() + static_cast<std::ptrdiff_t>(i), end = drawn.begin() + static_cast<std::ptrdiff_t>(j);
    std::stable_sort(first, end, [&](const fz_stext_line* a, const fz_stext_line* b) { return along_of(a) < along_of(b); });
    for (auto it = first; it != end; ++it) {
      fz_stext_line* l = *it;
      if (it != first && continues_column(*lines.back(), *l)) {
        lines.back()->last_char->next = l->first_char;
        lines.back()->last_char = l->last_char;
        continue;
      }
      lines.push_back(l);
    }
    i = j;
  }
  for (fz_stext_line* l : lines) {
    l->bbox = fz_empty_rect;
    for (fz_stext_char* c = l->first_char; c; c = c->next) l->bbox = fz_union_rect(l->bbox, char_box(*c));
  }
  if (!in_rows(lines, dir)) in_tiers(lines, dir);
  block.bbox = fz_empty_rect;
  fz_stext_line* prev = nullptr;
  for (fz_stext_line* l : lines) {
    block.bbox = fz_union_rect(block.bbox, l->bbox);
    l->prev = prev;
    if (prev) prev->next = l;
    prev = l;
  }
  block.u.t.first_line = lines.empty() ? nullptr : lines.front();
  block.u.t.last_line = prev;
  if (prev) prev->next = nullptr;
}

// Characters that stand upright in vertical writing: CJK ideographs, kana, hangul and
// their punctuation and full-width forms.
bool upright(int c) {
  return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x20000 && c <= 0x3FFFF);
}

// Whether a block of horizontal lines is glyphs stacked in columns, as LibreOffice draws
// vertical layout: each line one upright glyph, the glyphs whose middles lie within 0.2 em
// of each other across at least two, one em (0.8-1.2) apart down the column.
bool stacked_glyphs(const fz_stext_block& block) {
  struct Glyph {
    float across, along, size;
  };
  std::vector<Glyph> glyphs;
  fz_point dir{};
  for (const fz_stext_line* l = block.u.t.first_line; l; l = l->next) {
    const fz_stext_char* c = l->first_char;
    if (l->wmode || !c || c != l->last_char || !upright(c->c)) return false;
    if (glyphs.empty()) dir = l->dir;
    if (along(l->dir, dir) < 0.999f) return false;
    const fz_point down{-dir.y, dir.x};
    const fz_point middle{(c->quad.ul.x + c->quad.ur.x) / 2, (c->quad.ul.y + c->quad.ur.y) / 2};
    glyphs.push_back({across(middle, down), along(c->origin, down), c->size});
  }
  if (glyphs.size() < 2) return false;
  std::sort(glyphs.begin(), glyphs.end(), [](const Glyph& a, const Glyph& b) { return a.across < b.across; });
  for (std::size_t i = 0; i < glyphs.size();) {  // each column: glyphs within 0.2 em across
    std::size_t j = i + 1;
    while (j < glyphs.size() && glyphs[j].across - glyphs[j - 1].across <= 0.2f * glyphs[j].size) ++j;
    if (j - i < 2) return false;
    std::sort(glyphs.begin() + static_cast<std::ptrdiff_t>(i), glyphs.begin() + static_cast<std::ptrdiff_t>(j),
              [](const Glyph& a, const Glyph& b) { return a.along < b.along; });
    for (std::size_t k = i + 1; k < j; ++k) {
      const float step = glyphs[k].along - glyphs[k - 1].along;
      if (step < 0.8f * glyphs[k].size || step > 1.2f * glyphs[k].size) return false;
    }
    i = j;
  }
  return true;
}

// A glyph of a stack as a glyph of vertical writing: the line runs down the page and the
// glyph's box is one em along it (0.88 above the baseline, 0.12 below, as an ideograph's
// em box lies), its origin at the middle of the box's top, so the columns are mended as
// those of a vertical font.
void stand_in_column(fz_stext_line& line) {
  const fz_point dir = line.dir, down{-dir.y, dir.x};
  fz_stext_char& c = *line.first_char;
  const float a0 = std::min(along(c.quad.ul, dir), along(c.quad.ur, dir));
  const float a1 = std::max(along(c.quad.ul, dir), along(c.quad.ur, dir));
  const float base = along(c.origin, down), top = base - 0.88f * c.size, bottom = base + 0.12f * c.size;
  auto at = [&](float a, float d) { return fz_point{dir.x * a + down.x * d, dir.y * a + down.y * d}; };
  c.quad = {at(a0, top), at(a0, bottom), at(a1, top), at(a1, bottom)};
  c.origin = at((a0 + a1) / 2, top);
  line.dir = down;
  line.wmode = 1;
  line.bbox = char_box(c);
}

}  // namespace

// The glyph of a block that is one upright glyph of a horizontal line, square to the
// columns running along `down`; else null.
const fz_stext_char* lone_upright_glyph(const fz_stext_block& block, fz_point down) {
  const fz_stext_line* l = block.u.t.first_line;
  if (!l || l != block.u.t.last_line || l->wmode || !l->first_char || l->first_char != l->last_char ||
      !upright(l->first_char->c) || along(l->dir, fz_point{down.y, -down.x}) < 0.999f)
    return nullptr;
  return l->first_char;
}

// Whether a block is one upright glyph that goes on from the column `column` ends with
// (within 0.2 em across, its top at most one em below): a gazette set glyph by glyph in
// text objects of its own draws a glyph between two vertical fonts' punctuation so.
bool goes_on_from(const fz_stext_block& block, const fz_stext_line& column) {
  const fz_stext_char* c = lone_upright_glyph(block, column.dir);
  if (!c || !column.last_char) return false;
  const fz_stext_char& last = *column.last_char;
  const float size = std::max(c->size, last.size);
  const float top = along(c->origin, column.dir) - 0.88f * c->size;
  const float end = std::max(along(last.quad.ll, column.dir), along(last.quad.lr, column.dir));
  return std::fabs(axis(*c, column.dir) - axis(last, column.dir)) <= 0.2f * size && top - end > -0.5f * size &&
         top - end <= 1.0f * size;
}

// Whether a block is one upright glyph that the column `column` starts with goes on from
// (within 0.2 em across, the column's top at most an empty em below it): a list's number
// set glyph by glyph an em before its item.
bool leads_into(const fz_stext_block& block, const fz_stext_line& column) {
  const fz_stext_char* c = lone_upright_glyph(block, column.dir);
  if (!c || !column.first_char) return false;
  const fz_stext_char& first = *column.first_char;
  const float size = std::max(c->size, first.size);
  const float bottom = along(c->origin, column.dir) + 0.12f * c->size;
  const float top = std::min(along(first.quad.ul, column.dir), along(first.quad.ur, column.dir));
  return std::fabs(axis(*c, column.dir) - axis(first, column.dir)) <= 0.2f * size && top - bottom > -0.5f * size &&
         top - bottom <= kColumnGap * size;
}

void mend_vertical_lines(fz_stext_page* page) {
  for (fz_stext_block* b = page->first_block; b; b = b->next)
    if (b->type == FZ_STEXT_BLOCK_TEXT && stacked_glyphs(*b))
      for (fz_stext_line* l = b->u.t.first_line; l; l = l->next) stand_in_column(*l);
  const auto vertical_text = [](const fz_stext_block* b) {
    return b && b->type == FZ_STEXT_BLOCK_TEXT && b->u.t.first_line && b->u.t.first_line->wmode;
  };
  for (fz_stext_block *b = page->first_block, *prev = nullptr; b; prev = b, b = b->next)
    if (b->type == FZ_STEXT_BLOCK_TEXT && ((vertical_text(prev) && goes_on_from(*b, *prev->u.t.last_line)) ||
                                           (vertical_text(b->next) && leads_into(*b, *b->next->u.t.first_line))))
      stand_in_column(*b->u.t.first_line);
  fz_stext_block* run = nullptr;  // the block of vertical lines the ones after it join
  fz_point run_dir{};
  for (fz_stext_block* b = page->first_block; b;) {
    fz_stext_block* next = b->next;
    fz_point dir{};
    if (b->type != FZ_STEXT_BLOCK_TEXT || !vertical_dir(*b, dir)) {
      if (b->type == FZ_STEXT_BLOCK_TEXT && b->u.t.first_line) run = nullptr;
      b = next;
      continue;
    }
    // MuPDF starts a block for each column further than a line's height from the last:
    // the columns drawn one after another read as one block.
    if (run && b->u.t.first_line && along(dir, run_dir) > 0.999f) {
      run->u.t.last_line->next = b->u.t.first_line;
      b->u.t.first_line->prev = run->u.t.last_line;
      run->u.t.last_line = b->u.t.last_line;
      b->prev->next = next;  // the block is pool memory of the page: unlinked, not freed
      if (next)
        next->prev = b->prev;
      else
        page->last_block = b->prev;
    } else if (b->u.t.first_line) {
      run = b;
      run_dir = dir;
    }
    b = next;
  }
  for (fz_stext_block* b = page->first_block; b; b = b->next) {
    fz_point dir{};
    if (b->type == FZ_STEXT_BLOCK_TEXT && vertical_dir(*b, dir)) mend_block(*b, dir);
  }
}

}  // namespace fpdf
