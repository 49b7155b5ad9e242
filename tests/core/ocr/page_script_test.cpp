/*
 * Tests how the main script of a text is found, and how that script is set against the chosen OCR
 * models to decide whether the user gets a note. The first test covers the counting of letters
 * alone. The second adds a small catalogue and checks which script and model the note names, or
 * that there is none.
 */
#include "core/ocr/page_script.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace velmar {
namespace {

// Only letters count. "Ўзбек тили ва English" has 11 Cyrillic letters against 7 Latin ones, so it
// is Cyrillic; private-use characters, digits and punctuation alone give an empty name.
TEST(LettersScript, MostLettersDecideWithoutSignsOfABrokenMapping) {
  // The text and the script most of its letters are in.
  const std::pair<std::string, std::string> cases[] = {
      {"தமிழ் மொழி ¼½¾ ÃÂ©", "Tamil"},  // Latin-1 letters are the broken mapping's signs
      {"किताब पढ़ो, 2024 (ok)", "Devanagari"},
      {"The quick ÃƒÂ© fox", "Latin"},
      {"Ўзбек тили ва English", "Cyrillic"},
      {"ᱚᱞ ᱪᱤᱠᱤ", "Ol Chiki"},
      {"ᐃᓄᒃᑎᑐᑦ", "Canadian Aboriginal"},  // spelt as the catalogue spells it
      {"\uE000\uE001\uFFFD 12 ,.", ""},
      {"", ""},
  };
  for (const auto& [text, script] : cases) EXPECT_EQ(letters_script(text), script) << text;
}

TEST(ScriptNotChosenNote, NamesTheScriptNoChosenModelReads) {
  // "script/Tamil" stands before "tam", yet the note must offer "tam", so the first entry of a
  // script is not simply taken.
  const std::vector<CatalogEntry> catalog = {
      {"eng", "English", "Latin", {}},       {"uzb_cyrl", "Uzbek (Cyrillic)", "Cyrillic", {}},
      {"script/Tamil", "Tamil script", "Tamil", {}}, {"tam", "Tamil", "Tamil", {}},
      {"jpn", "Japanese", "Japanese", {}},   {"osd", "Orientation", "Any", {}},
  };
  const std::string tamil = "தமிழ் மொழி ¼½¾";
  const struct {
    std::string text;
    std::vector<std::string> languages;
    std::optional<JobNote> note;
  } cases[] = {
      {tamil, {"eng", "uzb_cyrl"}, JobNote{JobNote::Kind::ScriptNotChosen, "Tamil", "tam"}},
      {tamil, {"eng", "tam"}, std::nullopt},
      {tamil, {"eng", "script/Tamil"}, std::nullopt},
      {tamil, {"eng", "own_model"}, std::nullopt},  // a model the catalogue does not know
      {"The ÃƒÂ© fox", {"eng", "uzb_cyrl"}, std::nullopt},
      {"\uE000\uE001", {"eng"}, std::nullopt},
      {"日本語のテキスト", {"jpn"}, std::nullopt},
      {"日本語のテキスト", {"eng"}, JobNote{JobNote::Kind::ScriptNotChosen, "Katakana", ""}},
      {"ᱚᱞ ᱪᱤᱠᱤ", {"eng"}, JobNote{JobNote::Kind::ScriptNotChosen, "Ol Chiki", ""}},
      {"ᱚᱞ ᱪᱤᱠᱤ", {"osd"}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<JobNote> note = script_not_chosen_note(c.text, c.languages, catalog);
    // Has to be fatal: the lines below dereference `c.note` after testing only `note`.
    ASSERT_EQ(note.has_value(), c.note.has_value());
    if (note) {
      EXPECT_EQ(note->script, c.note->script);
      EXPECT_EQ(note->model, c.note->model);
    }
  }
}

}  // namespace
}  // namespace velmar
