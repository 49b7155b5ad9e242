#include "app/widgets/wrapped_text.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <unordered_map>

#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include "app/widgets/reading_text.hpp"
#include "core/util/utf8.hpp"

namespace velmar {
namespace {

// One field's texts; kept for the run (a few fields exist).
struct WrapState {
  std::string real;
  std::string shown;
  float width = -1.0f;
};

std::unordered_map<ImGuiID, WrapState>& wrap_states() {
  static auto* states = new std::unordered_map<ImGuiID, WrapState>();
  return *states;
}

// The lengths of the longest start and end `a` and `b` share, not overlapping.
std::pair<std::size_t, std::size_t> common_ends(std::string_view a, std::string_view b) {
  std::size_t prefix = 0;
  while (prefix < a.size() && prefix < b.size() && a[prefix] == b[prefix]) ++prefix;
  std::size_t suffix = 0;
  while (suffix < a.size() - prefix && suffix < b.size() - prefix && a[a.size() - 1 - suffix] == b[b.size() - 1 - suffix])
    ++suffix;
  return {prefix, suffix};
}

std::string wrapped(const std::string& real, float width) {
  return with_soft_breaks(real, soft_breaks(real, width, drawn_width));
}

// The real text `real` wrapped, when it differs from `before` (wrapped as `before_shown`
// at the same width) only inside some paragraphs: only those are wrapped again.
std::string rewrapped(std::string_view before, std::string_view before_shown, const std::string& real, float width) {
  if (before.size() != before_shown.size()) return wrapped(real, width);
  const auto [prefix, suffix] = common_ends(before, real);
  // The paragraphs the change touches: from the line break before it to the one after it.
  const std::size_t from = prefix == 0 ? 0 : real.rfind('\n', prefix - 1) + 1;  // npos + 1 is 0
  const std::size_t to = std::min(real.find('\n', real.size() - suffix), real.size());
  const std::size_t kept_after = real.size() - to;
  std::string out(before_shown.substr(0, from));
  out += wrapped(real.substr(from, to - from), width);
  out += before_shown.substr(before_shown.size() - kept_after);
  return out;
}

// While the field is active: an edit of the shown text goes into the real text, and the
// lines are wrapped anew in place (only spaces and line breaks trade places).
int follow_edit(ImGuiInputTextCallbackData* data) {
  auto* state = static_cast<WrapState*>(data->UserData);
  const std::string_view now(data->Buf, static_cast<std::size_t>(data->BufTextLen));
  if (now == state->shown) return 0;
  std::string real = real_after_edit(state->real, state->shown, now);
  state->shown = rewrapped(state->real, state->shown, real, state->width);
  state->real = std::move(real);
  if (state->shown != now) {
    std::memcpy(data->Buf, state->shown.data(), state->shown.size());
    data->BufDirty = true;
  }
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
  const auto [prefix, suffix] = common_ends(shown, edited);
  std::string out(real.substr(0, prefix));
  out += edited.substr(prefix, edited.size() - prefix - suffix);
  out += real.substr(real.size() - suffix);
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
  if (text != state.real || width != state.width) {
    state.real = text;
    state.width = width;
    state.shown = wrapped(text, width);
  }
  // The selection as it was before this frame's keys, in bytes of the text.
  std::optional<std::pair<std::size_t, std::size_t>> selected;
  if (const ImGuiInputTextState* edit = ImGui::GetInputTextState(id); edit && ImGui::GetActiveID() == id && edit->HasSelection()) {
    const int low = std::min(edit->GetSelectionStart(), edit->GetSelectionEnd());
    const int high = std::max(edit->GetSelectionStart(), edit->GetSelectionEnd());
    const std::size_t from = char_offset(state.shown, static_cast<std::size_t>(low));
    selected = std::pair{from, char_offset(state.shown, static_cast<std::size_t>(high)) - from};
  }
  const std::string real_before = state.real;
  std::string buffer = state.shown;
  const bool read_only = (flags & ImGuiInputTextFlags_ReadOnly) != 0;
  field_in_reading_order(label, state.real, state.shown, fallback, [&] {
    ImGui::InputTextMultiline(label, &buffer, size, read_only ? flags : flags | ImGuiInputTextFlags_CallbackAlways,
                              read_only ? nullptr : follow_edit, &state);
  });
  if (!read_only && buffer != state.shown) {
    state.real = real_after_edit(state.real, state.shown, buffer);
    state.shown = buffer;
  }
  // The toolkit copied the shown text: the clipboard gets the real one.
  if (selected && copy_keys_pressed() && selected->first + selected->second <= real_before.size())
    ImGui::SetClipboardText(real_before.substr(selected->first, selected->second).c_str());
  if (read_only || state.real == text) return false;
  text = state.real;
  return true;
}

}  // namespace velmar
