// List labels of a DOCX document ("Article 1.", "(ii)", "•"), from its numbering and
// styles parts, counted in the order the paragraphs are read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <pugixml.hpp>

#include "core/convert/docx.hpp"

namespace velmar {

// A number as a list level's format (w:numFmt) writes it, as the office suite's text
// export prints it: letters (a, b, … z, aa, bb, …; beyond DocxNumbering::kMaxLetterRepeats
// copies in decimal, so a label's size is bounded before it is built), roman numerals,
// the alphabets, numerals and syllables of other scripts, words and ordinals in
// `language` (a BCP 47 tag, English when empty); decimal for the formats the office suite
// writes so, for 0 and less and for numbers a format cannot show; nothing for "none" and
// "bullet".
std::string list_number(std::string_view format, std::int64_t n, std::string_view language = {});

class DocxNumbering {
 public:
  // From the roots of the numbering part and of the styles part (either may be null),
  // what it holds taken from `budget`; none when the budget is too small.
  static std::optional<DocxNumbering> read(pugi::xml_node numbering, pugi::xml_node styles, std::size_t& budget);

  // The label of the paragraph followed by what its level puts after it (a space for a
  // tab or a space, as text exports print it), the paragraph counted in its list; empty
  // for a paragraph in no list. `w` holds the names of the paragraph's part.
  std::string next_label(const DocxNames& w, pugi::xml_node paragraph);

  static constexpr int kLevels = 9;
  // The styles searched, through w:basedOn, for the list of a paragraph.
  static constexpr int kMaxStyleChain = 32;
  // A number in letters is at most this many copies of its letter (26 × 64 items of one
  // level); a larger one is written in decimal.
  static constexpr std::int64_t kMaxLetterRepeats = 64;
  // The bytes of a level's text read (its placeholders repeat its numbers in every label).
  static constexpr std::size_t kMaxLevelTextBytes = 1024;
  // The languages whose rules for words and ordinals are kept (per thread).
  static constexpr std::size_t kMaxNumberLanguages = 128;

 private:
  struct Level {
    // User-provided, so clang sees the type default-constructible inside this class too.
    Level() {}
    std::string format = "decimal", text, suffix = " ", font;
    int start = 0;  // a level that names no start counts from 0
    int width = 0;  // a custom format's digits ("001"), zeros first
    bool legal = false;  // every number in the label in decimal
  };
  using Levels = std::array<std::optional<Level>, kLevels>;
  struct Abstract {
    Levels levels;
    std::string style_link;                   // the numbering style whose list this one shows
    std::array<std::string, kLevels> styles;  // the paragraph style tied to each level
  };
  struct Num {
    std::string abstract;
    std::vector<std::pair<int, Level>> overrides;
    std::vector<std::pair<int, int>> starts;
  };
  struct Style {
    std::string based_on, num_id;
    std::optional<int> level;
  };

  using AbstractEntry = std::pair<const std::string, Abstract>;
  // The abstract list a numbering instance shows (its id and levels), through one
  // numbering-style link.
  const AbstractEntry* abstract_of(const Num& num) const;
  DocxNumbering() = default;

  std::map<std::string, Abstract, std::less<>> abstracts_;
  std::map<std::string, Num, std::less<>> nums_;
  std::map<std::string, Style, std::less<>> styles_;
  std::string default_style_;
  // The language of paragraphs that name none: the default paragraph style's, else the
  // document's defaults.
  std::string default_language_;
  // The current number of each level, per abstract list.
  // The instances and levels whose start override was applied.
  std::set<std::pair<std::string, int>> restarted_;
  // Counted in 64 bits: a start of 2147483647 goes on without overflowing.
  std::map<std::string, std::array<std::optional<std::int64_t>, kLevels>, std::less<>> counters_;
};

}  // namespace velmar
