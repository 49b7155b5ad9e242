#include "app/theme/theme.hpp"

#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

#include "app/theme/fonts.hpp"
#include "app/theme/icons.hpp"
#include "core/assets.hpp"
#include "core/util/utf8.hpp"
#include "tests/support/child.hpp"
#include "tests/support/gui/harness.hpp"

namespace velmar {
namespace {

struct Premultiplied {
  int r, g, b, a;
  bool operator==(const Premultiplied&) const = default;
};

Premultiplied premultiplied(ImVec4 c) {
  auto ch = [&c](float v) { return static_cast<int>(std::lround(v * c.w * 255.0f)); };
  return {ch(c.x), ch(c.y), ch(c.z), static_cast<int>(std::lround(c.w * 255.0f))};
}

TEST(Theme, AccentFactorsMatchTheirPremultipliedValues) {
  struct Case {
    std::uint32_t accent;
    float factor;
    Premultiplied expected;
  };
  const Case cases[] = {
      {0x2563EB, 0.6f, {22, 59, 141, 153}}, {0x609CFA, 0.6f, {58, 94, 150, 153}},
      {0x2563EB, 0.25f, {9, 25, 59, 64}},   {0x609CFA, 0.25f, {24, 39, 63, 64}},
      {0x2563EB, 0.14f, {5, 14, 33, 36}},   {0x2563EB, 0.12f, {4, 12, 28, 31}},
  };
  for (const Case& c : cases) EXPECT_EQ(premultiplied(scaled(c.accent, c.factor)), c.expected) << c.factor;
}

TEST(Theme, ColoursOfBothThemes) {
  const ImGuiStyle light = theme_style(false);
  const ImGuiStyle dark = theme_style(true);
  auto same = [](ImVec4 a, ImVec4 b) { return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w; };
  EXPECT_TRUE(same(light.Colors[ImGuiCol_WindowBg], rgb(0xF5F6F8)));
  EXPECT_TRUE(same(dark.Colors[ImGuiCol_WindowBg], rgb(0x121419)));
  EXPECT_TRUE(same(light.Colors[ImGuiCol_PopupBg], rgb(0xFFFFFF)));
  EXPECT_TRUE(same(dark.Colors[ImGuiCol_Button], rgb(0x222630)));
  EXPECT_TRUE(same(light.Colors[ImGuiCol_Header], rgb(0x2563EB)));
  EXPECT_TRUE(same(dark.Colors[ImGuiCol_Header], rgb(0x609CFA)));
  EXPECT_EQ(premultiplied(light.Colors[ImGuiCol_ButtonActive]), (Premultiplied{9, 25, 59, 64}));
  EXPECT_EQ(light.ItemSpacing.x, 8.0f);
  EXPECT_EQ(light.WindowRounding, 12.0f);
  EXPECT_EQ(dark.FrameRounding, 6.0f);
  EXPECT_GE(kBodySize + 2 * light.FramePadding.y, kMinWidgetHeight);
}

TEST(Theme, ToggledTwiceGivesExactlyTheLightStyle) {
  test::GuiHarness gui;
  apply_theme(false);
  const ImGuiStyle first = ImGui::GetStyle();
  apply_theme(true);
  EXPECT_TRUE(dark_theme_on());
  apply_theme(false);
  EXPECT_FALSE(dark_theme_on());
  EXPECT_EQ(std::memcmp(first.Colors, ImGui::GetStyle().Colors, sizeof(first.Colors)), 0);
}

// Every character of the English texts, the Karakalpak and Uzbek letters, the ellipsis
// of shortened texts and the icons in use are in the atlas of both families from the
// start; U+2318 is in neither text font and comes only when asked for.
TEST(Fonts, GlyphsOfTheTextsAreBaked) {
  if (!test::fresh_process()) return;
  test::GuiHarness gui;
  std::u32string wanted = U"Oʻzbek ‘’ Qaraqalpaqsha ÁáǴǵÍıŃńÓóÚú Русский ЁёЎўҚқҒғҲҳ …";
  const std::string_view en = required_asset("i18n/en.toml");
  for (std::size_t pos = 0; pos < en.size();) {
    const char32_t c = next_char(en, pos);
    if (c >= 0x20 && c != 0x2318) wanted.push_back(c);
  }
  for (char32_t c : icon::kIconCodepoints) wanted.push_back(c);
  for (FontFamily family : {FontFamily::proportional, FontFamily::strong}) {
    for (float size : {kSmallSize, kBodySize}) {
      ImFont* f = font(family, size);
      for (char32_t c : wanted)
        EXPECT_NE(f->FindGlyphNoFallback(static_cast<ImWchar>(c)), nullptr)
            << "U+" << std::hex << static_cast<unsigned>(c) << " size " << size;
    }
  }
  EXPECT_EQ(font(FontFamily::proportional, kBodySize)->FindGlyphNoFallback(0x2318), nullptr);
}

bool baked(char32_t c) {
  for (FontFamily family : {FontFamily::proportional, FontFamily::strong})
    for (float size : {kSmallSize, kButtonSize, kBodySize, 16.0f, 20.0f, kHeadingSize, 26.0f})
      if (font(family, size)->FindGlyphNoFallback(static_cast<ImWchar>(c)) == nullptr) return false;
  return true;
}

// Outside text in scripts beyond the embedded fonts: asked for while a frame draws, in
// the atlas of every size of both families from the next frame on. (Requested glyphs stay
// for a process's life: this test and the two beside it start from a fresh process's atlas.)
TEST(Fonts, RequestedGlyphsAreBakedBeforeTheNextFrame) {
  if (!test::fresh_process()) return;
  const std::pair<const char*, std::string_view> texts[] = {
      {"Greek", "Ελληνικά γλώσσα"},         {"Vietnamese", "Tiếng Việt Nam ở đây"},
      {"Armenian", "Հայերեն լեզու"},         {"Chinese", "中文简体字"},
      {"Japanese", "日本語のひらがなカタカナ"}, {"Korean", "한국어"},
      {"Georgian", "ქართული"},               {"Arabic", "العربية"},
      {"Hebrew", "עברית"},                   {"Hindi", "हिन्दी"},
      {"Bengali", "বাংলা"},                   {"Tamil", "தமிழ்"},
      {"Thai", "ภาษาไทย"},                   {"Amharic", "አማርኛ"},
      {"Khmer", "ភាសាខ្មែរ"},                  {"Sinhala", "සිංහල"},
      {"Tibetan", "བོད་སྐད"},                {"Accented Latin", "Ærø façade Ŋŋ ǅ"},
      {"Symbols", "→ ⌘"},                     {"Box drawing", "┌─┬─┐│├┼┤╔═╦╗║╚╩╝╭╮╰╯╳"},
  };
  test::GuiHarness gui;
  gui.frame([] {});
  const AtlasStats base = atlas_stats();
  std::printf("base atlas: %d x %d, %d glyphs, built in %.1f ms\n", base.width, base.height, base.glyphs, base.build_ms);
  for (const auto& [script, text] : texts) {
    bool all = true;
    for (std::size_t pos = 0; pos < text.size();) {
      const char32_t c = next_char(text, pos);
      all = all && baked(c);
    }
    if (all) ADD_FAILURE() << script << " baked before it was asked for";
  }
  gui.frame([&] {
    for (const auto& [script, text] : texts) request_glyphs(text);
  });
  EXPECT_TRUE(fonts_outdated());
  gui.frame([] {});
  EXPECT_FALSE(fonts_outdated());
  for (const auto& [script, text] : texts) {
    for (std::size_t pos = 0; pos < text.size();) {
      const char32_t c = next_char(text, pos);
      EXPECT_TRUE(baked(c)) << script << ": U+" << std::hex << static_cast<unsigned>(c);
    }
  }
  const AtlasStats stats = atlas_stats();
  std::printf("atlas with these scripts: %d x %d, %d glyphs, built in %.1f ms\n", stats.width, stats.height, stats.glyphs,
              stats.build_ms);
  EXPECT_LE(stats.width * stats.height, 4096 * 4096);
}

// Letters of the fallback faces come out as large as the text face's letters beside them,
// at every size: the faces' own heights (tall marks above and below) do not shrink them.
TEST(Fonts, FallbackLettersMatchTheTextsSize) {
  struct Pair {
    const char* script;
    char32_t letter;
    char latin;  // a Latin letter of about the same height in the same design
  };
  const Pair pairs[] = {{"Arabic alef", 0x0627, 'l'}, {"Hebrew lamed", 0x05DC, 'l'}, {"Armenian Ayb", 0x0531, 'H'}};
  test::GuiHarness gui;
  gui.frame([] { request_glyphs("\u0627\u05DC\u0531"); });
  gui.frame([] {});
  for (float size : {kSmallSize, kBodySize, kHeadingSize}) {
    for (const FontFamily family : {FontFamily::proportional, FontFamily::strong}) {
      ImFont* f = font(family, size);
      for (const Pair& p : pairs) {
        const ImFontGlyph* letter = f->FindGlyphNoFallback(static_cast<ImWchar>(p.letter));
        const ImFontGlyph* latin = f->FindGlyphNoFallback(static_cast<ImWchar>(p.latin));
        ASSERT_TRUE(letter && latin) << p.script;
        const float ratio = (letter->Y1 - letter->Y0) / (latin->Y1 - latin->Y0);
        EXPECT_GT(ratio, 0.8f) << p.script << " at " << size;
        EXPECT_LT(ratio, 1.25f) << p.script << " at " << size;
      }
    }
  }
}

// A character no font holds (U+0378 is unassigned) costs one rebuild, not one per frame.
TEST(Fonts, CharacterOfNoFontIsAskedForOnce) {
  if (!test::fresh_process()) return;
  test::GuiHarness gui;
  gui.frame([] { request_glyphs("\u0378"); });
  EXPECT_TRUE(fonts_outdated());
  gui.frame([] { request_glyphs("\u0378"); });
  EXPECT_FALSE(fonts_outdated());
  EXPECT_EQ(font(FontFamily::proportional, kBodySize)->FindGlyphNoFallback(0x0378), nullptr);
}

// At two pixels per point the fonts are baked twice as large and measure the same in points.
TEST(Fonts, ContentScaleBakesLargerAndKeepsPoints) {
  test::GuiHarness gui;
  gui.frame([] {});
  const AtlasStats at_one = atlas_stats();
  const float width_at_one = ImGui::CalcTextSize("Sozlamalar saqlandi.").x;
  set_pixels_per_point(2.0f);
  gui.frame([] {});
  const AtlasStats at_two = atlas_stats();
  const float width_at_two = ImGui::CalcTextSize("Sozlamalar saqlandi.").x;
  EXPECT_EQ(font(FontFamily::proportional, kBodySize)->FontSize, 2 * kBodySize);
  EXPECT_EQ(font_points(font(FontFamily::strong, kHeadingSize)), kHeadingSize);
  EXPECT_EQ(ImGui::GetFontSize(), kBodySize);
  EXPECT_NEAR(width_at_two, width_at_one, 1.0f);
  EXPECT_GE(at_two.width * at_two.height, 2 * at_one.width * at_one.height);
  std::printf("atlas at scale 1: %d x %d in %.1f ms; at scale 2: %d x %d in %.1f ms\n", at_one.width, at_one.height,
              at_one.build_ms, at_two.width, at_two.height, at_two.build_ms);
  set_pixels_per_point(1.0f);
  gui.frame([] {});
  EXPECT_EQ(font(FontFamily::proportional, kBodySize)->FontSize, kBodySize);
}

// Icon glyphs share the centre line of the capitals beside them.
TEST(Fonts, IconsCentredOnCapitals) {
  test::GuiHarness gui;
  for (float size : {kButtonSize, kBodySize, 22.0f}) {
    ImFont* f = font(FontFamily::proportional, size);
    const ImFontGlyph* cap = f->FindGlyphNoFallback('H');
    const ImFontGlyph* icon = f->FindGlyphNoFallback(0xE2C2);
    ASSERT_TRUE(cap && icon);
    EXPECT_NEAR((icon->Y0 + icon->Y1) / 2, (cap->Y0 + cap->Y1) / 2, 0.5f) << size;
  }
}

// Every size reads the embedded font bytes in place: no copy per size, and clearing or
// rebuilding the atlas leaves the bytes alone.
TEST(Fonts, SizesShareTheEmbeddedFontBytes) {
  ImFontAtlas atlas;
  build_fonts(atlas);
  build_fonts(atlas);
  const std::string_view assets[] = {required_asset("fonts/NotoSans-Regular.ttf"),
                                     required_asset("fonts/NotoSans-SemiBold.ttf"), required_asset("fonts/Phosphor.ttf")};
  int shared = 0;
  for (const ImFontConfig& cfg : atlas.ConfigData) {
    for (std::string_view a : assets)
      if (cfg.FontData == a.data() && cfg.FontDataSize == static_cast<int>(a.size())) ++shared;
  }
  EXPECT_EQ(shared, 2 * (atlas.Fonts.Size - 1));  // text face and icons of each but the monospace
  atlas.Clear();  // would free the embedded bytes if the atlas took them as its own
}

TEST(Fonts, FamiliesAtTheirSizes) {
  test::GuiHarness gui;
  EXPECT_EQ(font(FontFamily::strong, kHeadingSize)->FontSize, kHeadingSize);
  EXPECT_EQ(font_points(font(FontFamily::strong, kHeadingSize)), kHeadingSize);
  EXPECT_EQ(font(FontFamily::proportional, kButtonSize)->FontSize, kButtonSize);
  EXPECT_EQ(font(FontFamily::monospace, kMonospaceSize)->FontSize, kMonospaceSize);
  EXPECT_EQ(ImGui::GetIO().FontDefault, font(FontFamily::proportional, kBodySize));
  EXPECT_NE(font(FontFamily::strong, kBodySize), font(FontFamily::proportional, kBodySize));
  EXPECT_NE(font(FontFamily::proportional, 22.0f)->FindGlyphNoFallback(0xE2C2), nullptr);
}

}  // namespace
}  // namespace velmar
