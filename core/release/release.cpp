/*
 * Reads a release manifest, compares its version with the running one and works out what to offer
 * the user. ManifestFetch gets the bytes and passes them to parse_release_manifest, which gives a
 * manifest only when its shape, its assets and its version all hold. app_release_update then
 * compares the versions and picks the platform's asset or the download page. Both steps rest on
 * Version::parse, which keeps numbers as numbers so that they order by value.
 */
#include "core/release/release.hpp"

#include <algorithm>
#include <charconv>

#include "core/net/op_window.hpp"
#include "core/util/json.hpp"
#include "core/util/utf8.hpp"

namespace velmar {

namespace {

bool all_digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Non-empty digits without a leading zero (except "0" itself), within 64 bits.
std::optional<std::uint64_t> parse_version_number(std::string_view piece) {
  // The test for empty text is needed because all_digits holds for it.
  if (piece.empty() || !all_digits(piece) || (piece.size() > 1 && piece.front() == '0')) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  // Digits whose value passes 64 bits end here, with an error from from_chars.
  if (ec != std::errc{} || end != piece.data() + piece.size()) return std::nullopt;
  return value;
}

std::optional<PreReleaseIdentifier> parse_prerelease_identifier(std::string_view piece) {
  if (piece.empty()) return std::nullopt;
  for (char c : piece)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-')) return std::nullopt;
  // Digits alone become a number, so that rc.10 ranks above rc.9; as text, "10" would rank below
  // "9".
  if (auto n = parse_version_number(piece)) return PreReleaseIdentifier(*n);
  return PreReleaseIdentifier(std::string(piece));
}

std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> out;
  for (;;) {
    auto dot = s.find('.');
    // Empty pieces are kept, so "1..3" gives "1", "" and "3", and its middle piece is then refused
    // as a number.
    out.push_back(s.substr(0, dot));
    if (dot == std::string_view::npos) return out;
    s.remove_prefix(dot + 1);
  }
}

CoreError manifest_error(std::string_view detail) {
  return CoreError::config(fmt::format("invalid release manifest: {}", detail));
}

std::expected<ReleaseAsset, std::string> read_asset(const nlohmann::json& value, const std::string& key) {
  const std::string where = fmt::format("assets.{}: ", key);
  if (!value.is_object()) return std::unexpected(fmt::format("{}invalid type: expected an object, found {}", where, value.type_name()));
  auto url = json_member_string(value, "url", false);
  if (!url) return std::unexpected(where + url.error());
  // A missing key gives a successful result with an empty optional, so a wrong type and a missing
  // field get messages of their own.
  if (!*url) return std::unexpected(where + "missing field `url`");
  auto size = json_member_u64(value, "size", true);
  if (!size) return std::unexpected(where + size.error());
  auto sha = json_member_string(value, "sha256", true);
  if (!sha) return std::unexpected(where + sha.error());
  return ReleaseAsset{std::move(**url), *size, std::move(*sha)};
}

}  // namespace

std::optional<Version> Version::parse(std::string_view text) {
  std::string_view s = trim(text);
  if (s.starts_with('v')) s.remove_prefix(1);
  // Build metadata goes before the dash is looked for, since it may hold one: "1.2.3+a-b" is left
  // as "1.2.3" with no pre-release.
  s = s.substr(0, s.find('+'));
  std::string_view core = s, pre;
  // The first dash splits the text; later ones belong to the pre-release, so "1.0.0-rc-1" has the
  // single identifier "rc-1".
  if (auto dash = s.find('-'); dash != std::string_view::npos) {
    core = s.substr(0, dash);
    pre = s.substr(dash + 1);
    if (pre.empty()) return std::nullopt;
  }
  const auto pieces = split_dots(core);
  if (pieces.size() != 3) return std::nullopt;
  Version v;
  std::uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    auto n = parse_version_number(pieces[i]);
    if (!n) return std::nullopt;
    *fields[i] = *n;
  }
  if (!pre.empty()) {
    for (std::string_view piece : split_dots(pre)) {
      auto id = parse_prerelease_identifier(piece);
      if (!id) return std::nullopt;
      v.pre.push_back(std::move(*id));
    }
  }
  return v;
}

std::strong_ordering Version::compare(const Version& a, const Version& b) {
  // Compared as numbers from left to right: 1.10.0 ranks above 1.9.5 because 10 is more than 9.
  if (auto c = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); c != 0) return c;
  // A release ranks above its pre-releases.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  // Numeric ranks below AlphaNumeric, numbers by value, texts byte by byte; on a shared
  // prefix the longer list ranks above.
  return std::lexicographical_compare_three_way(a.pre.begin(), a.pre.end(), b.pre.begin(), b.pre.end());
}

std::string platform_key() { return fmt::format("{}-{}", "linux", "x64"); }

Result<ReleaseManifest> parse_release_manifest(std::string_view text) {
  auto value = parse_json_unique(text);
  if (!value) return fail(manifest_error(value.error()));
  if (!value->is_object()) return fail(manifest_error(fmt::format("invalid type: expected an object, found {}", value->type_name())));
  auto version = json_member_string(*value, "version", false);
  if (!version) return fail(manifest_error(version.error()));
  if (!*version) return fail(manifest_error("missing field `version`"));
  auto published = json_member_string(*value, "published_at", true);
  if (!published) return fail(manifest_error(published.error()));
  if (char_count(**version) > kMaxManifestVersionChars)
    return fail(manifest_error(fmt::format("version is longer than {} characters", kMaxManifestVersionChars)));
  ReleaseManifest m{std::move(**version), std::move(*published), {}};
  // Without assets the manifest is still valid and the map stays empty; app_release_update can
  // then offer only the download page.
  if (auto assets = value->find("assets"); assets != value->end()) {
    if (!assets->is_object())
      return fail(manifest_error(fmt::format("invalid type of `assets`: expected an object, found {}", assets->type_name())));
    for (const auto& [key, item] : assets->items()) {
      auto asset = read_asset(item, key);
      // One bad entry refuses the whole manifest, even when it is for another platform.
      if (!asset) return fail(manifest_error(asset.error()));
      m.assets.emplace(key, std::move(*asset));
    }
  }
  // Checked last, so a fault in the assets is reported first; the length limit above bounds the
  // text quoted here.
  if (!Version::parse(m.version)) return fail(CoreError::config(fmt::format("invalid release manifest version '{}'", m.version)));
  return m;
}

std::optional<AppRelease> app_release_update(const ReleaseManifest& manifest, std::string_view running_version,
                                             std::optional<std::string_view> platform, std::string_view download_page) {
  auto latest = Version::parse(manifest.version);
  if (!latest) return std::nullopt;
  // An equal version gives no offer, and a leading v and build metadata do not count: v1.2.0+7
  // equals 1.2.0.
  if (auto running = Version::parse(running_version); running && !(*latest > *running)) return std::nullopt;
  if (platform) {
    auto it = manifest.assets.find(std::string(*platform));
    if (it != manifest.assets.end() && !trim(it->second.url).empty() && is_https_url(trim(it->second.url)))
      return AppRelease{it->second.size, manifest.version, std::string(trim(it->second.url))};
  }
  // Also reached without a platform, without an asset for it or with an asset address that is not
  // https.
  return AppRelease{std::nullopt, manifest.version, std::string(download_page)};
}

// ---- fetching ----

ManifestFetch::ManifestFetch(std::string address) : ManifestFetch(std::move(address), http_client(kManifestTimeout)) {}

ManifestFetch::ManifestFetch(std::string address, Result<HttpClient> client)
    : address_(std::move(address)), client_(std::move(client)) {}

std::optional<Result<ReleaseManifest>> ManifestFetch::poll(HttpMulti& io) {
  if (!begun_) {
    begun_ = true;
    // A client that could not be made is reported here, at the first poll, as the constructor only
    // stores the result.
    if (!client_) return fail(client_.error());
    HttpRequest request;
    request.url = address_;
    request.max_body = kMaxManifestBytes;
    transfer_ = PendingTransfer(io, *client_, std::move(request));
  }
  auto done = transfer_.take();
  // Still in flight; the caller polls again.
  if (!done) return std::nullopt;
  if (!*done) return fail(network_error(std::move(done->error())));
  // An error status is reported before its body could be taken for a manifest.
  if (auto status_error = error_for_status(**done)) return fail(network_error(std::move(*status_error)));
  return parse_release_manifest(utf8_lossy((*done)->body));
}

Result<ReleaseManifest> fetch_release_manifest(std::string_view address) {
  ManifestFetch op{std::string(address)};
  return run_op(op);
}

}  // namespace velmar
