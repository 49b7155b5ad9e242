#include "app/widgets/reading_text.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <list>
#include <memory>
#include <unordered_map>

#include <fmt/format.h>
#include <imgui_internal.h>

#include "app/theme/fonts.hpp"
#include "app/widgets/shaping.hpp"
#include "app/widgets/text_breaks.hpp"
#include "core/util/utf8.hpp"

namespace velmar {
namespace {

struct DrawnLine {
  ShapedLine shaped;
  bool right = false;          // aligned to the right of the box
  bool rtl = false;            // its paragraph reads right to left
  LineRange range;             // its bytes in the paragraph
  std::vector<VisualRun> runs;
};
using ParagraphLines = std::vector<DrawnLine>;

// A line of a text: one line of the paragraph that starts at byte `paragraph` of it.
struct PlacedLine {
  const DrawnLine* drawn = nullptr;
  std::size_t paragraph = 0;
  const DrawnLine* operator->() const { return drawn; }
};

// The lines of a text, and the paragraphs' lines they point into, held while in use.
struct Lines {
  std::vector<std::shared_ptr<const ParagraphLines>> held;
  std::vector<PlacedLine> lines;
  std::size_t size() const { return lines.size(); }
  bool empty() const { return lines.empty(); }
  const PlacedLine& operator[](std::size_t i) const { return lines[i]; }
  auto begin() const { return lines.begin(); }
  auto end() const { return lines.end(); }
};

std::size_t bytes_of(const ParagraphLines& lines) {
  std::size_t bytes = lines.capacity() * sizeof(DrawnLine);
  for (const DrawnLine& l : lines)
    bytes += l.shaped.glyphs.capacity() * sizeof(ShapedGlyph) + l.runs.capacity() * sizeof(VisualRun);
  return bytes;
}

std::size_t bytes_of(const std::vector<float>& v) { return v.capacity() * sizeof(float); }

constexpr int kStaleFrames = 2;

int frame_now() { return GImGui != nullptr ? GImGui->FrameCount : 0; }

// Results kept by key within kShapedTextBudget bytes (keys counted), the least recently
// used dropped first; with `stale_frames`, also those no frame asked for in as many
// frames, so typing into a long text keeps only the paragraphs' current lines.
template <class T>
class Kept {
 public:
  explicit Kept(int stale_frames = 0) : stale_frames_(stale_frames) {}

  std::shared_ptr<const T> get(std::string_view key, const std::function<T()>& make) {
    const int now = frame_now();
    // Stale entries still held (by a field's kept layout) count as used.
    // A frame count below an entry's is a new toolkit context's: the entry is stale too.
    while (stale_frames_ > 0 && !entries_.empty() &&
           (now - entries_.back().frame > stale_frames_ || now < entries_.back().frame)) {
      if (entries_.back().value.use_count() == 1) {
        drop_last();
        continue;
      }
      entries_.back().frame = now;
      entries_.splice(entries_.begin(), entries_, std::prev(entries_.end()));
    }
    if (const auto it = index_.find(key); it != index_.end()) {
      entries_.splice(entries_.begin(), entries_, it->second);
      it->second->frame = now;
      return it->second->value;
    }
    auto value = std::make_shared<const T>(make());
    const std::size_t bytes = key.size() + bytes_of(*value) + kEntryBytes;
    entries_.push_front({std::string(key), value, bytes, now});
    index_.emplace(entries_.front().key, entries_.begin());
    bytes_ += bytes;
    while (bytes_ > kShapedTextBudget && entries_.size() > 1) drop_last();
    return value;
  }

  std::size_t bytes() const { return bytes_; }

 private:
  struct Entry {
    std::string key;
    std::shared_ptr<const T> value;
    std::size_t bytes;
    int frame;
  };
  static constexpr std::size_t kEntryBytes = sizeof(Entry) + 64;  // list node and index slot

  void drop_last() {
    bytes_ -= entries_.back().bytes;
    index_.erase(entries_.back().key);
    entries_.pop_back();
  }

  int stale_frames_;
  std::list<Entry> entries_;
  std::unordered_map<std::string_view, typename std::list<Entry>::iterator> index_;
  std::size_t bytes_ = 0;
};

// What a result depends on besides its text, in bytes, then the text.
void append_key(std::string& key, const ImFont* f, float size, float width, int fallback, std::string_view text) {
  key.reserve(key.size() + sizeof f + 2 * sizeof(float) + sizeof fallback + text.size());
  const auto put = [&](const auto& value) { key.append(reinterpret_cast<const char*>(&value), sizeof value); };
  put(f);
  put(size);
  put(width);
  put(fallback);
  key += text;
}

std::string key_of(const ImFont* f, float size, float width, int fallback, std::string_view text) {
  std::string key;
  append_key(key, f, size, width, fallback, text);
  return key;
}

// Texts measured are dropped when no frame measured them in the last 60 frames.
Kept<std::vector<float>>& kept_sums() {
  static auto* kept = new Kept<std::vector<float>>(60);
  return *kept;
}

// Paragraphs' lines not drawn in the last kStaleFrames frames are dropped: every drawn
// text asks for its paragraphs each frame.
Kept<ParagraphLines>& kept_paragraphs() {
  static auto* kept = new Kept<ParagraphLines>(kStaleFrames);
  return *kept;
}

}  // namespace

std::size_t shaped_text_bytes() { return kept_sums().bytes() + kept_paragraphs().bytes(); }

std::vector<float> measured_sums(const ImFont* f, float size, std::string_view text) {
  const float k = size / f->FontSize;
  std::vector<float> sums(text.size() + 1, 0.0f);
  if (needs_shaping(text)) {
    const std::vector<float> advances = logical_advances(text, f);
    for (std::size_t i = 0; i < text.size(); ++i) sums[i + 1] = sums[i] + advances[i] * k;
    return sums;
  }
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    const char32_t c = next_char(text, pos);
    const float advance = c < 0x10000 ? f->GetCharAdvance(static_cast<ImWchar>(c)) * k : 0.0f;
    for (std::size_t i = start; i < pos; ++i) sums[i + 1] = sums[i] + (i + 1 == pos ? advance : 0.0f);
  }
  return sums;
}

std::shared_ptr<const std::vector<float>> advance_sums(const ImFont* f, float size, std::string_view text) {
  // One key buffer for every look-up, so a kept text is found without an allocation.
  static auto* key = new std::string();
  key->clear();
  append_key(*key, f, size, 0, 0, text);
  return kept_sums().get(*key, [&] { return measured_sums(f, size, text); });
}

std::vector<float> word_sums(const ImFont* f, float size, std::string_view text) {
  if (!needs_shaping(text)) return measured_sums(f, size, text);
  constexpr std::size_t kKeptWord = 64;  // bytes; longer pieces (Thai, Khmer runs) measured anew
  std::vector<float> sums(text.size() + 1, 0.0f);
  for (std::size_t from = 0; from < text.size();) {
    std::size_t to = text.find(' ', from);
    to = to == std::string_view::npos ? text.size() : text.find_first_not_of(' ', to);
    if (to == std::string_view::npos) to = text.size();
    const std::string_view word = text.substr(from, to - from);
    std::shared_ptr<const std::vector<float>> kept;
    std::vector<float> measured;
    if (word.size() <= kKeptWord) kept = advance_sums(f, size, word);
    else measured = measured_sums(f, size, word);
    const std::vector<float>& w = kept ? *kept : measured;
    for (std::size_t i = 1; i < w.size(); ++i) sums[from + i] = sums[from] + w[i];
    from = to;
  }
  return sums;
}

namespace {

// The lines of `text`: each paragraph (paragraphs_of) cut into the byte ranges
// `ranges_of(paragraph, offset)` gives, reordered in its direction (paragraph_directions)
// and shaped. Each paragraph's lines are kept by `key`, what they depend on besides the
// paragraph, its direction and `extra_key(paragraph, offset)`, so an edit reshapes only
// the paragraph it changed.
using RangesOf = std::function<std::vector<LineRange>(std::string_view, std::size_t)>;
Lines layout(std::string_view text, TextDirection fallback, const ImFont* f, bool align, std::string_view key,
             const std::function<std::string(std::string_view, std::size_t)>& extra_key, const RangesOf& ranges_of) {
  Lines lines;
  const std::vector<std::string_view> paragraphs = paragraphs_of(text);
  const std::vector<TextDirection> directions = paragraph_directions(paragraphs, fallback);
  lines.held.reserve(paragraphs.size());
  for (std::size_t p = 0; p < paragraphs.size(); ++p) {
    const std::string_view paragraph = paragraphs[p];
    const auto start = static_cast<std::size_t>(paragraph.data() - text.data());
    const bool rtl = directions[p] == TextDirection::rtl;
    std::string k(key);
    k += rtl ? "r" : "l";
    if (extra_key) k += extra_key(paragraph, start);
    k += '\0';
    k += paragraph;
    lines.held.push_back(kept_paragraphs().get(std::move(k), [&] {
      ParagraphLines out;
      const std::vector<LineRange> ranges = ranges_of(paragraph, start);
      const std::vector<std::vector<VisualRun>> runs = visual_runs(paragraph, directions[p], ranges);
      for (std::size_t i = 0; i < runs.size(); ++i)
        out.push_back({shape_line(paragraph, runs[i], f), align && rtl, rtl, ranges[i], runs[i]});
      return out;
    }));
    for (const DrawnLine& line : *lines.held.back()) lines.lines.push_back({&line, start});
  }
  return lines;
}

// The text's lines wrapped at `width` points (FLT_MAX: only at its line breaks).
Lines wrapped_layout(std::string_view text, TextDirection fallback, ImFont* f, float size, float width, bool align) {
  return layout(text, fallback, f, align, key_of(f, size, width, static_cast<int>(fallback) * 2 + (align ? 1 : 0), ""),
                nullptr, [&](std::string_view paragraph, std::size_t) {
                  return width == FLT_MAX ? std::vector<LineRange>{{0, paragraph.size()}}
                                          : break_lines(paragraph, width, f, size);
                });
}

float points(const ShapedLine& line, float size) { return line.pixel_size > 0 ? line.width * size / line.pixel_size : 0; }

// A shaped line's height and how far its top is moved down within it, in points at `size`:
// the toolkit's line, grown by what a face of its glyphs reaches beyond the toolkit font's
// ascent and descent (tall Myanmar and Tibetan stacks), in whole pixels.
struct LineBox {
  float height;
  float drop;
};
LineBox line_box(const ShapedLine& line, const ImFont* f, float size) {
  const float height = ImGui::GetTextLineHeight();
  if (line.pixel_size <= 0 || f->FontSize <= 0) return {height, 0};
  // The baseline as draw_shaped puts it, and what the outlines cover in whole pixels.
  const float k = size / line.pixel_size;
  const float ascent = std::round(f->Ascent) * k;
  const float drop = std::max(0.0f, std::ceil(line.ascent * k) - ascent);
  return {height + drop + std::max(0.0f, std::ceil(line.descent * k) - (height - ascent)), drop};
}

// Draws the lines as items at the cursor, each at the box's left end or, when it is aligned
// right, flush with the right end of the box `width` wide.
void line_items(const Lines& lines, float width) {
  ImFont* f = ImGui::GetFont();
  const float size = ImGui::GetFontSize();
  const ImU32 colour = ImGui::GetColorU32(ImGuiCol_Text);
  const float left = ImGui::GetCursorPosX();
  ImGui::BeginGroup();
  // The lines of one text follow each other at their heights, as the toolkit wraps them.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0.0f));
  for (const PlacedLine& line : lines) {
    const float w = points(line->shaped, size);
    const LineBox box = line_box(line->shaped, f, size);
    ImGui::SetCursorPosX(line->right ? std::max(left, left + width - w) : left);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    if (ImGui::IsRectVisible(ImVec2(std::max(w, 1.0f), box.height)))
      draw_shaped(ImGui::GetWindowDrawList(), f, size, ImVec2(at.x, at.y + box.drop), colour, line->shaped);
    ImGui::Dummy(ImVec2(w, box.height));
  }
  ImGui::PopStyleVar();
  ImGui::EndGroup();
}

bool is_space(char c) { return c == ' ' || c == '\t'; }

}  // namespace

float text_width(const ImFont* f, float size, std::string_view text) {
  if (!needs_shaping(text)) return f->CalcTextSizeA(size, FLT_MAX, 0.0f, text.data(), text.data() + text.size()).x;
  return advance_sums(f, size, text)->back();
}

float line_width(ImFont* f, float size, std::string_view text, TextDirection fallback) {
  if (!needs_shaping(text)) return f->CalcTextSizeA(size, FLT_MAX, 0.0f, text.data(), text.data() + text.size()).x;
  float widest = 0;
  for (const PlacedLine& line : wrapped_layout(text, fallback, f, size, FLT_MAX, false))
    if (line->shaped.pixel_size > 0) widest = std::max(widest, right_end(line->shaped) * size / line->shaped.pixel_size);
  return widest;
}

float drawn_width(std::string_view text) { return text_width(ImGui::GetFont(), ImGui::GetFontSize(), text); }

std::vector<LineRange> break_lines(std::string_view paragraph, float width, const ImFont* f, float size) {
  return break_lines(paragraph, width, *advance_sums(f, size, paragraph));
}

std::vector<LineRange> break_lines(std::string_view paragraph, float width, const std::vector<float>& sums) {
  const auto trimmed = [&](std::size_t from, std::size_t to) {
    while (to > from && is_space(paragraph[to - 1])) --to;
    return to;
  };
  const auto fits = [&](std::size_t from, std::size_t to) { return sums[trimmed(from, to)] - sums[from] <= width; };
  const std::vector<std::size_t> opportunities = line_break_offsets(paragraph);
  std::vector<LineRange> lines;
  std::size_t start = 0;
  std::size_t fit = std::string_view::npos;  // the last opportunity on the current line that fits
  for (std::size_t i = 0; i < opportunities.size();) {
    const std::size_t at = opportunities[i];
    if (at <= start || fits(start, at)) {
      if (at > start) fit = at;
      ++i;
      continue;
    }
    // A piece wider than the line stays whole on a line of its own.
    const std::size_t end = fit != std::string_view::npos ? fit : at;
    lines.emplace_back(start, trimmed(start, end));
    start = end;
    fit = std::string_view::npos;
    if (end == at) ++i;
  }
  if (lines.empty() || start < paragraph.size())
    lines.emplace_back(start, std::max(start, trimmed(start, paragraph.size())));
  return lines;
}

void reading_text(std::string_view text, TextDirection fallback, float wrap_pos_x) {
  if (!needs_shaping(text)) {
    ImGui::PushTextWrapPos(wrap_pos_x);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopTextWrapPos();
    return;
  }
  const float left = ImGui::GetCursorPosX();
  const float width = std::max(1.0f, (wrap_pos_x > 0.0f ? wrap_pos_x : ImGui::GetContentRegionMax().x) - left);
  line_items(wrapped_layout(text, fallback, ImGui::GetFont(), ImGui::GetFontSize(), width, true), width);
}

ImVec2 reading_text_size(std::string_view text, TextDirection fallback, float width) {
  if (!needs_shaping(text)) return ImGui::CalcTextSize(text.data(), text.data() + text.size(), false, width);
  const float size = ImGui::GetFontSize();
  const Lines lines = wrapped_layout(text, fallback, ImGui::GetFont(), size, std::max(1.0f, width), true);
  float widest = 0;
  float height = 0;
  for (const PlacedLine& line : lines) {
    widest = std::max(widest, points(line->shaped, size));
    height += line_box(line->shaped, ImGui::GetFont(), size).height;
  }
  return ImVec2(widest, height);
}

void text_line(std::string_view text, TextDirection fallback) {
  request_glyphs(text);
  if (!needs_shaping(text)) {
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    return;
  }
  line_items(wrapped_layout(text, fallback, ImGui::GetFont(), ImGui::GetFontSize(), FLT_MAX, false), 0.0f);
}

void draw_text_line(ImDrawList* draw, ImFont* f, float size, ImVec2 pos, ImU32 colour, std::string_view text,
                    TextDirection fallback) {
  request_glyphs(text);
  if (!needs_shaping(text)) {
    draw->AddText(f, size, pos, colour, text.data(), text.data() + text.size());
    return;
  }
  for (const PlacedLine& line : wrapped_layout(text, fallback, f, size, FLT_MAX, false)) {
    draw_shaped(draw, f, size, pos, colour, line->shaped);
    pos.y += size;
  }
}

std::string_view visible_label(std::string_view label) {
  if (label.empty()) return label;  // the toolkit reads a null end as "up to the NUL"
  const char* end = ImGui::FindRenderedTextEnd(label.data(), label.data() + label.size());
  return label.substr(0, static_cast<std::size_t>(end - label.data()));
}

void label_in_reading_order(std::string_view label, ImVec2 pad_min, ImVec2 pad_max, ImVec2 align,
                            const std::function<void()>& draw_item, ImGuiCol colour) {
  const std::string_view shown = visible_label(label);
  if (!needs_shaping(shown)) {
    draw_item();
    return;
  }
  // The toolkit draws its label unseen (in the disabled colour too, which disabled rows
  // take); the colour is read as the item would, inside the caller's disabled scope.
  const ImU32 drawn = ImGui::GetColorU32(colour);
  ImVec4 unseen = ImGui::GetStyleColorVec4(colour);
  unseen.w = 0.0f;
  ImGui::PushStyleColor(colour, unseen);
  if (colour == ImGuiCol_Text) ImGui::PushStyleColor(ImGuiCol_TextDisabled, unseen);
  draw_item();
  ImGui::PopStyleColor(colour == ImGuiCol_Text ? 2 : 1);
  const ImRect rect = GImGui->LastItemData.Rect;
  const ImVec2 min(rect.Min.x + pad_min.x, rect.Min.y + pad_min.y);
  const ImVec2 max(rect.Max.x - pad_max.x, rect.Max.y - pad_max.y);
  ImFont* f = ImGui::GetFont();
  const float size = ImGui::GetFontSize();
  const float width = text_width(f, size, shown);
  const ImVec2 pos(std::max(min.x, min.x + (max.x - min.x - width) * align.x),
                   std::max(min.y, min.y + (max.y - min.y - size) * align.y));
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->PushClipRect(rect.Min, rect.Max, true);
  draw_text_line(draw, f, size, pos, drawn, shown);
  draw->PopClipRect();
}

namespace {

// Where the field's lines are drawn: the top left of the first and the right end of all.
struct FieldFrame {
  ImVec2 origin;
  float right = 0;
  float size = 0;   // the font size
  float line = 0;   // the line height the toolkit placed the lines at
  float above = 0;  // how far a line's glyphs are moved down within it
  float x_of(const PlacedLine& line) const { return line->right ? right - points(line->shaped, size) : origin.x; }
};

std::size_t line_start(const PlacedLine& line) { return line.paragraph + line->range.first; }
std::size_t line_end(const PlacedLine& line) { return line.paragraph + line->range.second; }

// The line that holds the caret before byte `at` of the text: the last one starting at or
// before it (the first when none does).
std::size_t line_index_at(const Lines& lines, std::size_t at) {
  const auto it = std::upper_bound(lines.begin(), lines.end(), at,
                                   [](std::size_t a, const PlacedLine& line) { return a < line_start(line); });
  return it == lines.begin() ? 0 : static_cast<std::size_t>(it - lines.begin() - 1);
}

float caret_in(const PlacedLine& line, std::size_t at, const FieldFrame& frame) {
  const float k = line->shaped.pixel_size > 0 ? frame.size / line->shaped.pixel_size : 0;
  const std::size_t in_paragraph = std::clamp(at - std::min(at, line.paragraph), line->range.first, line->range.second);
  return frame.x_of(line) + caret_x(line->shaped, line->runs, in_paragraph) * k;
}

std::size_t next_boundary(const std::vector<std::size_t>& bounds, std::size_t at) {
  const auto it = std::upper_bound(bounds.begin(), bounds.end(), at);
  return it == bounds.end() ? bounds.back() : *it;
}

std::size_t previous_boundary(const std::vector<std::size_t>& bounds, std::size_t at) {
  const auto it = std::lower_bound(bounds.begin(), bounds.end(), at);
  return it == bounds.begin() ? std::min(at, bounds.front()) : *(it - 1);
}

// The grapheme-cluster boundaries of the buffer `shown` on the field's lines around line
// `row` (the line before and after it too), as byte offsets of the buffer.
std::vector<std::size_t> bounds_near(const Lines& lines, const std::string& shown, std::size_t row) {
  const std::size_t from = line_start(lines[row > 0 ? row - 1 : 0]);
  const std::size_t to = line_end(lines[std::min(row + 1, lines.size() - 1)]);
  std::vector<std::size_t> bounds = cluster_boundaries(std::string_view(shown).substr(from, to - from));
  for (std::size_t& b : bounds) b += from;
  return bounds;
}

// The cluster boundary of line `index` whose caret is nearest `x`.
std::size_t nearest_on_line(const Lines& lines, std::size_t index, const std::vector<std::size_t>& bounds, float x,
                            const FieldFrame& frame) {
  const PlacedLine& line = lines[index];
  std::size_t best = line_start(line);
  float best_distance = FLT_MAX;
  for (auto it = std::lower_bound(bounds.begin(), bounds.end(), line_start(line));
       it != bounds.end() && *it <= line_end(line); ++it) {
    const float distance = std::fabs(caret_in(line, *it, frame) - x);
    if (distance < best_distance) {
      best = *it;
      best_distance = distance;
    }
  }
  return best;
}

// The byte where the cluster drawn under `x` on the line starts; `otherwise` past its ends.
std::size_t cluster_under(const PlacedLine& line, float x, const FieldFrame& frame, std::size_t otherwise) {
  const float k = line->shaped.pixel_size > 0 ? frame.size / line->shaped.pixel_size : 0;
  const float left = frame.x_of(line);
  for (const ShapedGlyph& g : line->shaped.glyphs)
    if (g.advance > 0 && x >= left + g.x * k && x < left + (g.x + g.advance) * k) return line.paragraph + g.cluster;
  return otherwise;
}

// The line under the height `y` (the first or last past the ends).
std::size_t row_at(const Lines& lines, float y, const FieldFrame& frame) {
  const float row = std::floor((y - frame.origin.y) / frame.line);
  return static_cast<std::size_t>(std::clamp(row, 0.0f, static_cast<float>(lines.size() - 1)));
}

// The field's edit state kept on grapheme-cluster boundaries of the shaped lines, every
// caret move of the mouse and of Up and Down decided on them, and its selection and caret
// drawn where the shaped clusters are. `cursor_before` is the caret before the field took
// this frame's keys (in characters), `shown` the field's buffer and `char_bytes` the byte
// offset of each of its characters.
void edit_in_reading_order(ImGuiInputTextState& edit, const Lines& lines, const std::string& shown,
                           const std::vector<std::uint32_t>& char_bytes, int cursor_before, const FieldFrame& frame,
                           ImDrawList* draw) {
  const auto byte_of = [&](int chars) {
    return static_cast<std::size_t>(char_bytes[std::clamp<std::size_t>(static_cast<std::size_t>(std::max(0, chars)), 0, char_bytes.size() - 1)]);
  };
  const auto chars_of = [&](std::size_t byte) {
    return static_cast<int>(std::lower_bound(char_bytes.begin(), char_bytes.end(), byte) - char_bytes.begin());
  };
  const ImGuiIO& io = ImGui::GetIO();
  const bool shift = io.KeyShift;
  const auto place = [&](std::size_t byte) {
    edit.Stb.cursor = chars_of(byte);
    if (!shift) edit.Stb.select_start = edit.Stb.cursor;
    edit.Stb.select_end = edit.Stb.cursor;
  };
  const auto pressed = [&](ImGuiKey key) { return ImGui::IsKeyPressed(io.KeyMap[key]); };
  const auto under_mouse = [&] {
    const std::size_t row = row_at(lines, io.MousePos.y, frame);
    return nearest_on_line(lines, row, bounds_near(lines, shown, row), io.MousePos.x, frame);
  };
  // The boundaries around the caret before the keys, and around the caret now.
  const std::size_t from = byte_of(cursor_before);
  const std::size_t row = line_index_at(lines, from);
  const auto bounds = [&] { return bounds_near(lines, shown, row); };
  const bool hovered = ImGui::IsMouseHoveringRect(draw->GetClipRectMin(), draw->GetClipRectMax());
  const bool moved = cursor_before >= 0 && !io.KeyCtrl;
  if ((pressed(ImGuiKey_Home) || pressed(ImGuiKey_End)) && moved) {
    // To the logical start or end of the caret's line as laid out (the start is the right
    // end in a right-to-left paragraph), from the caret, not from the selection's start.
    place(pressed(ImGuiKey_Home) ? line_start(lines[row]) : line_end(lines[row]));
  } else if ((pressed(ImGuiKey_LeftArrow) || pressed(ImGuiKey_RightArrow)) && moved) {
    // One cluster in the direction the caret's paragraph reads.
    const bool forward = pressed(ImGuiKey_RightArrow) != lines[row]->rtl;
    place(forward ? next_boundary(bounds(), from) : previous_boundary(bounds(), from));
  } else if ((pressed(ImGuiKey_UpArrow) || pressed(ImGuiKey_DownArrow)) && moved) {
    // To the boundary of the next line up or down nearest the caret's place.
    const bool up = pressed(ImGuiKey_UpArrow);
    if (up ? row > 0 : row + 1 < lines.size())
      place(nearest_on_line(lines, up ? row - 1 : row + 1, bounds(), caret_in(lines[row], from, frame), frame));
    else
      place(up ? line_start(lines[row]) : line_end(lines[row]));
  } else if (ImGui::IsMouseDoubleClicked(0) && hovered) {
    // The word under the click (ICU's word boundaries, within its line).
    const PlacedLine& line = lines[row_at(lines, io.MousePos.y, frame)];
    const std::size_t from = line_start(line);
    const LineRange word =
        word_at(std::string_view(shown).substr(from, line_end(line) - from), cluster_under(line, io.MousePos.x, frame, under_mouse()) - from);
    edit.Stb.select_start = chars_of(from + word.first);
    edit.Stb.cursor = edit.Stb.select_end = chars_of(from + word.second);
  } else if (ImGui::IsMouseClicked(0) && hovered) {
    // The boundary nearest the click on the line under it; with Shift the selection's end.
    edit.Stb.cursor = edit.Stb.select_end = chars_of(under_mouse());
    if (!shift) edit.Stb.select_start = edit.Stb.cursor;
  } else if (ImGui::IsMouseDragging(0) && !edit.SelectedAllMouseLock) {
    // A drag begun in the field moves the selection's end under the mouse.
    edit.Stb.cursor = edit.Stb.select_end = chars_of(under_mouse());
  } else if (!edit.Edited && edit.Stb.cursor != cursor_before) {
    // A caret moved by the toolkit goes onto a boundary; one left by an edit (Backspace
    // inside a cluster) stays, so the letter typed again lands there.
    const std::size_t at = byte_of(edit.Stb.cursor);
    const std::vector<std::size_t> near = bounds_near(lines, shown, line_index_at(lines, at));
    if (!std::binary_search(near.begin(), near.end(), at)) place(next_boundary(near, at));
  }
  if (edit.HasSelection()) {
    const std::size_t from = byte_of(std::min(edit.Stb.select_start, edit.Stb.select_end));
    const std::size_t to = byte_of(std::max(edit.Stb.select_start, edit.Stb.select_end));
    const ImU32 fill = ImGui::GetColorU32(ImGuiCol_TextSelectedBg);
    for (std::size_t i = line_index_at(lines, from); i < lines.size() && line_start(lines[i]) <= to; ++i) {
      const PlacedLine& line = lines[i];
      const float k = line->shaped.pixel_size > 0 ? frame.size / line->shaped.pixel_size : 0;
      const float x = frame.x_of(line);
      const float y = frame.origin.y + frame.line * static_cast<float>(i);
      for (const ShapedGlyph& g : line->shaped.glyphs) {
        const std::size_t at = line.paragraph + g.cluster;
        if (at >= from && at < to)
          draw->AddRectFilled(ImVec2(x + g.x * k, y), ImVec2(x + (g.x + g.advance) * k, y + frame.line), fill);
      }
    }
  }
  const bool blink_on = !io.ConfigInputTextCursorBlink || edit.CursorAnim <= 0.0f || std::fmod(edit.CursorAnim, 1.20f) <= 0.80f;
  const std::size_t caret = edit.Stb.cursor == cursor_before ? from : byte_of(edit.Stb.cursor);
  if (blink_on) {
    const std::size_t row = line_index_at(lines, caret);
    const float x = std::floor(caret_in(lines[row], caret, frame)) + 0.5f;
    const float y = frame.origin.y + frame.line * static_cast<float>(row);
    draw->AddLine(ImVec2(x, y), ImVec2(x, y + frame.line - 0.5f), ImGui::GetColorU32(ImGuiCol_Text));
  }
}

// Delete removes the whole cluster after the caret: the toolkit's Delete, which takes one
// code point, is given that cluster selected. `edit` is the field's state before it ran,
// `shown` its buffer.
void delete_whole_cluster(ImGuiInputTextState& edit, const std::string& shown) {
  const ImGuiIO& io = ImGui::GetIO();
  if (edit.HasSelection() || io.KeyShift || io.KeyCtrl || !ImGui::IsKeyPressed(io.KeyMap[ImGuiKey_Delete])) return;
  if (static_cast<std::size_t>(edit.CurLenW) != char_count(shown)) return;
  const std::size_t at = char_offset(shown, static_cast<std::size_t>(std::max(0, edit.Stb.cursor)));
  // The cluster after the caret, found in the rest of its line (no cluster is longer).
  const std::size_t line = std::min(shown.find('\n', at), shown.size());
  const std::vector<std::size_t> bounds = cluster_boundaries(std::string_view(shown).substr(at, line - at));
  const std::size_t end = at + (bounds.size() > 1 ? bounds[1] : 0);
  edit.Stb.select_start = edit.Stb.cursor;
  edit.Stb.select_end = static_cast<int>(char_count(std::string_view(shown).substr(0, end)));
}

// Home and End without Shift go from the caret, not from the selection's start as the
// toolkit's do: the selection is dropped at the caret before the toolkit takes the key.
void home_and_end_from_caret(ImGuiInputTextState& edit) {
  const ImGuiIO& io = ImGui::GetIO();
  if (!edit.HasSelection() || io.KeyShift || io.KeyCtrl) return;
  if (ImGui::IsKeyPressed(io.KeyMap[ImGuiKey_Home]) || ImGui::IsKeyPressed(io.KeyMap[ImGuiKey_End]))
    edit.Stb.select_start = edit.Stb.select_end = edit.Stb.cursor;
}

// A single-line field's line moved sideways so that the caret stays between its ends while
// it is edited (kept per field); unedited, the line shows its start.
void keep_caret_in_view(ImGuiID id, std::string_view text, const Lines& lines, const ImGuiInputTextState* edit,
                        FieldFrame& frame) {
  static auto* shifts = new std::unordered_map<ImGuiID, float>();
  if (edit == nullptr || lines.empty()) {
    shifts->erase(id);
    return;
  }
  float& shift = (*shifts)[id];
  const std::size_t caret = char_offset(text, static_cast<std::size_t>(std::max(0, edit->Stb.cursor)));
  const float x = caret_in(lines[0], caret, frame);
  const float left = frame.origin.x;
  const float right = frame.right - 1.0f;  // the caret's own width
  if (x + shift > right) shift = right - x;
  if (x + shift < left) shift = left - x;
  frame.origin.x += shift;
  frame.right += shift;
}

// A field's lines as laid out last, kept while its texts stay the same (for the fields
// drawn in the last two frames), with the byte offset of each character of its buffer.
struct FieldLayout {
  std::string text;
  std::string shown;  // when it differs from the text
  bool shown_is_text = false;
  const ImFont* font = nullptr;
  TextDirection fallback = TextDirection::ltr;
  Lines lines;
  std::vector<std::uint32_t> char_bytes;  // of each character of the buffer, and of its end
  // How far the glyphs of its lines reach above and below the toolkit's line, in whole
  // pixels (tall Tibetan and Myanmar stacks); a multi-line field's lines are that much taller.
  float above = 0;
  float below = 0;
  bool multi_line = false;
  int frame = 0;
};

std::unordered_map<ImGuiID, FieldLayout>& field_layouts() {
  static auto* kept = new std::unordered_map<ImGuiID, FieldLayout>();
  return *kept;
}

FieldLayout& field_layout(ImGuiID id, const std::string& text, const std::string& shown, TextDirection fallback,
                          ImFont* font, const std::function<Lines()>& make) {
  std::unordered_map<ImGuiID, FieldLayout>* kept = &field_layouts();
  static int swept = -1;
  const int now = frame_now();
  if (swept != now) {
    std::erase_if(*kept, [&](const auto& entry) { return now - entry.second.frame > 2 || now < entry.second.frame; });
    swept = now;
  }
  FieldLayout& f = (*kept)[id];
  f.frame = now;
  const bool same_shown = &text == &shown ? f.shown.empty() : f.shown == shown;
  if (f.font == font && f.fallback == fallback && f.text == text && same_shown && !f.char_bytes.empty()) return f;
  // The characters' bytes before the first change of the buffer stay (a key typed at the
  // end of a long text walks only the end).
  const std::string_view old_shown = f.shown_is_text ? std::string_view(f.text) : std::string_view(f.shown);
  std::size_t same = 0;
  if (!f.char_bytes.empty()) {
    const std::size_t n = std::min(old_shown.size(), shown.size());
    for (std::uint64_t x = 0, y = 0; same + 8 <= n; same += 8) {
      std::memcpy(&x, old_shown.data() + same, 8);
      std::memcpy(&y, shown.data() + same, 8);
      if (x != y) break;
    }
    while (same < n && old_shown[same] == shown[same]) ++same;
  }
  f.char_bytes.erase(std::lower_bound(f.char_bytes.begin(), f.char_bytes.end(), static_cast<std::uint32_t>(same)),
                     f.char_bytes.end());
  for (std::size_t i = f.char_bytes.empty() ? 0 : f.char_bytes.back() + 1; i < shown.size(); ++i)
    if ((static_cast<unsigned char>(shown[i]) & 0xC0) != 0x80) f.char_bytes.push_back(static_cast<std::uint32_t>(i));
  f.char_bytes.push_back(static_cast<std::uint32_t>(shown.size()));
  f.lines = {};
  f.lines = make();
  f.above = f.below = 0;
  for (const PlacedLine& line : f.lines) {
    const LineBox box = line_box(line->shaped, font, ImGui::GetFontSize());
    f.above = std::max(f.above, box.drop);
    f.below = std::max(f.below, box.height - ImGui::GetTextLineHeight() - box.drop);
  }
  f.text = text;
  f.shown = &text == &shown ? std::string() : shown;
  f.shown_is_text = &text == &shown;
  f.font = font;
  f.fallback = fallback;
  return f;
}

// The edit state of the field `id` while it is edited, else null.
ImGuiInputTextState* edited(ImGuiID id) { return ImGui::GetActiveID() == id ? ImGui::GetInputTextState(id) : nullptr; }

// Draws a field's shaped lines within `clip`, and while it is edited (`edit`) keeps its
// caret and selection on cluster boundaries and draws them where their clusters are.
void shaped_field(ImGuiInputTextState* edit, const FieldLayout& kept, const std::string& shown, int cursor_before,
                  const FieldFrame& frame, ImDrawList* draw, const ImRect& clip) {
  const Lines& lines = kept.lines;
  const ImU32 colour = ImGui::GetColorU32(ImGuiCol_Text);
  ImFont* font = ImGui::GetFont();
  draw->PushClipRect(clip.Min, clip.Max, true);
  if (edit != nullptr && !lines.empty())
    edit_in_reading_order(*edit, lines, shown, kept.char_bytes, cursor_before, frame, draw);
  // Only the lines inside the clip are drawn.
  const auto first = static_cast<std::size_t>(std::max(0.0f, std::floor((clip.Min.y - frame.origin.y) / frame.line)));
  for (std::size_t i = first; i < lines.size(); ++i) {
    const float y = frame.origin.y + frame.line * static_cast<float>(i);
    if (y > clip.Max.y) break;
    draw_shaped(draw, font, frame.size, ImVec2(frame.x_of(lines[i]), y + frame.above), colour, lines[i]->shaped);
  }
  draw->PopClipRect();
}

}  // namespace

void field_in_reading_order(const char* label, const std::string& real, const std::string& shown,
                            TextDirection fallback, const std::function<void()>& draw_field, std::string_view hint) {
  const ImGuiID id = ImGui::GetID(label);
  ImGuiInputTextState* before = edited(id);
  const int cursor_before = before != nullptr ? before->Stb.cursor : -1;
  if (before != nullptr) home_and_end_from_caret(*before);
  if (!needs_shaping(real) && !needs_shaping(shown)) {
    const ImVec2 padding = ImGui::GetStyle().FramePadding;
    if (shown.empty() && !hint.empty()) label_in_reading_order(hint, padding, padding, ImVec2(0, 0), draw_field, ImGuiCol_TextDisabled);
    else draw_field();
    return;
  }
  // The toolkit draws the text, its caret and selection unseen; its scroll bar, frame and
  // hint stay.
  ImVec4 unseen = ImGui::GetStyleColorVec4(ImGuiCol_Text);
  unseen.w = 0.0f;
  ImGui::PushStyleColor(ImGuiCol_Text, unseen);
  ImGui::PushStyleColor(ImGuiCol_TextSelectedBg, unseen);
  ImGuiWindow* parent = ImGui::GetCurrentWindow();
  const int children_before = parent->DC.ChildWindows.Size;
  if (before != nullptr) delete_whole_cluster(*before, shown);
  // A multi-line field whose lines' glyphs reach beyond the toolkit's line (as laid out
  // last frame) is given taller lines: the toolkit places its lines at its font size, so
  // the window's font scale is raised while it runs (its own text is drawn unseen).
  const float size = ImGui::GetFontSize();
  FieldFrame frame;
  frame.size = size;
  frame.line = size;
  const auto last = field_layouts().find(id);
  if (last != field_layouts().end() && last->second.multi_line && last->second.font == ImGui::GetFont()) {
    frame.line = size + last->second.above + last->second.below;
    frame.above = last->second.above;
  }
  const float scale = parent->FontWindowScale;
  if (frame.line != size) ImGui::SetWindowFontScale(scale * frame.line / size);
  draw_field();
  if (frame.line != size) ImGui::SetWindowFontScale(scale);
  ImGui::PopStyleColor(2);
  // Where the toolkit puts the first line, and the right end of its lines: in the child
  // window of a multi-line field, in the frame of a single-line one.
  const ImVec2 padding = ImGui::GetStyle().FramePadding;
  ImRect clip;
  ImDrawList* draw = nullptr;
  const bool single_line = parent->DC.ChildWindows.Size == children_before;
  if (!single_line) {
    ImGuiWindow* field = parent->DC.ChildWindows.back();
    frame.origin = ImVec2(field->DC.CursorStartPos.x + padding.x, field->DC.CursorStartPos.y + padding.y);
    frame.right = field->InnerRect.Max.x - field->WindowPadding.x - padding.x - field->Scroll.x;
    clip = field->InnerClipRect;
    draw = field->DrawList;
  } else {
    const ImRect rect = GImGui->LastItemData.Rect;
    frame.origin = ImVec2(rect.Min.x + padding.x, rect.Min.y + padding.y);
    frame.right = rect.Max.x - padding.x;
    clip = ImRect(ImVec2(rect.Min.x + padding.x, rect.Min.y), ImVec2(rect.Max.x - padding.x, rect.Max.y));
    draw = parent->DrawList;
  }
  // While the field is edited its buffer is the text; else the real text on the buffer's lines.
  ImGuiInputTextState* edit = edited(id);
  const std::string& text = edit != nullptr || shown.size() != real.size() ? shown : real;
  ImFont* font = ImGui::GetFont();
  FieldLayout& kept = field_layout(id, text, shown, fallback, font, [&] {
    return layout(
      text, fallback, font, true, key_of(font, 0, 0, static_cast<int>(fallback), ""),
      [&](std::string_view paragraph, std::size_t offset) {
        // The buffer's line breaks inside the paragraph, where it differs from the text.
        std::string breaks;
        if (&text != &shown)
          for (std::size_t i = 0; i < paragraph.size(); ++i)
            if (shown[offset + i] == '\n') breaks += fmt::format("{},", i);
        return breaks;
      },
      [&](std::string_view paragraph, std::size_t offset) {
        std::vector<LineRange> ranges;
        std::size_t start = 0;
        for (std::size_t i = 0; i < paragraph.size(); ++i) {
          if (shown[offset + i] != '\n') continue;
          ranges.emplace_back(start, i);
          start = i + 1;
        }
        ranges.emplace_back(start, paragraph.size());
        return ranges;
      });
  });
  kept.multi_line = !single_line;
  if (single_line) {
    // The line's glyphs centred in the frame, so tall stacks are not cut at its edges.
    const ImRect rect = GImGui->LastItemData.Rect;
    frame.above = std::round(rect.Min.y + (rect.GetHeight() - size - kept.above - kept.below) / 2 + kept.above -
                             frame.origin.y);
    keep_caret_in_view(id, text, kept.lines, edit, frame);
  }
  shaped_field(edit, kept, shown, cursor_before, frame, draw, clip);
}

}  // namespace velmar
