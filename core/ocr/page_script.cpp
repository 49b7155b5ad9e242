#include "core/ocr/page_script.hpp"

#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include <algorithm>
#include <map>

#include "core/util/utf8.hpp"

namespace velmar {

namespace {

// Whether a model of the catalogue's script reads letters of ICU's script.
bool reads_script(std::string_view model_script, std::string_view script) {
  if (model_script == "Any" || model_script == script) return true;
  if (model_script == "Japanese") return script == "Han" || script == "Hiragana" || script == "Katakana";
  if (model_script == "Hangul") return script == "Han";
  return (model_script == "Fraktur" || model_script == "Vietnamese") && script == "Latin";
}

}  // namespace

std::string letters_script(std::string_view text) {
  const std::string valid = utf8_lossy(text);
  std::map<UScriptCode, std::size_t> counts;
  for (std::size_t pos = 0; pos < valid.size();) {
    const char32_t c = next_char(valid, pos);
    if (c >= 0x80 && c <= 0xFF) continue;  // counted as a broken mapping's sign by the layer test
    if (!u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) continue;
    UErrorCode status = U_ZERO_ERROR;
    const UScriptCode script = uscript_getScript(static_cast<UChar32>(c), &status);
    if (U_FAILURE(status) || script == USCRIPT_COMMON || script == USCRIPT_INHERITED || script == USCRIPT_UNKNOWN)
      continue;
    ++counts[script];
  }
  if (counts.empty()) return {};
  const auto most = std::max_element(counts.begin(), counts.end(),
                                     [](const auto& a, const auto& b) { return a.second < b.second; });
  std::string name = uscript_getName(most->first);
  std::replace(name.begin(), name.end(), '_', ' ');  // "Canadian_Aboriginal" as the catalogue spells it
  return name;
}

std::optional<JobNote> script_not_chosen_note(std::string_view text, const std::vector<std::string>& languages,
                                              const std::vector<CatalogEntry>& catalog) {
  const std::string script = letters_script(text);
  if (script.empty()) return std::nullopt;
  for (const std::string& code : languages) {
    const auto entry =
        std::find_if(catalog.begin(), catalog.end(), [&](const CatalogEntry& e) { return e.code == code; });
    if (entry == catalog.end() || reads_script(entry->script, script)) return std::nullopt;
  }
  JobNote note{JobNote::Kind::ScriptNotChosen, script, {}};
  for (const CatalogEntry& e : catalog) {
    if (e.script != script) continue;
    if (note.model.empty() || (note.model.find('/') != std::string::npos && e.code.find('/') == std::string::npos))
      note.model = e.code;
  }
  return note;
}

}  // namespace velmar
