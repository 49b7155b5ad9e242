// The list of models proven loadable before an OCR run used them.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/job_context.hpp"

namespace velmar {

// A list larger than this counts as empty (and is rewritten): room for thousands of lines.
inline constexpr std::uint64_t kMaxCheckedListBytes = std::uint64_t{1} << 20;
// How long a run waits while another process holds the list's lock file: its holder
// only reads and rewrites the list, a matter of milliseconds, so a longer hold is a hung
// or stopped instance.
inline constexpr std::chrono::milliseconds kCheckedListLockWait = std::chrono::seconds(60);

// The SHA-256 of a model's bytes, lower-case hex; none without libcrypto.
std::optional<std::string> model_content_id(std::string_view model);

// One "<sha256> <path>" a line: the model at that path was proven with those bytes.
class CheckedModels {
 public:
  // None remembered, nothing written.
  CheckedModels() = default;
  // Reads the list at `file`, opened without blocking and without following a link;
  // anything else than a regular file of at most kMaxCheckedListBytes counts as empty.
  // Lines that do not parse and lines of models that are gone are dropped.
  static CheckedModels read(const std::filesystem::path& file);

  bool proven(const std::filesystem::path& model, std::string_view id) const;
  // Replaces the model's line; a path that cannot stand on a line is not remembered.
  void remember(const std::filesystem::path& model, std::string id);
  // When this differs from the file that was read: under the list's lock file (beside
  // it, ".lock" appended) reads the list again, sets the models remembered here over
  // it, so that lines another instance wrote meanwhile stay, and rewrites it atomically
  // if that changes it. A lock file that cannot be opened or a failed write is dropped:
  // those models are checked again next time. Cancelled when the token is set, and Io
  // naming the lock file when another holds it for longer than `lock_wait`, while this
  // waits for it; nothing is written then.
  Status save(const CancelToken& cancel, std::chrono::milliseconds lock_wait) const;

 private:
  // Adds the model's line; one already there takes `id` only with `replace`. Whether
  // a line was added or took another id.
  bool set(const std::string& model, std::string id, bool replace);
  std::filesystem::path file_;
  std::vector<std::pair<std::string, std::string>> lines_;       // id, model path, in file order
  std::unordered_map<std::string, std::size_t> index_;            // model path -> its line
  std::vector<std::pair<std::string, std::string>> remembered_;  // model path, id
  bool changed_ = false;
};

}  // namespace velmar
