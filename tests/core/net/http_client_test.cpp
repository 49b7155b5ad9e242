#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>

#include <curl/curl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/net/http_client.hpp"
#include "tests/support/files.hpp"
#include "tests/support/local_server.hpp"
#include "tests/support/recording_proxy.hpp"
#include "tests/support/wait.hpp"

namespace velmar {
namespace {

using namespace std::chrono_literals;
using test::LocalServer;
using Clock = std::chrono::steady_clock;

HttpClient make_client(std::optional<std::chrono::milliseconds> limit = {}, RedirectPolicy policy = RedirectPolicy::limited(10)) {
  auto c = build_http_client(limit, policy);
  EXPECT_TRUE(c.has_value());
  return *c;
}

HttpRequest get(std::string url) {
  HttpRequest r;
  r.url = std::move(url);
  return r;
}

// Records the headers of every request it receives.
struct Recorder {
  std::mutex mutex;
  std::vector<httplib::Headers> seen;
  std::set<int> client_ports;
  void add(const httplib::Request& req) {
    std::lock_guard lock(mutex);
    seen.push_back(req.headers);
    client_ports.insert(req.remote_port);
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return seen.size();
  }
  // A handler that records the request and answers with the text.
  httplib::Server::Handler reply(std::string text) {
    return [this, text](const httplib::Request& req, httplib::Response& res) {
      add(req);
      res.set_content(text, "text/plain");
    };
  }
};

TEST(HttpClient, SendsMethodHeadersBodyAndOneUserAgent) {
  LocalServer srv;
  Recorder rec;
  std::string body_seen, method_seen;
  srv.routes().Put("/echo", [&](const httplib::Request& req, httplib::Response& res) {
    rec.add(req);
    body_seen = req.body;
    method_seen = req.method;
    res.status = 201;
    res.set_header("X-Reply", "yes");
    res.set_content("done", "text/plain");
  });
  srv.start();
  HttpRequest r = get(srv.url("/echo"));
  r.method = "PUT";
  r.body = "{\"a\":1}";
  r.headers = {{"content-type", "application/json"}, {"User-Agent", "other/1"}};
  auto res = make_client().send(r);
  ASSERT_TRUE(res) << res.error().text;
  EXPECT_EQ(res->status, 201);
  EXPECT_EQ(res->body, "done");
  EXPECT_EQ(res->header("x-reply"), "yes");
  EXPECT_EQ(method_seen, "PUT");
  EXPECT_EQ(body_seen, "{\"a\":1}");
  const auto& h = rec.seen.at(0);
  ASSERT_EQ(h.count("User-Agent"), 1u);
  EXPECT_EQ(h.find("User-Agent")->second, "Velmar-Dazezaz/0.1.3");
  EXPECT_EQ(h.find("Content-Type")->second, "application/json");
  EXPECT_EQ(h.count("Expect"), 0u);
}

// /hop/N redirects to /hop/N-1; /hop/0 answers.
void add_redirect_chain(LocalServer& srv) {
  srv.routes().Get(R"(/hop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    int n = std::stoi(req.matches[1]);
    if (n == 0) return res.set_content("arrived", "text/plain");
    res.set_redirect("/hop/" + std::to_string(n - 1), 302);
  });
}

TEST(HttpClient, FollowsTenRedirectsAndFailsOnEleven) {
  LocalServer srv;
  add_redirect_chain(srv);
  srv.start();
  HttpClient c = make_client();
  auto ok = c.send(get(srv.url("/hop/10")));
  ASSERT_TRUE(ok) << ok.error().text;
  EXPECT_EQ(ok->body, "arrived");
  EXPECT_EQ(ok->url, srv.url("/hop/0"));
  auto too_many = c.send(get(srv.url("/hop/11")));
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error().kind, HttpError::Kind::Redirect);
  EXPECT_NE(too_many.error().text.find("too many redirects"), std::string::npos);
}

TEST(HttpClient, NoRedirectClientReturnsTheRedirect) {
  LocalServer srv;
  add_redirect_chain(srv);
  srv.start();
  auto res = make_client({}, RedirectPolicy::disabled()).send(get(srv.url("/hop/3")));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 302);
  EXPECT_EQ(res->header("Location"), "/hop/2");
}

TEST(HttpClient, PostBecomesGetAfter303AndStaysPostAfter307) {
  LocalServer srv;
  srv.routes().Post("/see-other", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/target", 303); });
  srv.routes().Post("/temporary", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/target", 307); });
  auto answer = [](const httplib::Request& req, httplib::Response& res) { res.set_content(req.method + ":" + req.body, "text/plain"); };
  srv.routes().Get("/target", answer);
  srv.routes().Post("/target", answer);
  srv.start();
  HttpClient c = make_client();
  for (auto [path, expected] : {std::pair{"/see-other", "GET:"}, std::pair{"/temporary", "POST:payload"}}) {
    HttpRequest r = get(srv.url(path));
    r.method = "POST";
    r.body = "payload";
    auto res = c.send(r);
    ASSERT_TRUE(res) << res.error().text;
    EXPECT_EQ(res->body, expected) << path;
  }
}

TEST(HttpClient, CredentialHeadersStayWithTheirOrigin) {
  LocalServer other;
  Recorder rec;
  other.routes().Get("/landing", rec.reply("ok"));
  other.start();
  LocalServer home;
  Recorder home_rec;
  home.routes().Get("/away", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(other.url("/landing"), 302); });
  home.routes().Get("/stay", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect("/landing", 302); });
  home.routes().Get("/landing", home_rec.reply("ok"));
  home.start();
  HttpClient c = make_client();
  for (const char* path : {"/away", "/stay"}) {
    HttpRequest r = get(home.url(path));
    r.headers = {{"x-api-key", "k-123", true}, {"x-plain", "p"}};
    ASSERT_TRUE(c.send(r));
  }
  ASSERT_EQ(rec.count(), 1u);  // another port is another origin
  EXPECT_EQ(rec.seen[0].count("x-api-key"), 0u);
  EXPECT_EQ(rec.seen[0].count("x-plain"), 1u);
  ASSERT_EQ(home_rec.count(), 1u);
  EXPECT_EQ(home_rec.seen[0].find("x-api-key")->second, "k-123");
}

std::string spelled(const test::AddressSpelling& s, int port) { return fmt::format(fmt::runtime(s.url), port); }

// The host part of a proxy request's absolute target.
std::string target_host(std::string_view target) {
  target.remove_prefix(target.find("://") + 3);
  std::string host(target.substr(0, target.starts_with('[') ? target.find(']') + 1 : target.find_first_of(":/")));
  for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return host;
}

TEST(KeyGuard, DecidesOnTheHostTheTransferReallyUses) {
  test::RecordingProxy proxy;
  for (const test::AddressSpelling& s : test::address_spellings()) {
    const std::string url = spelled(s, 18081);
    // libcurl's own reading of the text, seen in the request line it sends the proxy.
    proxy.clear();
    CURL* easy = curl_easy_init();
    ASSERT_NE(easy, nullptr);
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROXY, proxy.url().c_str());
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, 5000L);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, +[](char*, std::size_t size, std::size_t n, void*) { return size * n; });
    curl_easy_perform(easy);
    curl_easy_cleanup(easy);
    const auto targets = proxy.targets();
    const std::string reached = targets.empty() ? "" : target_host(targets.front());
    EXPECT_EQ(reached, s.host) << url;
    EXPECT_EQ(is_plain_http_remote(url), !reached.empty() && !is_loopback_host(reached)) << url;
  }
}

TEST(KeyGuard, KeysNeverReachAProxyOrAnotherMachine) {
  test::RecordingProxy proxy;
  LocalServer home;
  Recorder rec;
  home.routes().Get("/v1", rec.reply("home"));
  home.start();
  test::ProxyEnvironment env(proxy);
  HttpClient c = make_client();
  // Without a key, another machine is reached through the proxy...
  auto plain = c.send(get("http://203.0.113.5:18081/v1"));
  ASSERT_TRUE(plain) << plain.error().text;
  EXPECT_EQ(plain->status, 502);
  ASSERT_EQ(proxy.targets().size(), 1u);
  proxy.clear();
  std::size_t local = 0;
  for (const test::AddressSpelling& s : test::address_spellings()) {
    const std::string url = spelled(s, s.reaches_local_server ? home.port() : 18081);
    HttpRequest r = get(url);
    r.headers = {{"authorization", "Bearer sk-secret", true}};
    auto res = c.send(r);
    if (is_loopback_host(s.host)) {
      if (!s.reaches_local_server) continue;
      // ...a key for this machine goes straight to it, in every spelling...
      ++local;
      ASSERT_TRUE(res) << url << ": " << res.error().text;
      EXPECT_EQ(res->body, "home") << url;
    } else {
      // ...and a key for another machine goes nowhere.
      ASSERT_FALSE(res) << url;
      EXPECT_EQ(res.error().kind, HttpError::Kind::Builder) << url;
      EXPECT_EQ(res.error().text.find("sk-secret"), std::string::npos);
    }
  }
  EXPECT_EQ(fmt::format("{}", fmt::join(proxy.targets(), " ")), "");
  ASSERT_EQ(rec.count(), local);
  for (const auto& h : rec.seen) EXPECT_EQ(h.find("authorization")->second, "Bearer sk-secret");
}

TEST(HttpClient, OnlyHttpAndHttpsAddressesAndRedirects) {
  test::TempDir dir;
  test::write_bytes(dir / "secret.txt", "file contents");
  LocalServer srv;
  srv.routes().Get("/to-file", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("file://" + (dir / "secret.txt").string(), 302);
  });
  srv.start();
  HttpClient c = make_client();
  for (std::string url : {"file://" + (dir / "secret.txt").string(), std::string("ftp://127.0.0.1/x"), std::string("127.0.0.1/x")}) {
    auto res = c.send(get(url));
    ASSERT_FALSE(res) << url;
    EXPECT_EQ(res.error().kind, HttpError::Kind::Builder) << url;
  }
  auto res = c.send(get(srv.url("/to-file")));
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().kind, HttpError::Kind::Redirect);
  EXPECT_EQ(res.error().text.find("file contents"), std::string::npos);
}

class HttpsTest : public ::testing::Test {
 protected:
  test::TempDir dir;
};

TEST_F(HttpsTest, VerifiesCertificates) {
  test::TlsFiles signed_files = test::make_ca_signed_certificate(dir.path());
  std::filesystem::create_directory(dir / "self");
  test::TlsFiles self = test::make_self_signed_certificate(dir / "self");
  auto hello = [](const httplib::Request&, httplib::Response& res) { res.set_content("secure", "text/plain"); };
  LocalServer good(signed_files.cert, signed_files.key), selfsigned(self.cert, self.key);
  good.routes().Get("/", hello);
  selfsigned.routes().Get("/", hello);
  good.start();
  selfsigned.start();

  HttpClient trusting = test::trust_test_ca(make_client(), signed_files.ca_cert);
  auto ok = trusting.send(get(good.url("/")));
  ASSERT_TRUE(ok) << ok.error().text;
  EXPECT_EQ(ok->body, "secure");

  auto refused = trusting.send(get(selfsigned.url("/")));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, HttpError::Kind::Tls) << refused.error().text;
  auto unknown_ca = make_client().send(get(good.url("/")));
  ASSERT_FALSE(unknown_ca);
  EXPECT_EQ(unknown_ca.error().kind, HttpError::Kind::Tls) << unknown_ca.error().text;
}

TEST_F(HttpsTest, RefusesRedirectFromHttpsToHttp) {
  test::TlsFiles f = test::make_ca_signed_certificate(dir.path());
  LocalServer plain;
  plain.routes().Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("plain", "text/plain"); });
  plain.start();
  LocalServer secure(f.cert, f.key);
  secure.routes().Get("/down", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(plain.url("/"), 302); });
  secure.start();
  auto res = test::trust_test_ca(make_client(), f.ca_cert).send(get(secure.url("/down")));
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().kind, HttpError::Kind::Redirect);
  EXPECT_NE(res.error().text.find("https to http"), std::string::npos);
}

TEST(HttpClient, TimeLimitEndsASilentServer) {
  LocalServer srv;
  srv.routes().Get("/silent", [&](const httplib::Request&, httplib::Response&) { srv.hang(); });
  srv.start();
  auto t0 = Clock::now();
  auto res = make_client(std::chrono::seconds(1)).send(get(srv.url("/silent")));
  auto took = Clock::now() - t0;
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().kind, HttpError::Kind::Timeout);
  EXPECT_EQ(network_error(res.error()).kind(), CoreError::Kind::Network);
  EXPECT_GE(took, 950ms);  // not cut short
}

TEST(HttpClient, ZeroTimeLimitFailsWithoutSending) {
  LocalServer srv;
  Recorder rec;
  srv.routes().Get("/", rec.reply("x"));
  srv.start();
  auto res = make_client(std::chrono::seconds(0)).send(get(srv.url("/")));
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().kind, HttpError::Kind::Timeout);
  EXPECT_EQ(rec.count(), 0u);
}

TEST(HttpClient, WithoutLimitASlowBodyIsNotCutOff) {
  LocalServer srv;
  srv.routes().Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [&](std::size_t offset, httplib::DataSink& sink) {
      if (offset >= 5) {
        sink.done();
        return true;
      }
      srv.pause(300ms);
      return sink.write("x", 1);
    });
  });
  srv.start();
  HttpRequest r = get(srv.url("/slow"));
  r.stall_timeout = 1000ms;  // a byte every 300 ms keeps the guard quiet
  auto res = make_client().send(r);
  ASSERT_TRUE(res) << res.error().text;
  EXPECT_EQ(res->body, "xxxxx");
}

TEST(HttpClient, StallGuardEndsAStalledBody) {
  LocalServer srv;
  srv.routes().Get("/stall", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [&](std::size_t offset, httplib::DataSink& sink) {
      if (offset > 0) srv.hang();
      return sink.write("first", 5);
    });
  });
  srv.start();
  HttpRequest r = get(srv.url("/stall"));
  r.stall_timeout = 300ms;
  auto res = make_client().send(r);  // no time limit: only the guard ends it
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().kind, HttpError::Kind::Timeout);
}

// No time limit and a server that never answers: only the cancel, given once the
// request is there, ends it.
TEST(HttpClient, CancelEndsASilentRequest) {
  LocalServer srv;
  std::atomic<bool> asked = false;
  srv.routes().Get("/silent", [&](const httplib::Request&, httplib::Response&) {
    asked = true;
    srv.hang();
  });
  srv.start();
  JobContext ctx = JobContext::create(nullptr);
  HttpRequest r = get(srv.url("/silent"));
  r.cancel = ctx.cancel;
  std::thread canceller([&] {
    EXPECT_TRUE(test::wait_until([&] { return asked.load(); }));
    ctx.cancel.cancel();
  });
  auto res = make_client().send(r);
  canceller.join();
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().kind, HttpError::Kind::Cancelled);
  EXPECT_TRUE(network_error(res.error()).is(CoreError::Kind::Cancelled));
}

TEST(HttpClient, BodyCap) {
  LocalServer srv;
  srv.routes().Get(R"(/bytes/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(std::string(std::stoul(req.matches[1]), 'a'), "application/octet-stream");
  });
  srv.routes().Get("/chunked-big", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream", [](std::size_t offset, httplib::DataSink& sink) {
      if (offset > kMaxResponseBody) {
        sink.done();
        return true;
      }
      std::string block(1 << 20, 'b');
      return sink.write(block.data(), block.size());
    });
  });
  srv.start();
  HttpClient c = make_client();
  HttpRequest small = get(srv.url("/bytes/1000"));
  small.max_body = 1000;
  EXPECT_TRUE(c.send(small));
  small.url = srv.url("/bytes/1001");
  auto over = c.send(small);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind, HttpError::Kind::TooLarge);
  auto big = c.send(get(srv.url("/chunked-big")));  // no length announced; the default cap of 64 MiB
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().kind, HttpError::Kind::TooLarge);
}

TEST(HttpClient, HeadAnswerAnnouncingMoreThanTheCapSucceeds) {
  LocalServer srv;
  constexpr std::size_t kGiB = std::size_t{1} << 30;
  srv.routes().Get("/big", [](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(kGiB, "application/octet-stream", [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
  });
  srv.start();
  HttpRequest head = get(srv.url("/big"));
  head.method = "HEAD";
  auto res = make_client().send(head);
  ASSERT_TRUE(res) << res.error().text;
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->header("content-length"), std::to_string(kGiB));
  EXPECT_TRUE(res->body.empty());
}

// The server announces a length, sends 1012 bytes and closes. A length no signed 64-bit
// count can hold is no length to judge the body by: the answer is refused, streamed or
// not, instead of the close being taken for the end.
TEST(HttpClient, AContentLengthThatCannotBeRepresentedIsAProtocolError) {
  constexpr std::size_t kSent = 1012;
  LocalServer srv;
  srv.routes().Get(R"(/announce/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content_provider(std::stoull(req.matches[1]), "application/octet-stream",
                             [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               return offset == 0 && sink.write(std::string(kSent, 'z').data(), kSent);
                             });
  });
  srv.start();
  const struct {
    std::uint64_t announced;
    std::string_view error;  // empty: the body is taken whole
  } cases[] = {
      {UINT64_MAX, "the announced Content-Length cannot be represented"},
      {std::uint64_t{1} << 63, "the announced Content-Length cannot be represented"},
      {(std::uint64_t{1} << 63) - 1, "transfer closed"},
      {5000, "transfer closed"},
      {kSent, ""},
  };
  for (bool streamed : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(fmt::format("{} {}", c.announced, streamed ? "streamed" : "buffered"));
      std::size_t got = 0;
      HttpRequest r = get(srv.url(fmt::format("/announce/{}", c.announced)));
      if (streamed)
        r.sink = BodySink{[](const HttpResponse&) { return true; },
                          [&](std::string_view chunk) {
                            got += chunk.size();
                            return true;
                          }};
      auto res = make_client().send(r);
      if (c.error.empty()) {
        ASSERT_TRUE(res) << res.error().text;
        EXPECT_EQ(streamed ? got : res->body.size(), kSent);
        continue;
      }
      ASSERT_FALSE(res);
      EXPECT_EQ(res.error().kind, HttpError::Kind::Body) << res.error().text;
      EXPECT_NE(res.error().text.find(c.error), std::string::npos) << res.error().text;
    }
  }
}

// A body that moves, but slower than the floor over a whole stall window, ends as a
// stall does; one above the floor runs past several windows to its end.
TEST(HttpClient, ATrickleBelowTheSpeedFloorEndsLikeAStall) {
  LocalServer srv;
  srv.routes().Get(R"(/every-50ms/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
    const std::size_t piece = std::stoul(req.matches[1]);
    res.set_chunked_content_provider("text/plain", [&srv, piece](std::size_t offset, httplib::DataSink& sink) {
      if (offset >= 40 * piece) {  // two seconds of it
        sink.done();
        return true;
      }
      if (offset > 0 && !srv.pause(50ms)) return false;
      return sink.write(std::string(piece, 'x').data(), piece);
    });
  });
  srv.start();
  for (const std::size_t piece : {std::size_t{1}, std::size_t{4096}}) {
    SCOPED_TRACE(fmt::format("{} bytes every 50 ms", piece));
    HttpRequest r = get(srv.url(fmt::format("/every-50ms/{}", piece)));
    r.stall_timeout = 500ms;  // every piece comes well within it
    r.min_bytes_per_second = 1000;
    auto res = make_client().send(r);
    if (piece == 1) {
      ASSERT_FALSE(res);
      EXPECT_EQ(res.error().kind, HttpError::Kind::Timeout);
      EXPECT_NE(res.error().text.find("fewer than 1000 a second"), std::string::npos) << res.error().text;
    } else {
      ASSERT_TRUE(res) << res.error().text;
      EXPECT_EQ(res->body.size(), 40 * piece);
    }
  }
}

TEST(HttpClient, ReusesConnections) {
  LocalServer srv;
  Recorder rec;
  srv.routes().Get("/", rec.reply("x"));
  srv.start();
  HttpClient c = make_client();
  HttpClient copy = c;
  for (int i = 0; i < 2; ++i) {  // the server closes a connection after five requests
    ASSERT_TRUE(c.send(get(srv.url("/"))));
    ASSERT_TRUE(copy.send(get(srv.url("/"))));
  }
  EXPECT_EQ(rec.count(), 4u);
  EXPECT_EQ(rec.client_ports.size(), 1u);
}

TEST(HttpClient, InvalidHeaderValueIsRefusedBeforeSending) {
  LocalServer srv;
  Recorder rec;
  srv.routes().Get("/", [&](const httplib::Request& req, httplib::Response&) { rec.add(req); });
  srv.start();
  for (std::string value : {std::string("line\nfeed"), std::string("nul\0byte", 8), std::string("del\x7f")}) {
    HttpRequest r = get(srv.url("/"));
    r.headers = {{"authorization", "Bearer " + value, true}};
    auto res = make_client().send(r);
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().kind, HttpError::Kind::Builder);
    EXPECT_EQ(res.error().text.find("Bearer"), std::string::npos);
  }
  HttpRequest tab_and_high = get(srv.url("/"));
  tab_and_high.headers = {{"x-key", "a\tb\xe9"}};
  EXPECT_TRUE(make_client().send(tab_and_high));
  EXPECT_EQ(rec.count(), 1u);
}

TEST(HttpClient, ErrorTextsCarryNoCredentials) {
  int port = 0;
  {
    LocalServer gone;
    gone.start();
    port = gone.port();
  }
  auto res = make_client().send(get("http://user:hunter2@127.0.0.1:" + std::to_string(port) + "/x"));
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().kind, HttpError::Kind::Connect);
  EXPECT_EQ(res.error().text.find("hunter2"), std::string::npos);
  EXPECT_NE(res.error().text.find("for url (http://127.0.0.1:" + std::to_string(port) + "/x)"), std::string::npos) << res.error().text;
}

TEST(HttpClient, TakesTheProxyFromUpperCaseHttpProxy) {
  LocalServer proxy;
  std::string target;
  proxy.routes().Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    target = req.target;
    res.set_content("via proxy", "text/plain");
  });
  proxy.start();
  ::unsetenv("http_proxy");
  ::unsetenv("no_proxy");
  ::unsetenv("NO_PROXY");
  ::setenv("HTTP_PROXY", proxy.url().c_str(), 1);
  auto res = make_client().send(get("http://velmar-proxy-test.invalid/ping"));
  ::setenv("NO_PROXY", "velmar-proxy-test.invalid", 1);
  auto direct = make_client().send(get("http://velmar-proxy-test.invalid/ping"));
  ::unsetenv("HTTP_PROXY");
  ::unsetenv("NO_PROXY");
  ASSERT_TRUE(res) << res.error().text;
  EXPECT_EQ(res->body, "via proxy");
  EXPECT_EQ(target, "http://velmar-proxy-test.invalid/ping");
  EXPECT_FALSE(direct);  // the name does not resolve
}

// Each answer waits until all three requests have reached the server, which only
// transfers running at the same time can do.
TEST(HttpMulti, RunsTransfersConcurrentlyOnOneThread) {
  LocalServer srv;
  std::mutex mutex;
  std::condition_variable arrived;
  int in = 0;
  srv.routes().Get(R"(/wait/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
    std::unique_lock lock(mutex);
    ++in;
    arrived.notify_all();
    const bool together = arrived.wait_for(lock, test::kWaitLimit, [&] { return in >= 3; });
    lock.unlock();
    srv.pause(std::chrono::milliseconds(std::stoi(req.matches[1])));
    res.set_content(together ? std::string(req.matches[1]) : "alone", "text/plain");
  });
  srv.start();
  HttpClient c = make_client();
  HttpMulti multi;
  std::vector<HttpMulti::Id> ids;
  for (int ms : {300, 100, 200}) ids.push_back(multi.start(c, get(srv.url("/wait/" + std::to_string(ms)))));
  std::vector<std::string> bodies(3);
  std::size_t open = 3;
  ASSERT_TRUE(test::wait_until(
      [&] {
        multi.wait(50ms);
        for (std::size_t i = 0; i < ids.size(); ++i)
          if (auto r = multi.take(ids[i])) {
            EXPECT_TRUE(*r) << r->error().text;
            if (*r) bodies[i] = (*r)->body;
            --open;
          }
        return open == 0;
      },
      test::kSlowWaitLimit, 0ms));
  EXPECT_EQ(bodies, (std::vector<std::string>{"300", "100", "200"}));
}

}  // namespace
}  // namespace velmar
