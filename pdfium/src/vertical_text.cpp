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

// Whether `next` goes on in the column `line` ends with: the same direction, the same
// place across, and a start at most one em past the end of the last glyph.
bool continues_column(const fz_stext_line& line, const fz_stext_line& next) {
  if (along(line.dir, next.dir) < 0.999f) return false;
  const fz_stext_char& last = *line.last_char;
  const fz_stext_char& first = *next.first_char;
  const float size = std::max(last.size, first.size);
  if (std::fabs(across(first.origin, line.dir) - across(last.origin, line.dir)) > 0.2f * size) return false;
  const float gap = along(first.origin, line.dir) - along(last.quad.ur, line.dir);
  return gap > -0.5f * size && gap <= 1.0f * size;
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

void mend_block(fz_stext_block& block, fz_point dir) {
  std::vector<fz_stext_line*> lines;
  for (fz_stext_line* l = block.u.t.first_line; l; l = l->next) {
    if (!l->first_char) continue;
    for (fz_stext_char* c = l->first_char; c; c = c->next) mend_char(*c, l->dir);
    if (!lines.empty() && continues_column(*lines.back(), *l)) {
      lines.back()->last_char->next = l->first_char;
      lines.back()->last_char = l->last_char;
      continue;
    }
    lines.push_back(l);
  }
  // Columns across the page; the lines of one column keep the writer's order.
  std::stable_sort(lines.begin(), lines.end(), [&](const fz_stext_line* a, const fz_stext_line* b) {
    return across(a->first_char->origin, dir) < across(b->first_char->origin, dir);
  });
  block.bbox = fz_empty_rect;
  fz_stext_line* prev = nullptr;
  for (fz_stext_line* l : lines) {
    l->bbox = fz_empty_rect;
    for (fz_stext_char* c = l->first_char; c; c = c->next) l->bbox = fz_union_rect(l->bbox, char_box(*c));
    block.bbox = fz_union_rect(block.bbox, l->bbox);
    l->prev = prev;
    if (prev) prev->next = l;
    prev = l;
  }
  block.u.t.first_line = lines.empty() ? nullptr : lines.front();
  block.u.t.last_line = prev;
  if (prev) prev->next = nullptr;
}

}  // namespace

void mend_vertical_lines(fz_stext_page* page) {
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
