// The AI providers and one chat exchange with them: the Anthropic messages API, and
// the OpenAI chat-completions API (any compatible service, or a local server).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/ai/messages.hpp"
#include "core/ai/template.hpp"
#include "core/config/settings.hpp"
#include "core/error.hpp"
#include "core/job_context.hpp"
#include "core/net/http_client.hpp"

namespace velmar {

class AiProvider {
 public:
  enum Value : std::uint8_t { Anthropic = 0, OpenAiCompatible = 1, Local = 2 };

  constexpr AiProvider(Value v) : value_(v) {}  // NOLINT(google-explicit-constructor)

  // "anthropic", "openai_compatible" or "local", compared exactly; else Config
  // "unknown ai provider: <text>".
  static Result<AiProvider> parse(std::string_view text);
  // The settings value, the credential-store account and the error prefix.
  std::string_view id() const;

  constexpr Value value() const { return value_; }
  constexpr bool operator==(const AiProvider&) const = default;

 private:
  Value value_;
};

// The connect limit of every AI request. Once connected, a request takes as long as
// the provider needs (the reply is not streamed); the user's cancel ends it.
inline constexpr std::chrono::milliseconds kAiConnectTimeout{30'000};

// Everything one exchange needs; made afresh for every request.
struct AiClient {
  std::string base_url;  // trailing "/" removed
  std::string model;
  std::optional<std::string> api_key;  // as stored; never for Local
  HttpClient client;
  std::uint32_t max_tokens = 0;
  float temperature = 0;
  AiProvider provider = AiProvider::Anthropic;
  std::chrono::milliseconds connect_timeout = kAiConnectTimeout;

  // Reads the provider's key from the credential store (not for Local), then create().
  static Result<AiClient> from_settings(const AiSettings& settings);
  // Builds the client from the settings and a key already read. A blank key counts as
  // none; Anthropic without a key fails before anything is built.
  static Result<AiClient> create(const AiSettings& settings, std::optional<std::string> key);

  // Fills the template, sends one request and returns the trimmed reply. A set cancel
  // token ends the request (Cancelled).
  Result<std::string> complete(const PromptTemplate& tmpl, const TemplateValues& values,
                               const std::optional<CancelToken>& cancel = std::nullopt) const;
};

// The request address: base_url + "/v1/messages" or "/chat/completions".
std::string chat_endpoint(const AiClient& client);
// Anthropic: x-api-key (with a key), then anthropic-version. OpenAI style:
// authorization "Bearer <key>" with a key. Key headers go to their own origin only.
void apply_auth_headers(const AiClient& client, HttpRequest& request);
void anthropic_version_header(HttpRequest& request);

// The body, keys in byte order: max_tokens, messages, model, system (Anthropic only,
// when there is system text), temperature.
nlohmann::json chat_request_body(const AiClient& client, const std::vector<ChatMessage>& messages);
nlohmann::json message_json(const ChatMessage& message);

std::optional<std::string> parse_chat_response(const AiClient& client, const nlohmann::json& value);
std::string collect_text_blocks(const nlohmann::json& elements);
// error.message, error, message, detail: the first that is a string.
std::optional<std::string> error_message_from_json(const nlohmann::json& value);

// What stands in an error text where the key was.
inline constexpr std::string_view kRedacted = "[redacted]";
// The text with every occurrence of the secret (trimmed), raw or as written inside a
// JSON string, replaced by kRedacted; a blank secret changes nothing.
std::string redact_secret(std::string text, std::string_view secret);

// Ai "<provider id>: <message>", the client's key redacted: providers echo what they
// were sent in their error bodies.
CoreError ai_error(const AiClient& client, std::string_view message);

// The document writer: one request with the template and the form's values.
Result<std::string> generate_document(const AiSettings& settings, const PromptTemplate& tmpl, const TemplateValues& values,
                                      const std::optional<CancelToken>& cancel = std::nullopt);

// A question about a document, with the "document_qa" template of the prompts folder;
// the document is cut to the template's max_document_chars.
Result<std::string> ask_document(const AiSettings& settings, const std::filesystem::path& prompts_dir,
                                 std::string_view document, std::string_view question,
                                 const std::optional<CancelToken>& cancel = std::nullopt);

}  // namespace velmar
