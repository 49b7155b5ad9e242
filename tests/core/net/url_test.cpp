#include <gtest/gtest.h>

#include "core/net/http_client.hpp"

namespace velmar {
namespace {

TEST(UrlForDisplay, RemovesUserAndPassword) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://user:secret@example.org/a?b=c", "https://example.org/a?b=c"},
      {"http://user@example.org:8080", "http://example.org:8080"},
      {"http://a:b@c@example.org/x@y", "http://example.org/x@y"},
      {"https://example.org/path@here", "https://example.org/path@here"},
      {"http://example.org?q=a@b", "http://example.org?q=a@b"},
      {"not a url", "not a url"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(url_for_display(in), out) << in;
}

TEST(LoopbackHost, KnowsLoopbackNamesAndAddresses) {
  const std::pair<const char*, bool> cases[] = {
      {"http://127.0.0.1:8765/v1", true}, {"http://127.8.9.10/", true},   {"http://localhost/", true},
      {"http://LOCALHOST:1/", true},      {"http://api.localhost/", true}, {"http://[::1]:8080/", true},
      {"http://[::ffff:127.0.0.1]/", true}, {"http://128.0.0.1/", false},  {"http://localhost.example.org/", false},
      {"http://example.org/", false},     {"http://10.0.0.1/", false},     {"http://[::2]/", false},
      {"no address", false},
  };
  for (auto [url, loop] : cases) EXPECT_EQ(is_loopback_url(url), loop) << url;
}

TEST(NetworkError, MapsToNetworkOrCancelled) {
  CoreError e = network_error(HttpError{HttpError::Kind::Connect, "error sending request for url (http://x/)"});
  EXPECT_TRUE(e.is(CoreError::Kind::Network));
  EXPECT_EQ(e.message(), "network error: error sending request for url (http://x/)");
  EXPECT_TRUE(network_error(HttpError{HttpError::Kind::Cancelled, "request cancelled"}).is(CoreError::Kind::Cancelled));
}

}  // namespace
}  // namespace velmar
