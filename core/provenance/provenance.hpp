// Download provenance: the ".meta.json" sidecar of a downloaded model file, SHA-256
// of files and streams, the header helpers of downloads and probes, and the verdict
// on one installed model.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/net/http_client.hpp"

namespace velmar {

// The sidecar record; the member order is the key order of the file.
struct Provenance {
  std::string url;                           // where the file came from
  std::optional<std::string> etag;           // after clean_etag
  std::optional<std::string> sha256;         // 64 lower-case hexadecimal digits
  std::optional<std::uint64_t> size;         // bytes
  std::optional<std::uint64_t> downloaded_at;  // Unix seconds

  bool operator==(const Provenance&) const = default;

  // The sidecar of the model file; absent when missing or unreadable in any way.
  static std::optional<Provenance> read(const std::filesystem::path& model_path);
  // Writes the sidecar (temporary sibling renamed into place). Config "model provenance: {}"
  // when a text is not valid UTF-8; Io on a failed write or rename.
  Status write(const std::filesystem::path& model_path) const;
  // Removes the sidecar; every error, a missing sidecar included, is ignored.
  static void remove(const std::filesystem::path& model_path);
};

// The sidecar text: every key on its own line, absent values as null, no final line feed.
Result<std::string> write_provenance_text(const Provenance& record);
// Any JSON object; missing keys take their defaults, unknown keys are ignored. A repeated
// key, a wrong type (null for url included), bad JSON or trailing text give absent.
std::optional<Provenance> read_provenance_text(std::string_view text);

// What a download probe found; each field optional.
struct ProbeResult {
  std::optional<std::uint64_t> size;
  std::optional<std::string> sha256;  // 64 lower-case hexadecimal digits
  std::optional<std::string> etag;    // after clean_etag

  bool operator==(const ProbeResult&) const = default;
};

enum class UpdateStatus : std::uint8_t { UpToDate = 0, UpdateAvailable = 1, Undetermined = 2 };

// A running SHA-256, fed while a download streams.
class Sha256 {
 public:
  // A fresh hash for the bytes of `path`; without libcrypto Io naming `path` (ELIBACC)
  // with the loader's reason.
  static Result<Sha256> create(const std::filesystem::path& path);
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  void update(std::string_view bytes);

 private:
  friend std::string sha256_hex(Sha256& hash);
  struct Ctx;
  explicit Sha256(std::unique_ptr<Ctx> ctx);
  std::unique_ptr<Ctx> ctx_;
};

// Finishes the hash: 64 lower-case hexadecimal digits. The hash starts afresh after it.
std::string sha256_hex(Sha256& hash);
// SHA-256 of a whole file, read in blocks of 64 KiB; Io with the path on failure.
Result<std::string> sha256_file(const std::filesystem::path& path);
// The same over what is left to read of an open file; errors name `path`.
Result<std::string> sha256_fd(int fd, const std::filesystem::path& path);

// The comparable core of an ETag value: trimmed, one leading "W/" dropped, every quote at
// either end removed; absent when nothing is left.
std::optional<std::string> clean_etag(std::string_view text);
// clean_etag, counted only when it is 64 hexadecimal digits; returned in lower case.
std::optional<std::string> etag_sha256(std::string_view text);

// The first value of the header (name without case), only when every byte is a tab or
// visible ASCII (0x20-0x7E).
std::optional<std::string> header_str(const HttpResponse& response, std::string_view name);
// The header as a positive decimal number (one leading "+" allowed, white space trimmed);
// 0, signs alone, other characters and values past 64 bits give absent.
std::optional<std::uint64_t> header_u64(const HttpResponse& response, std::string_view name);

// Whole Unix seconds now; 0 before 1970.
std::uint64_t unix_now();

// The installed file's SHA-256: the record's hash when its size equals `file_size`, else
// the file is hashed and its sidecar rewritten (the record's url, etag and downloaded_at
// kept; without a record `url` and no etag or time).
Result<std::string> local_sha256(const std::filesystem::path& model_path, std::string_view url,
                                 std::uint64_t file_size, const std::optional<Provenance>& record);

// SHA-256 against SHA-256 when both sides have one, else ETag against the recorded ETag,
// else Undetermined; texts compared with ASCII letters folded.
UpdateStatus update_status(const ProbeResult& probe, const std::optional<std::string>& local_sha256,
                           const std::optional<Provenance>& record);

}  // namespace velmar
