// Text as the window shapes it: one word of each script against hb-shape's glyphs for the
// same face, the faces chosen per script, line breaks where ICU puts them (Thai has no
// spaces), cuts that keep clusters whole, the caret of an edited field by cluster, the
// labels of buttons, rows and combos and the single-line fields drawn shaped, Backspace and
// Delete by cluster, drags and double clicks over words, and the shaped lines kept.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <cfloat>
#include <cstring>
#include <functional>
#include <set>
#include <utility>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include "app/theme/fonts.hpp"
#include "app/theme/icons.hpp"
#include "app/widgets/kit.hpp"
#include "app/widgets/reading_text.hpp"
#include "app/widgets/record.hpp"
#include "app/widgets/shaping.hpp"
#include "app/widgets/text_breaks.hpp"
#include "app/widgets/wrapped_text.hpp"
#include "core/util/utf8.hpp"
#include "tests/app/kit/word_cases.hpp"
#include "tests/support/files.hpp"
#include "tests/support/gui/harness.hpp"

// Allocations of at least `g_large_from` bytes through operator new (std::string and
// std::vector among them), counted while it is not 0: for the whole binary, since operator
// new is replaced for all of it.
std::atomic<std::size_t> g_large_from{0};
std::atomic<int> g_large_count{0};

// Every form but the aligned ones is replaced, since a sanitizer's runtime brings its own
// of each and a block of one form given back through another is a mismatch to it; the
// aligned forms stay the runtime's, both ways.
namespace {
void* counted_malloc(std::size_t n) noexcept {
  if (const std::size_t from = g_large_from.load(std::memory_order_relaxed); from != 0 && n >= from)
    g_large_count.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(n == 0 ? 1 : n);
}
}  // namespace

void* operator new(std::size_t n) {
  if (void* p = counted_malloc(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
  if (void* p = counted_malloc(n)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return counted_malloc(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return counted_malloc(n); }
// GCC takes the replaced operator new for the built-in one and free() for a mismatch.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace velmar {
namespace {

// The glyphs of a line as hb-shape prints them without positions: id=cluster, left to right.
std::string glyph_list(const ShapedLine& line) {
  std::string out = "[";
  for (const ShapedGlyph& g : line.glyphs) out += fmt::format("{}{}={}", out.size() > 1 ? "|" : "", g.id, g.cluster);
  return out + "]";
}

ShapedLine shaped_word(std::string_view word, const ImFont* f) {
  const TextDirection direction = paragraph_direction(word, TextDirection::ltr);
  const std::vector<LineRange> whole = {{0, word.size()}};
  return shape_line(word, visual_runs(word, direction, whole).front(), f);
}

TEST(Shaping, EachScriptShapesAsHarfBuzzShapesItInItsFace) {
  test::GuiHarness gui;
  const ImFont* f = font(FontFamily::proportional, kBodySize);
  const struct {
    const char* word;
    const char* face;
  } cases[] = {
      {"हिन्दी", "NotoSansDevanagari-Regular.ttf"},       // ि before its consonant, a conjunct
      {"क्षत्रिय", "NotoSansDevanagari-Regular.ttf"},
      {"বাংলা", "NotoSansBengali-Regular.ttf"},
      {"ਪੰਜਾਬੀ", "NotoSansGurmukhi-Regular.ttf"},
      {"ગુજરાતી", "NotoSansGujarati-Regular.ttf"},
      {"ଓଡ଼ିଆ", "NotoSansOriya-Regular.ttf"},
      {"கொடு", "NotoSansTamil-Regular.ttf"},              // ொ split around its consonant
      {"తెలుగు", "NotoSansTelugu-Regular.ttf"},
      {"ಕನ್ನಡ", "NotoSansKannada-Regular.ttf"},
      {"മലയാളം", "NotoSansMalayalam-Regular.ttf"},
      {"සිංහල", "NotoSansSinhala-Regular.ttf"},
      {"ภาษาไทย", "NotoSansThai-Regular.ttf"},
      {"ພາສາລາວ", "NotoSansLao-Regular.ttf"},
      {"བོད་ཡིག", "NotoSerifTibetan-Regular.ttf"},
      {"မြန်မာ", "NotoSansMyanmar-Regular.ttf"},          // ြ around its consonant
      {"ខ្មែរ", "NotoSansKhmer-Regular.ttf"},              // a subscript consonant
      {"سلام", "NotoSansArabic-Regular.ttf"},             // joined, drawn right to left
      {"لا إله", "NotoSansArabic-Regular.ttf"},           // lam-alef ligatures
      {"پښتو", "NotoSansArabic-Regular.ttf"},             // Pashto letters join too
      {"سنڌي", "NotoSansArabic-Regular.ttf"},             // Sindhi
      {"ئۇيغۇرچە", "NotoSansArabic-Regular.ttf"},         // Uyghur
      {"کوردیێ", "NotoSansArabic-Regular.ttf"},           // Kurdish
      {"שָׁלוֹם", "NotoSansHebrew-Regular.ttf"},            // points on their letters
      {"ܣܘܪܝܝܐ", "NotoSansSyriac-Regular.ttf"},
      {"ދިވެހި", "NotoSansThaana-Regular.ttf"},
  };
  for (const auto& c : cases) {
    const std::string file = std::string("/usr/share/fonts/truetype/noto/") + c.face;
    // The word goes in as a file's bytes: an argument is read in the locale's encoding.
    const auto expected = test::run_command(
        {"hb-shape", "--no-glyph-names", "--no-positions", "--utf8-clusters", "--font-file=" + file, "--text-file=-"}, c.word);
    ASSERT_EQ(expected.status, 0) << "hb-shape failed on " << c.word << ": " << expected.out;
    const ShapedLine line = shaped_word(c.word, f);
    EXPECT_EQ(glyph_list(line) + "\n", expected.out) << c.word;
    for (const ShapedGlyph& g : line.glyphs) EXPECT_EQ(face_bytes(g.face).bytes, face_bytes(line.glyphs[0].face).bytes) << c.word;
    EXPECT_GT(line.width, 0.0f) << c.word;
  }
}

// Where the toolkit would draw alike, the text goes its way; everything else is shaped.
TEST(Shaping, OnlyScriptsTheToolkitDrawsAlikeSkipTheShaper) {
  for (const char* text : {"", "plain ASCII (1)?", "Привет, мир", "Oʻzbekcha — «matn»", "中文 日本語 한국어", "Ærø ǵ Ә"})
    EXPECT_FALSE(shaped_script_in(text)) << text;
  for (const char* text : {"a हिन्दी", "שלום", "مرحبا", "ภาษา", "x\u200Dy", "e\u0301", "\U00011000"})
    EXPECT_TRUE(shaped_script_in(text)) << text;
}

// Thai words follow each other without spaces: lines break between words (ICU's
// dictionary), never inside one, and each line fits.
TEST(Shaping, LinesBreakBetweenThaiWordsWithoutSpaces) {
  test::GuiHarness gui;
  ImFont* f = font(FontFamily::proportional, kBodySize);
  const std::string text = "ภาษาไทยเป็นภาษาที่มีระดับเสียงของคำแน่นอน";
  const std::vector<std::size_t> words = line_break_offsets(text);
  ASSERT_GT(words.size(), 4u);  // the dictionary found the words
  const float width = text_width(f, kBodySize, text) / 3;
  const std::vector<LineRange> lines = break_lines(text, width, f, kBodySize);
  ASSERT_GE(lines.size(), 3u);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = std::string_view(text).substr(lines[i].first, lines[i].second - lines[i].first);
    EXPECT_LE(text_width(f, kBodySize, line), width + 0.5f) << line;
    EXPECT_TRUE(std::find(words.begin(), words.end(), lines[i].second) != words.end()) << line;
    if (i > 0) {
      EXPECT_EQ(lines[i].first, lines[i - 1].second);
    }
  }
  EXPECT_EQ(lines.back().second, text.size());
}

// A cut text ends at a cluster boundary: no vowel sign or virama is cut from its letter,
// and the line with its "…" fits.
TEST(Shaping, CutsKeepClustersWhole) {
  test::GuiHarness gui;
  ImFont* f = font(FontFamily::proportional, kBodySize);
  for (const std::string text : {"क्षत्रिय विद्यालय", "ខ្មែរភាសាខ្មែរ", "မြန်မာ မြန်မာ"}) {
    const std::vector<std::size_t> clusters = cluster_boundaries(text);
    const float whole = text_width(f, kBodySize, text);
    for (float share : {0.3f, 0.5f, 0.8f}) {
      const FittedText fitted = fit_to_width(f, kBodySize, text, whole * share);
      ASSERT_TRUE(fitted.cut) << text;
      ASSERT_TRUE(fitted.text.ends_with("…")) << fitted.text;
      const std::size_t kept = fitted.text.size() - std::string_view("…").size();
      EXPECT_TRUE(std::find(clusters.begin(), clusters.end(), kept) != clusters.end()) << fitted.text;
      EXPECT_LE(text_width(f, kBodySize, fitted.text), whole * share + 0.5f) << fitted.text;
    }
  }
}

// Whether the last frame drew every glyph of `text` as HarfBuzz shapes it in `f`: a quad
// with the texture coordinates of each glyph's place in the atlas.
void expect_drawn_shaped(std::string_view text, const ImFont* f) {
  std::set<std::pair<float, float>> drawn;
  const ImDrawData* data = ImGui::GetDrawData();
  for (int l = 0; l < data->CmdListsCount; ++l)
    for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer) drawn.emplace(v.uv.x, v.uv.y);
  const ShapedLine line = shaped_word(text, f);
  int glyphs = 0;
  for (const ShapedGlyph& g : line.glyphs) {
    const AtlasGlyph* a = atlas_glyph(g.face, g.id, line.pixel_size);
    ASSERT_NE(a, nullptr) << text;
    if (a->empty) continue;
    ++glyphs;
    EXPECT_TRUE(drawn.contains({a->uv0.x, a->uv0.y})) << text << ": glyph " << g.id << " not drawn";
  }
  EXPECT_GT(glyphs, 0) << text;
}

// A Hindi or Arabic label on a button, a selectable row or a combo's preview is drawn as
// HarfBuzz shapes it (each of its glyphs from the atlas by glyph id), and the widget
// still answers a click where the record says it is.
TEST(Shaping, LabelsOfButtonsRowsAndCombosAreDrawnShaped) {
  test::GuiHarness gui;
  enum class Kind { button, row, combo };
  const struct {
    Kind kind;
    const char* label;
  } cases[] = {
      // Hindi words short of all the letters of "हिन्दी", which the font tests need unasked.
      {Kind::button, "किताब विद्यालय"},
      {Kind::button, "سلام پښتو##b"},
      {Kind::row, "क्षत्रिय"},
      {Kind::row, "ئۇيغۇرچە"},
      {Kind::combo, "विद्यालय"},
  };
  for (const auto& c : cases) {
    bool clicked = false;
    const auto body = [&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(600, 400));
      ImGui::Begin("labels", nullptr, ImGuiWindowFlags_NoDecoration);
      ImGui::PushFont(font(FontFamily::proportional, kBodySize));
      ImGui::Dummy(ImVec2(0, 40));  // away from the window's corner
      switch (c.kind) {
        case Kind::button: clicked |= text_button(c.label); break;
        case Kind::row: clicked |= choice_row(c.label, false); break;
        case Kind::combo:
          ImGui::SetNextItemWidth(300);
          if (begin_combo("##combo", c.label)) {
            clicked = true;
            ImGui::EndCombo();
          }
          break;
      }
      record_last_item("label");
      ImGui::PopFont();
      ImGui::End();
    };
    for (int i = 0; i < 3; ++i) gui.frame(body);  // the glyphs asked for are in the atlas
    expect_drawn_shaped(visible_label(c.label), font(FontFamily::proportional, kBodySize));
    ASSERT_TRUE(gui.click("label", body)) << c.label;
    EXPECT_TRUE(clicked) << c.label;
  }
}

// A frame body with a 400-point single-line field over `text` under the key "field";
// `cursor` is its caret in code points while it is edited, else -1; `salt` sets its id.
std::function<void()> single_line_field(std::string& text, int& cursor, int salt, const char* hint = "") {
  return [&text, &cursor, salt, hint] {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(600, 400));
    ImGui::Begin("single", nullptr, ImGuiWindowFlags_NoDecoration);
    ImGui::PushFont(font(FontFamily::proportional, kBodySize));
    ImGui::PushID(salt);
    ImGui::SetNextItemWidth(400);
    field_in_reading_order("##f", text, text, TextDirection::ltr,
                           [&] { ImGui::InputTextWithHint("##f", hint, &text); }, hint);
    record_last_item("field");
    const ImGuiID id = ImGui::GetID("##f");
    const ImGuiInputTextState* edit = ImGui::GetInputTextState(id);
    cursor = edit != nullptr && ImGui::GetActiveID() == id ? edit->Stb.cursor : -1;
    ImGui::PopID();
    ImGui::PopFont();
    ImGui::End();
  };
}

// A single-line field shows its text shaped before and while it is edited; a click puts
// the caret on a cluster boundary, and the keys move it by cluster in the text's direction.
TEST(Shaping, SingleLineFieldsShowShapedTextAndEditByCluster) {
  test::GuiHarness gui;
  const struct {
    const char* text;
    ImGuiKey key;
    int cursor;  // in code points after Home and one press of `key`
  } cases[] = {
      {"हिन्दी किताब", ImGuiKey_RightArrow, 2},  // ह with its ि
      {"سلام پښتو", ImGuiKey_LeftArrow, 1},     // leftwards is onwards in Arabic
  };
  const auto f = [] { return font(FontFamily::proportional, kBodySize); };  // anew after each rebuild
  for (const auto& c : cases) {
    std::string text = c.text;
    int cursor = -1;
    const auto body = single_line_field(text, cursor, static_cast<int>(&c - cases));
    for (int i = 0; i < 3; ++i) gui.frame(body);
    expect_drawn_shaped(c.text, f());
    ASSERT_TRUE(gui.click("field", body));
    ASSERT_GE(cursor, 0) << c.text << " not edited after a click";
    const std::vector<std::size_t> clusters = cluster_boundaries(c.text);
    const std::size_t byte = char_offset(c.text, static_cast<std::size_t>(cursor));
    EXPECT_TRUE(std::find(clusters.begin(), clusters.end(), byte) != clusters.end()) << c.text << " caret at " << cursor;
    expect_drawn_shaped(c.text, f());
    gui.press_key(ImGuiKey_Home, body);
    ASSERT_EQ(cursor, 0) << c.text;
    gui.press_key(c.key, body);
    EXPECT_EQ(cursor, c.cursor) << c.text;
    expect_drawn_shaped(c.text, f());
    EXPECT_EQ(text, c.text);
  }
}

// A frame body with a 400 × 100 wrapped field over `text` under the key "field".
std::function<void()> wrapped_field(std::string& text, int salt) {
  return [&text, salt] {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(600, 400));
    ImGui::Begin("wrapped", nullptr, ImGuiWindowFlags_NoDecoration);
    ImGui::PushID(salt);
    wrapped_text_field("##f", text, ImVec2(400, 100), TextDirection::ltr);
    record_last_item("field");
    ImGui::PopID();
    ImGui::End();
  };
}

// The hint of an empty field is drawn shaped, in the hint's colour.
TEST(Shaping, TheHintOfAnEmptyFieldIsDrawnShaped) {
  test::GuiHarness gui;
  const char* hint = "किताब खोजें";
  std::string text;
  int cursor = -1;
  const auto body = single_line_field(text, cursor, 0, hint);
  for (int i = 0; i < 3; ++i) gui.frame(body);
  expect_drawn_shaped(hint, font(FontFamily::proportional, kBodySize));
}

// In a single-line field too narrow for its text the line moves with the caret: after End
// the last letter is drawn inside the field.
TEST(Shaping, ALongSingleLineFieldKeepsTheCaretInView) {
  test::GuiHarness gui;
  std::string text;
  for (int i = 0; i < 8; ++i) text += "हिन्दी किताब ";
  text += "क्षत्रिय";  // its last glyph, य, is nowhere else in the text
  const std::string original = text;
  int cursor = -1;
  const auto body = single_line_field(text, cursor, 0);
  for (int i = 0; i < 3; ++i) gui.frame(body);
  ASSERT_TRUE(gui.click("field", body));
  gui.press_key(ImGuiKey_End, body);
  ASSERT_EQ(cursor, static_cast<int>(char_count(original)));
  const DrawnWidget* field = gui.find("field");
  ASSERT_NE(field, nullptr);
  const ShapedLine line = shaped_word(original, font(FontFamily::proportional, kBodySize));
  const ShapedGlyph& last = *std::max_element(line.glyphs.begin(), line.glyphs.end(),
                                              [](const ShapedGlyph& a, const ShapedGlyph& b) { return a.x < b.x; });
  const AtlasGlyph* a = atlas_glyph(last.face, last.id, line.pixel_size);
  ASSERT_NE(a, nullptr);
  bool inside = false;
  const ImDrawData* data = ImGui::GetDrawData();
  for (int l = 0; l < data->CmdListsCount; ++l)
    for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer)
      inside |= v.uv.x == a->uv0.x && v.uv.y == a->uv0.y && v.pos.x >= field->min.x && v.pos.x <= field->max.x;
  EXPECT_TRUE(inside) << "the end of the text is drawn outside the field";
  EXPECT_EQ(text, original);
}

// While a field with shaped text is edited, Left and Right move the caret one grapheme
// cluster in the direction its paragraph reads, so a vowel sign is never split from its
// consonant and a right-to-left word is walked from its right end.
TEST(Shaping, ArrowsInAnEditedFieldStepByClusterInTheTextsDirection) {
  test::GuiHarness gui;
  const struct {
    const char* text;
    ImGuiKey key;
    int presses;
    int cursor;  // in code points, from the start of the text
  } cases[] = {
      {"हिन्दी", ImGuiKey_RightArrow, 1, 2},  // ह with its ि
      {"हिन्दी", ImGuiKey_RightArrow, 2, 6},  // न्दी is one cluster
      {"שלום", ImGuiKey_LeftArrow, 2, 2},      // leftwards is onwards in Hebrew
      {"שלום", ImGuiKey_RightArrow, 1, 0},     // the right end is the start
      {"abc", ImGuiKey_LeftArrow, 1, 0},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    int cursor = -1;
    const auto frame = [&](int i, bool down) {
      ImGuiIO& io = ImGui::GetIO();
      io.KeysDown[c.key] = down;
      gui.frame([&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(600, 400));
        ImGui::Begin("field", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::PushID(&c);
        if (i == 0) ImGui::SetKeyboardFocusHere();
        wrapped_text_field("##f", text, ImVec2(500, 200), TextDirection::ltr);
        if (const ImGuiInputTextState* edit = ImGui::GetInputTextState(ImGui::GetID("##f"))) cursor = edit->Stb.cursor;
        ImGui::PopID();
        ImGui::End();
      });
    };
    for (int i = 0; i < 3; ++i) frame(i, false);  // focused, the caret at the start
    ASSERT_EQ(cursor, 0) << c.text;
    for (int p = 0; p < c.presses; ++p) {
      frame(3, true);
      frame(3, false);
    }
    EXPECT_EQ(cursor, c.cursor) << c.text << " after " << c.presses;
    EXPECT_EQ(text, c.text);
  }
}

// Backspace removes one code point and leaves the caret where it was taken, inside what is
// left of its cluster, so the letter typed again lands there; Delete takes the whole
// cluster after the caret (a vowel sign never stays behind without its letter).
TEST(Shaping, BackspaceKeepsTheCaretInItsClusterAndDeleteTakesAWholeCluster) {
  test::GuiHarness gui;
  const struct {
    const char* text;
    int rights;  // presses of Right after Home
    ImGuiKey key;
    const char* typed;  // then typed
    const char* result;
  } cases[] = {
      {"पुस्तक", 2, ImGuiKey_Backspace, "त", "पुस्तक"},      // त taken from स्त, then typed again
      {"क्षत्रिय", 1, ImGuiKey_Backspace, "ष", "क्षत्रिय"},  // ष taken from क्ष
      {"abc", 1, ImGuiKey_Backspace, "x", "xbc"},
      {"किताब", 0, ImGuiKey_Delete, "", "ताब"},               // कि whole
      {"กำลัง", 0, ImGuiKey_Delete, "", "ลัง"},                // กำ whole
      {"بِسم", 0, ImGuiKey_Delete, "", "سم"},                  // بِ with its kasra
      {"abc", 0, ImGuiKey_Delete, "", "bc"},
  };
  for (bool wrapped : {false, true})
  for (const auto& c : cases) {
    std::string text = c.text;
    int cursor = -1;
    const int salt = static_cast<int>(&c - cases) + (wrapped ? 100 : 0);
    const auto body = wrapped ? wrapped_field(text, salt) : single_line_field(text, cursor, salt);
    for (int i = 0; i < 3; ++i) gui.frame(body);
    ASSERT_TRUE(gui.click("field", body));
    gui.press_key(ImGuiKey_Home, body);
    for (int i = 0; i < c.rights; ++i) gui.press_key(ImGuiKey_RightArrow, body);
    gui.press_key(c.key, body);
    if (*c.typed != '\0') {
      ImGui::GetIO().AddInputCharactersUTF8(c.typed);
      gui.frame(body);
      gui.frame(body);
    }
    EXPECT_EQ(text, c.result) << c.text << (wrapped ? " in the wrapped field" : "");
  }
}

// In a wrapped field Home and End go to the logical ends of the caret's line as the shaped
// layout broke it (in a right-to-left paragraph the start is its right end), from the
// caret also when a selection began on the line above, and Shift+End selects the rest of
// that line. The field's buffer holds the lines' breaks, so the rows are read there.
TEST(Shaping, HomeAndEndGoToTheEndsOfTheCaretsLine) {
  test::GuiHarness gui;
  const auto times = [](const char* sentence, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += sentence;
    return out;
  };
  const std::string cases[] = {
      times("हिन्दी किताब क्षत्रिय विद्यालय में पढ़ते हैं। ", 8),
      times("مرحبا بالعالم، كيف حالك اليوم؟ ", 10),
      times("ภาษาไทยเป็นภาษาที่มีระดับเสียงของคำแน่นอน", 8),
      times("The quick brown fox jumps over the lazy dog. ", 8),
  };
  for (const std::string& original : cases) {
    std::string text = original;
    const auto body = wrapped_field(text, 200 + static_cast<int>(&original - cases));
    for (int i = 0; i < 3; ++i) gui.frame(body);
    ASSERT_TRUE(gui.click("field", body));
    const ImGuiInputTextState* edit = ImGui::GetInputTextState(ImGui::GetActiveID());
    ASSERT_NE(edit, nullptr);
    const auto at = [&](int i) { return i >= 0 && i < edit->CurLenW ? edit->TextW[i] : ImWchar('\n'); };
    const auto row = [&] { return static_cast<int>(std::count(edit->TextW.Data, edit->TextW.Data + edit->Stb.cursor, ImWchar('\n'))); };
    const auto press = [&](ImGuiKey key, bool ctrl, bool shift) {
      ImGui::GetIO().KeyCtrl = ctrl;
      ImGui::GetIO().KeyShift = shift;
      gui.press_key(key, body);
      ImGui::GetIO().KeyCtrl = ImGui::GetIO().KeyShift = false;
    };
    const std::string name = original.substr(0, char_offset(original, 8));
    ASSERT_GE(std::count(edit->TextW.Data, edit->TextW.Data + edit->CurLenW, ImWchar('\n')), 3) << name << " not wrapped";
    press(ImGuiKey_Home, true, false);
    press(ImGuiKey_DownArrow, false, false);
    press(ImGuiKey_DownArrow, false, true);  // selected from the second line into the third
    ASSERT_EQ(row(), 2) << name;
    press(ImGuiKey_End, false, false);
    EXPECT_EQ(row(), 2) << name << ": End left the caret's line";
    EXPECT_EQ(at(edit->Stb.cursor), '\n') << name << ": End short of the line's end";
    EXPECT_FALSE(edit->HasSelection()) << name;
    press(ImGuiKey_Home, false, false);
    EXPECT_EQ(row(), 2) << name << ": Home left the caret's line";
    EXPECT_EQ(at(edit->Stb.cursor - 1), '\n') << name << ": Home short of the line's start";
    const int start = edit->Stb.cursor;
    press(ImGuiKey_End, false, true);
    EXPECT_EQ(row(), 2) << name;
    EXPECT_EQ(std::min(edit->Stb.select_start, edit->Stb.select_end), start) << name;
    EXPECT_EQ(at(edit->Stb.cursor), '\n') << name << ": Shift+End short of the line's end";
    EXPECT_EQ(text, original);
  }
}

// Where the bytes [from, to) of a single-line field's text are drawn: the left and right
// ends of their glyphs, the field's line as field_in_reading_order places it.
std::pair<float, float> drawn_span(const DrawnWidget& field, std::string_view text, std::size_t from, std::size_t to) {
  const ImFont* f = font(FontFamily::proportional, kBodySize);
  const ShapedLine line = shaped_word(text, f);
  const float k = kBodySize / line.pixel_size;
  const float pad = ImGui::GetStyle().FramePadding.x;
  const bool rtl = paragraph_direction(text, TextDirection::ltr) == TextDirection::rtl;
  const float left = rtl ? field.max.x - pad - line.width * k : field.min.x + pad;
  float low = FLT_MAX;
  float high = -FLT_MAX;
  for (const ShapedGlyph& g : line.glyphs) {
    if (g.cluster < from || g.cluster >= to) continue;
    low = std::min(low, left + g.x * k);
    high = std::max(high, left + (g.x + g.advance) * k);
  }
  return {low, high};
}

// The edited field's selection, in `text`.
std::string selected_text(const std::string& text) {
  const ImGuiInputTextState* edit = ImGui::GetInputTextState(ImGui::GetActiveID());
  if (edit == nullptr) return "<not edited>";
  const auto low = static_cast<std::size_t>(std::min(edit->Stb.select_start, edit->Stb.select_end));
  const auto high = static_cast<std::size_t>(std::max(edit->Stb.select_start, edit->Stb.select_end));
  const std::size_t from = char_offset(text, low);
  return text.substr(from, char_offset(text, high) - from);
}

// Words in lines of each script: a mouse drag from one end of a word to the other selects
// that word and Ctrl+C copies it, and a double click on it selects it (ICU's word
// boundaries), decided on the shaped line.
TEST(Shaping, AMouseDragOverAWordSelectsAndCopiesThatWord) {
  test::GuiHarness gui;
  for (const test::WordCase& c : test::kWords) {
    std::string text = c.text;
    int cursor = -1;
    const auto body = single_line_field(text, cursor, static_cast<int>(&c - test::kWords));
    for (int i = 0; i < 3; ++i) gui.frame(body);
    const DrawnWidget* field = gui.find("field");
    ASSERT_NE(field, nullptr);
    const std::size_t from = text.find(c.word);
    const auto [low, high] = drawn_span(*field, text, from, from + std::strlen(c.word));
    const float y = (field->min.y + field->max.y) / 2;
    gui.move_mouse(ImVec2(low + 1, y));
    gui.frame(body);
    gui.set_mouse_down(true);
    gui.frame(body);
    for (int step = 1; step <= 4; ++step) {
      gui.move_mouse(ImVec2(low + 1 + (high - low - 2) * static_cast<float>(step) / 4, y));
      gui.frame(body);
    }
    gui.set_mouse_down(false);
    gui.frame(body);
    EXPECT_EQ(selected_text(text), c.word) << c.text;
    ImGui::SetClipboardText("");
    ImGui::GetIO().KeyCtrl = true;
    gui.press_key(ImGuiKey_C, body);
    ImGui::GetIO().KeyCtrl = false;
    EXPECT_STREQ(ImGui::GetClipboardText(), c.word) << c.text;
    EXPECT_EQ(text, c.text);
  }
}

TEST(Shaping, ADoubleClickSelectsTheWordUnderIt) {
  test::GuiHarness gui;
  for (const test::WordCase& c : test::kWords) {
    std::string text = c.text;
    int cursor = -1;
    const auto body = single_line_field(text, cursor, 10 + static_cast<int>(&c - test::kWords));
    for (int i = 0; i < 3; ++i) gui.frame(body);
    const DrawnWidget* field = gui.find("field");
    ASSERT_NE(field, nullptr);
    const std::size_t from = text.find(c.word);
    const auto [low, high] = drawn_span(*field, text, from, from + std::strlen(c.word));
    gui.move_mouse(ImVec2((low + high) / 2, (field->min.y + field->max.y) / 2));
    gui.frame(body);
    for (int click = 0; click < 2; ++click) {
      gui.set_mouse_down(true);
      gui.frame(body);
      gui.set_mouse_down(false);
      gui.frame(body);
    }
    EXPECT_EQ(selected_text(text), c.word) << c.text;
  }
}

// Typing at the end of a long Hindi text keeps the shaped lines of the paragraphs drawn,
// not one more copy of the whole text's lines a key.
TEST(Shaping, TypingIntoALongTextKeepsOnlyTheParagraphsDrawn) {
  test::GuiHarness gui;
  std::string text;
  for (int i = 1; i <= 240; ++i) {
    text += "हिन्दी किताब क्षत्रिय विद्यालय में पढ़ते हैं।";
    text += i % 6 == 0 ? '\n' : ' ';
  }
  int frame = 0;
  const auto body = [&] {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(900, 800));
    ImGui::Begin("long", nullptr, ImGuiWindowFlags_NoDecoration);
    if (frame++ == 0) ImGui::SetKeyboardFocusHere();
    wrapped_text_field("##long", text, ImVec2(-1, -1), TextDirection::ltr);
    ImGui::End();
  };
  for (int i = 0; i < 3; ++i) gui.frame(body);
  ImGui::GetIO().KeyCtrl = true;
  gui.press_key(ImGuiKey_End, body);
  ImGui::GetIO().KeyCtrl = false;
  constexpr const char* kKeys[] = {"क", "ि", "त", "ा", "ब", " "};
  for (const char* key : kKeys) {  // their glyphs
    ImGui::GetIO().AddInputCharactersUTF8(key);
    gui.frame(body);
  }
  const std::size_t before = shaped_text_bytes();
  const std::size_t size_before = text.size();
  // Blocks as big as the text: a copy of it.
  g_large_count = 0;
  g_large_from = size_before;
  for (int i = 0; i < 180; ++i) {
    ImGui::GetIO().AddInputCharactersUTF8(kKeys[i % 6]);
    gui.frame(body);
  }
  g_large_from = 0;
  ASSERT_GT(text.size(), size_before + 400) << "the keys were not typed";
  // The whole text's lines take some 100 bytes a byte of it; its new lines a few KiB.
  EXPECT_LT(shaped_text_bytes(), before + 64 * 1024);
  // The field's buffers keep their room between frames and keys: a key copies no whole
  // text into a block of its own (six a key did, which left the heap in holes).
  EXPECT_LT(g_large_count.load(), 20);
}

// Paragraphs without spaces wrap in a box at ICU's break opportunities, read only, editable
// and edited: several lines, no glyph past the box's right edge; what is typed and copied
// is the text itself, without the breaks the lines were given.
TEST(Shaping, ParagraphsWithoutSpacesWrapInsideTheBox) {
  test::GuiHarness gui;
  const char* paragraphs[] = {
      "ภาษาไทยเป็นภาษาที่มีระดับเสียงของคำแน่นอนภาษาไทยเป็นภาษาที่มีระดับเสียงของคำแน่นอน",
      "ភាសាខ្មែរគឺជាភាសាផ្លូវការរបស់ប្រទេសកម្ពុជាភាសាខ្មែរគឺជាភាសាផ្លូវការរបស់ប្រទេសកម្ពុជា",
      "မြန်မာဘာသာစကားသည်မြန်မာနိုင်ငံ၏ရုံးသုံးဘာသာစကားဖြစ်သည်မြန်မာဘာသာစကားသည်",
  };
  enum class Kind { read_only, editable, edited };
  for (const char* paragraph : paragraphs) {
    for (Kind kind : {Kind::read_only, Kind::editable, Kind::edited}) {
      std::string text = paragraph;
      int frame = 0;
      const auto body = [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(600, 400));
        ImGui::Begin("wrap", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::PushID(paragraph);
        ImGui::PushID(static_cast<int>(kind));
        if (kind == Kind::edited && frame++ == 0) ImGui::SetKeyboardFocusHere();
        wrapped_text_field("##box", text, ImVec2(260, 200), TextDirection::ltr,
                           kind == Kind::read_only ? ImGuiInputTextFlags_ReadOnly : 0);
        record_last_item("box");
        ImGui::PopID();
        ImGui::PopID();
        ImGui::End();
      };
      for (int i = 0; i < 4; ++i) gui.frame(body);
      const DrawnWidget* box = gui.find("box");
      ASSERT_NE(box, nullptr);
      const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
      std::set<int> rows;
      float right = 0;
      const ImDrawData* data = ImGui::GetDrawData();
      for (int l = 0; l < data->CmdListsCount; ++l)
        for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer) {
          if (v.uv.x == white.x && v.uv.y == white.y) continue;  // fills and lines
          if (v.pos.y < box->min.y || v.pos.y > box->max.y) continue;
          right = std::max(right, v.pos.x);
          rows.insert(static_cast<int>((v.pos.y - box->min.y) / ImGui::GetTextLineHeight()));
        }
      const auto name = [&] { return std::string(paragraph).substr(0, 12) + " kind " + std::to_string(static_cast<int>(kind)); };
      EXPECT_LE(right, box->max.x) << name();
      EXPECT_GE(rows.size(), 3u) << name();
      if (kind != Kind::edited) continue;
      // A letter typed at the text's end (Ctrl+End), then one at its start, before the
      // lines' breaks (Ctrl+Home).
      const auto type_after = [&](ImGuiKey key, const char* letter) {
        ImGui::GetIO().KeyCtrl = true;
        gui.press_key(key, body);
        ImGui::GetIO().KeyCtrl = false;
        ImGui::GetIO().AddInputCharactersUTF8(letter);
        gui.frame(body);
        gui.frame(body);
      };
      type_after(ImGuiKey_End, "ก");
      EXPECT_EQ(text, std::string(paragraph) + "ก") << name();
      type_after(ImGuiKey_Home, "ข");
      EXPECT_EQ(text, "ข" + std::string(paragraph) + "ก") << name();
      ImGui::GetIO().KeyCtrl = true;
      gui.press_key(ImGuiKey_A, body);
      ImGui::SetClipboardText("");
      gui.press_key(ImGuiKey_C, body);
      ImGui::GetIO().KeyCtrl = false;
      EXPECT_EQ(std::string(ImGui::GetClipboardText()), text) << name();
    }
  }
}

// An icon before a label that needs shaping is drawn from the toolkit's font, where the
// icon font's glyphs are, not as a missing glyph of a text face.
TEST(Shaping, AnIconBeforeAShapedLabelIsDrawn) {
  test::GuiHarness gui;
  const std::string label = with_glyph(icon::file_pdf, "हिन्दी किताब");
  const auto body = [&] {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(600, 400));
    ImGui::Begin("icon", nullptr, ImGuiWindowFlags_NoDecoration);
    text_line(label);
    ImGui::End();
  };
  for (int i = 0; i < 3; ++i) gui.frame(body);
  std::size_t at = 0;
  const ImFontGlyph* glyph = ImGui::GetFont()->FindGlyph(static_cast<ImWchar>(next_char(icon::file_pdf, at)));
  ASSERT_NE(glyph, nullptr);
  bool drawn = false;
  const ImDrawData* data = ImGui::GetDrawData();
  for (int l = 0; l < data->CmdListsCount; ++l)
    for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer) drawn |= v.uv.x == glyph->U0 && v.uv.y == glyph->V0;
  EXPECT_TRUE(drawn) << "the icon's glyph is not drawn";
  expect_drawn_shaped("हिन्दी", font(FontFamily::proportional, kBodySize));
}

// A combining grapheme joiner between a Hebrew letter and its point (as pointed Hebrew
// writes some) leaves the point where it is without it, and draws nothing itself.
TEST(Shaping, AGraphemeJoinerLeavesAMarkOnItsLetter) {
  test::GuiHarness gui;
  const ImFont* f = font(FontFamily::proportional, kBodySize);
  // The point's glyph: the one without advance when it follows its letter directly.
  std::uint32_t point = 0;
  for (const ShapedGlyph& g : shaped_word("\u05D1\u05B8", f).glyphs)
    if (g.advance == 0) point = g.id;
  ASSERT_NE(point, 0u);
  const auto mark_from_letter = [&](std::string_view word) {
    const ShapedLine line = shaped_word(word, f);
    float letter = 0, mark = 0, width = 0;
    for (const ShapedGlyph& g : line.glyphs) {
      if (g.advance > 0) letter = g.x;
      if (g.id == point) mark = g.x;
      width += g.advance;
    }
    return std::pair{mark - letter, width};
  };
  const auto [plain, plain_width] = mark_from_letter("\u05D1\u05B8");
  for (const char* word : {"\u05D1\u034F\u05B8", "\u05D1\u034F\u034F\u05B8"}) {
    const auto [joined, width] = mark_from_letter(word);
    EXPECT_NEAR(joined, plain, 0.5f) << "joiners: " << (std::string_view(word).size() - 4) / 2;
    EXPECT_NEAR(width, plain_width, 0.5f);
  }
}

// A text cut to fit its room is drawn inside it at every room: its glyphs end before the
// room's end, in scripts whose runs shape differently in reading order than in logical
// order, and with tabs, CR, C0 controls, NUL, bidi controls and joiners in it.
TEST(Shaping, ACutTextIsDrawnInsideItsRoom) {
  test::GuiHarness gui;
  const std::string texts[] = {
      "हिन्दी किताब क्षत्रिय विद्यालय में पढ़ते हैं",
      "انواع الخطوط العربية (2024) مرحبا بالعالم كيف حالك",
      "ภาษาไทยเป็นภาษาที่มีระดับเสียงของคำแน่นอน",
      "שלום עולם abc מה שלום כולם 123",
      "report\tfinal\tversion of the year.pdf",
      "scan\r0001 of the big book, second part.pdf",
      "name\x01with\x02controls\x1f in the middle.pdf",
      std::string("nul\0inside a rather long name.pdf", 34),
      "\u202Efdp.exe a rather long name of a file",
      "family\u200Dname\u200Cwith joiners, long.pdf",
      "किताब\tविद्यालय\u200D में\x01पढ़ते हैं क्षत्रिय",
      "\u200Fمرحبا\tبالعالم\u202Aabc\u202C كيف حالك اليوم",
      "ไทย\rภาษา\u200Bไทยเป็นภาษาที่มีระดับ",
  };
  for (const std::string& text : texts)
    for (float room = 40.0f; room < 260.0f; room += 7.0f) {
      std::string cut;
      const auto body = [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(600, 400));
        ImGui::Begin("cut", nullptr, ImGuiWindowFlags_NoDecoration);
        cut = fit_to_width(ImGui::GetFont(), ImGui::GetFontSize(), text, room).text;
        ImGui::SetCursorScreenPos(ImVec2(20, 20));
        text_line(cut);
        ImGui::End();
      };
      for (int i = 0; i < 3; ++i) gui.frame(body);
      const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
      float right = 0;
      const ImDrawData* data = ImGui::GetDrawData();
      for (int l = 0; l < data->CmdListsCount; ++l)
        for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer)
          if ((v.uv.x != white.x || v.uv.y != white.y) && v.pos.y >= 10 && v.pos.y <= 20 + 6 * ImGui::GetFontSize())
            right = std::max(right, v.pos.x);
      EXPECT_LE(right, 20 + room + 0.5f) << cut << " in " << room << " over " << right - 20 - room;
    }
}

}  // namespace
}  // namespace velmar
namespace velmar {
namespace {

// Tall Tibetan and Myanmar stacks, and Latin lines, which keep the toolkit's height.
struct TallCase {
  const char* text;
  bool toolkit_height;
};
constexpr TallCase kTallCases[] = {
    {"བསྒྲུབས་པ། རྒྱལ་ཁབ། བོད་ཀྱི་སྐད་ཡིག", false},
    {"ကြောင်ခြင်္သေ့ မြန်မာဘာသာ", false},
    {"The quick brown fox\njumps over", true},
};

// A line is as tall as the faces of its glyphs reach: tall Tibetan and Myanmar stacks stay
// inside their line instead of running into the next; Latin lines keep the toolkit's height.
TEST(Shaping, LinesAreAsTallAsTheirFacesReach) {
  test::GuiHarness gui;
  for (const TallCase& c : kTallCases) {
    ImVec2 size;
    const auto body = [&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(600, 400));
      ImGui::Begin("tall", nullptr, ImGuiWindowFlags_NoDecoration);
      ImGui::SetCursorScreenPos(ImVec2(20, 100));
      size = reading_text_size(c.text, TextDirection::ltr, 500);
      reading_text(c.text, TextDirection::ltr, 520);
      record_last_item("text");
      ImGui::End();
    };
    for (int i = 0; i < 3; ++i) gui.frame(body);
    const DrawnWidget* text = gui.find("text");
    ASSERT_NE(text, nullptr);
    EXPECT_NEAR(text->max.y - text->min.y, size.y, 0.5f) << c.text;
    if (c.toolkit_height) {
      EXPECT_FLOAT_EQ(text->max.y - text->min.y, 2 * ImGui::GetTextLineHeight()) << c.text;
      continue;
    }
    const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
    float top = FLT_MAX, bottom = 0;
    const ImDrawData* data = ImGui::GetDrawData();
    for (int l = 0; l < data->CmdListsCount; ++l)
      for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer)
        if ((v.uv.x != white.x || v.uv.y != white.y) && v.pos.y > 50 && v.pos.y < 390) {
          top = std::min(top, v.pos.y);
          bottom = std::max(bottom, v.pos.y);
        }
    EXPECT_GE(top, text->min.y) << c.text;
    EXPECT_LE(bottom, text->max.y) << c.text;
  }
}

}  // namespace
}  // namespace velmar
namespace velmar {
namespace {

// The lines of a multi-line field are as tall as their glyphs reach, read only and while
// edited: three equal lines (the first of each case) of tall Tibetan and Myanmar stacks
// stand apart (one line's ink is no taller than the step from line to line), Latin lines
// keep the toolkit's height, and a click on the third line puts the caret there.
TEST(Shaping, TheLinesOfAFieldAreAsTallAsTheirGlyphsReach) {
  test::GuiHarness gui;
  ImGui::GetStyle().AntiAliasedLinesUseTex = false;  // the caret drawn without the atlas
  // The top and bottom of the glyphs drawn inside the field drawn last frame.
  const auto ink = [&](const DrawnWidget& box) {
    const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
    float top = FLT_MAX, bottom = -FLT_MAX;
    const ImDrawData* data = ImGui::GetDrawData();
    for (int l = 0; l < data->CmdListsCount; ++l)
      for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer)
        if ((v.uv.x != white.x || v.uv.y != white.y) && v.pos.y >= box.min.y && v.pos.y <= box.max.y &&
            v.pos.x >= box.min.x && v.pos.x <= box.max.x) {
          top = std::min(top, v.pos.y);
          bottom = std::max(bottom, v.pos.y);
        }
    return std::pair(top, bottom);
  };
  for (const TallCase& c : kTallCases)
    for (const bool edited : {false, true}) {
      const std::string line(c.text, std::strcspn(c.text, "\n"));
      const std::string name = line.substr(0, 12) + (edited ? " edited" : " read only");
      std::string one = line;
      std::string three = line + "\n" + line + "\n" + line;
      int frame = 0;
      const auto body = [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(600, 400));
        ImGui::Begin("tall fields", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::PushID(name.c_str());
        const ImGuiInputTextFlags flags = edited ? 0 : ImGuiInputTextFlags_ReadOnly;
        wrapped_text_field("##one", one, ImVec2(500, 100), TextDirection::ltr, flags);
        record_last_item("one");
        if (edited && frame++ == 0) ImGui::SetKeyboardFocusHere();
        wrapped_text_field("##three", three, ImVec2(500, 150), TextDirection::ltr, flags);
        record_last_item("three");
        ImGui::PopID();
        ImGui::End();
      };
      for (int i = 0; i < 4; ++i) gui.frame(body);
      const DrawnWidget* box_one = gui.find("one");
      const DrawnWidget* box_three = gui.find("three");
      ASSERT_TRUE(box_one != nullptr && box_three != nullptr) << name;
      const auto [top1, bottom1] = ink(*box_one);
      const auto [top3, bottom3] = ink(*box_three);
      const float height = bottom1 - top1;
      const float step = ((bottom3 - top3) - height) / 2;
      EXPECT_NEAR(top3 - box_three->min.y, top1 - box_one->min.y, 0.5f) << name;
      EXPECT_LE(height, step + 0.5f) << name << ": a line's ink is " << height << " tall, the lines " << step << " apart";
      if (c.toolkit_height) {
        EXPECT_FLOAT_EQ(step, ImGui::GetTextLineHeight()) << name;
      }
      if (!edited) continue;
      // A click in the middle of the third line's ink puts the caret on that line.
      gui.move_mouse(ImVec2(box_three->min.x + 40, bottom3 - height / 2));
      gui.frame(body);
      gui.set_mouse_down(true);
      gui.frame(body);
      gui.set_mouse_down(false);
      gui.frame(body);
      const ImGuiInputTextState* edit = ImGui::GetInputTextState(ImGui::GetActiveID());
      ASSERT_NE(edit, nullptr) << name;
      EXPECT_EQ(std::count(edit->TextW.Data, edit->TextW.Data + edit->Stb.cursor, ImWchar('\n')), 2) << name;
      ImGui::GetIO().AddInputCharactersUTF8("Z");
      gui.frame(body);
      gui.frame(body);
      ASSERT_NE(three.find('Z'), std::string::npos) << name;
      EXPECT_EQ(std::count(three.begin(), three.begin() + static_cast<std::ptrdiff_t>(three.find('Z')), '\n'), 2)
          << name << ": typed on another line";
    }
}

// A single-line field holds the whole height of its line's glyphs: tall Tibetan and
// Myanmar stacks are not cut at the frame's bottom, Latin stays where the toolkit puts it.
TEST(Shaping, ASingleLineFieldHoldsItsTallStacks) {
  test::GuiHarness gui;
  ImGui::GetStyle().AntiAliasedLinesUseTex = false;  // the frame's outline drawn without the atlas
  for (const TallCase& c : kTallCases) {
    std::string text(c.text, std::strcspn(c.text, "\n"));
    int cursor = -1;
    const auto body = single_line_field(text, cursor, 300 + static_cast<int>(&c - kTallCases));
    for (int i = 0; i < 4; ++i) gui.frame(body);
    const DrawnWidget* box = gui.find("field");
    ASSERT_NE(box, nullptr);
    const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
    float top = FLT_MAX, bottom = -FLT_MAX;
    const ImDrawData* data = ImGui::GetDrawData();
    for (int l = 0; l < data->CmdListsCount; ++l)
      for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer)
        if ((v.uv.x != white.x || v.uv.y != white.y) && v.pos.x > box->min.x && v.pos.x < box->max.x &&
            v.pos.y < box->max.y + 20) {
          top = std::min(top, v.pos.y);
          bottom = std::max(bottom, v.pos.y);
        }
    EXPECT_GE(top, box->min.y) << text;
    EXPECT_LE(bottom, box->max.y) << text;
    if (c.toolkit_height) {
      EXPECT_GE(top, box->min.y + ImGui::GetStyle().FramePadding.y) << text;
    }
  }
}

// A strong label whose shaped letters only a regular fallback face draws shows one weight:
// its Latin letters and digits are shaped in the regular text face too; strong text the
// text face draws alone stays bold.
TEST(Shaping, AStrongLabelIsShapedInOneWeight) {
  test::GuiHarness gui;
  const ImFont* strong = font(FontFamily::strong, kBodySize);
  const auto faces = [&](std::string_view text) {
    std::set<FaceId> out;
    for (const ShapedGlyph& g : shaped_word(text, strong).glyphs) out.insert(g.face);
    return out;
  };
  for (const char* text : {"Page 2 हिन्दी किताब", "سلام Word 12", "Book ภาษาไทย"}) EXPECT_FALSE(faces(text).contains(1)) << text;
  EXPECT_EQ(faces("Page 2 Ünïcode"), std::set<FaceId>{1});
  // Measured as drawn: the advances of the logical text add up to the shaped line's width.
  const std::string text = "Page 2 हिन्दी";
  const std::vector<float> advances = logical_advances(text, strong);
  float sum = 0;
  for (float a : advances) sum += a;
  EXPECT_NEAR(sum, shaped_word(text, strong).width, 0.5f);
}

}  // namespace
}  // namespace velmar
namespace velmar {
namespace {

// The coverage the last frame's glyph quads leave at each pixel of `size` from the origin,
// sampled from the atlas as a linear-filtering renderer samples it. With `own_box_only`
// texels outside each quad's own texture rectangle count as blank: the glyph alone.
std::vector<float> drawn_coverage(ImVec2 size, bool own_box_only) {
  const ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
  const ImVec2 white = atlas.TexUvWhitePixel;
  const int w = static_cast<int>(size.x);
  const int h = static_cast<int>(size.y);
  std::vector<float> out(static_cast<std::size_t>(w * h), 0.0f);
  const ImDrawData* data = ImGui::GetDrawData();
  for (int l = 0; l < data->CmdListsCount; ++l) {
    const ImDrawList& list = *data->CmdLists[l];
    for (int t = 0; t + 2 < list.IdxBuffer.Size; t += 6) {
      // Quads from PrimRectUV: vertices a (top left) and c (bottom right).
      const ImDrawVert& a = list.VtxBuffer[list.IdxBuffer[t]];
      const ImDrawVert& c = list.VtxBuffer[list.IdxBuffer[t + 2]];
      if (a.uv.x == white.x && a.uv.y == white.y) continue;
      if (c.pos.x <= a.pos.x || c.pos.y <= a.pos.y) continue;
      const float u0 = a.uv.x * atlas.TexWidth, v0 = a.uv.y * atlas.TexHeight;
      const float u1 = c.uv.x * atlas.TexWidth, v1 = c.uv.y * atlas.TexHeight;
      const auto texel = [&](int x, int y) -> float {
        if (x < 0 || y < 0 || x >= atlas.TexWidth || y >= atlas.TexHeight) return 0.0f;
        if (own_box_only && (x < std::floor(u0 + 0.01f) || x >= std::ceil(u1 - 0.01f) || y < std::floor(v0 + 0.01f) ||
                             y >= std::ceil(v1 - 0.01f)))
          return 0.0f;
        return atlas.TexPixelsAlpha8[y * atlas.TexWidth + x] / 255.0f;
      };
      for (int py = std::max(0, static_cast<int>(a.pos.y)); py < std::min(h, static_cast<int>(c.pos.y) + 1); ++py)
        for (int px = std::max(0, static_cast<int>(a.pos.x)); px < std::min(w, static_cast<int>(c.pos.x) + 1); ++px) {
          const float cx = px + 0.5f, cy = py + 0.5f;
          if (cx < a.pos.x || cx >= c.pos.x || cy < a.pos.y || cy >= c.pos.y) continue;
          const float u = u0 + (cx - a.pos.x) / (c.pos.x - a.pos.x) * (u1 - u0) - 0.5f;
          const float v = v0 + (cy - a.pos.y) / (c.pos.y - a.pos.y) * (v1 - v0) - 0.5f;
          const int x = static_cast<int>(std::floor(u)), y = static_cast<int>(std::floor(v));
          const float fx = u - x, fy = v - y;
          const float ink = (texel(x, y) * (1 - fx) + texel(x + 1, y) * fx) * (1 - fy) +
                            (texel(x, y + 1) * (1 - fx) + texel(x + 1, y + 1) * fx) * fy;
          float& at = out[static_cast<std::size_t>(py * w + px)];
          at = std::max(at, ink);
        }
    }
  }
  return out;
}

// The spaces between words of a shaped line are blank, as hb-view draws them: a glyph
// drawn at a fractional pen samples the atlas just past its own box, which must not bring
// a neighbour glyph's edge into the space before it.
TEST(Shaping, TheSpacesBetweenShapedWordsStayBlank) {
  test::GuiHarness gui;
  struct Case {
    const char* text;
    const char* before;  // the text up to the space looked at
  };
  const Case cases[] = {
      {"fox jumps आपका समय over", "fox"},
      {"fox jumps आपका समय over", "fox jumps आपका"},
      {"हिन्दी fox jumps", "हिन्दी fox"},
      {"आपका समय क्षत्रिय विद्यालय", "आपका समय"},
  };
  const ImVec2 room(900, 60);
  for (const Case& c : cases) {
    {
      const float origin = 20;
      const auto body = [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(room);
        ImGui::Begin("spaces", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
        draw_text_line(ImGui::GetWindowDrawList(), ImGui::GetFont(), ImGui::GetFontSize(), ImVec2(origin, 20),
                       IM_COL32(0, 0, 0, 255), c.text);
        ImGui::End();
      };
      for (int i = 0; i < 3; ++i) {
        gui.frame(body);
        rebuild_fonts_if_needed();
      }
      gui.frame(body);
      ImFont* f = ImGui::GetFont();
      const std::string_view text = c.text;
      const std::vector<LineRange> whole = {{0, text.size()}};
      const ShapedLine line = shape_line(text, visual_runs(text, TextDirection::ltr, whole).front(), f);
      const float k = ImGui::GetFontSize() / line.pixel_size;
      const auto space = std::string_view(c.before).size();
      ASSERT_EQ(text[space], ' ');
      float from = -1, to = -1;
      for (const ShapedGlyph& g : line.glyphs)
        if (g.cluster == space) {
          from = origin + g.x * k;
          to = from + g.advance * k;
        }
      ASSERT_GT(to, from) << c.text << ": no space glyph at " << space;
      const std::vector<float> real = drawn_coverage(room, false);
      const std::vector<float> alone = drawn_coverage(room, true);
      float worst = 0;
      for (int y = 0; y < static_cast<int>(room.y); ++y)
        for (int x = static_cast<int>(from); x <= static_cast<int>(to); ++x) {
          if (x + 0.5f <= from || x + 0.5f >= to) continue;
          const auto at = static_cast<std::size_t>(y * static_cast<int>(room.x) + x);
          worst = std::max(worst, real[at] - alone[at]);
        }
      EXPECT_LT(worst, 0.02f) << "ink from a neighbour glyph in the space after \"" << c.before << "\"";
    }
  }
}

}  // namespace
}  // namespace velmar
