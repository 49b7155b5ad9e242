// The release manifest: its format, the version syntax and ordering, the platform key,
// the offer to the running application, and the manifest's fetch.
#pragma once

#include <chrono>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.hpp"
#include "core/net/http_client.hpp"

namespace velmar {

inline constexpr std::size_t kMaxManifestBytes = 1024 * 1024;
inline constexpr std::chrono::seconds kManifestTimeout{20};

struct ReleaseAsset {
  std::string url;
  std::optional<std::uint64_t> size;
  std::optional<std::string> sha256;  // read, not used
  bool operator==(const ReleaseAsset&) const = default;
};

struct ReleaseManifest {
  std::string version;  // as written
  std::optional<std::string> published_at;
  std::map<std::string, ReleaseAsset> assets;  // by platform key
  bool operator==(const ReleaseManifest&) const = default;
};

// Numeric (a number without leading zero) or AlphaNumeric; in this order of rank.
using PreReleaseIdentifier = std::variant<std::uint64_t, std::string>;

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<PreReleaseIdentifier> pre;  // empty for a release

  bool operator==(const Version&) const = default;

  // Semantic versioning with an optional leading small "v" and white space around;
  // build metadata after "+" is ignored unchecked.
  static std::optional<Version> parse(std::string_view text);
  // Semantic versioning 2.0.0 precedence.
  static std::strong_ordering compare(const Version& a, const Version& b);
  friend std::strong_ordering operator<=>(const Version& a, const Version& b) { return compare(a, b); }
};

// The offer to the user.
struct AppRelease {
  std::optional<std::uint64_t> size;  // absent when the download page is offered
  std::string version;                // the manifest's text as written
  std::string url;                    // the asset's address without surrounding white space, or the download page
  bool operator==(const AppRelease&) const = default;
};

// "linux-x64".
std::string platform_key();

// A manifest whose version is longer than this (in characters) is invalid.
inline constexpr std::size_t kMaxManifestVersionChars = 64;

// Config "invalid release manifest: {}" for JSON of another shape (a repeated member
// included) or a version longer than kMaxManifestVersionChars, "invalid release manifest
// version '{}'" for a version that does not parse.
Result<ReleaseManifest> parse_release_manifest(std::string_view text);

// The release when it ranks above the running version (or the running version does not
// parse). The platform's asset is offered when its address is https; otherwise the
// download page, without a size.
std::optional<AppRelease> app_release_update(const ReleaseManifest& manifest, std::string_view running_version,
                                             std::optional<std::string_view> platform, std::string_view download_page);

// The manifest's GET as an operation on the caller's HttpMulti (see ProbeOp for the
// protocol): 20 s, up to 10 redirects, a body of at most 1 MiB, decoded lossily.
class ManifestFetch {
 public:
  explicit ManifestFetch(std::string address);
  ManifestFetch(std::string address, Result<HttpClient> client);

  std::optional<Result<ReleaseManifest>> poll(HttpMulti& io);

 private:
  std::string address_;
  Result<HttpClient> client_;
  PendingTransfer transfer_;
  bool begun_ = false;
};

Result<ReleaseManifest> fetch_release_manifest(std::string_view address);

}  // namespace velmar
