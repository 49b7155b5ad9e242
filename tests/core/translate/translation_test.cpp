/*
 * Exercises the translation client against a local HTTP stub whose handler decides status, body
 * and delay. The first tests take one request apart: the exact JSON sent, how the address is
 * joined, and how replies and failures are read. The later ones run whole texts through
 * translate_text, which cuts them into segments, keeps a limited window of requests in flight and
 * joins the answers in text order. They also cover progress, cancelling, refused addresses and
 * time limits.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <random>
#include <thread>

#include "core/translate/translation.hpp"
#include "tests/support/files.hpp"
#include "tests/support/translate_stub.hpp"
#include "tests/support/wait.hpp"

namespace velmar {
namespace {

// Appends whole strings, so it can repeat a character of several bytes, which the std::string(n,
// c) constructor cannot.
std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::StubReply;
using test::TranslateStub;

// Starts from the embedded defaults and overrides three fields; a test that needs another setting,
// such as the timeout, changes the returned copy before building a service.
Settings settings_for(const std::string& base_url, std::size_t chunk = 1800, std::size_t parallel = 4) {
  Settings s = Settings::embedded_defaults();
  s.translate.base_url = base_url;
  s.translate.chunk_chars = chunk;
  s.translate.parallel_requests = parallel;
  return s;
}

TranslationService service_for(const std::string& base_url, std::size_t chunk = 1800, std::size_t parallel = 4) {
  auto s = TranslationService::from_settings(settings_for(base_url, chunk, parallel));
  EXPECT_TRUE(s.has_value());
  return std::move(*s);
}

// The token is taken out of a temporary context and nothing here cancels it, so a translation
// using it ends by itself.
CancelToken fresh_token() { return JobContext::create(nullptr).cancel; }

// One request through the translator, driven to its end.
Result<std::string> translate_once(const Translator& t, std::string_view text) {
  // Declared before op, so op is destroyed first, while the HttpMulti it was polled with still
  // exists.
  HttpMulti io;
  auto op = t.translate(text, "uzn_Latn", "kaa");
  std::optional<Result<std::string>> r;
  // Polls first and waits for traffic only while there is no result, so a finished request is not
  // held up by another wait. If the time limit passes, the caller gets an ordinary Network error
  // in place of a hanging test.
  const bool ended = test::wait_until(
      [&] {
        if (!(r = op->poll(io))) io.wait(50ms);
        return r.has_value();
      },
      test::kWaitLimit, 0ms);
  if (!ended) return std::unexpected(CoreError::network("the request did not end"));
  return std::move(*r);
}

// The body is compared as text, not as parsed JSON, so the order of the keys and the lack of
// spaces are part of what is checked.
TEST(TranslationRequest, ExactBytes) {
  TranslateStub stub;
  TranslationService svc = service_for(stub.base_url());
  auto r = translate_once(svc.translator(), "Salom");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, "<Salom>");
  ASSERT_EQ(stub.bodies().size(), 1u);
  EXPECT_EQ(stub.bodies()[0], R"({"body":{"lang_from":"uzn_Latn","lang_to":"kaa","resultCase":"latin","text":"Salom"}})");
  EXPECT_EQ(stub.content_types()[0], "application/json");
}

TEST(TranslationRequest, Escaping) {
  EXPECT_EQ(translation_request_body("a\"b\\c\td\ne\x01/\u0416\u2019\b\f\r", "s", "t", "cyrillic"),
            "{\"body\":{\"lang_from\":\"s\",\"lang_to\":\"t\",\"resultCase\":\"cyrillic\",\"text\":"
            "\"a\\\"b\\\\c\\td\\ne\\u0001/\u0416\u2019\\b\\f\\r\"}}");
  EXPECT_EQ(translation_request_body("", "s", "t", "latin"), R"({"body":{"lang_from":"s","lang_to":"t","resultCase":"latin","text":""}})");
}

// The slashes at the end of the base are dropped and the path is then appended as it is. No slash
// is put in between, so "base" and "api" give "baseapi", and a space at the end shields the slash
// before it.
TEST(TranslationEndpoint, TrailingSlashesOnly) {
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"https://mt.example", "/api/v1/translate", "https://mt.example/api/v1/translate"},
      {"https://mt.example/", "/api/v1/translate", "https://mt.example/api/v1/translate"},
      {"https://mt.example//", "/api/v1/translate", "https://mt.example/api/v1/translate"},
      {"https://mt.example/base", "api", "https://mt.example/baseapi"},
      {"https://mt.example/ ", "/x", "https://mt.example/ /x"},
  };
  for (auto [base, path, expected] : cases) EXPECT_EQ(translation_endpoint(base, path), expected);
}

TEST(TranslationResponse, TableAgainstTheStandIn) {
  struct Case {
    int status;
    std::string body;
    bool ok;
    std::string expected;  // the translation, or the error's message()
  };
  const std::string html = "<html><body>Bad gateway</body></html>";
  const Case cases[] = {
      {200, R"({"result":"  Salom dunyo\n"})", true, "Salom dunyo"},
      {200, R"({"result":""})", true, ""},
      {201, R"({"result":"ok","error":"ignored"})", true, "ok"},
      {200, R"({"result":null})", false, R"(network error: unexpected translation response: {"result":null})"},
      {200, R"({"result":5})", false, R"(network error: unexpected translation response: {"result":5})"},
      {200, R"({"other":"x"})", false, R"(network error: unexpected translation response: {"other":"x"})"},
      {200, "plain text", false, "network error: unexpected translation response: plain text"},
      {200, "", false, "network error: unexpected translation response: "},
      {200, R"(["result"])", false, R"(network error: unexpected translation response: ["result"])"},
      {404, R"({"error":"no such language"})", false, "network error: translation failed (HTTP 404): no such language"},
      {500, R"({"error":{"code":1}})", false, R"(network error: translation failed (HTTP 500): {"error":{"code":1}})"},
      {502, html, false, "network error: translation failed (HTTP 502): " + html},
      {400, R"({"result":"x"})", false, R"(network error: translation failed (HTTP 400): {"result":"x"})"},
      {200, "{\"result\":\"a\xff" "b\"}", true, "a\uFFFD" "b"},
      {500, "bad \xc3 byte", false, "network error: translation failed (HTTP 500): bad \uFFFD byte"},
      {200, std::string(129, '[') + std::string(129, ']'), false,
       "network error: unexpected translation response: " + std::string(129, '[') + std::string(129, ']')},
      // A server's body is cut to its first 500 characters.
      {503, std::string(1 << 20, 'y'), false, "network error: translation failed (HTTP 503): " + std::string(500, 'y')},
      {404, "{\"error\":\"" + repeat("\u00e9", 100000) + "\"}", false,
       "network error: translation failed (HTTP 404): " + repeat("\xC3\xA9", 500)},
      {200, std::string(1 << 20, 'z'), false, "network error: unexpected translation response: " + std::string(500, 'z')},
      {200, "{\"result\":" + std::string(127, '[') + std::string(127, ']') + "}", false,
       "network error: unexpected translation response: {\"result\":" + std::string(127, '[') + std::string(127, ']') + "}"},
  };
  TranslateStub stub;
  TranslationService svc = service_for(stub.base_url());
  for (const Case& c : cases) {
    // The handler is replaced before each request, so one stub and one service serve the whole
    // table.
    stub.respond([&](const std::string&) { return StubReply{c.status, c.body}; });
    auto r = translate_once(svc.translator(), "x");
    ASSERT_EQ(r.has_value(), c.ok) << c.status << " " << c.body;
    if (c.ok) {
      EXPECT_EQ(*r, c.expected);
    } else {
      EXPECT_TRUE(r.error().is(CoreError::Kind::Network));
      EXPECT_EQ(r.error().message(), c.expected);
      // A failure status is the service's answer: its status and own message travel on.
      const bool answered = c.status < 200 || c.status > 299;
      // A 2xx reply that cannot be read has status 0: "plain text" with 200 gives 0, while the 404
      // rows give 404. Callers can thus tell a refusal by the service from an unusable answer.
      EXPECT_EQ(r.error().status(), answered ? c.status : 0) << c.body;
      if (answered) {
        EXPECT_TRUE(c.expected.ends_with(": " + r.error().detail())) << r.error().detail();
      }
    }
  }
}

// The outer object counts as a level: 127 arrays inside it make 128 and pass, 128 arrays make 129
// and fail. The whole reply is refused then, although its "result" is a proper string.
TEST(TranslationResponse, JsonNestingLimitIs128) {
  std::string ok = "{\"result\":\"x\",\"deep\":" + std::string(127, '[') + std::string(127, ']') + "}";
  EXPECT_TRUE(read_translation_response(200, ok));
  std::string deep = "{\"result\":\"x\",\"deep\":" + std::string(128, '[') + std::string(128, ']') + "}";
  EXPECT_FALSE(read_translation_response(200, deep));
}

TEST(TranslateText, EmptyAndWhiteSpaceNeedNoRequest) {
  TranslateStub stub;
  TranslationService svc = service_for(stub.base_url());
  // Comparing the result with a plain string also demands success, since a std::expected holding
  // an error equals no value.
  EXPECT_EQ(svc.translate_text("", "uzn_Latn", "kaa", fresh_token()), "");
  EXPECT_EQ(svc.translate_text("\n\n", "uzn_Latn", "kaa", fresh_token()), "\n\n");
  EXPECT_EQ(stub.requests(), 0);
}

TEST(TranslateText, KeepsWhiteSpaceAroundTrimmedTranslations) {
  TranslateStub stub;
  // The stub pads its answers with white space of its own, which must be trimmed away, while the
  // white space of the source text goes back in its place.
  stub.respond([](const std::string& text) { return test::translated("  [" + text + "]\n"); });
  const std::string a(60, 'a'), b(70, 'b');
  struct Case {
    std::string text;
    std::size_t chunk;
    std::string expected;
    int requests;
  };
  // The first text has 60 + 2 + 70 = 132 characters, over the limit of 100, so it is cut at the
  // blank line and needs two requests. With a limit of 1800 the three paragraphs travel as one
  // request, line breaks included.
  const Case cases[] = {
      {a + "\n\n" + b, 100, "[" + a + "]\n\n[" + b + "]", 2},
      {"  Hello\n", 1800, "  [Hello]\n", 1},
      {"One.\n\nTwo.\r\n\r\nThree.", 1800, "[One.\n\nTwo.\r\n\r\nThree.]", 1},
  };
  for (const Case& c : cases) {
    // The stub counts over all rows, so each row is judged by the difference.
    int before = stub.requests();
    auto r = service_for(stub.base_url(), c.chunk).translate_text(c.text, "uzn_Latn", "kaa", fresh_token());
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, c.expected);
    EXPECT_EQ(stub.requests() - before, c.requests);
  }
}

// Many short paragraphs, each its own Text segment with chunk_chars 12.
std::string numbered_text(int n) {
  // "part 000" has 8 characters, and two of them with the break between have 18, over the limit of
  // 12. The text thus falls into n Text segments with a Separator between neighbours.
  std::string text;
  for (int i = 0; i < n; ++i) text += (i ? "\n\n" : "") + fmt::format("part {:03}", i);
  return text;
}

TEST(TranslateText, OrderedUnderRandomDelaysWithinTheWindow) {
  // Guards rng, which the handlers of requests in flight at the same time share; std::mt19937 has
  // no locking of its own.
  std::mutex m;
  std::mt19937 rng(7);
  // A setting of 0 must still make progress, so it is held to the same bound as 1.
  for (std::size_t parallel : {0u, 1u, 3u, 6u}) {
    TranslateStub fresh;  // one per run, for its own peak count
    fresh.respond([&](const std::string& text) {
      std::lock_guard lock(m);
      return test::translated("<" + text + ">", std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 40)(rng)));
    });
    std::string text = numbered_text(30);
    auto r = service_for(fresh.base_url(), 12, parallel).translate_text(text, "uzn_Latn", "kaa", fresh_token());
    ASSERT_TRUE(r) << r.error().message();
    std::string expected;
    for (int i = 0; i < 30; ++i) expected += (i ? "\n\n" : "") + fmt::format("<part {:03}>", i);
    EXPECT_EQ(*r, expected) << parallel;
    EXPECT_EQ(fresh.requests(), 30);
    EXPECT_LE(fresh.max_in_flight(), static_cast<int>(std::max<std::size_t>(1, parallel))) << parallel;
    // Separators take up places in the window too. Of three neighbouring segments here at most two
    // are Text, so two requests at once is the most that a setting of 3 can reach.
    if (parallel >= 3) {
      EXPECT_GE(fresh.max_in_flight(), 2) << "requests ran one at a time";
    }
  }
}

TEST(TranslateText, FirstFailureInTextOrderWins) {
  TranslateStub stub;
  // The third part fails at once and the second 150 ms later. The error reported must be the
  // second part's, so a failure further on has to wait until the segments before it are settled.
  stub.respond([](const std::string& text) {
    if (text == "part 001") return StubReply{500, R"({"error":"second failed"})", 150ms};
    if (text == "part 002") return StubReply{500, R"({"error":"third failed"})"};
    return test::translated(text);
  });
  auto r = service_for(stub.base_url(), 12, 4).translate_text(numbered_text(6), "uzn_Latn", "kaa", fresh_token());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "network error: translation failed (HTTP 500): second failed");
}

// With a limit of 4 the twelve letters give three segments, which is the total. The callback first
// hears {0, 3}, before a segment is taken, and then one call per segment. The delay on "aaaa" lets
// "bbbb" be answered first, which must not disturb the count.
TEST(TranslateText, ProgressCountsTheSegmentsTakenInTextOrder) {
  TranslateStub stub;
  stub.respond([](const std::string& text) { return test::translated(text, text == "aaaa" ? 100ms : 0ms); });
  std::vector<std::pair<std::size_t, std::size_t>> heard;
  auto r = service_for(stub.base_url(), 4, 2).translate_text("aaaabbbbcccc", "uzn_Latn", "kaa", fresh_token(),
                                                             [&](std::size_t done, std::size_t total) {
                                                               heard.emplace_back(done, total);
                                                             });
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(heard, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 3}, {1, 3}, {2, 3}, {3, 3}}));
}

TEST(TranslateText, SlowFirstSegmentHoldsTheWindow) {
  TranslateStub stub;
  // Atomic because the handler runs for several requests at once and the test thread reads the
  // result.
  std::atomic<bool> first_answered{false};
  std::atomic<bool> third_early{false};
  stub.respond([&](const std::string& text) {
    // The window of 2 is measured from the oldest segment not yet taken. A finished "bbbb"
    // therefore frees no place while "aaaa" is still open, and this also bounds how many answers
    // wait to be joined.
    if (text == "cccc" && !first_answered) third_early = true;
    if (text == "aaaa") {
      stub.server().pause(300ms);  // slow to answer; marked just before the reply goes out
      first_answered = true;
      return test::translated("A");
    }
    return test::translated(text);
  });
  // Hard cuts: three Text segments and no Separator between them.
  auto r = service_for(stub.base_url(), 4, 2).translate_text("aaaabbbbcccc", "uzn_Latn", "kaa", fresh_token());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, "Abbbbcccc");
  EXPECT_FALSE(third_early);
  // The first two start together and may reach the server in either order; the third
  // starts only after the slow first one has answered.
  std::vector<std::string> texts = stub.texts();
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[2], "cccc");
  std::sort(texts.begin(), texts.begin() + 2);
  EXPECT_EQ(texts, (std::vector<std::string>{"aaaa", "bbbb", "cccc"}));
}

// The service never answers: only the cancel ends the translation.
TEST(TranslateText, CancelEndsAStalledTranslation) {
  TranslateStub stub;
  stub.respond([](const std::string&) { return test::no_reply(); });
  JobContext ctx = JobContext::create(nullptr);
  TranslationService svc = service_for(stub.base_url(), 12, 3);  // Text, Separator, Text
  // Cancels only once both requests are open, so the cancel meets a translation that is truly
  // waiting. It needs its own thread because translate_text blocks this one.
  std::thread canceller([&] {
    EXPECT_TRUE(test::wait_until([&] { return stub.in_flight() >= 2; }));
    ctx.cancel.cancel();
  });
  auto r = svc.translate_text(numbered_text(5), "uzn_Latn", "kaa", ctx.cancel);
  // Joined before the first ASSERT, which may return early: destroying a std::thread that is still
  // joinable ends the program.
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(CoreError::Kind::Cancelled));
  EXPECT_EQ(stub.requests(), 2);  // nothing started after the cancel
}

TEST(TranslateText, RefusesASelfSignedServerAndFileAddresses) {
  test::TempDir dir;
  test::TlsFiles self = test::make_self_signed_certificate(dir.path());
  TranslateStub secure(self.cert, self.key);
  auto r = service_for(secure.base_url()).translate_text("Salom", "uzn_Latn", "kaa", fresh_token());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(CoreError::Kind::Network));
  // No request was seen, so the connection was refused before the text to translate was sent.
  EXPECT_EQ(secure.requests(), 0);

  std::filesystem::create_directories(dir / "api/v1");
  test::write_bytes(dir / "api/v1/translate", R"({"result":"from a file"})");
  auto f = service_for("file://" + dir.path().string()).translate_text("Salom", "uzn_Latn", "kaa", fresh_token());
  ASSERT_FALSE(f);
  EXPECT_TRUE(f.error().is(CoreError::Kind::Network));
  EXPECT_EQ(f.error().message().find("from a file"), std::string::npos);
}

TEST(TranslateText, TimeoutSecsBoundsEachRequest) {
  TranslateStub stub;
  stub.respond([](const std::string&) { return test::no_reply(); });
  Settings s = settings_for(stub.base_url());
  // The stub does not answer at all, so this limit of one second is what ends the request. The
  // lower bound below leaves 50 ms for timer rounding.
  s.translate.timeout_secs = 1;
  auto svc = TranslationService::from_settings(s);
  ASSERT_TRUE(svc);
  auto t0 = Clock::now();
  auto r = svc->translate_text("Salom", "uzn_Latn", "kaa", fresh_token());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(CoreError::Kind::Network));
  EXPECT_NE(r.error().message().find("timed out"), std::string::npos);
  EXPECT_GE(Clock::now() - t0, 950ms);  // the limit, not cut short
}

TEST(TranslateText, HugeTimeoutSecsMeansNoLimit) {
  TranslateStub stub;
  Settings s = settings_for(stub.base_url());
  // This many seconds, turned into milliseconds, no longer fits in 64 bits. The value must not
  // wrap round to a short limit or make the service fail to start.
  s.translate.timeout_secs = std::numeric_limits<std::uint64_t>::max();
  auto svc = TranslationService::from_settings(s);
  ASSERT_TRUE(svc);
  EXPECT_EQ(svc->translate_text("Salom", "uzn_Latn", "kaa", fresh_token()), "<Salom>");
}

TEST(TranslationService, LanguagesNeedNoNetwork) {
  // No stub is started here, so the list has to come without a request, and two calls must give
  // the same one.
  auto svc = TranslationService::from_settings(settings_for("http://127.0.0.1:9"));
  ASSERT_TRUE(svc);
  auto a = svc->languages(), b = svc->languages();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->size(), 205u);
  EXPECT_EQ(*a, *b);
}

}  // namespace
}  // namespace velmar
