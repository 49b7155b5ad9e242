#include "app/widgets/wrapped_text.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <unordered_map>

#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include "app/widgets/reading_text.hpp"
#include "core/util/utf8.hpp"

namespace velmar {
namespace {

// One field's texts; kept for the run (a few fields exist). The shown text is the real
// one with its lines broken: at a space, which becomes the line break, or, where the line
// ends at a break opportunity without one (Thai, Khmer, Myanmar, after a hyphen), by a line
// break put in before the real offset noted in `inserted`.
struct WrapState {
  std::string real;
  std::string shown;
  std::vector<std::size_t> inserted;  // ascending
  float width = -1.0f;
  float size = 0;  // of the font, read outside the field (which may run with taller lines)
  // Kept with their capacity, so that frames and keys of a long text reuse them rather
  // than allocate a copy of the whole text each: the toolkit's buffer (of an editable
  // field), and the real and shown texts an edit builds (swapped with the ones before).
  std::string buffer;
  std::string next_real;
  std::string next_shown;
};

std::unordered_map<ImGuiID, WrapState>& wrap_states() {
  static auto* states = new std::unordered_map<ImGuiID, WrapState>();
  return *states;
}

// The lengths of the longest start and end `a` and `b` share, not overlapping, in whole
// characters (two letters of one block share their first bytes).
std::pair<std::size_t, std::size_t> common_ends(std::string_view a, std::string_view b) {
  const auto inside = [](std::string_view s, std::size_t at) {
    return at < s.size() && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80;
  };
  // Eight bytes at a time while they agree (the texts are long, an edit small).
  std::size_t prefix = 0;
  for (std::uint64_t x = 0, y = 0; prefix + 8 <= a.size() && prefix + 8 <= b.size(); prefix += 8) {
    std::memcpy(&x, a.data() + prefix, 8);
    std::memcpy(&y, b.data() + prefix, 8);
    if (x != y) break;
  }
  while (prefix < a.size() && prefix < b.size() && a[prefix] == b[prefix]) ++prefix;
  while (prefix > 0 && (inside(a, prefix) || inside(b, prefix))) --prefix;
  std::size_t suffix = 0;
  while (suffix < a.size() - prefix && suffix < b.size() - prefix && a[a.size() - 1 - suffix] == b[b.size() - 1 - suffix])
    ++suffix;
  while (suffix > 0 && (inside(a, a.size() - suffix) || inside(b, b.size() - suffix))) --suffix;
  return {prefix, suffix};
}

// The real offset of shown offset `at` (breaks put in before it left out).
std::size_t real_of(const WrapState& s, std::size_t at) {
  // The break put in before real offset inserted[i] stands at shown offset inserted[i] + i.
  std::size_t low = 0;
  std::size_t high = s.inserted.size();
  while (low < high) {
    const std::size_t mid = (low + high) / 2;
    if (s.inserted[mid] + mid < at) low = mid + 1;
    else high = mid;
  }
  return at - low;
}

// The shown offset of real offset `at`, after a break put in before it.
std::size_t shown_of(const WrapState& s, std::size_t at) {
  return at + static_cast<std::size_t>(std::upper_bound(s.inserted.begin(), s.inserted.end(), at) - s.inserted.begin());
}

// Appends real[from, to), one paragraph, with its lines broken within `width` at ICU's
// opportunities (break_lines, shaped widths in the current font, word by word) to `shown`.
void wrap_paragraph(std::string_view real, std::size_t from, std::size_t to, float width, float size, std::string& shown,
                    std::vector<std::size_t>& inserted) {
  const std::string_view p = real.substr(from, to - from);
  if (p.empty()) return;
  const std::vector<LineRange> lines = break_lines(p, width, word_sums(ImGui::GetFont(), size, p));
  std::size_t written = 0;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::size_t start = lines[i].first;
    if (start > lines[i - 1].second && p[start - 1] == ' ') {
      shown.append(p.substr(written, start - 1 - written));  // the last space before the line
    } else {
      shown.append(p.substr(written, start - written));
      inserted.push_back(from + start);
    }
    shown += '\n';
    written = start;
  }
  shown.append(p.substr(written));
}

// Wraps real[from, to) (whole paragraphs with the line breaks between them) onto `shown`.
void wrap_paragraphs(std::string_view real, std::size_t from, std::size_t to, float width, float size,
                     std::string& shown, std::vector<std::size_t>& inserted) {
  while (true) {
    const std::size_t end = std::min(real.find('\n', from), to);
    wrap_paragraph(real, from, end, width, size, shown, inserted);
    if (end >= to) return;
    shown += '\n';
    from = end + 1;
  }
}

void wrap(WrapState& s) {
  s.shown.clear();
  s.inserted.clear();
  wrap_paragraphs(s.real, 0, s.real.size(), s.width, s.size, s.shown, s.inserted);
}

// The real offset where the line before the one holding real offset `at` starts, in the
// paragraph that starts at `paragraph`.
std::size_t line_before(const WrapState& s, std::size_t paragraph, std::size_t at) {
  const std::size_t first = shown_of(s, paragraph);
  int breaks = 0;
  for (std::size_t q = shown_of(s, at); q > first; --q)
    if (s.shown[q - 1] == '\n' && ++breaks == 2) return real_of(s, q);
  return paragraph;
}

// `real` as the state's real text, wrapped again only where it differs from the one
// before: from the line before the change (lines break greedily, so the lines before it
// stay) to the end of its paragraph.
void rewrap(WrapState& s, std::string& real) {
  const auto [prefix, suffix] = common_ends(s.real, real);
  const std::size_t paragraph = prefix == 0 ? 0 : real.rfind('\n', prefix - 1) + 1;  // npos + 1 is 0
  const std::size_t from = line_before(s, paragraph, prefix);
  const std::size_t to = std::min(real.find('\n', real.size() - suffix), real.size());
  const std::size_t old_to = to + s.real.size() - real.size();  // in the common end, so the same place before
  std::string& shown = s.next_shown;
  shown.assign(s.shown, 0, shown_of(s, from));
  std::vector<std::size_t> inserted(s.inserted.begin(), std::upper_bound(s.inserted.begin(), s.inserted.end(), from));
  wrap_paragraphs(real, from, to, s.width, s.size, shown, inserted);
  shown.append(s.shown, std::min(s.shown.size(), shown_of(s, old_to)));
  for (auto it = std::lower_bound(s.inserted.begin(), s.inserted.end(), old_to); it != s.inserted.end(); ++it)
    inserted.push_back(*it + real.size() - s.real.size());
  std::swap(s.real, real);
  std::swap(s.shown, shown);
  s.inserted = std::move(inserted);
}

// The real text after the shown text went from the state's to `edited`: what the edit put
// in is taken as typed, the rest keeps the real text's characters; `caret` gets the real
// offset after what was put in. A line break put in that the edit took alone takes the
// character before it (Backspace) or after it with it. Written into `out`.
void real_after(const WrapState& s, std::string_view edited, std::size_t& caret, std::string& out) {
  const auto [prefix, suffix] = common_ends(s.shown, edited);
  std::size_t from = real_of(s, prefix);
  std::size_t to = real_of(s, s.shown.size() - suffix);
  const std::string_view put = edited.substr(prefix, edited.size() - prefix - suffix);
  if (put.empty() && from == to && prefix < s.shown.size() - suffix && GImGui != nullptr) {
    const ImGuiIO& io = ImGui::GetIO();
    if (ImGui::IsKeyPressed(io.KeyMap[ImGuiKey_Backspace]) && from > 0) {
      do --from;
      while (from > 0 && (static_cast<unsigned char>(s.real[from]) & 0xC0) == 0x80);
    } else if (to < s.real.size()) {
      std::size_t pos = to;
      next_char(s.real, pos);
      to = pos;
    }
  }
  out.assign(s.real, 0, from);
  out += put;
  out.append(s.real, to);
  caret = from + put.size();
}

// While the field is active: an edit of the shown text goes into the real text, and the
// lines are wrapped anew in place, the caret after what the edit put in.
int follow_edit(ImGuiInputTextCallbackData* data) {
  auto* state = static_cast<WrapState*>(data->UserData);
  const std::string_view now(data->Buf, static_cast<std::size_t>(data->BufTextLen));
  if (now == state->shown) return 0;
  std::size_t caret = 0;
  real_after(*state, now, caret, state->next_real);
  rewrap(*state, state->next_real);
  if (state->shown != now) {
    data->DeleteChars(0, data->BufTextLen);
    data->InsertChars(0, state->shown.data(), state->shown.data() + state->shown.size());
  }
  data->CursorPos = data->SelectionStart = data->SelectionEnd = static_cast<int>(shown_of(*state, caret));
  return 0;
}

bool copy_keys_pressed() {
  const ImGuiIO& io = ImGui::GetIO();
  const auto pressed = [&](ImGuiKey key) { return ImGui::IsKeyPressed(io.KeyMap[key], false); };
  return (io.KeyCtrl && (pressed(ImGuiKey_C) || pressed(ImGuiKey_X) || pressed(ImGuiKey_Insert))) ||
         (io.KeyShift && pressed(ImGuiKey_Delete));
}

}  // namespace

std::vector<std::size_t> soft_breaks(std::string_view text, float width,
                                     const std::function<float(std::string_view)>& measure) {
  std::vector<std::size_t> breaks;
  const float space = measure(" ");
  float x = 0;  // width of the current line so far
  std::size_t last_space = std::string_view::npos;  // on the current line
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '\n' || text[i] == ' ') {
      if (text[i] == '\n') {
        x = 0;
        last_space = std::string_view::npos;
      } else {
        x += space;
        last_space = i;
      }
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && text[end] != ' ' && text[end] != '\n') ++end;
    const float word = measure(text.substr(i, end - i));
    if (x + word > width && last_space != std::string_view::npos) {
      breaks.push_back(last_space);
      x = static_cast<float>(i - last_space - 1) * space + word;
      last_space = std::string_view::npos;
    } else {
      x += word;
    }
    i = end;
  }
  return breaks;
}

std::string with_soft_breaks(std::string text, const std::vector<std::size_t>& breaks) {
  for (std::size_t at : breaks)
    if (at < text.size() && text[at] == ' ') text[at] = '\n';
  return text;
}

std::string real_after_edit(std::string_view real, std::string_view shown, std::string_view edited) {
  if (real.size() != shown.size()) return std::string(edited);
  std::size_t caret = 0;
  WrapState state;
  state.real = real;
  state.shown = shown;
  std::string out;
  real_after(state, edited, caret, out);
  return out;
}

bool wrapped_text_field(const char* label, std::string& text, ImVec2 size, TextDirection fallback,
                        ImGuiInputTextFlags flags) {
  const ImGuiID id = ImGui::GetID(label);
  WrapState& state = wrap_states()[id];
  const ImGuiStyle& style = ImGui::GetStyle();
  const ImVec2 frame =
      ImGui::CalcItemSize(size, ImGui::CalcItemWidth(), ImGui::GetTextLineHeight() * 8 + style.FramePadding.y * 2);
  // Inside the frame's padding and its vertical scroll bar.
  const float width = std::max(1.0f, frame.x - 2 * style.FramePadding.x - style.ScrollbarSize);
  if (text != state.real || width != state.width || ImGui::GetFontSize() != state.size) {
    state.real = text;
    state.width = width;
    state.size = ImGui::GetFontSize();
    wrap(state);
  }
  // The selection as it was before this frame's keys, in bytes of the text.
  std::optional<std::pair<std::size_t, std::size_t>> selected;
  if (const ImGuiInputTextState* edit = ImGui::GetInputTextState(id); edit && ImGui::GetActiveID() == id && edit->HasSelection()) {
    const int low = std::min(edit->GetSelectionStart(), edit->GetSelectionEnd());
    const int high = std::max(edit->GetSelectionStart(), edit->GetSelectionEnd());
    const std::size_t from = real_of(state, char_offset(state.shown, static_cast<std::size_t>(low)));
    selected = std::pair{from, real_of(state, char_offset(state.shown, static_cast<std::size_t>(high))) - from};
  }
  // The toolkit copies the shown text: the clipboard gets the real one, as it was before
  // this frame's keys.
  std::optional<std::string> copied;
  if (selected && copy_keys_pressed() && selected->first + selected->second <= state.real.size())
    copied = state.real.substr(selected->first, selected->second);
  const bool read_only = (flags & ImGuiInputTextFlags_ReadOnly) != 0;
  // A read-only field's toolkit reads the shown text itself.
  std::string& buffer = read_only ? state.shown : state.buffer;
  if (!read_only) buffer.assign(state.shown);
  field_in_reading_order(label, state.real, state.shown, fallback, [&] {
    ImGui::InputTextMultiline(label, &buffer, size, read_only ? flags : flags | ImGuiInputTextFlags_CallbackAlways,
                              read_only ? nullptr : follow_edit, &state);
  });
  if (!read_only && buffer != state.shown) {
    std::size_t caret = 0;
    real_after(state, buffer, caret, state.next_real);
    rewrap(state, state.next_real);
  }
  if (copied) ImGui::SetClipboardText(copied->c_str());
  if (read_only || state.real == text) return false;
  text = state.real;
  return true;
}

}  // namespace velmar
