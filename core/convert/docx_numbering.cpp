#include "core/convert/docx_numbering.hpp"

#include <charconv>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>

#include <unicode/numfmt.h>
#include <unicode/rbnf.h>
#include <unicode/unistr.h>

#include "core/convert/symbol_fonts.hpp"
#include "core/util/utf8.hpp"

namespace velmar {

namespace {

std::optional<int> number(std::string_view s) {
  int n = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return n;
}

// An on/off property: on when present, unless its value says off.
bool on(const DocxNames& w, pugi::xml_node property) {
  if (!property) return false;
  const std::string_view v = property.attribute(w.val.c_str()).value();
  return v != "0" && v != "false" && v != "off";
}

std::optional<int> level_index(std::string_view s) {
  const auto n = number(s);
  if (!n || *n < 0 || *n >= DocxNumbering::kLevels) return std::nullopt;
  return n;
}

std::string roman(std::int64_t n, bool upper) {
  static constexpr std::pair<std::int64_t, std::string_view> kDigits[] = {
      {1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"}, {100, "c"}, {90, "xc"}, {50, "l"},
      {40, "xl"},  {10, "x"},   {9, "ix"},  {5, "v"},    {4, "iv"},  {1, "i"}};
  std::string out;
  for (const auto& [value, digits] : kDigits)
    for (; n >= value; n -= value) out += digits;
  if (upper)
    for (char& c : out) c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// The alphabets of the letter formats, counted as the office suite's text export counts
// them past their last letter (the 30th Russian item is "аа", the 100th "вн").
struct Alphabet {
  std::string_view format;
  std::u32string_view letters;
};
constexpr Alphabet kAlphabets[] = {
    {"russianLower", U"абвгдежзиклмнопрстуфхцчшщыэюя"},
    {"russianUpper", U"АБВГДЕЖЗИКЛМНОПРСТУФХЦЧШЩЫЭЮЯ"},
    {"hebrew2", U"אבגדהוזחטיכלמנסעפצקרשת"},
    {"arabicAlpha", U"أبتثجحخدذرزسشصضطظعغفقكلمنهوى"},
    {"arabicAbjad", U"ابجدهوزحطيكلمنسعفصقرشتثخذضظغ"},
};

std::string utf8_of(std::u32string_view text) {
  std::string out;
  for (const char32_t c : text) append_utf8(out, c);
  return out;
}

// n (> 0) in the letters of `alphabet` as digits of a base with no zero.
std::string alphabetic(std::u32string_view letters, std::int64_t n) {
  std::u32string digits;
  const auto base = static_cast<std::int64_t>(letters.size());
  for (; n > 0; n = (n - 1) / base) digits.insert(digits.begin(), letters[static_cast<std::size_t>((n - 1) % base)]);
  return utf8_of(digits);
}

// Hebrew numerals (1-999): hundreds, tens and units, 15 and 16 as 9 + 6 and 9 + 7.
std::string hebrew_numeral(std::int64_t n) {
  static constexpr std::u32string_view kUnits = U"אבגדהוזחט", kTens = U"יכלמנסעפצ", kHundreds = U"קרשת";
  std::u32string digits;
  for (std::int64_t h = n / 100; h > 0; h -= std::min<std::int64_t>(h, 4)) digits += kHundreds[std::min<std::int64_t>(h, 4) - 1];
  n %= 100;
  if (n == 15 || n == 16) {
    digits += kUnits[8];
    digits += kUnits[static_cast<std::size_t>(n - 10)];
    n = 0;
  }
  if (n >= 10) digits += kTens[static_cast<std::size_t>(n / 10 - 1)];
  if (n % 10 > 0) digits += kUnits[static_cast<std::size_t>(n % 10 - 1)];
  return utf8_of(digits);
}

// The formats ICU writes: numbers in words and ordinals in English (first letter upper
// case, as Word writes them) and Chinese counting numerals. Empty when ICU cannot.
std::string icu_formatted(std::string_view format, std::int64_t n) {
  struct Formats {
    std::unique_ptr<icu::NumberFormat> cardinal, ordinal_text, ordinal, chinese;
  };
  thread_local const Formats formats = [] {
    UErrorCode status = U_ZERO_ERROR;
    Formats f;
    f.cardinal = std::make_unique<icu::RuleBasedNumberFormat>(icu::URBNF_SPELLOUT, icu::Locale::getEnglish(), status);
    auto ordinal_text =
        std::make_unique<icu::RuleBasedNumberFormat>(icu::URBNF_SPELLOUT, icu::Locale::getEnglish(), status);
    ordinal_text->setDefaultRuleSet("%spellout-ordinal", status);
    f.ordinal_text = std::move(ordinal_text);
    f.ordinal = std::make_unique<icu::RuleBasedNumberFormat>(icu::URBNF_ORDINAL, icu::Locale::getEnglish(), status);
    f.chinese.reset(icu::NumberFormat::createInstance(icu::Locale("zh@numbers=hans"), status));
    if (U_FAILURE(status)) return Formats{};
    for (auto* each : {f.cardinal.get(), f.ordinal_text.get(), f.ordinal.get(), f.chinese.get()}) each->setGroupingUsed(false);
    return f;
  }();
  const icu::NumberFormat* chosen = format == "cardinalText"   ? formats.cardinal.get()
                                    : format == "ordinalText" ? formats.ordinal_text.get()
                                    : format == "ordinal"     ? formats.ordinal.get()
                                                              : formats.chinese.get();
  if (chosen == nullptr) return {};
  icu::UnicodeString text;
  chosen->format(static_cast<int64_t>(n), text);
  if (format == "cardinalText" || format == "ordinalText") text.replace(0, 1, icu::UnicodeString(text, 0, 1).toUpper());
  std::string out;
  return text.toUTF8String(out);
}

}  // namespace

std::string list_number(std::string_view format, std::int64_t n) {
  if (format == "none" || format == "bullet") return {};
  for (const Alphabet& a : kAlphabets)
    if (format == a.format && n > 0) return alphabetic(a.letters, n);
  if (format == "hebrew1" && n > 0 && n < 1000) return hebrew_numeral(n);
  if (n > 0 && (format == "cardinalText" || format == "ordinalText" || format == "ordinal" ||
                format == "chineseCounting" || format == "chineseCountingThousand" || format == "ideographDigital" ||
                format == "japaneseCounting" || format == "taiwaneseCounting"))
    if (std::string text = icu_formatted(format, n); !text.empty()) return text;
  if (format == "koreanDigital" && n >= 0) {
    static constexpr std::u32string_view kDigits = U"영일이삼사오육칠팔구";
    std::u32string digits;
    for (const char d : std::to_string(n)) digits += kDigits[static_cast<std::size_t>(d - '0')];
    return utf8_of(digits);
  }
  if (format == "decimalEnclosedCircle" && n > 0 && n <= 50) {
    // ①-⑳, then ㉑-㉟ and ㊱-㊿.
    return utf8_of(std::u32string(1, static_cast<char32_t>(n <= 20 ? 0x2460 + n - 1 : n <= 35 ? 0x3251 + n - 21 : 0x32B1 + n - 36)));
  }
  if (format == "ideographTraditional" && n > 0 && n <= 10) {
    static constexpr std::u32string_view kStems = U"甲乙丙丁戊己庚辛壬癸";
    return utf8_of(kStems.substr(static_cast<std::size_t>(n - 1), 1));
  }
  if (n > 0 && n < 4000 && (format == "lowerRoman" || format == "upperRoman")) return roman(n, format == "upperRoman");
  if (n > 0 && (n - 1) / 26 < DocxNumbering::kMaxLetterRepeats && (format == "lowerLetter" || format == "upperLetter"))
    return std::string(static_cast<std::size_t>((n - 1) / 26 + 1),
                       static_cast<char>((format == "upperLetter" ? 'A' : 'a') + (n - 1) % 26));
  if (format == "decimalZero" && n >= 0 && n < 10) return "0" + std::to_string(n);
  return std::to_string(n);
}

std::optional<DocxNumbering> DocxNumbering::read(pugi::xml_node numbering, pugi::xml_node styles, std::size_t& budget) {
  DocxNumbering out;
  // Each entry, its key and its tree node, with the counters a list may need.
  bool over = false;
  const auto charge = [&](std::size_t bytes) {
    const std::size_t cost = bytes + 64 + sizeof(std::array<std::optional<std::int64_t>, kLevels>);
    over = over || cost > budget;
    if (!over) budget -= cost;
    return !over;
  };
  const auto read_level = [](const DocxNames& w, pugi::xml_node lvl, Level& level) {
    if (const auto start = number(lvl.child(w.word("start").c_str()).attribute(w.val.c_str()).value())) level.start = *start;
    if (pugi::xml_node f = lvl.child(w.word("numFmt").c_str())) level.format = f.attribute(w.val.c_str()).value();
    std::string_view text = lvl.child(w.word("lvlText").c_str()).attribute(w.val.c_str()).value();
    // Bounded before a label multiplies it: the rest of a longer text is left out.
    if (text.size() > kMaxLevelTextBytes) {
      std::size_t cut = kMaxLevelTextBytes;
      while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
      text = text.substr(0, cut);
    }
    level.text = is_valid_utf8(text) ? std::string(text) : utf8_lossy(text);
    const std::string_view suffix = lvl.child(w.word("suff").c_str()).attribute(w.val.c_str()).value();
    level.suffix = suffix == "nothing" ? "" : " ";
    level.legal = on(w, lvl.child(w.word("isLgl").c_str()));
    const pugi::xml_node fonts = lvl.child(w.word("rPr").c_str()).child(w.word("rFonts").c_str());
    level.font = fonts.attribute(w.word("ascii").c_str()).value();
    if (level.font.empty()) level.font = fonts.attribute(w.word("hAnsi").c_str()).value();
  };
  if (numbering) {
    const DocxNames w(numbering);
    const std::string abstract_num = w.word("abstractNum"), abstract_id = w.word("abstractNumId"),
                      num = w.word("num"), num_id = w.word("numId"), lvl = w.word("lvl"),
                      override_name = w.word("lvlOverride");
    for (pugi::xml_node a : numbering.children(abstract_num.c_str())) {
      if (!charge(sizeof(AbstractEntry) + std::strlen(a.attribute(abstract_id.c_str()).value()))) return std::nullopt;
      Abstract& abstract = out.abstracts_[a.attribute(abstract_id.c_str()).value()];
      abstract.style_link = a.child(w.word("numStyleLink").c_str()).attribute(w.val.c_str()).value();
      for (pugi::xml_node l : a.children(lvl.c_str())) {
        const auto i = level_index(l.attribute(w.ilvl.c_str()).value());
        if (!i) continue;
        Level& level = abstract.levels[*i].emplace();
        read_level(w, l, level);
        abstract.styles[*i] = l.child(w.p_style.c_str()).attribute(w.val.c_str()).value();
        if (!charge(level.format.size() + level.text.size() + level.font.size() + abstract.styles[*i].size()))
          return std::nullopt;
      }
    }
    for (pugi::xml_node n : numbering.children(num.c_str())) {
      if (!charge(sizeof(std::pair<const std::string, Num>) + std::strlen(n.attribute(num_id.c_str()).value())))
        return std::nullopt;
      Num& instance = out.nums_[n.attribute(num_id.c_str()).value()];
      instance.abstract = n.child(abstract_id.c_str()).attribute(w.val.c_str()).value();
      for (pugi::xml_node o : n.children(override_name.c_str())) {
        const auto i = level_index(o.attribute(w.ilvl.c_str()).value());
        if (!i) continue;
        if (pugi::xml_node l = o.child(lvl.c_str())) {
          Level& level = instance.overrides.emplace_back(*i, Level{}).second;
          read_level(w, l, level);
          if (!charge(sizeof(std::pair<int, Level>) + level.format.size() + level.text.size() + level.font.size()))
            return std::nullopt;
        }
        if (pugi::xml_node s = o.child(w.word("startOverride").c_str())) {
          if (const auto start = number(s.attribute(w.val.c_str()).value())) instance.starts.emplace_back(*i, *start);
          if (!charge(sizeof(std::pair<int, int>))) return std::nullopt;
        }
      }
    }
  }
  if (styles) {
    const DocxNames w(styles);
    const std::string style_name = w.word("style"), style_id = w.word("styleId"), type = w.word("type"),
                      default_name = w.word("default");
    for (pugi::xml_node s : styles.children(style_name.c_str())) {
      const std::string_view kind = s.attribute(type.c_str()).value();
      if (kind != "paragraph" && kind != "numbering") continue;
      const std::string id = s.attribute(style_id.c_str()).value();
      Style& style = out.styles_[id];
      style.based_on = s.child(w.word("basedOn").c_str()).attribute(w.val.c_str()).value();
      const pugi::xml_node num_pr = s.child(w.p_pr.c_str()).child(w.num_pr.c_str());
      style.num_id = num_pr.child(w.num_id.c_str()).attribute(w.val.c_str()).value();
      style.level = level_index(num_pr.child(w.ilvl.c_str()).attribute(w.val.c_str()).value());
      const std::string_view is_default = s.attribute(default_name.c_str()).value();
      if (out.default_style_.empty() && kind == "paragraph" &&
          (is_default == "1" || is_default == "true" || is_default == "on"))
        out.default_style_ = id;
      if (!charge(sizeof(std::pair<const std::string, Style>) + id.size() + style.based_on.size() + style.num_id.size()))
        return std::nullopt;
    }
  }
  return out;
}

const DocxNumbering::AbstractEntry* DocxNumbering::abstract_of(const Num& num) const {
  const auto a = abstracts_.find(num.abstract);
  if (a == abstracts_.end()) return nullptr;
  if (a->second.style_link.empty()) return &*a;
  // A list that takes its levels from a numbering style: that style's instance's list.
  const auto style = styles_.find(a->second.style_link);
  if (style == styles_.end()) return &*a;
  const auto linked_num = nums_.find(style->second.num_id);
  if (linked_num == nums_.end()) return &*a;
  const auto linked = abstracts_.find(linked_num->second.abstract);
  return linked == abstracts_.end() ? &*a : &*linked;
}

std::string DocxNumbering::next_label(const DocxNames& w, pugi::xml_node paragraph) {
  const pugi::xml_node p_pr = paragraph.child(w.p_pr.c_str());
  const pugi::xml_node num_pr = p_pr.child(w.num_pr.c_str());
  std::string num_id = num_pr.child(w.num_id.c_str()).attribute(w.val.c_str()).value();
  std::optional<int> level = level_index(num_pr.child(w.ilvl.c_str()).attribute(w.val.c_str()).value());
  // Else the list of the paragraph's style or of a style it is based on.
  std::string style_id = p_pr.child(w.p_style.c_str()).attribute(w.val.c_str()).value();
  if (style_id.empty()) style_id = default_style_;
  std::optional<int> style_level;
  std::string_view at = style_id;
  for (int hops = 0; num_id.empty() && hops < kMaxStyleChain; ++hops) {
    const auto s = styles_.find(at);
    if (s == styles_.end()) break;
    if (!style_level) style_level = s->second.level;
    num_id = s->second.num_id;
    at = s->second.based_on;
  }
  const auto num = nums_.find(num_id);
  if (num == nums_.end()) return {};  // no list, or numId 0 that ends one
  const AbstractEntry* entry = abstract_of(num->second);
  if (!entry) return {};
  const Abstract* abstract = &entry->second;
  if (!level) level = style_level;
  for (int i = 0; !level && i < kLevels; ++i)
    if (!style_id.empty() && abstract->styles[i] == style_id) level = i;
  const int current = level.value_or(0);

  const auto level_at = [&](int i) -> const Level* {
    for (const auto& [at, level] : num->second.overrides)
      if (at == i) return &level;
    return abstract->levels[i] ? &*abstract->levels[i] : nullptr;
  };
  const Level* shown = level_at(current);
  if (!shown) return {};
  const auto start = [&](int i) {
    for (const auto& [at, value] : num->second.starts)
      if (at == i) return value;
    const Level* l = level_at(i);
    return l ? l->start : 1;
  };
  // Every instance of a list counts on one counter; an instance with a start override sets
  // its level to that start where the instance is first met, as the office suite counts.
  auto& counters = counters_[entry->first];
  const bool overridden = std::ranges::any_of(num->second.starts, [&](const auto& o) { return o.first == current; });
  if (overridden && restarted_.emplace(num_id, current).second)
    counters[current] = start(current);
  else
    counters[current] = counters[current] ? *counters[current] + 1 : start(current);
  for (int i = current + 1; i < kLevels; ++i) counters[i].reset();

  std::string label;
  const std::string_view text = shown->text;
  // Each level's number is written once, however often the text names it.
  std::array<std::optional<std::string>, kLevels> numbers;
  for (std::size_t pos = 0; pos < text.size();) {
    if (text[pos] == '%' && pos + 1 < text.size() && text[pos + 1] >= '1' && text[pos + 1] <= '9') {
      const int i = text[pos + 1] - '1';
      if (!numbers[i]) {
        const Level* l = level_at(i);
        numbers[i] = list_number(shown->legal ? "decimal" : l ? std::string_view(l->format) : "decimal",
                                 counters[i].value_or(start(i)));
      }
      label += *numbers[i];
      pos += 2;
      continue;
    }
    const std::size_t begin = pos;
    const char32_t c = next_char(text, pos);
    if (const auto mapped = symbol_font_char(shown->font, c))
      append_utf8(label, *mapped);
    else if (shown->format == "bullet" && c >= 0xE000 && c <= 0xF8FF)
      label += "\u2022";  // a private character of another font: a bullet all the same
    else
      label.append(text, begin, pos - begin);
  }
  return label.empty() ? label : label + shown->suffix;
}

}  // namespace velmar
