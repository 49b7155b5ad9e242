// The AI client against local stand-ins of the Anthropic and OpenAI APIs.
#include "core/ai/client.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "core/ai/template_store.hpp"
#include "tests/support/ai_stand_in.hpp"
#include "tests/support/fake_key_store.hpp"
#include "tests/support/files.hpp"
#include "tests/support/recording_proxy.hpp"
#include "tests/support/wait.hpp"

namespace velmar {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::AiStandIn;
using test::StandInReply;

PromptTemplate simple_template(std::string system = "Role: {language}.") {
  PromptTemplate t;
  t.id = "t";
  t.system = std::move(system);
  t.user = "Write about {topic}.";
  t.fields = {{"language", "L", false, "English", {}}, {"topic", "T", true, std::nullopt, {}}};
  return t;
}

AiSettings settings_for(const AiStandIn& srv, std::string provider) {
  AiSettings s = Settings::embedded_defaults().ai;
  s.provider = std::move(provider);
  s.base_url = srv.base_url();
  s.local_base_url = srv.base_url();
  return s;
}

AiClient client_for(const AiStandIn& srv, std::string provider, std::optional<std::string> key) {
  auto c = AiClient::create(settings_for(srv, std::move(provider)), std::move(key));
  EXPECT_TRUE(c.has_value()) << c.error();
  return *std::move(c);
}

TEST(AiExchange, AnthropicRequestOnTheWire) {
  AiStandIn srv(AiStandIn::Api::Anthropic);
  const AiClient c = client_for(srv, "anthropic", "sk-ant-123");
  auto reply = c.complete(simple_template(), {{"topic", "tea"}});
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_EQ(*reply, "Hello");

  const auto seen = srv.requests();
  ASSERT_EQ(seen.size(), 1u);
  const auto& r = seen[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/v1/messages");
  EXPECT_EQ(r.header("x-api-key"), "sk-ant-123");
  EXPECT_EQ(r.header("anthropic-version"), "2023-06-01");
  EXPECT_EQ(r.header("content-type"), "application/json");
  EXPECT_EQ(r.header("user-agent"), "Velmar-Dazezaz/0.1.3");
  EXPECT_EQ(r.headers.count("user-agent"), 1u);
  EXPECT_EQ(r.header("authorization"), std::nullopt);
  EXPECT_EQ(r.body, R"({"max_tokens":4096,"messages":[{"content":"Write about tea.","role":"user"}],)"
                    R"("model":"claude-sonnet-5","system":"Role: English.","temperature":0.3})");
}

TEST(AiExchange, OpenAiStyleRequestOnTheWire) {
  AiStandIn srv(AiStandIn::Api::OpenAi);
  const AiClient keyed = client_for(srv, "openai_compatible", "sk-open");
  ASSERT_TRUE(keyed.complete(simple_template(), {{"topic", "tea"}}).has_value());
  const AiClient keyless = client_for(srv, "openai_compatible", std::nullopt);
  auto reply = keyless.complete(simple_template("  "), {{"topic", "tea"}});
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_EQ(*reply, "Hello");

  const auto seen = srv.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].path, "/v1/chat/completions");
  EXPECT_EQ(seen[0].header("authorization"), "Bearer sk-open");
  EXPECT_EQ(seen[0].header("content-type"), "application/json");
  EXPECT_EQ(seen[0].header("x-api-key"), std::nullopt);
  EXPECT_EQ(seen[0].header("anthropic-version"), std::nullopt);
  EXPECT_EQ(seen[0].body, R"({"max_tokens":4096,"messages":[{"content":"Role: English.","role":"system"},)"
                          R"({"content":"Write about tea.","role":"user"}],"model":"claude-sonnet-5","temperature":0.3})");
  EXPECT_EQ(seen[1].header("authorization"), std::nullopt);
  EXPECT_EQ(seen[1].body, R"({"max_tokens":4096,"messages":[{"content":"Write about tea.","role":"user"}],)"
                          R"("model":"claude-sonnet-5","temperature":0.3})");
}

TEST(AiExchange, ResponsesAndErrors) {
  struct Case {
    AiStandIn::Api api;
    int status;
    std::string body;
    std::string want;  // the reply, or the error text after "ai provider error: "
    bool ok;
  };
  const std::string html = "<html><body>401 Authorization Required</body></html>";
  // A reply that would do, but nests deeper than any reader here follows.
  const std::string deep = R"({"choices":[{"message":{"content":"a"}}],"x":)" + std::string(200, '[') + std::string(200, ']') + "}";
  const Case cases[] = {
      {AiStandIn::Api::Anthropic, 200, R"({"content":[{"type":"text","text":"\n\n Bir "},{"type":"thinking","thinking":"x"},)"
                                       R"({"type":"text","text":"ikki \n"}]})", "Bir ikki", true},
      {AiStandIn::Api::Anthropic, 200, R"({"content":[]})", "", true},
      {AiStandIn::Api::Anthropic, 401, R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}})",
       "anthropic: HTTP 401: invalid x-api-key", false},
      {AiStandIn::Api::Anthropic, 401, html, "anthropic: HTTP 401: " + html, false},
      {AiStandIn::Api::Anthropic, 500, "", "anthropic: HTTP 500: ", false},
      {AiStandIn::Api::Anthropic, 200, R"({"error":"overloaded"})", "anthropic: overloaded", false},
      {AiStandIn::Api::Anthropic, 200, R"({"error":null,"detail":"d","content":[]})", "anthropic: d", false},
      {AiStandIn::Api::Anthropic, 200, R"({"error":null,"content":[{"type":"text","text":"ok"}]})", "ok", true},
      {AiStandIn::Api::Anthropic, 200, "not json", "anthropic: unexpected response: not json", false},
      {AiStandIn::Api::OpenAi, 200, R"({"choices":[{"message":{"content":"  Javob\n"}}]})", "Javob", true},
      {AiStandIn::Api::OpenAi, 200, R"({"choices":[]})", R"(openai_compatible: unexpected response: {"choices":[]})", false},
      {AiStandIn::Api::OpenAi, 429, R"({"error":{"message":"slow down"}})", "openai_compatible: HTTP 429: slow down", false},
      {AiStandIn::Api::OpenAi, 200, "{\"choices\":[{\"message\":{\"content\":\"a\xFF\"}}]}", "a\xEF\xBF\xBD", true},
      {AiStandIn::Api::OpenAi, 404, "\xFF", "openai_compatible: HTTP 404: \xEF\xBF\xBD", false},
      {AiStandIn::Api::OpenAi, 200, deep, "openai_compatible: unexpected response: " + deep, false},
      // A server's body is cut to its first 500 characters.
      {AiStandIn::Api::OpenAi, 500, std::string(1 << 20, 'x'), "openai_compatible: HTTP 500: " + std::string(500, 'x'), false},
      {AiStandIn::Api::Anthropic, 400, "{\"error\":{\"message\":\"" + std::string(1 << 20, 'm') + "\"}}",
       "anthropic: HTTP 400: " + std::string(500, 'm'), false},
      {AiStandIn::Api::OpenAi, 200, "{\"choices\":5,\"x\":\"" + std::string(1 << 20, 'c') + "\"}",
       "openai_compatible: unexpected response: {\"choices\":5,\"x\":\"" + std::string(500 - 18, 'c'), false},
  };
  AiStandIn anthropic(AiStandIn::Api::Anthropic);
  AiStandIn openai(AiStandIn::Api::OpenAi);
  for (const Case& c : cases) {
    AiStandIn& srv = c.api == AiStandIn::Api::Anthropic ? anthropic : openai;
    srv.reply({.status = c.status, .body = c.body});
    const AiClient client = client_for(srv, c.api == AiStandIn::Api::Anthropic ? "anthropic" : "openai_compatible", "sk-k");
    auto got = client.complete(simple_template(), {{"topic", "x"}});
    if (c.ok) {
      ASSERT_TRUE(got.has_value()) << c.body << ": " << got.error();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got.has_value()) << c.body;
      EXPECT_TRUE(got.error().is(CoreError::Kind::Ai));
      EXPECT_EQ(got.error().message(), "ai provider error: " + c.want);
    }
  }
}

// Providers quote what they were sent; the key never reaches an error text.
TEST(AiExchange, AKeyEchoedInAnErrorBodyIsRedacted) {
  struct Case {
    AiStandIn::Api api;
    int status;
    std::string body;
    std::string want;
  };
  const Case cases[] = {
      {AiStandIn::Api::Anthropic, 401, R"({"error":{"message":"invalid x-api-key: sk-ant-secret-1"}})",
       "anthropic: HTTP 401: invalid x-api-key: [redacted]"},
      {AiStandIn::Api::OpenAi, 401, "Authorization: Bearer sk-ant-secret-1 refused",
       "openai_compatible: HTTP 401: Authorization: Bearer [redacted] refused"},
      {AiStandIn::Api::OpenAi, 200, R"({"echo":"sk-ant-secret-1"})",
       R"(openai_compatible: unexpected response: {"echo":"[redacted]"})"},
      // A key across the cut leaves no piece of itself.
      {AiStandIn::Api::OpenAi, 401, std::string(495, 'x') + "sk-ant-secret-1",
       "openai_compatible: HTTP 401: " + std::string(495, 'x') + "[reda"},
  };
  AiStandIn anthropic(AiStandIn::Api::Anthropic);
  AiStandIn openai(AiStandIn::Api::OpenAi);
  for (const Case& c : cases) {
    AiStandIn& srv = c.api == AiStandIn::Api::Anthropic ? anthropic : openai;
    srv.reply({.status = c.status, .body = c.body});
    const AiClient client =
        client_for(srv, c.api == AiStandIn::Api::Anthropic ? "anthropic" : "openai_compatible", "sk-ant-secret-1");
    auto got = client.complete(simple_template(), {{"topic", "x"}});
    ASSERT_FALSE(got.has_value()) << c.body;
    EXPECT_EQ(got.error().text(), c.want);
  }
}

TEST(AiExchange, MissingPlaceholderFailsBeforeAnythingIsSent) {
  AiStandIn srv(AiStandIn::Api::Anthropic);
  auto got = client_for(srv, "anthropic", "k").complete(simple_template(), {});
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "configuration error: template t: no value for placeholder {topic}");
  EXPECT_TRUE(srv.requests().empty());
}

TEST(AiExchange, CrossOriginRedirectNeverDeliversTheKey) {
  for (auto api : {AiStandIn::Api::Anthropic, AiStandIn::Api::OpenAi}) {
    AiStandIn home(api);
    AiStandIn elsewhere(api);
    // Another port, and another host name for the same machine.
    for (const std::string& target : {elsewhere.endpoint_url(), elsewhere.endpoint_url_by_name()}) {
      home.reply({.redirect_to = target});
      const AiClient c = client_for(home, api == AiStandIn::Api::Anthropic ? "anthropic" : "openai_compatible", "sk-secret");
      auto got = c.complete(simple_template(), {{"topic", "x"}});
      ASSERT_TRUE(got.has_value()) << target << ": " << got.error();
    }
    const auto there = elsewhere.requests();
    ASSERT_EQ(there.size(), 2u);
    for (const auto& r : there) {
      EXPECT_EQ(r.header("x-api-key"), std::nullopt);
      EXPECT_EQ(r.header("authorization"), std::nullopt);
      EXPECT_EQ(r.body.find("sk-secret"), std::string::npos);
      EXPECT_NE(r.body.find("\"messages\""), std::string::npos) << "307 keeps the body";
    }
    EXPECT_EQ(home.requests().front().header(api == AiStandIn::Api::Anthropic ? "x-api-key" : "authorization"),
              api == AiStandIn::Api::Anthropic ? "sk-secret" : "Bearer sk-secret");
  }
}

TEST(AiExchange, KeyNeverTravelsOverPlainHttpToAnotherMachine) {
  for (std::string provider : {"anthropic", "openai_compatible"}) {
    AiSettings s = Settings::embedded_defaults().ai;
    s.provider = provider;
    s.base_url = "HTTP://user:pw@api.example.invalid/v1";
    auto c = AiClient::create(s, "sk-secret");
    ASSERT_TRUE(c.has_value());
    auto got = c->complete(simple_template(), {{"topic", "x"}});
    ASSERT_FALSE(got.has_value());
    const std::string endpoint = provider == "anthropic" ? "/v1/v1/messages" : "/v1/chat/completions";
    EXPECT_EQ(got.error().message(), fmt::format("ai provider error: {}: refusing to send the API key over plain http to "
                                                 "HTTP://api.example.invalid{}", provider, endpoint));
  }
}

TEST(AiExchange, KeyWithAForbiddenByteFailsAtTheSendAndIsNotShown) {
  AiStandIn anthropic(AiStandIn::Api::Anthropic);
  AiStandIn openai(AiStandIn::Api::OpenAi);
  for (AiStandIn* srv : {&anthropic, &openai}) {
    const bool is_anthropic = srv == &anthropic;
    const AiClient c = client_for(*srv, is_anthropic ? "anthropic" : "openai_compatible", "sk-top\nsecret");
    auto got = c.complete(simple_template(), {{"topic", "x"}});
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(got.error().is(CoreError::Kind::Ai));
    EXPECT_TRUE(got.error().text().starts_with(is_anthropic ? "anthropic: " : "openai_compatible: "));
    EXPECT_NE(got.error().text().find(is_anthropic ? "x-api-key" : "authorization"), std::string::npos) << got.error();
    EXPECT_EQ(got.error().text().find("secret"), std::string::npos) << got.error();
    EXPECT_TRUE(srv->requests().empty());
  }
  // Bytes 128 to 255 are allowed in a header value.
  const AiClient latin = client_for(anthropic, "anthropic", "sk-\xE9");
  ASSERT_TRUE(latin.complete(simple_template(), {{"topic", "x"}}).has_value());
  EXPECT_EQ(anthropic.requests().back().header("x-api-key"), "sk-\xE9");
}

TEST(AiExchange, ALateAnswerIsWaitedForWithoutAStallGuard) {
  AiStandIn srv(AiStandIn::Api::OpenAi);
  srv.reply({.body = test::openai_reply("late"), .delay = 600ms});
  AiClient c = client_for(srv, "local", std::nullopt);
  EXPECT_EQ(c.connect_timeout, 30s);
  // At a thousand times the real pace the silent 600 ms are ten minutes.
  c.client = test::with_fast_stall_clock(c.client, 1000);
  auto got = c.complete(simple_template(), {{"topic", "x"}});
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(*got, "late");
  // The same clock ends a request that does have a guard of five minutes.
  HttpRequest guarded;
  guarded.method = "POST";
  guarded.url = srv.endpoint_url();
  guarded.body = "{}";
  guarded.stall_timeout = 300s;
  auto timed_out = c.client.send(guarded);
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().kind, HttpError::Kind::Timeout);
}

TEST(AiExchange, KeysReachNeitherTheProxyNorAnotherMachineInAnySpelling) {
  test::RecordingProxy proxy;
  AiStandIn local(AiStandIn::Api::OpenAi);
  test::ProxyEnvironment env(proxy);
  for (const test::AddressSpelling& spelling : test::address_spellings()) {
    const bool loopback = is_loopback_host(spelling.host);
    if (loopback && !spelling.reaches_local_server) continue;
    AiSettings s = Settings::embedded_defaults().ai;
    s.provider = "openai_compatible";
    s.base_url = fmt::format(fmt::runtime(spelling.url), loopback ? local.server().port() : 18081);
    auto c = AiClient::create(s, "sk-secret");
    ASSERT_TRUE(c.has_value());
    auto got = c->complete(simple_template(), {{"topic", "x"}});
    if (loopback) {
      ASSERT_TRUE(got.has_value()) << s.base_url << ": " << got.error();
      EXPECT_EQ(local.requests().back().header("authorization"), "Bearer sk-secret");
    } else {
      ASSERT_FALSE(got.has_value()) << s.base_url;
      EXPECT_TRUE(got.error().is(CoreError::Kind::Ai));
      EXPECT_EQ(got.error().text().find("sk-secret"), std::string::npos);
      if (*spelling.host != '\0') {
        EXPECT_NE(got.error().text().find("refusing to send the API key over plain http"), std::string::npos) << got.error();
      }
    }
  }
  EXPECT_TRUE(proxy.targets().empty());
  EXPECT_FALSE(local.requests().empty());
}

// The stand-in never answers: only the cancel, given once the request is there, ends it.
TEST(AiExchange, CancelEndsARequestTheServerNeverAnswers) {
  AiStandIn srv(AiStandIn::Api::OpenAi);
  srv.reply({.hang = true});
  const AiClient c = client_for(srv, "local", std::nullopt);
  const JobContext job = JobContext::create(nullptr);
  std::thread canceller([&] {
    EXPECT_TRUE(test::wait_until([&] { return !srv.requests().empty(); }));
    job.cancel.cancel();
  });
  auto got = c.complete(simple_template(), {{"topic", "x"}}, job.cancel);
  canceller.join();
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().is(CoreError::Kind::Cancelled)) << got.error();
}

TEST(AiExchange, BodyOver64MiBFails) {
  AiStandIn srv(AiStandIn::Api::OpenAi);
  srv.reply({.body = std::string(kMaxResponseBody + 1, ' ')});
  auto got = client_for(srv, "local", std::nullopt).complete(simple_template(), {{"topic", "x"}});
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().text().starts_with("local: response body too large")) << got.error().text().substr(0, 200);
}

TEST(AskDocument, SendsAtMostTheTemplatesLimitOfTheDocument) {
  test::TempDir dir;
  test::FakeKeyStore keys;
  ASSERT_TRUE(store_api_key("anthropic", "sk-ant").has_value());
  AiStandIn srv(AiStandIn::Api::Anthropic);
  const AiSettings s = settings_for(srv, "anthropic");

  std::string document;
  for (int i = 0; i < 60005; ++i) document += "ж";
  auto answer = ask_document(s, dir / "prompts", document, "Nima haqida?");
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(*answer, "Hello");
  json body = json::parse(srv.requests().back().body);
  ASSERT_EQ(body["messages"].size(), 1u);
  const std::string user = body["messages"][0]["content"];
  std::string cut;
  for (int i = 0; i < 60000; ++i) cut += "ж";
  EXPECT_EQ(user, "<document>\n" + cut + "\n</document>\n\nQuestion: Nima haqida?");
  EXPECT_TRUE(body["system"].get<std::string>().starts_with("You are a careful document assistant"));

  // A user's document_qa without a limit gets the whole document.
  test::write_bytes(dir / "prompts" / "_document_qa.toml",
                    "id = 'document_qa'\ntitle = 'Q'\nsystem = ''\nuser = '{question}|{document}'\n");
  ASSERT_TRUE(ask_document(s, dir / "prompts", document, "q").has_value());
  body = json::parse(srv.requests().back().body);
  EXPECT_EQ(body["messages"][0]["content"], "q|" + document);
  EXPECT_FALSE(body.contains("system"));
}

TEST(AskDocument, TemplateFailureComesBeforeTheKeyIsRead) {
  test::TempDir dir;
  test::FakeKeyStore keys;
  test::write_bytes(dir / "file", "x");
  AiSettings s = Settings::embedded_defaults().ai;
  auto got = ask_document(s, dir / "file" / "prompts", "doc", "q");
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().is(CoreError::Kind::Io));
  EXPECT_EQ(keys.loads(), 0);

  got = ask_document(s, dir / "prompts", "doc", "q");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "ai provider error: API key for anthropic is not set");
  EXPECT_EQ(keys.loads(), 1);
}

TEST(GenerateDocument, FillsTheWriterTemplateFromTheForm) {
  test::TempDir dir;
  test::FakeKeyStore keys;
  AiStandIn srv(AiStandIn::Api::OpenAi);
  auto templates = list_templates(dir.path());
  ASSERT_TRUE(templates.has_value());
  const PromptTemplate& application = templates->front();
  ASSERT_EQ(application.id, "application");
  const TemplateValues values = {{"language", "Русский"}, {"addressee", "Direktor"}, {"applicant", "Ali Valiyev"},
                                 {"request", "ta'til"},   {"details", "oilaviy"},    {"extra", ""}};
  auto text = generate_document(settings_for(srv, "local"), application, values);
  ASSERT_TRUE(text.has_value()) << text.error();
  const json body = json::parse(srv.requests().back().body);
  EXPECT_EQ(body["model"], "local");
  const std::string system = body["messages"][0]["content"];
  EXPECT_NE(system.find("Write the complete document in Русский."), std::string::npos);
  EXPECT_EQ(body["messages"][1]["content"],
            "Addressed to (position, organization, name): Direktor\nApplicant (full name, position/address, phone): Ali Valiyev\n"
            "Request: ta'til\nReason and details:\noilaviy\nAttachments: \nAdditional requirements:");
}

}  // namespace
}  // namespace velmar
