/*
 * Keeps a text file that ties a model's path to the hash of the bytes that were proven, so that a
 * model whose bytes change no longer matches. read() fills the lines and an index over them;
 * remember() updates both and also logs the pair in `remembered_`. save() does not write this
 * object's own lines but replays that log over a fresh reading of the file, taken under the lock.
 * `changed_` carries the need for a rewrite from read() and remember() to save().
 */
#include "core/models/checked_models.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "core/models/model_check.hpp"
#include "core/provenance/provenance.hpp"
#include "core/util/fd.hpp"
#include "core/util/fs.hpp"

namespace velmar {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kIdLength = 64;

bool is_id(std::string_view text) {
  return text.size() == kIdLength &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool is_regular_file(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The list's bytes: none when it is missing; `hostile` when it is there but no regular
// file of a bounded size (a link, a pipe, a device, a file too large).
std::optional<std::string> read_list(const fs::path& file, bool& hostile) {
  auto bytes = read_own_file(file, OwnFileLinks::Refuse, kMaxCheckedListBytes);
  // A missing list is the normal first state and asks for no rewrite; every other failure to read
  // does.
  hostile = !bytes && bytes.error().code() != std::errc::no_such_file_or_directory;
  if (!bytes) return std::nullopt;
  return *std::move(bytes);
}

}  // namespace

std::optional<std::string> model_content_id(std::string_view model) {
  auto hash = Sha256::create(fs::path());
  if (!hash) return std::nullopt;
  hash->update(model);
  return sha256_hex(*hash);
}

CheckedModels CheckedModels::read(const fs::path& file) {
  CheckedModels list;
  list.file_ = file;
  bool hostile = false;
  const std::optional<std::string> text = read_list(file, hostile);
  list.changed_ = hostile;
  if (!text) return list;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    const std::string_view line = rest.substr(0, end);
    // The last line may lack its newline: with 70 characters left, `end` is 70, and removing 71
    // would run past the view.
    rest.remove_prefix(std::min(end + 1, rest.size()));
    const std::string_view id = line.substr(0, std::min(kIdLength, line.size()));
    const std::string model(line.substr(std::min(kIdLength + 1, line.size())));
    // The shortest accepted line has 66 characters: 64 hex digits, a space and one of path. The
    // length is tested first because line[kIdLength] needs it. For a path listed twice set()
    // returns false, so the first line stays and the list is marked for rewriting.
    if (line.size() <= kIdLength + 1 || !is_id(id) || line[kIdLength] != ' ' || !is_regular_file(model) ||
        !list.set(model, std::string(id), false))
      list.changed_ = true;
  }
  return list;
}

bool CheckedModels::set(const std::string& model, std::string id, bool replace) {
  const auto [at, added] = index_.try_emplace(model, lines_.size());
  if (added) {
    lines_.emplace_back(std::move(id), model);
    return true;
  }
  std::string& line_id = lines_[at->second].first;
  if (!replace || line_id == id) return false;
  line_id = std::move(id);
  return true;
}

bool CheckedModels::proven(const fs::path& model, std::string_view id) const {
  const auto at = index_.find(model.native());
  return at != index_.end() && lines_[at->second].first == id;
}

void CheckedModels::remember(const fs::path& model, std::string id) {
  // A newline in the path would break the line in two at the next read. A pair already proven
  // leaves `changed_` as it is.
  if (model.native().find('\n') != std::string::npos || proven(model, id)) return;
  remembered_.emplace_back(model.native(), id);
  set(model.native(), std::move(id), true);
  changed_ = true;
}

Status CheckedModels::save(const CancelToken& cancel, std::chrono::milliseconds lock_wait) const {
  if (!changed_ || file_.empty()) return {};
  const auto lock = take_file_lock(file_.native() + ".lock", [&] { return cancel.is_cancelled(); }, lock_wait);
  if (!lock) {
    const CoreError& e = lock.error();
    const bool waited_out = e.is(CoreError::Kind::Cancelled) || e.code() == std::errc::timed_out;
    return waited_out ? fail(e) : Status{};
  }
  CheckedModels now = read(file_);
  // read() may have set `now.changed_` already for lines it dropped, so the file can be rewritten
  // even if no remembered model alters it.
  for (const auto& [model, id] : remembered_)
    if (now.set(model, id, true)) now.changed_ = true;
  if (!now.changed_) return {};
  std::string text;
  for (const auto& [id, model] : now.lines_) {
    text += id;
    text += ' ';
    text += model;
    text += '\n';
  }
  (void)write_file_atomic(now.file_, text);
  return {};
}

}  // namespace velmar
