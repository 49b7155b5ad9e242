// What both assistant screens share: the card at the top that names the configured AI
// provider, the framed box their jobs are shown in, and their small widgets.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <span>
#include <string_view>

#include <imgui.h>

#include "app/widgets/kit.hpp"
#include "core/config/settings.hpp"

namespace velmar {

struct AppContext;

// What the provider card shows for a provider id.
struct ProviderLine {
  std::string_view glyph;
  std::string_view name_key;
  std::string_view note_key;
};

// By exact id: "local", "anthropic", "openai_compatible", anything else unknown. The
// local note (documents stay here) only while the local address is a loopback host;
// otherwise, and for the cloud providers, the needs-internet line.
ProviderLine provider_line(std::string_view provider_id, std::string_view local_base_url);

// The card's content: icon, provider name, note and the link to the settings screen.
void ai_provider_line(std::string_view provider_id, AppContext& app);
// The card with the provider of the live settings, then 12 points of space.
void provider_card(AppContext& app);

// An assistant screen's page: the header of `nav.<screen>`, the provider card, the step
// bar at `step`, then `content()`, in the centred column.
void assistant_page(AppContext& app, std::string_view glyph, std::string_view screen,
                    std::span<const std::string_view> step_keys, std::size_t step, const std::function<void()>& content);

// A card (the provider card's frame) whose content takes the full available width;
// `content(width)` draws it.
template <class F>
void wide_card(F&& content) {
  card_frame([&] {
    const float width = std::max(0.0f, ImGui::GetContentRegionAvail().x - 18.0f);
    ImGui::Dummy(ImVec2(width, 0.0f));
    ColumnLimit limit(width);
    content(width);
  });
}

// A plain button with the glyph, two spaces and the label (the label alone without a
// glyph), noted under `key`; `small` without frame padding.
bool glyph_button(std::string_view glyph, std::string_view label, std::string_view key, bool small = false);
// Wrapped text in the error colour, noted under `key`.
void error_text(std::string_view text, std::string_view key);

}  // namespace velmar
