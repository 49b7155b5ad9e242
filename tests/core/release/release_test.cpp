/*
 * Checks how versions are parsed and ordered, how a release manifest is read, and when a manifest
 * leads to an offer for the running program. The parts build on each other: the manifest reader
 * refuses a version that does not parse, and app_release_update compares the manifest's version
 * with the running one before it picks a download address. All input is text or values built in
 * place, so the tests need neither network nor files.
 */
#include <gtest/gtest.h>

#include "core/release/release.hpp"

namespace velmar {
namespace {

using Pre = std::vector<PreReleaseIdentifier>;

TEST(Version, ParseTable) {
  // One lower-case "v" and outer whitespace are allowed, then exactly three numbers without
  // leading zeros that fit in 64 bits. Build text after "+" is dropped before a hyphen is looked
  // for, so "1.2.3+a-b" has no pre-release part. Only the first hyphen splits, so "rc-1" stays one
  // identifier. A pre-release identifier becomes a number if it can; "01" and 2^64 stay text
  // instead of being refused.
  const std::pair<const char*, std::optional<Version>> cases[] = {
      {"1.2.3", Version{1, 2, 3, {}}},
      {"v1.2.3", Version{1, 2, 3, {}}},
      {"  1.2.3\t", Version{1, 2, 3, {}}},
      {"V1.2.3", std::nullopt},
      {"vv1.2.3", std::nullopt},
      {"1.2", std::nullopt},
      {"1.2.3.4", std::nullopt},
      {"01.2.3", std::nullopt},
      {"1.02.3", std::nullopt},
      {"0.0.0", Version{0, 0, 0, {}}},
      {"1.2.3-01", Version{1, 2, 3, Pre{std::string("01")}}},
      {"1.2.3+build.7", Version{1, 2, 3, {}}},
      {"1.2.3-beta+exp.sha", Version{1, 2, 3, Pre{std::string("beta")}}},
      {"1.2.3+a-b", Version{1, 2, 3, {}}},
      {"1.2.3+", Version{1, 2, 3, {}}},
      {"1.2.3-", std::nullopt},
      {"1.2.3-a..b", std::nullopt},
      {"1.2.3-a.", std::nullopt},
      {"1.2.3-a_b", std::nullopt},
      {"1.2.3-rc-1", Version{1, 2, 3, Pre{std::string("rc-1")}}},
      {"1.2.3-rc.1.x", Version{1, 2, 3, Pre{std::string("rc"), std::uint64_t{1}, std::string("x")}}},
      {"18446744073709551615.0.0", Version{18446744073709551615ull, 0, 0, {}}},
      {"18446744073709551616.0.0", std::nullopt},
      {"1.2.3-18446744073709551616", Version{1, 2, 3, Pre{std::string("18446744073709551616")}}},
      {"1.2.x", std::nullopt},
      {"1..3", std::nullopt},
      {"", std::nullopt},
      {"latest", std::nullopt},
      {"1.2.3 -rc", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(Version::parse(text), want) << text;
}

TEST(Version, OrderOfASortedChain) {
  // Listed from oldest to newest. A pre-release comes before its release, a longer list of
  // identifiers after its own prefix, and a number before a word. Numbers compare by value, so
  // beta.2 comes before beta.11.
  const std::vector<std::string> chain = {
      "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11",
      "1.0.0-rc.1",  "1.0.0",         "2.0.0",            "2.1.0",      "2.1.1",        "10.0.0",
  };
  std::vector<Version> parsed;
  for (const auto& t : chain) parsed.push_back(Version::parse(t).value());
  // Compares every pair in both directions and each version with itself. The positions in the
  // sorted chain give the expected answer, so a comparison that is right in one direction only
  // would fail.
  for (std::size_t i = 0; i < parsed.size(); ++i)
    for (std::size_t j = 0; j < parsed.size(); ++j)
      EXPECT_EQ(Version::compare(parsed[i], parsed[j]), i <=> j) << chain[i] << " vs " << chain[j];
  EXPECT_EQ(Version::compare(Version::parse("1.2.3+build.7").value(), Version::parse("1.2.3").value()), std::strong_ordering::equal);
  // Text identifiers compare by character code, where "B" (0x42) comes before "a" (0x61).
  EXPECT_EQ(Version::compare(Version::parse("1.0.0-B").value(), Version::parse("1.0.0-a").value()), std::strong_ordering::less);
}

// The windows entry has neither size nor hash, and "notes" is an unknown member; both must be
// accepted.
const char* kFull = R"({
  "version": "0.2.0",
  "published_at": "2026-12-01",
  "assets": {
    "linux-x64": {"url": "https://dl.example/linux.tgz", "size": 1234, "sha256": null},
    "windows-x64": {"url": "https://dl.example/win.zip"}
  },
  "notes": {"ignored": [1, 2]}
})";

TEST(ReleaseManifest, Reading) {
  auto m = parse_release_manifest(kFull);
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->version, "0.2.0");
  EXPECT_EQ(m->published_at, "2026-12-01");
  ASSERT_EQ(m->assets.size(), 2u);
  EXPECT_EQ(m->assets.at("linux-x64"), (ReleaseAsset{"https://dl.example/linux.tgz", 1234, std::nullopt}));
  // An absent assets member gives an empty map. The version keeps its leading "v": it is stored as
  // written, not in a normalised form.
  auto minimal = parse_release_manifest(R"( {"version":"v1.0.0","published_at":null} )");
  ASSERT_TRUE(minimal);
  EXPECT_EQ(*minimal, (ReleaseManifest{"v1.0.0", std::nullopt, {}}));
}

TEST(ReleaseManifest, InvalidManifests) {
  // "1.0.0-" has 6 characters, so 59 more make 65, one over the limit of 64. The expected text for
  // an over-long version does not quote it, unlike that for "latest", so a version of a megabyte
  // does not end up in the message. Type errors inside an asset name its platform key, while
  // duplicate members are reported by their own name alone.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"version":"1.0.0","version":"2.0.0"})", "invalid release manifest: duplicate member `version`"},
      {R"({"version":"1.0.0","assets":{"linux-x64":{"url":"https://a","url":"https://b"}}})",
       "invalid release manifest: duplicate member `url`"},
      {R"({"version":"1.0.0","assets":{"linux-x64":{"url":"https://a","size":-1}}})",
       "invalid release manifest: assets.linux-x64: invalid type of `size`: expected an unsigned integer or null, found number"},
      {R"({"version":"1.0.0","assets":{"linux-x64":{"url":"https://a","size":1.5}}})",
       "invalid release manifest: assets.linux-x64: invalid type of `size`: expected an unsigned integer or null, found number"},
      {R"({"version":"1.0.0","assets":{"linux-x64":{"size":1}}})", "invalid release manifest: assets.linux-x64: missing field `url`"},
      {R"({"version":"1.0.0","assets":{"linux-x64":"https://a"}})",
       "invalid release manifest: assets.linux-x64: invalid type: expected an object, found string"},
      {R"({"version":"1.0.0","assets":null})", "invalid release manifest: invalid type of `assets`: expected an object, found null"},
      {R"({"published_at":"x"})", "invalid release manifest: missing field `version`"},
      {R"({"version":null})", "invalid release manifest: invalid type of `version`: expected a string, found null"},
      {R"({"version":"1.0.0","published_at":5})",
       "invalid release manifest: invalid type of `published_at`: expected a string or null, found number"},
      {R"(["1.0.0"])", "invalid release manifest: invalid type: expected an object, found array"},
      {R"({"version":"latest"})", "configuration error: invalid release manifest version 'latest'"},
      {R"({"version":" 1.2 "})", "configuration error: invalid release manifest version ' 1.2 '"},
      {"{\"version\":\"1.0.0-" + std::string(59, 'a') + "\"}", "invalid release manifest: version is longer than 64 characters"},
      {"{\"version\":\"1.0.0-" + std::string(1 << 20, 'a') + "\"}", "invalid release manifest: version is longer than 64 characters"},
      {std::string("{\"version\":\"1.0.0\"}") + '\0' + "{\"version\":\"9.0.0\"}", "invalid release manifest: NUL byte in the text"},
      {"\xEF\xBB\xBF{\"version\":\"1.0.0\"}", "invalid release manifest: byte-order mark before the value"},
  };
  for (const auto& [text, want] : cases) {
    auto m = parse_release_manifest(text);
    ASSERT_FALSE(m) << text;
    EXPECT_TRUE(m.error().is(CoreError::Kind::Config));
    const std::string got = m.error().message();
    // Only the end is compared, because some of the expected texts include the "configuration
    // error: " prefix and others start after it.
    EXPECT_TRUE(got.ends_with(want)) << text << "\n  got " << got;
  }
  // For these inputs only the prefix is fixed. The 200 brackets are balanced, so that text is
  // refused for its depth and not for its form.
  for (std::string bad : {std::string(R"({"version":"1.0.0"} x)"), std::string("{"), std::string(""),
                          "{\"version\":\"1.0.0\",\"deep\":" + std::string(200, '[') + std::string(200, ']') + "}"}) {
    auto m = parse_release_manifest(bad);
    ASSERT_FALSE(m) << bad;
    EXPECT_TRUE(m.error().message().starts_with("configuration error: invalid release manifest: ")) << m.error().message();
  }
}

TEST(ReleaseManifest, OffersToTheRunningVersion) {
  const std::string page = "https://velmar.uz/download";
  auto manifest = [](std::string version, std::map<std::string, ReleaseAsset> assets = {}) {
    return ReleaseManifest{std::move(version), std::nullopt, std::move(assets)};
  };
  const ReleaseAsset linux_asset{"https://dl/l.tgz", 99, std::nullopt};
  // An offer needs a version strictly newer than the running one; build text does not count, and
  // 0.1.3-rc.1 is older than 0.1.3. The asset's address and size are used only if its key matches
  // exactly and its trimmed address starts with https in any case; otherwise the offer points to
  // the page and has no size. If the running version cannot be parsed, even 0.0.1 is offered,
  // while a manifest version that cannot be parsed gives no offer.
  struct Case {
    ReleaseManifest m;
    std::string running;
    std::optional<AppRelease> want;
  } cases[] = {
      {manifest("0.1.3"), "0.1.3", std::nullopt},
      {manifest("0.1.3-rc.1"), "0.1.3", std::nullopt},
      {manifest("0.1.2"), "0.1.3", std::nullopt},
      {manifest("0.1.3+build.9"), "0.1.3", std::nullopt},
      {manifest("0.1.4-rc.1"), "0.1.3", AppRelease{std::nullopt, "0.1.4-rc.1", page}},
      {manifest("v0.2.0", {{"linux-x64", linux_asset}}), "0.1.3", AppRelease{99, "v0.2.0", "https://dl/l.tgz"}},
      {manifest("0.2.0", {{"linux-x64", {"   ", 5, std::nullopt}}}), "0.1.3", AppRelease{std::nullopt, "0.2.0", page}},
      {manifest("0.2.0", {{"windows-x64", linux_asset}}), "0.1.3", AppRelease{std::nullopt, "0.2.0", page}},
      {manifest("0.2.0", {{"Linux-x64", linux_asset}}), "0.1.3", AppRelease{std::nullopt, "0.2.0", page}},
      {manifest("0.2.0", {{"linux-x64", {"http://dl/l.tgz", 5, std::nullopt}}}), "0.1.3", AppRelease{std::nullopt, "0.2.0", page}},
      {manifest("0.2.0", {{"linux-x64", {"file:///tmp/x", 5, std::nullopt}}}), "0.1.3", AppRelease{std::nullopt, "0.2.0", page}},
      {manifest("0.2.0", {{"linux-x64", {" HTTPS://dl/l.tgz ", 5, std::nullopt}}}), "0.1.3", AppRelease{5, "0.2.0", "HTTPS://dl/l.tgz"}},
      {manifest("0.0.1"), "not a version", AppRelease{std::nullopt, "0.0.1", page}},
      {manifest("latest"), "0.1.3", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(app_release_update(c.m, c.running, platform_key(), page), c.want) << c.m.version << " / " << c.running;
  // Without a platform key the matching asset is not used, and the offer falls back to the page.
  EXPECT_EQ(app_release_update(manifest("0.2.0", {{"linux-x64", linux_asset}}), "0.1.3", std::nullopt, page),
            (AppRelease{std::nullopt, "0.2.0", page}));
  // The table above passes platform_key() and expects the linux-x64 assets to match, so these
  // tests hold only on that platform.
  EXPECT_EQ(platform_key(), "linux-x64");
}

}  // namespace
}  // namespace velmar
