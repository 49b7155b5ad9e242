// The step-by-step screens' common pieces: numbered step title, step bar and the
// back / primary row at the bottom of a step.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "app/i18n/i18n.hpp"

namespace velmar {

// Accent circle with the number, then the title (strong 16).
void wizard_step_header(std::uint64_t number, std::string_view title);

// Numbered circles joined by lines: steps up to `current` in the accent, the current
// label strong, the rest weak. Noted as "step.<i>" (selected when current).
void step_bar(const I18n& i18n, std::span<const std::string_view> label_keys, std::size_t current);

enum class WizardNav : std::uint8_t { none = 0, back = 1, primary = 2 };

// Separator, an optional back button on the left and the primary button on the right.
WizardNav wizard_nav(const I18n& i18n, bool show_back, std::string_view primary_key, bool primary_enabled);

}  // namespace velmar
