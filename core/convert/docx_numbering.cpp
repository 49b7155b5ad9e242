#include "core/convert/docx_numbering.hpp"

#include <charconv>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string_view>

#include <unicode/numfmt.h>
#include <unicode/rbnf.h>
#include <unicode/uchar.h>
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
// them past their last letter (the 30th Russian item is "аа", the 100th "вн"); `rest`,
// where given, writes every letter after the first ("Аа").
struct Alphabet {
  std::string_view format;
  std::u32string_view letters, rest = {};
};
constexpr Alphabet kAlphabets[] = {
    {"russianLower", U"абвгдежзиклмнопрстуфхцчшщыэюя"},
    {"russianUpper", U"АБВГДЕЖЗИКЛМНОПРСТУФХЦЧШЩЫЭЮЯ", U"абвгдежзиклмнопрстуфхцчшщыэюя"},
    {"hebrew2", U"אבגדהוזחטיכלמנסעפצקרשת"},
    {"arabicAlpha", U"أبتثجحخدذرزسشصضطظعغفقكلمنهوى"},
    {"arabicAbjad", U"ابجدهوزحطيكلمنسعفصقرشتثخذضظغ"},
    // The office suite writes consonants for both Hindi letter formats.
    {"hindiVowels", U"कखगघङचछजझञटठडढणतथदधनपफबभमयरलवशषसह"},
    {"thaiLetters", U"กขคงจฉชซฌญฎฏฐฑฒณดตถทธนบปผฝพฟภมยรฤลฦวศษสหฬอฮ"},
};

// Formats whose letters start again after the last one (the 47th aiueo item is "ｱ"), and
// those that end at their last sign (then decimal).
struct Cycle {
  std::string_view format;
  std::u32string_view signs;
  bool repeats;
};
constexpr Cycle kCycles[] = {
    {"aiueo", U"ｱｲｳｴｵｶｷｸｹｺｻｼｽｾｿﾀﾁﾂﾃﾄﾅﾆﾇﾈﾉﾊﾋﾌﾍﾎﾏﾐﾑﾒﾓﾔﾕﾖﾗﾘﾙﾚﾛﾜｦﾝ", true},
    {"aiueoFullWidth", U"アイウエオカキクケコサシスセソタチツテトナニヌネノハヒフヘホマミムメモヤユヨラリルレロワヲン", true},
    {"iroha", U"ｲﾛﾊﾆﾎﾍﾄﾁﾘﾇﾙｦﾜｶﾖﾀﾚｿﾂﾈﾅﾗﾑｳヰﾉｵｸﾔﾏｹﾌｺｴﾃｱｻｷﾕﾒﾐｼヱﾋﾓｾｽﾝ", true},
    {"irohaFullWidth", U"イロハニホヘトチリヌルヲワカヨタレソツネナラムウヰノオクヤマケフコエテアサキユメミシヱヒモセスン", true},
    {"ganada", U"가나다라마바사아자차카타파하", true},
    {"chosung", U"ㄱㄴㄷㄹㅁㅂㅅㅇㅈㅊㅋㅌㅍㅎ", true},
    {"ideographTraditional", U"甲乙丙丁戊己庚辛壬癸", false},
    {"ideographZodiac", U"子丑寅卯辰巳午未申酉戌亥", false},
};

std::string utf8_of(std::u32string_view text) {
  std::string out;
  for (const char32_t c : text) append_utf8(out, c);
  return out;
}

// n (> 0) in the letters of `alphabet` as digits of a base with no zero.
std::string alphabetic(const Alphabet& a, std::int64_t n) {
  std::u32string digits;
  const auto base = static_cast<std::int64_t>(a.letters.size());
  for (; n > 0; n = (n - 1) / base) digits.insert(digits.begin(), a.letters[static_cast<std::size_t>((n - 1) % base)]);
  for (std::size_t i = 1; i < digits.size() && !a.rest.empty(); ++i) digits[i] = a.rest[a.letters.find(digits[i])];
  return utf8_of(digits);
}

// Each decimal digit of n as a sign of `digits` (0-9).
std::string digit_signs(std::u32string_view digits, std::int64_t n) {
  std::u32string out;
  for (const char d : std::to_string(n)) out += digits[static_cast<std::size_t>(d - '0')];
  return utf8_of(out);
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

// Hebrew numerals of any size as the office suite writes them: the thousands, a space and
// the rest ("א רלד"), whole thousands as "אלף" and "ב אלפים".
std::string hebrew_number(std::int64_t n) {
  if (n < 1000) return hebrew_numeral(n);
  const std::int64_t thousands = n / 1000, rest = n % 1000;
  if (rest > 0) return hebrew_number(thousands) + " " + hebrew_numeral(rest);
  return thousands == 1 ? "אלף" : hebrew_number(thousands) + " אלפים";
}

// Sino-Korean numerals (십, 백, 천 in groups of 만, 억, 조, 경; no 일 before 십, 백, 천
// and 만).
std::string korean_counting(std::int64_t n) {
  static constexpr std::u32string_view kDigits = U"일이삼사오육칠팔구", kPlaces = U"천백십", kGroups = U"만억조경";
  std::u32string out;
  std::int64_t group_size = 1;
  int groups = 0;
  while (group_size <= n / 10000 && groups < 4) group_size *= 10000, ++groups;
  for (; group_size > 0; group_size /= 10000, --groups) {
    const std::int64_t group = n / group_size % 10000;
    if (group == 0) continue;
    if (!(group == 1 && groups == 1))
      for (int place = 0, value = 1000; place < 4; ++place, value /= 10) {
        const std::int64_t d = group / value % 10;
        if (d == 0) continue;
        if (d > 1 || place == 3) out += kDigits[static_cast<std::size_t>(d - 1)];
        if (place < 3) out += kPlaces[static_cast<std::size_t>(place)];
      }
    if (groups > 0) out += kGroups[static_cast<std::size_t>(groups - 1)];
  }
  return utf8_of(out);
}

// Native Korean numerals below 100 (하나, 스물하나), sino-Korean from 100 on.
std::string korean_legal(std::int64_t n) {
  static constexpr std::u32string_view kTens[] = {U"열", U"스물", U"서른", U"마흔", U"쉰", U"예순", U"일흔", U"여든", U"아흔"};
  static constexpr std::u32string_view kUnits[] = {U"하나", U"둘", U"셋", U"넷", U"다섯", U"여섯", U"일곱", U"여덟", U"아홉"};
  if (n >= 100) return korean_counting(n);
  std::u32string out;
  if (n >= 10) out += kTens[n / 10 - 1];
  if (n % 10 > 0) out += kUnits[n % 10 - 1];
  return utf8_of(out);
}

// Japanese legal numerals: each digit, the ten thousands before 萬 ("壱萬弐零零零").
std::string japanese_legal(std::int64_t n) {
  static constexpr std::u32string_view kDigits = U"零壱弐参四伍六七八九";
  if (n < 10000) return digit_signs(kDigits, n);
  return japanese_legal(n / 10000) + "萬" + (n % 10000 > 0 ? digit_signs(kDigits, n % 10000) : "");
}

// The formats ICU writes: numbers in words and ordinals in a language (first letter upper
// case, as Word writes them; decimal where ICU has no rules of the language) and Chinese
// counting and financial numerals. Empty when ICU cannot.
struct LanguageFormats {
  std::unique_ptr<icu::NumberFormat> cardinal, ordinal_text, ordinal;
};

// The languages' rules for words and ordinals, made once per thread and language; past
// kMaxNumberLanguages languages a new one is written in decimal until the next document,
// so a document naming thousands of languages does not make rules for each paragraph.
std::map<std::string, LanguageFormats, std::less<>>& language_formats() {
  thread_local std::map<std::string, LanguageFormats, std::less<>> by_language;
  return by_language;
}

std::string icu_formatted(std::string_view format, std::int64_t n, std::string_view language) {
  using Formats = LanguageFormats;
  auto& by_language = language_formats();
  struct Chinese {
    std::unique_ptr<icu::NumberFormat> counting, simplified_legal, traditional_legal;
  };
  thread_local const Chinese chinese = [] {
    UErrorCode status = U_ZERO_ERROR;
    Chinese f;
    f.counting.reset(icu::NumberFormat::createInstance(icu::Locale("zh@numbers=hans"), status));
    f.simplified_legal.reset(icu::NumberFormat::createInstance(icu::Locale("zh@numbers=hansfin"), status));
    f.traditional_legal.reset(icu::NumberFormat::createInstance(icu::Locale("zh_Hant@numbers=hantfin"), status));
    if (U_FAILURE(status)) return Chinese{};
    for (auto* each : {f.counting.get(), f.simplified_legal.get(), f.traditional_legal.get()}) each->setGroupingUsed(false);
    return f;
  }();
  const icu::NumberFormat* chosen = nullptr;
  const bool words = format == "cardinalText" || format == "ordinalText";
  if (words || format == "ordinal") {
    const std::string tag = language.empty() ? std::string("en") : std::string(language);
    auto at = by_language.find(tag);
    if (at == by_language.end()) {
      if (by_language.size() >= DocxNumbering::kMaxNumberLanguages) return {};
      Formats f;
      UErrorCode status = U_ZERO_ERROR;
      const icu::Locale locale = icu::Locale::forLanguageTag(tag, status);
      auto cardinal = std::make_unique<icu::RuleBasedNumberFormat>(icu::URBNF_SPELLOUT, locale, status);
      // Rules of another language (ICU's fallback) are not the document's: decimal.
      const bool own = U_SUCCESS(status) &&
                       std::string_view(cardinal->getLocale(ULOC_ACTUAL_LOCALE, status).getLanguage()) ==
                           locale.getLanguage();
      if (own && U_SUCCESS(status)) {
        auto ordinal_text = std::make_unique<icu::RuleBasedNumberFormat>(icu::URBNF_SPELLOUT, locale, status);
        for (const char* set : {"%spellout-ordinal", "%spellout-ordinal-masculine"}) {
          UErrorCode set_status = U_ZERO_ERROR;
          ordinal_text->setDefaultRuleSet(icu::UnicodeString(set, -1, US_INV), set_status);
          if (U_SUCCESS(set_status)) {
            f.ordinal_text = std::move(ordinal_text);
            break;
          }
        }
        auto ordinal = std::make_unique<icu::RuleBasedNumberFormat>(icu::URBNF_ORDINAL, locale, status);
        // The masculine form where the language has forms ("1-й", as Word and the office
        // suite write it, not "1."); the language's own otherwise.
        UErrorCode set_status = U_ZERO_ERROR;
        ordinal->setDefaultRuleSet(icu::UnicodeString("%digits-ordinal-masculine", -1, US_INV), set_status);
        f.ordinal = std::move(ordinal);
        f.cardinal = std::move(cardinal);
        if (U_FAILURE(status)) f = Formats{};
        for (auto* each : {f.cardinal.get(), f.ordinal_text.get(), f.ordinal.get()})
          if (each) each->setGroupingUsed(false);
      }
      at = by_language.emplace(tag, std::move(f)).first;
    }
    chosen = format == "cardinalText" ? at->second.cardinal.get()
             : format == "ordinalText" ? at->second.ordinal_text.get()
                                       : at->second.ordinal.get();
  } else {
    chosen = format == "chineseLegalSimplified"      ? chinese.simplified_legal.get()
             : format == "ideographLegalTraditional" ? chinese.traditional_legal.get()
                                                     : chinese.counting.get();
  }
  if (chosen == nullptr) return {};
  icu::UnicodeString text;
  chosen->format(static_cast<int64_t>(n), text);
  text.findAndReplace(icu::UnicodeString(static_cast<UChar>(0xAD)), icu::UnicodeString());  // soft hyphens
  if (words) text.replace(0, 1, icu::UnicodeString(text, 0, 1).toUpper(icu::Locale::getRoot()));
  // Ordinals in digits without grouping ("1000th", as the office suite writes them).
  if (format == "ordinal")
    for (int32_t i = text.length() - 2; i > 0; --i)
      if (u_isdigit(text.charAt(i - 1)) && u_isdigit(text.charAt(i + 1)) && !u_isdigit(text.charAt(i))) text.remove(i, 1);
  // The financial numerals write the one of ten too ("壹拾").
  if (format == "chineseLegalSimplified" || format == "ideographLegalTraditional")
    if (text.startsWith(icu::UnicodeString(static_cast<UChar>(0x62FE)))) text.insert(0, static_cast<UChar>(0x58F9));
  std::string out;
  return text.toUTF8String(out);
}

}  // namespace

std::string list_number(std::string_view format, std::int64_t n, std::string_view language) {
  if (format == "none" || format == "bullet") return {};
  // The office suite writes 0 and less in decimal in every format.
  if (n <= 0) return std::to_string(n);
  for (const Alphabet& a : kAlphabets)
    if (format == a.format) return alphabetic(a, n);
  for (const Cycle& c : kCycles)
    if (format == c.format && (c.repeats || n <= static_cast<std::int64_t>(c.signs.size())))
      return utf8_of(c.signs.substr(static_cast<std::size_t>((n - 1) % static_cast<std::int64_t>(c.signs.size())), 1));
  if (format == "hebrew1") return hebrew_number(n);
  if (format == "cardinalText" || format == "ordinalText" || format == "ordinal" || format == "chineseCounting" ||
      format == "chineseCountingThousand" || format == "ideographDigital" || format == "japaneseCounting" ||
      format == "taiwaneseCounting" || format == "taiwaneseCountingThousand" || format == "chineseLegalSimplified" ||
      format == "ideographLegalTraditional")
    if (std::string text = icu_formatted(format, n, language); !text.empty()) return text;
  if (format == "koreanDigital") return digit_signs(U"영일이삼사오육칠팔구", n);
  if (format == "koreanDigital2") return digit_signs(U"零一二三四五六七八九", n);
  if (format == "koreanCounting") return korean_counting(n);
  if (format == "koreanLegal") return korean_legal(n);
  if (format == "japaneseLegal") return japanese_legal(n);
  if ((format == "decimalEnclosedCircle" || format == "decimalEnclosedCircleChinese" ||
       format == "ideographEnclosedCircle") && n <= 50) {
    // ①-⑳, then ㉑-㉟ and ㊱-㊿.
    return utf8_of(std::u32string(1, static_cast<char32_t>(n <= 20 ? 0x2460 + n - 1 : n <= 35 ? 0x3251 + n - 21 : 0x32B1 + n - 36)));
  }
  const auto repeats = [](std::int64_t count) { return count <= DocxNumbering::kMaxLetterRepeats; };
  // Roman numerals, thousands as that many "m" (up to the letter bound).
  if (repeats(n / 1000) && (format == "lowerRoman" || format == "upperRoman")) return roman(n, format == "upperRoman");
  if (repeats((n - 1) / 26 + 1) && (format == "lowerLetter" || format == "upperLetter"))
    return std::string(static_cast<std::size_t>((n - 1) / 26 + 1),
                       static_cast<char>((format == "upperLetter" ? 'A' : 'a') + (n - 1) % 26));
  if (format == "chicago" && repeats((n - 1) / 4 + 1)) {
    static constexpr std::u32string_view kSigns = U"*†‡§";
    return utf8_of(std::u32string(static_cast<std::size_t>((n - 1) / 4 + 1), kSigns[static_cast<std::size_t>((n - 1) % 4)]));
  }
  if (format == "decimalZero" && n < 10) return "0" + std::to_string(n);
  return std::to_string(n);
}

std::optional<DocxNumbering> DocxNumbering::read(pugi::xml_node numbering, pugi::xml_node styles, std::size_t& budget) {
  if (language_formats().size() >= kMaxNumberLanguages) language_formats().clear();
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
    if (pugi::xml_node f = lvl.child(w.word("numFmt").c_str())) {
      level.format = f.attribute(w.val.c_str()).value();
      // A custom format such as "001, 002, 003, ...": decimal padded with zeros.
      const std::string_view custom = f.attribute(w.word("format").c_str()).value();
      const std::string_view first = custom.substr(0, custom.find(','));
      if (level.format == "custom" && first.size() > 1 && first.size() <= 9 && first.back() == '1' &&
          first.find_first_not_of('0') == first.size() - 1)
        level.width = static_cast<int>(first.size());
    }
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
    const auto language_of = [&](pugi::xml_node r_pr) {
      return std::string(r_pr.child(w.word("lang").c_str()).attribute(w.val.c_str()).value());
    };
    out.default_language_ = language_of(
        styles.child(w.word("docDefaults").c_str()).child(w.word("rPrDefault").c_str()).child(w.word("rPr").c_str()));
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
          (is_default == "1" || is_default == "true" || is_default == "on")) {
        out.default_style_ = id;
        if (std::string language = language_of(s.child(w.word("rPr").c_str())); !language.empty())
          out.default_language_ = std::move(language);
      }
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
    const Level* l = level_at(i);
    return l ? l->start : 1;
  };
  // Every instance of a list counts on one counter; an instance with a start override sets
  // its level to that start where the instance is first met, as the office suite counts,
  // and a level restarted later starts at its own start again.
  auto& counters = counters_[entry->first];
  const auto overridden = std::ranges::find_if(num->second.starts, [&](const auto& o) { return o.first == current; });
  if (overridden != num->second.starts.end() && restarted_.emplace(num_id, current).second)
    counters[current] = overridden->second;
  else
    counters[current] = counters[current] ? *counters[current] + 1 : start(current);
  for (int i = current + 1; i < kLevels; ++i) counters[i].reset();
  // A higher level not met yet is counted at its start, as the office suite counts it: a
  // list opening at level 2 goes on at level 1 with the start's next number.
  for (int i = 0; i < current; ++i)
    if (!counters[i]) counters[i] = start(i);

  // A bullet whose text names a number is the office suite's bullet of its level.
  const auto names_number = [](std::string_view t) {
    for (std::size_t at = t.find('%'); at != std::string_view::npos && at + 1 < t.size(); at = t.find('%', at + 1))
      if (t[at + 1] >= '1' && t[at + 1] <= '9') return true;
    return false;
  };
  if (shown->format == "bullet" && names_number(shown->text)) {
    static constexpr std::string_view kBullets[] = {"\u2022", "\u25E6", "\u25AA"};
    return std::string(kBullets[current % 3]) + shown->suffix;
  }
  // Words and ordinals in the language of the paragraph's first run, else the document's,
  // as the office suite writes them (not the paragraph mark's).
  std::string_view language = paragraph.child(w.r.c_str()).child(w.word("rPr").c_str()).child(w.word("lang").c_str())
                                  .attribute(w.val.c_str()).value();
  if (language.empty()) language = default_language_;
  std::string label;
  const std::string_view text = shown->text;
  // Each level's number is written once, however often the text names it.
  std::array<std::optional<std::string>, kLevels> numbers;
  for (std::size_t pos = 0; pos < text.size();) {
    if (text[pos] == '%' && pos + 1 < text.size() && text[pos + 1] >= '1' && text[pos + 1] <= '9') {
      const int i = text[pos + 1] - '1';
      if (!numbers[i]) {
        const Level* l = level_at(i);
        const std::int64_t n = counters[i].value_or(start(i));
        // A level shown as none writes none of the numbers.
        const std::string_view format = shown->format == "none"    ? "none"
                                        : shown->legal || !l ? "decimal"
                                                             : std::string_view(l->format);
        numbers[i] = list_number(format, n, language);
        if (!shown->legal && l && l->width > 0 && n > 0 && numbers[i]->size() < static_cast<std::size_t>(l->width))
          numbers[i]->insert(0, static_cast<std::size_t>(l->width) - numbers[i]->size(), '0');
      }
      label += *numbers[i];
      pos += 2;
      // A level of no number shows neither the text between it and the next number.
      if (const Level* l = level_at(i); shown->format == "none" || (l && l->format == "none" && !shown->legal))
        for (std::size_t next = text.find('%', pos); next != std::string_view::npos && next + 1 < text.size();
             next = text.find('%', next + 1))
          if (text[next + 1] >= '1' && text[next + 1] <= '9') {
            pos = next;
            break;
          }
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
