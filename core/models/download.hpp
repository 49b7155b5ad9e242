// Streaming downloads into the model store: one GET written to a file as it arrives,
// hashed on the way, with byte progress and cancellation.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/job_context.hpp"
#include "core/models/store.hpp"
#include "core/net/http_client.hpp"
#include "core/util/fs.hpp"

namespace velmar {

// Bodies of model and package downloads are capped at this size.
inline constexpr std::size_t kMaxDownloadBytes = 512u * 1024 * 1024;
// A download slower than this over a whole stall window fails as a stalled one does.
inline constexpr std::size_t kDownloadMinBytesPerSecond = 1024;

struct FetchedFile {
  std::string sha256;               // of exactly the bytes written, lower-case hex
  std::optional<std::string> etag;  // after clean_etag; absent when missing or unusable
  std::uint64_t size = 0;

  bool operator==(const FetchedFile&) const = default;
};

// GET url into `into` (a fresh temporary file), reporting progress of kind 1 under
// `label` once before the first byte and after every chunk. Network for transport
// faults, a status from 400 to 599, an empty body ("empty response from {url}") and a
// body that stalls for `stall_limit` or moves slower than kDownloadMinBytesPerSecond over
// it; Io with the file for file faults and, before any request, when SHA-256 is
// unavailable (the loader's reason); Cancelled when the job's token is set (seen also
// while the server is silent).
Result<FetchedFile> fetch_to_file(std::string_view url, const TempFile& into, std::string_view label,
                                  const JobContext& ctx, std::chrono::milliseconds stall_limit = kDownloadStallLimit);
// The same over a given client (which decides redirects, certificates and time limits).
Result<FetchedFile> fetch_to_file(const HttpClient& client, std::string_view url, const TempFile& into,
                                  std::string_view label, const JobContext& ctx,
                                  std::chrono::milliseconds stall_limit = kDownloadStallLimit);

}  // namespace velmar
