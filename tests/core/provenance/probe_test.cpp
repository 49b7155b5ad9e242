/*
 * Runs the download probe against local test servers and checks what it gathers from the headers:
 * a size, a hash and an etag. Each test gives a server a handler that plays one redirect chain,
 * probes it, then checks the result or the error text and, in several tests, which requests
 * arrived. Handlers run on server threads while the test thread waits in the probe, so the request
 * log is filled under a mutex and the load counters are atomic. Tests that need a special client
 * or several probes at once build ProbeOp objects and pass them to run_op instead of calling
 * probe_download.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "core/net/op_window.hpp"
#include "core/provenance/probe.hpp"
#include "tests/support/files.hpp"
#include "tests/support/local_server.hpp"

namespace velmar {
namespace {

using test::LocalServer;

// Both have 64 hex digits, the length of a SHA-256 in hex, and they differ so that a test can tell
// which answer of a chain supplied the hash.
const std::string kSha1 = "1111111111111111111111111111111111111111111111111111111111111111";
const std::string kSha2 = "2222222222222222222222222222222222222222222222222222222222222222";

// A server whose answers are set per path; every request is counted and its path kept.
struct ProbeServer {
  LocalServer srv;
  std::mutex mutex;
  std::vector<std::string> paths;
  std::vector<std::string> methods;

  using Answer = std::function<void(const httplib::Request&, httplib::Response&)>;
  explicit ProbeServer(Answer answer) {
    // httplib also routes HEAD requests to Get handlers, so this one catch-all route sees the
    // probe's requests. It captures this, so the object must stay at its address while the server
    // runs.
    srv.routes().Get(".*", [this, answer](const httplib::Request& req, httplib::Response& res) {
      {
        // The lock covers the two pushes and not the answer, so requests can still be answered in
        // parallel, and a request is logged before its answer is built.
        std::lock_guard lock(mutex);
        paths.push_back(req.path);
        methods.push_back(req.method);
      }
      answer(req, res);
    });
    srv.start();
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return paths.size();
  }
};

// /hop/N redirects to /hop/N-1 until /hop/0, which answers 200 with a body of 7 bytes.
void hops(const httplib::Request& req, httplib::Response& res) {
  // "/hop/" is 5 characters long, so "/hop/8" gives 8.
  const int n = std::stoi(req.path.substr(5));
  if (n == 0) return res.set_content("1234567", "application/octet-stream");
  res.status = 302;
  res.set_header("Location", "/hop/" + std::to_string(n - 1));
}

TEST(Probe, EightRedirectsThenSuccessIsNineRequests) {
  ProbeServer s(hops);
  // /hop/8 down to /hop/1 are the eight redirects and /hop/0 is the ninth request. The size of 7
  // is taken from the headers, since a HEAD answer carries no body.
  auto r = probe_download(s.srv.url("/hop/8"));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->size, 7u);
  EXPECT_EQ(s.count(), 9u);
  for (const auto& m : s.methods) EXPECT_EQ(m, "HEAD");
}

TEST(Probe, NineRedirectsAreTooMany) {
  ProbeServer s(hops);
  const std::string address = s.srv.url("/hop/9");
  // The ninth answer, from /hop/1, is the ninth redirect, and the probe gives up there without
  // asking for /hop/0. The error names the address the probe started from, not the hop where it
  // stopped.
  auto r = probe_download(address);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(CoreError::Kind::Network));
  EXPECT_EQ(r.error().message(), "network error: " + address + ": too many redirects");
  EXPECT_EQ(s.count(), 9u);
}

TEST(Probe, RelativeLocationResolvesAgainstTheAnsweringAddress) {
  ProbeServer s([](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/one/start") return res.set_redirect("/two/three/mid", 301);
    // Resolved against /two/three/mid, ".." removes "three/" and gives /two/end?x=1. The query is
    // not part of req.path, so the log shows /two/end.
    if (req.path == "/two/three/mid") return res.set_redirect("../end?x=1", 307);
    if (req.path == "/two/end") return res.set_content("ok", "text/plain");
    res.status = 404;
  });
  auto r = probe_download(s.srv.url("/one/start"));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(s.paths, (std::vector<std::string>{"/one/start", "/two/three/mid", "/two/end"}));
}

TEST(Probe, RedirectWithoutLocationFails) {
  // 304 is no real redirect, yet it lies in the 3xx range and is expected to fail in the same way
  // as a 302 without a location.
  for (int status : {302, 304}) {
    ProbeServer s([status](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      // A valid hash on the answer does not rescue the probe; the missing location still makes it
      // fail.
      res.set_header("X-Linked-Etag", kSha1);
    });
    const std::string address = s.srv.url("/m");
    auto r = probe_download(address);
    ASSERT_FALSE(r) << status;
    EXPECT_EQ(r.error().message(), "network error: " + address + ": redirect without location") << status;
  }
}

// Header precedence along a chain: /a redirects to /b, /b answers; the headers of each
// answer come from the case.
struct ChainCase {
  const char* name;
  httplib::Headers first;   // on the redirect
  httplib::Headers final_;  // on the final answer
  std::string body;         // its content-length
  ProbeResult want;
};

TEST(Probe, HeadersAlongTheChain) {
  // The wanted members are size, hash and etag, in that order. The linked hash and linked size may
  // come from the redirect or from the final answer, while an ETag counts only on the final one.
  // For example, 123 on the redirect beats the 5 bytes of "12345", but a linked size of 0 falls
  // back to 5.
  const ChainCase cases[] = {
      {"first valid x-linked-etag wins", {{"X-Linked-Etag", "\"" + kSha1 + "\""}}, {{"X-Linked-Etag", kSha2}}, "", {{}, kSha1, {}}},
      {"an invalid first one does not block", {{"X-Linked-Etag", "not-a-hash"}}, {{"x-linked-etag", kSha2}}, "", {{}, kSha2, {}}},
      {"x-linked-size on a redirect beats content-length", {{"X-Linked-Size", "123"}}, {}, "12345", {123, {}, {}}},
      {"x-linked-size 0 is ignored", {{"X-Linked-Size", "0"}}, {}, "12345", {5, {}, {}}},
      {"final x-linked-size beats content-length", {}, {{"X-Linked-Size", "99"}}, "12345", {99, {}, {}}},
      {"etag on a redirect ignored, weak final etag cleaned", {{"ETag", "\"redirect\""}}, {{"ETag", "W/\"v1\""}}, "", {{}, {}, "v1"}},
      {"etag of quotes only is absent", {}, {{"ETag", "\"\""}}, "", {}},
  };
  for (const auto& c : cases) {
    ProbeServer s([&c](const httplib::Request& req, httplib::Response& res) {
      if (req.path == "/a") {
        res.status = 302;
        res.set_header("Location", "/b");
        for (const auto& [k, v] : c.first) res.set_header(k.c_str(), v);
        return;
      }
      for (const auto& [k, v] : c.final_) res.set_header(k.c_str(), v);
      // Cases with an empty body set no content, and they expect an absent size rather than 0.
      if (!c.body.empty()) res.set_content(c.body, "application/octet-stream");
    });
    auto r = probe_download(s.srv.url("/a"));
    ASSERT_TRUE(r) << c.name << ": " << r.error().message();
    EXPECT_EQ(*r, c.want) << c.name;
  }
}

TEST(Probe, ASizePastTheBodyCapIsOnlyAHeader) {
  constexpr std::size_t kBig = 3'000'000'000;  // a large model: no body comes with HEAD
  ProbeServer s([](const httplib::Request&, httplib::Response& res) {
    // The provider refuses to deliver data, so the test can pass only if the declared length is
    // enough. 3,000,000,000 is also more than a signed 32-bit integer can hold.
    res.set_content_provider(kBig, "application/octet-stream", [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
  });
  auto r = probe_download(s.srv.url("/big"));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->size, kBig);
}

TEST(Probe, FinalErrorStatusFailsAfterAValidHash) {
  ProbeServer s([](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/a") {
      res.status = 302;
      // The hash on this redirect is valid, but the 404 at the end of the chain still fails the
      // whole probe. The error then names /gone, the address that answered with it, and not /a.
      res.set_header("Location", "/gone");
      res.set_header("X-Linked-Etag", kSha1);
      return;
    }
    res.status = req.path == "/gone" ? 404 : 503;
  });
  auto r = probe_download(s.srv.url("/a"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "network error: HTTP status client error (404 Not Found) for url (" + s.srv.url("/gone") + ")");
  auto r5 = probe_download(s.srv.url("/other"));
  ASSERT_FALSE(r5);
  EXPECT_EQ(r5.error().message(), "network error: HTTP status server error (503 Service Unavailable) for url (" + s.srv.url("/other") + ")");
}

TEST(Probe, AddressesThatAreNotUsable) {
  auto relative = probe_download("eng.traineddata");
  ASSERT_FALSE(relative);
  EXPECT_TRUE(relative.error().message().starts_with("network error: eng.traineddata: ")) << relative.error().message();
  // Being longer than the prefix means that some reason follows; its wording is left open.
  EXPECT_GT(relative.error().message().size(), std::string("network error: eng.traineddata: ").size());
  auto ftp = probe_download("ftp://127.0.0.1/x");
  ASSERT_FALSE(ftp);
  EXPECT_TRUE(ftp.error().message().find("only http and https") != std::string::npos) << ftp.error().message();
  // A redirect to a location that does not parse.
  ProbeServer s([](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    // The bracket of the IPv6 host is never closed, so the location cannot be parsed. The probe
    // stops after one request and names the address that sent the redirect.
    res.set_header("Location", "http://[::1");
  });
  auto bad = probe_download(s.srv.url("/x"));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("network error: " + s.srv.url("/x") + ": ")) << bad.error().message();
  EXPECT_EQ(s.count(), 1u);
}

TEST(Probe, OverHttpsWithATrustedAuthority) {
  test::TempDir dir;
  auto tls = test::make_ca_signed_certificate(dir.path());
  LocalServer srv(tls.cert, tls.key);
  srv.routes().Get("/m", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("X-Linked-Etag", kSha2);
    res.set_header("ETag", "\"e\"");
    res.set_content("abc", "application/octet-stream");
  });
  srv.start();
  auto client = http_client_no_redirect(kProbeTimeout);
  ASSERT_TRUE(client);
  // The operation is built by hand because its client has to accept the test authority, while
  // probe_download is given nothing but an address.
  ProbeOp trusted(srv.url("/m"), test::trust_test_ca(*client, tls.ca_cert));
  auto r = run_op(trusted);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, (ProbeResult{3, kSha2, "e"}));
  // The system's roots do not know the test authority.
  auto untrusted = probe_download(srv.url("/m"));
  ASSERT_FALSE(untrusted);
  EXPECT_TRUE(untrusted.error().is(CoreError::Kind::Network));
}

TEST(Probe, AHopFromHttpsToHttpIsRefused) {
  test::TempDir dir;
  auto tls = test::make_ca_signed_certificate(dir.path());
  LocalServer plain;
  plain.routes().Get("/m", [](const httplib::Request&, httplib::Response& res) {
    // The target would answer with a good hash, so a probe that followed the hop would succeed and
    // the test would notice.
    res.set_header("X-Linked-Etag", kSha2);
    res.set_content("abc", "application/octet-stream");
  });
  plain.start();
  LocalServer srv(tls.cert, tls.key);
  // The handler refers to plain, which is declared before srv and is therefore destroyed after it.
  srv.routes().Get("/down", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(plain.url("/m")); });
  srv.start();
  auto client = http_client_no_redirect(kProbeTimeout);
  ASSERT_TRUE(client);
  ProbeOp op(srv.url("/down"), test::trust_test_ca(*client, tls.ca_cert));
  auto r = run_op(op);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "network error: " + srv.url("/down") + ": redirect from https to http refused");
}

TEST(Probe, ManyProbesShareOneMultiAndThread) {
  std::atomic<int> now{0}, peak{0};
  LocalServer srv;
  // Sixteen workers could serve all twelve requests at once, so a peak of 4 comes from the window
  // and not from the server. httplib takes ownership of the pool.
  srv.routes().new_task_queue = [] { return new httplib::ThreadPool(16); };
  srv.routes().Get("/m/.*", [&](const httplib::Request& req, httplib::Response& res) {
    int n = ++now;
    // Raises peak to n unless it is already as high. A failed exchange reloads p with the current
    // peak, so the loop ends once this thread has stored n or another has stored at least n.
    for (int p = peak; n > p && !peak.compare_exchange_weak(p, n);) {}
    // Holding each request for 100 ms makes those of one round overlap, so the counter can reach
    // the window's width.
    srv.pause(std::chrono::milliseconds(100));
    // Counted down before the answer is sent: the window may start the next probe as soon as this
    // one ends, and a later decrement could let the peak read 5.
    --now;
    res.set_content(req.path, "text/plain");
  });
  srv.start();
  std::vector<ProbeOp> ops;
  for (int i = 0; i < 12; ++i) ops.emplace_back(srv.url("/m/" + std::to_string(i)));
  OpWindow<ProbeOp> window(std::move(ops), 4);
  const auto start = std::chrono::steady_clock::now();
  auto results = run_op(window);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(results.size(), 12u);
  for (const auto& r : results) EXPECT_TRUE(r.has_value());
  // An exact match checks both sides: the window never goes over 4, and it does fill up to 4.
  EXPECT_EQ(peak.load(), 4);
  EXPECT_GE(took, std::chrono::milliseconds(300));  // three rounds of four
}

}  // namespace
}  // namespace velmar
