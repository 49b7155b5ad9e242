/*
 * Fetches release manifests over HTTP from a local server and checks both the parsed result and
 * the kind of failure. One server offers a good manifest, a redirect to it, an oversized one and a
 * broken one, and the test asks for each in turn. Transfer problems must come back as network
 * errors, and unreadable content as a configuration error.
 */
#include <gtest/gtest.h>

#include "core/release/release.hpp"
#include "tests/support/local_server.hpp"

namespace velmar {
namespace {

TEST(FetchReleaseManifest, ReadsFollowsAndRefuses) {
  test::LocalServer srv;
  srv.routes().Get("/dazezaz/latest.json", [](const httplib::Request&, httplib::Response& res) {
    // A lone 0xE9 byte is not valid UTF-8. It must become the replacement character instead of
    // making the manifest fail.
    res.set_content("{\"version\":\"0.2.0\",\"published_at\":\"caf\xE9\"}", "application/json");
  });
  srv.routes().Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/dazezaz/latest.json", 302); });
  srv.routes().Get("/huge", [](const httplib::Request&, httplib::Response& res) {
    // The padding alone is kMaxManifestBytes long, so the rest of the JSON pushes the body over
    // the limit.
    res.set_content("{\"version\":\"0.2.0\",\"pad\":\"" + std::string(kMaxManifestBytes, 'x') + "\"}", "application/json");
  });
  srv.routes().Get("/broken", [](const httplib::Request&, httplib::Response& res) { res.set_content("{\"version\":", "application/json"); });
  srv.start();

  auto m = fetch_release_manifest(srv.url("/moved"));
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->version, "0.2.0");
  EXPECT_EQ(m->published_at, "caf\xEF\xBF\xBD");  // invalid UTF-8 read lossily

  auto missing = fetch_release_manifest(srv.url("/none"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "network error: HTTP status client error (404 Not Found) for url (" + srv.url("/none") + ")");

  auto huge = fetch_release_manifest(srv.url("/huge"));
  ASSERT_FALSE(huge);
  EXPECT_TRUE(huge.error().is(CoreError::Kind::Network)) << huge.error().message();
  EXPECT_NE(huge.error().message().find("too large"), std::string::npos) << huge.error().message();

  auto broken = fetch_release_manifest(srv.url("/broken"));
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().message().starts_with("configuration error: invalid release manifest: ")) << broken.error().message();

  auto unusable = fetch_release_manifest("not an address");
  ASSERT_FALSE(unusable);
  EXPECT_TRUE(unusable.error().is(CoreError::Kind::Network));
}

}  // namespace
}  // namespace velmar
