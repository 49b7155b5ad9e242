/*
 * Checks how an AI client is built from settings and a key, what JSON body it produces, and how
 * replies and errors are read back. The tests take the embedded default settings, change a few
 * fields and build a client from them. That client then goes to the endpoint, request and response
 * functions, whose output takes the Anthropic or the OpenAI-style shape depending on its provider.
 * Bodies are mostly compared as dumped text, so key order, escaping and number format are part of
 * the contract.
 */
#include "core/ai/client.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/support/fake_key_store.hpp"

namespace velmar {
namespace {

using nlohmann::json;

// Starts from the embedded defaults, so literals expected further down, such as 4096, 0.3 and
// claude-sonnet-5, have to change together with those defaults.
AiSettings settings(std::string provider = "anthropic") {
  AiSettings s = Settings::embedded_defaults().ai;
  s.provider = std::move(provider);
  return s;
}

// Meant for settings that must build. Tests of rejected input call AiClient::create themselves,
// because they need the error.
AiClient make(const AiSettings& s, std::optional<std::string> key) {
  auto c = AiClient::create(s, std::move(key));
  EXPECT_TRUE(c.has_value()) << c.error();
  return *std::move(c);
}

TEST(AiProvider, ParsesTheThreeIdsExactly) {
  EXPECT_EQ(AiProvider::parse("anthropic").value(), AiProvider::Anthropic);
  EXPECT_EQ(AiProvider::parse("openai_compatible").value(), AiProvider::OpenAiCompatible);
  EXPECT_EQ(AiProvider::parse("local").value(), AiProvider::Local);
  // Matching neither folds case nor trims, and the message repeats the input unchanged, stray
  // spaces included.
  for (std::string_view bad : {"Anthropic", "anthropic ", " local", "", "openai"}) {
    auto p = AiProvider::parse(bad);
    ASSERT_FALSE(p.has_value()) << bad;
    EXPECT_EQ(p.error().message(), fmt::format("configuration error: unknown ai provider: {}", bad));
  }
}

TEST(AiClient, BuildingSettlesAddressModelAndKey) {
  AiSettings s = settings("local");
  s.local_base_url = "http://127.0.0.1:8765/v1/";
  // A key handed to the local provider is dropped, not refused. The trailing slash of the address
  // goes too, so chat_endpoint can append its path without doubling it.
  AiClient local = make(s, "sk-ignored");
  EXPECT_EQ(local.api_key, std::nullopt);
  EXPECT_EQ(local.base_url, "http://127.0.0.1:8765/v1");
  EXPECT_EQ(local.model, "local");
  EXPECT_EQ(chat_endpoint(local), "http://127.0.0.1:8765/v1/chat/completions");

  s = settings("openai_compatible");
  // Every trailing slash is removed, not just one, so an address of "/" alone ends up empty below.
  s.base_url = "https://api.example.test/v1///";
  s.model = "gpt-x";
  AiClient open = make(s, std::nullopt);
  EXPECT_EQ(open.api_key, std::nullopt);
  EXPECT_EQ(open.base_url, "https://api.example.test/v1");
  EXPECT_EQ(open.model, "gpt-x");
  // A blank key counts as no key, which this provider accepts.
  EXPECT_EQ(make(s, " \t").api_key, std::nullopt);
  s.base_url = "/";
  EXPECT_EQ(make(s, std::nullopt).base_url, "");

  // Blankness only decides whether there is a key; the spaces around a real one survive. This is
  // why redact_secret also has to look for the trimmed form.
  AiClient anthropic = make(settings(), " sk-ant ");
  EXPECT_EQ(anthropic.api_key, " sk-ant ") << "a key that is not blank is kept as stored";
  EXPECT_EQ(chat_endpoint(anthropic), "https://api.anthropic.com/v1/messages");
  EXPECT_EQ(anthropic.max_tokens, 4096u);
  EXPECT_EQ(anthropic.temperature, 0.3f);

  // Anthropic cannot do without a key, and a missing one and a blank one give the same error.
  for (std::optional<std::string> key : {std::optional<std::string>{}, std::optional<std::string>{"   "}}) {
    auto c = AiClient::create(settings(), key);
    ASSERT_FALSE(c.has_value());
    EXPECT_EQ(c.error().message(), "ai provider error: API key for anthropic is not set");
  }
  auto bad = AiClient::create(settings("Local"), std::nullopt);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "configuration error: unknown ai provider: Local");
}

TEST(AiClient, FromSettingsReadsTheStoreOnlyWhenTheProviderUsesAKey) {
  // Neither store_api_key nor from_settings is handed this object, yet loads() counts their reads,
  // so it has to exist before the first of those calls.
  test::FakeKeyStore store;
  // A key is stored for local on purpose: the empty api_key below then means the store was not
  // asked, not that it had nothing.
  ASSERT_TRUE(store_api_key("local", "sk-local").has_value());
  ASSERT_TRUE(store_api_key("anthropic", "sk-ant").has_value());
  auto local = AiClient::from_settings(settings("local"));
  ASSERT_TRUE(local.has_value());
  EXPECT_EQ(local->api_key, std::nullopt);
  EXPECT_EQ(store.loads(), 0);

  EXPECT_EQ(AiClient::from_settings(settings()).value().api_key, "sk-ant");
  auto open = AiClient::from_settings(settings("openai_compatible"));
  ASSERT_TRUE(open.has_value());
  EXPECT_EQ(open->api_key, std::nullopt);

  EXPECT_FALSE(AiClient::from_settings(settings("ANTHROPIC")).has_value());
  // The two loads are the anthropic one and the openai_compatible one, which counts although it
  // found no key.
  EXPECT_EQ(store.loads(), 2) << "a bad provider fails before the store is read";

  // For openai_compatible an absent key is fine, but a store that cannot be read is still an error
  // and is not taken for "no key".
  store.fail_with("the collection is locked");
  auto failed = AiClient::from_settings(settings("openai_compatible"));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "configuration error: keychain: the collection is locked");
}

// Holds quotes, a newline, a control byte and Cyrillic to exercise escaping. The space after \x01
// also ends the hex escape.
const std::vector<ChatMessage> kSystemAndUser = {{"Be \"brief\".\nOnly facts.", ChatRole::System},
                                                 {"Salom, dunyo! \x01 Привет", ChatRole::User}};

TEST(ChatRequestBody, AnthropicSortedCompactWithSystemApart) {
  const AiClient c = make(settings(), "k");
  EXPECT_EQ(chat_request_body(c, kSystemAndUser).dump(),
            R"({"max_tokens":4096,"messages":[{"content":"Salom, dunyo! \u0001 Привет","role":"user"}],)"
            R"("model":"claude-sonnet-5","system":"Be \"brief\".\nOnly facts.","temperature":0.3})");
  EXPECT_EQ(chat_request_body(c, {{"q", ChatRole::User}}).dump(),
            R"({"max_tokens":4096,"messages":[{"content":"q","role":"user"}],"model":"claude-sonnet-5","temperature":0.3})");
  // Several system messages are joined with a blank line, and the remaining ones keep their order.
  const std::vector<ChatMessage> two_systems = {{"a", ChatRole::System}, {"b", ChatRole::System}, {"q", ChatRole::User},
                                                {"r", ChatRole::Assistant}};
  const json body = chat_request_body(c, two_systems);
  EXPECT_EQ(body["system"], "a\n\nb");
  EXPECT_EQ(body["messages"].dump(), R"([{"content":"q","role":"user"},{"content":"r","role":"assistant"}])");
}

// Here system text stays an ordinary entry of the messages array, with no top-level field.
TEST(ChatRequestBody, OpenAiStyleKeepsSystemMessagesInOrder) {
  AiSettings s = settings("openai_compatible");
  s.model = "m";
  s.max_tokens = 7;
  const AiClient c = make(s, std::nullopt);
  EXPECT_EQ(chat_request_body(c, kSystemAndUser).dump(),
            R"({"max_tokens":7,"messages":[{"content":"Be \"brief\".\nOnly facts.","role":"system"},)"
            R"({"content":"Salom, dunyo! \u0001 Привет","role":"user"}],"model":"m","temperature":0.3})");
}

TEST(ChatRequestBody, TemperatureIsTheShortestTextOfTheSetting) {
  // JSON numbers are held as double, and 0.3f widened directly would print as 0.30000001192092896,
  // so the body needs the double nearest to the short text. Whole values keep their ".0". JSON has
  // no NaN or infinity, so these come out as null.
  const std::pair<float, std::string> cases[] = {
      {0.3f, "0.3"}, {1.0f, "1.0"}, {0.0f, "0.0"}, {0.7f, "0.7"}, {1.1f, "1.1"}, {2.5e-8f, "2.5e-08"},
      {std::numeric_limits<float>::quiet_NaN(), "null"}, {std::numeric_limits<float>::infinity(), "null"},
  };
  AiSettings s = settings("local");
  for (const auto& [t, want] : cases) {
    s.temperature = t;
    EXPECT_EQ(chat_request_body(make(s, std::nullopt), {})["temperature"].dump(), want) << t;
  }
}

TEST(ChatResponse, ReplyTextAndErrorMessage) {
  const AiClient anthropic = make(settings(), "k");
  const AiClient openai = make(settings("local"), std::nullopt);
  // A block adds to the reply only if its type is "text" and its text is a string. The tool_use
  // block and the number 5 are skipped, leaving "Bir " and "ikki" joined with nothing between
  // them.
  const json blocks = json::parse(
      R"({"content":[{"type":"text","text":"Bir "},{"type":"tool_use","text":"x"},{"type":"text","text":5},)"
      R"({"type":"text","text":"ikki"}]})");
  EXPECT_EQ(parse_chat_response(anthropic, blocks), "Bir ikki");
  // An empty block list is a valid, empty reply; content that is not an array is no reply at all.
  EXPECT_EQ(parse_chat_response(anthropic, json::parse(R"({"content":[]})")), "");
  EXPECT_EQ(parse_chat_response(anthropic, json::parse(R"({"content":"text"})")), std::nullopt);
  EXPECT_EQ(parse_chat_response(anthropic, nullptr), std::nullopt);
  // Only the first choice is used.
  EXPECT_EQ(parse_chat_response(openai, json::parse(R"({"choices":[{"message":{"content":"a"}},{"message":{"content":"b"}}]})")), "a");
  EXPECT_EQ(parse_chat_response(openai, json::parse(R"({"choices":[]})")), std::nullopt);
  EXPECT_EQ(parse_chat_response(openai, json::parse(R"({"choices":[{"message":{"content":null}}]})")), std::nullopt);

  // The rows fix the order of lookup: error.message, or error itself when it is a string, then
  // message, then detail. A value of the wrong type is passed over, so {"message":5,"detail":"d"}
  // gives "d".
  const std::pair<std::string, std::optional<std::string>> errors[] = {
      {R"({"error":{"message":"m1"},"message":"m2"})", "m1"},
      {R"({"error":{"type":"x"},"message":"m2"})", "m2"},
      {R"({"error":"e","message":"m2"})", "e"},
      {R"({"detail":"d"})", "d"},
      {R"({"message":5,"detail":"d"})", "d"},
      {R"({"error":null})", std::nullopt},
      {R"(["message"])", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& [text, want] : errors) EXPECT_EQ(error_message_from_json(json::parse(text)), want) << text;
  EXPECT_EQ(ai_error(openai, "x").message(), "ai provider error: local: x");
}

TEST(AiClientRules, RedactSecretReplacesEveryFormOfTheKey) {
  struct Row {
    std::string text, secret, want;
  };
  // The third row has a key containing a quote, which appears inside JSON text as a\"b, so the
  // escaped form must be hidden as well. A blank key must change nothing, since searching for it
  // would match ordinary spaces.
  const Row rows[] = {
      {"bad key sk-1, again sk-1.", "sk-1", "bad key [redacted], again [redacted]."},
      {"Bearer sk-1", "  sk-1\n", "Bearer [redacted]"},         // the key as stored, trimmed
      {R"(unexpected response: {"k":"a\"b"})", "a\"b", R"(unexpected response: {"k":"[redacted]"})"},
      {"nothing to hide", "sk-1", "nothing to hide"},
      {"blank keys change nothing", " ", "blank keys change nothing"},
      {"sk-1sk-1", "sk-1", "[redacted][redacted]"},
  };
  for (const Row& r : rows) EXPECT_EQ(redact_secret(r.text, r.secret), r.want) << r.text;
}

}  // namespace
}  // namespace velmar
