#include "app/theme/fonts.hpp"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "app/theme/icons.hpp"
#include "core/assets.hpp"

namespace velmar {
namespace {

constexpr ImWchar kTextRanges[] = {
    0x0020, 0x024F,  // Basic Latin, Latin-1, Latin Extended-A and -B
    0x02BB, 0x02BC,  // modifier letters turned comma and apostrophe
    0x0400, 0x052F,  // Cyrillic and its supplement
    0x2000, 0x206F,  // general punctuation
    0x20A0, 0x20BF,  // currency signs
    0x2116, 0x2116,  // numero sign
    0,
};
constexpr ImWchar kBasicLatin[] = {0x0020, 0x007E, 0};

// Sizes baked per family. Proportional sizes above body size serve icon glyphs and
// carry only Basic Latin besides the icons.
constexpr std::array kProportionalSizes = {kSmallSize, kButtonSize, kBodySize};
constexpr std::array kProportionalIconSizes = {18.0f, 20.0f, 22.0f, 26.0f};
constexpr std::array kStrongSizes = {kSmallSize, kBodySize, 16.0f, kHeadingSize};

// A baked font carries its family in the name of its first configuration, so that
// font() finds it in whichever atlas the current context uses.
constexpr std::array<std::string_view, 3> kFamilyNames = {"velmar-proportional", "velmar-strong", "velmar-monospace"};

const std::vector<ImWchar>& icon_ranges() {
  static const std::vector<ImWchar> ranges = [] {
    std::vector<ImWchar> r;
    for (char32_t c : icon::kIconCodepoints) {
      r.push_back(static_cast<ImWchar>(c));
      r.push_back(static_cast<ImWchar>(c));
    }
    r.push_back(0);
    return r;
  }();
  return ranges;
}

ImFontConfig config(const ImWchar* ranges, float size, const FontFamily* family) {
  ImFontConfig cfg;
  cfg.FontDataOwnedByAtlas = false;  // the embedded bytes outlive the atlas
  cfg.MergeMode = family == nullptr;
  cfg.OversampleH = 2;
  cfg.OversampleV = 1;
  cfg.GlyphRanges = ranges;
  cfg.SizePixels = size;
  if (family != nullptr) {
    const std::string_view name = kFamilyNames[static_cast<std::size_t>(*family)];
    std::memcpy(cfg.Name, name.data(), name.size());
    cfg.Name[name.size()] = '\0';
  }
  return cfg;
}

ImFont* add_ttf(std::string_view asset, const ImFontConfig& cfg) {
  const std::string_view data = required_asset(asset);
  return ImGui::GetIO().Fonts->AddFontFromMemoryTTF(const_cast<char*>(data.data()), static_cast<int>(data.size()),
                                                    cfg.SizePixels, &cfg, cfg.GlyphRanges);
}

// One font of a family: the text face, the icons merged into it, then the toolkit's
// default font for what both lack.
void add_family_font(FontFamily family, std::string_view face, float size, const ImWchar* text_ranges) {
  add_ttf(face, config(text_ranges, size, &family));
  add_ttf("fonts/Phosphor.ttf", config(icon_ranges().data(), size, nullptr));
  ImFontConfig fallback;
  fallback.MergeMode = true;
  fallback.SizePixels = size;
  ImGui::GetIO().Fonts->AddFontDefault(&fallback);
}

}  // namespace

void install_fonts() {
  ImGuiIO& io = ImGui::GetIO();
  io.Fonts->Clear();
  for (float size : kProportionalSizes) add_family_font(FontFamily::proportional, "fonts/NotoSans-Regular.ttf", size, kTextRanges);
  for (float size : kProportionalIconSizes)
    add_family_font(FontFamily::proportional, "fonts/NotoSans-Regular.ttf", size, kBasicLatin);
  for (float size : kStrongSizes) add_family_font(FontFamily::strong, "fonts/NotoSans-SemiBold.ttf", size, kTextRanges);
  ImFontConfig mono;
  mono.SizePixels = kMonospaceSize;
  std::snprintf(mono.Name, sizeof(mono.Name), "%s", kFamilyNames[2].data());
  io.Fonts->AddFontDefault(&mono);
  io.Fonts->Build();
  io.FontDefault = font(FontFamily::proportional, kBodySize);
}

ImFont* font(FontFamily family, float size) {
  const std::string_view name = kFamilyNames[static_cast<std::size_t>(family)];
  ImFont* best = nullptr;
  float best_diff = 0;
  for (ImFont* f : ImGui::GetIO().Fonts->Fonts) {
    if (f->ConfigData == nullptr || name != f->ConfigData->Name) continue;
    const float diff = std::fabs(f->FontSize - size);
    if (best == nullptr || diff < best_diff) {
      best = f;
      best_diff = diff;
    }
  }
  return best != nullptr ? best : ImGui::GetFont();
}

}  // namespace velmar
