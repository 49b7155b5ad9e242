#include "app/theme/fonts.hpp"

#include <array>
#include <cmath>
#include <string_view>
#include <vector>

#include "app/theme/icons.hpp"
#include "core/assets.hpp"

namespace velmar {
namespace {

constexpr ImWchar kTextRanges[] = {
    0x0020, 0x024F,  // Basic Latin, Latin-1, Latin Extended-A and -B
    0x02BB, 0x02BC,  // modifier letter turned comma and apostrophe
    0x0400, 0x052F,  // Cyrillic and its supplement
    0x2000, 0x206F,  // general punctuation
    0x20A0, 0x20BF,  // currency signs
    0x2116, 0x2116,  // numero sign
    0,
};

struct BakedFont {
  FontFamily family;
  float size;
  ImFont* font;
};

// Sizes baked per family. Proportional sizes above body size serve icon glyphs and
// carry only Basic Latin besides the icons.
constexpr std::array kProportionalSizes = {kSmallSize, kButtonSize, kBodySize};
constexpr std::array kProportionalIconSizes = {18.0f, 20.0f, 22.0f, 26.0f};
constexpr std::array kStrongSizes = {kSmallSize, kBodySize, 16.0f, kHeadingSize};

std::vector<BakedFont>& baked() {
  static std::vector<BakedFont> fonts;
  return fonts;
}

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

constexpr ImWchar kBasicLatin[] = {0x0020, 0x007E, 0};

ImFont* add_ttf(std::string_view asset, float size, const ImWchar* ranges, bool merge) {
  const std::string_view data = required_asset(asset);
  ImFontConfig cfg;
  cfg.FontDataOwnedByAtlas = false;  // the embedded bytes outlive the atlas
  cfg.MergeMode = merge;
  cfg.OversampleH = 2;
  cfg.OversampleV = 1;
  cfg.GlyphRanges = ranges;
  return ImGui::GetIO().Fonts->AddFontFromMemoryTTF(const_cast<char*>(data.data()), static_cast<int>(data.size()),
                                                    size, &cfg, ranges);
}

// One font of a family: the text face, then the icons merged into it, then the
// toolkit's default font for what both lack.
ImFont* add_family_font(std::string_view face, float size, const ImWchar* text_ranges) {
  ImFont* f = add_ttf(face, size, text_ranges, false);
  add_ttf("fonts/Phosphor.ttf", size, icon_ranges().data(), true);
  ImFontConfig fallback;
  fallback.MergeMode = true;
  fallback.SizePixels = size;
  ImGui::GetIO().Fonts->AddFontDefault(&fallback);
  return f;
}

}  // namespace

std::span<const ImWchar> text_glyph_ranges() { return kTextRanges; }

void install_fonts() {
  ImGuiIO& io = ImGui::GetIO();
  io.Fonts->Clear();
  baked().clear();
  for (float size : kProportionalSizes)
    baked().push_back({FontFamily::proportional, size, add_family_font("fonts/NotoSans-Regular.ttf", size, kTextRanges)});
  for (float size : kProportionalIconSizes)
    baked().push_back({FontFamily::proportional, size, add_family_font("fonts/NotoSans-Regular.ttf", size, kBasicLatin)});
  for (float size : kStrongSizes)
    baked().push_back({FontFamily::strong, size, add_family_font("fonts/NotoSans-SemiBold.ttf", size, kTextRanges)});
  ImFontConfig mono;
  mono.SizePixels = kMonospaceSize;
  baked().push_back({FontFamily::monospace, kMonospaceSize, io.Fonts->AddFontDefault(&mono)});
  io.FontDefault = font(FontFamily::proportional, kBodySize);
}

ImFont* font(FontFamily family, float size) {
  ImFont* best = nullptr;
  float best_diff = 0;
  for (const BakedFont& b : baked()) {
    if (b.family != family) continue;
    const float diff = std::fabs(b.size - size);
    if (best == nullptr || diff < best_diff) {
      best = b.font;
      best_diff = diff;
    }
  }
  return best != nullptr ? best : ImGui::GetFont();
}

}  // namespace velmar
