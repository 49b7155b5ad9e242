/*
 * Keeps the prompts folder and finds templates in it. Loading and listing first make sure that the
 * folder exists and is filled, then read its files in a fixed order. The user's files take
 * precedence over the embedded set, which serves as first content and as a fallback for a single
 * missing id. Existing files are not overwritten.
 */
#include "core/ai/template_store.hpp"

#include <algorithm>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "core/util/fs.hpp"
#include "core/util/utf8.hpp"

namespace velmar {

namespace fs = std::filesystem;

namespace {

// Jobs of this process fill an empty folder one at a time, so a second job never
// lists a folder that the first has only partly filled.
std::mutex seeding;

Result<PromptTemplate> parse_embedded(const TemplateFile& f) {
  auto t = parse_template(f.text);
  if (!t) return fail(CoreError::config(t.error()));
  return *std::move(t);
}

}  // namespace

Result<std::vector<fs::path>> template_files(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  // A failed open or step ends the loop with ec set, and the check behind it reports that instead
  // of returning a partial list.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path& p = it->path();
    if (p.extension() == ".toml") out.push_back(p);
  }
  if (ec) return fail(CoreError::io(folder, ec));
  // Directory order is unspecified. Sorting by name makes it predictable which file wins when two
  // hold the same id.
  std::sort(out.begin(), out.end(), [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
  return out;
}

Status ensure_default_templates(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(CoreError::io(folder, ec));
  // Taken before the listing, so that looking and filling are one step for other jobs. The mutex
  // is not recursive: nothing called below may lock it again.
  std::lock_guard lock(seeding);
  auto files = template_files(folder);
  if (!files) return fail(files.error());
  // One .toml file of any name is enough to leave the folder alone, so a default the user deleted
  // does not come back here.
  if (!files->empty()) return {};
  for (const TemplateFile& f : default_templates()) {
    if (auto written = write_template_file(folder, f.name, f.text); !written) return fail(written.error());
  }
  return {};
}

Result<PromptTemplate> read_template_file(const fs::path& path) {
  auto bytes = read_own_text_file(path, OwnFileLinks::Follow);
  if (!bytes) return fail(bytes.error());
  auto t = parse_template(*bytes);
  // The parser knows only line and column; the path is added here so the user can tell which file
  // to mend.
  if (!t) return fail(CoreError::config(fmt::format("{}: {}", path_display(path), t.error())));
  return *std::move(t);
}

// True when the file was written, false when the name was already taken. Callers here accept both
// and stop only on an error.
Result<bool> write_template_file(const fs::path& folder, std::string_view file_name, std::string_view text) {
  const Status s = write_file_atomic_new(folder / file_name, text);
  if (s) return true;
  if (s.error().is(CoreError::Kind::Io) && s.error().code() == std::errc::file_exists) return false;
  return fail(s.error());
}

Result<PromptTemplate> load_template(const fs::path& folder, std::string_view id) {
  if (auto s = ensure_default_templates(folder); !s) return fail(s.error());
  auto files = template_files(folder);
  if (!files) return fail(files.error());
  // Matching goes by the id inside the file, not by its name. Files sorted before the match must
  // parse too, as the first unreadable one ends the search with its error.
  for (const fs::path& p : *files) {
    auto t = read_template_file(p);
    if (!t) return fail(t.error());
    if (t->id == id) return t;
  }
  // Reached when no file has the id, for instance after the user deleted it. The embedded template
  // is written back and returned, even if its file name is occupied.
  for (const TemplateFile& f : default_templates()) {
    auto t = parse_embedded(f);
    if (!t) return fail(t.error());
    if (t->id != id) continue;
    // A file of that name holds another id here; it stays as the user left it.
    if (auto written = write_template_file(folder, f.name, f.text); !written) return fail(written.error());
    return t;
  }
  return fail(CoreError::config(fmt::format("prompt template {} not found in {}", id, path_display(folder))));
}

Result<std::vector<PromptTemplate>> list_templates(const fs::path& folder) {
  if (auto s = ensure_default_templates(folder); !s) return fail(s.error());
  auto files = template_files(folder);
  if (!files) return fail(files.error());
  std::vector<PromptTemplate> out;
  for (const fs::path& p : *files) {
    const std::string name = p.filename().native();
    // A leading underscore hides a template from the list, as with "_document_qa.toml", while
    // load_template still finds it by id. Hidden files are not read, so a broken one does not fail
    // the listing.
    if (name.starts_with('_') && is_valid_utf8(name)) continue;
    auto t = read_template_file(p);
    if (!t) return fail(t.error());
    out.push_back(*std::move(t));
  }
  // Titles compare by bytes. Being stable, the sort keeps templates of equal title in file name
  // order.
  std::stable_sort(out.begin(), out.end(), [](const PromptTemplate& a, const PromptTemplate& b) { return a.title < b.title; });
  return out;
}

}  // namespace velmar
