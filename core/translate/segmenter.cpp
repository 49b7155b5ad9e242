/*
 * Splits a text into segments in one pass, as views into the input. The scan gathers characters
 * into blocks and hands the packer blocks and the white-space runs between them in text order; the
 * packer joins neighbouring blocks while they fit in max characters and cuts a block that is too
 * long by itself. Positions are byte offsets but lengths are character counts, so both have to be
 * moved on together.
 */
#include "core/translate/segmenter.hpp"

#include <algorithm>
#include <optional>

#include "core/util/utf8.hpp"

namespace velmar {

namespace {

bool space(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  return is_white_space(c);
}

bool sentence_end(char32_t c) { return c == '!' || c == '.' || c == ':' || c == ';' || c == '?' || c == U'\u2026'; }

struct Span {
  std::size_t begin = 0;  // bytes
  std::size_t end = 0;
  std::uint64_t chars = 0;
};

struct ChunkPacker {
  std::string_view text;
  std::uint64_t max = 1;
  std::optional<Span> open;
  // White space seen after the open chunk; the next block decides whether it goes inside that
  // chunk or out as a Separator.
  std::optional<Span> pending;
  std::vector<Segment> segments;

  void emit(Segment::Kind kind, std::size_t begin, std::size_t end) { segments.push_back({kind, text.substr(begin, end - begin)}); }

  void flush_chunk() {
    if (open) emit(Segment::Text, open->begin, open->end);
    if (pending) emit(Segment::Separator, pending->begin, pending->end);
    open.reset();
    pending.reset();
  }

  void separator(Span s) {
    if (open) pending = s;
    else emit(Segment::Separator, s.begin, s.end);
  }

  void block(Span b) {
    std::uint64_t sep = pending ? pending->chars : 0;
    // With max 10, an open chunk of 4, a separator of 2 and a block of 4 make exactly 10 and are
    // joined; a block of 5 would make 11, so the chunk goes out first.
    if (open && open->chars + sep + b.chars <= max) {
      open->end = b.end;
      open->chars += sep + b.chars;
      pending.reset();
      return;
    }
    flush_chunk();
    if (b.chars <= max) open = b;
    else cut(b);
  }

  // A block longer than max: cut at the last sentence end that fits, else at the last
  // word end, else after max characters.
  void cut(Span rest) {
    while (rest.chars > max) {
      std::size_t pos = rest.begin;
      std::size_t sentence_cut = 0, word_cut = 0, hard_cut = 0;
      std::uint64_t sentence_k = 0, word_k = 0;
      char32_t prev = 0;
      // Runs to max inclusive to see the character after the last one that fits: with max 5,
      // `Hello world` has its word end at k = 5. That character exists because rest.chars is
      // greater than max.
      for (std::uint64_t k = 0; k <= max; ++k) {
        std::size_t at = pos;
        char32_t c = next_char(text, pos);
        if (k >= 1 && space(c) && !space(prev)) {
          word_cut = at;
          word_k = k;
          if (sentence_end(prev)) {
            sentence_cut = at;
            sentence_k = k;
          }
        }
        if (k == max) hard_cut = at;
        prev = c;
      }
      // Zero stands for not found: a cut has k of at least 1, so its byte offset is above 0.
      std::size_t cut_at = sentence_cut ? sentence_cut : word_cut ? word_cut : hard_cut;
      std::uint64_t cut_k = sentence_cut ? sentence_k : word_cut ? word_k : max;
      emit(Segment::Text, rest.begin, cut_at);
      rest.chars -= cut_k;
      rest.begin = cut_at;
      std::size_t run_end = rest.begin;
      while (run_end < rest.end) {
        std::size_t next = run_end;
        if (!space(next_char(text, next))) break;
        run_end = next;
        --rest.chars;
      }
      if (run_end > rest.begin) emit(Segment::Separator, rest.begin, run_end);
      rest.begin = run_end;
    }
    emit(Segment::Text, rest.begin, rest.end);
  }
};

}  // namespace

std::vector<Segment> split_into_segments(std::string_view text, std::uint64_t chunk_chars) {
  // With a max of 0 the hard cut would take no characters and cut() would never end.
  ChunkPacker packer{text, std::max<std::uint64_t>(1, chunk_chars), {}, {}, {}};
  Span block;  // the open block; empty when chars is 0
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t start = pos;
    char32_t c = next_char(text, pos);
    if (!space(c)) {
      if (block.chars == 0) block.begin = start;
      ++block.chars;
      block.end = pos;
      continue;
    }
    // A maximal white-space run.
    Span run{start, pos, 1};
    int newlines = c == '\n';
    while (pos < text.size()) {
      std::size_t next = pos;
      char32_t d = next_char(text, next);
      if (!space(d)) break;
      newlines += d == '\n';
      ++run.chars;
      pos = run.end = next;
    }
    // A single newline inside the text stays in the block; two or more in one run, or a run at
    // either end of the text, close it.
    if (start == 0 || pos == text.size() || newlines >= 2) {
      if (block.chars > 0) packer.block(block);
      block = Span{};
      packer.separator(run);
    } else {
      block.chars += run.chars;
      block.end = pos;
    }
  }
  if (block.chars > 0) packer.block(block);
  packer.flush_chunk();
  return std::move(packer.segments);
}

}  // namespace velmar
