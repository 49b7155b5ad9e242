// The script of a page's own letters, and the note when no chosen model reads it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/job_context.hpp"
#include "core/models/catalog.hpp"

namespace velmar {

// ICU's name of the script most of the text's letters are in ("Tamil", "Latin"); letters
// of no one script and the Latin-1 signs of a broken font mapping are not counted. Empty
// without such letters.
std::string letters_script(std::string_view text);

// A ScriptNotChosen note when the text's letters are in a script none of `languages`
// reads by the catalogue, with the catalogue's model of that script offered (a language's
// before a "script/" one); none when it holds no such letters, when a chosen model reads
// that script, or when a chosen model is missing from the catalogue (its script unknown).
std::optional<JobNote> script_not_chosen_note(std::string_view text, const std::vector<std::string>& languages,
                                              const std::vector<CatalogEntry>& catalog);

}  // namespace velmar
