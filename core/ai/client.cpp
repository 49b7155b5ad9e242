/*
 * Runs one chat request against an AI provider and turns the outcome into text or an error. A
 * client is built from the settings and the stored key, the template becomes messages, and those
 * become a JSON body in one of two shapes, Anthropic or OpenAI style; the local provider uses the
 * second. The reply goes back through the same split. Helpers that look into the server's JSON
 * yield nothing for an unexpected shape instead of throwing, so odd replies end as ordinary
 * errors. Error text passes through redaction before it leaves, because a server may repeat the
 * key.
 */
#include "core/ai/client.hpp"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "core/ai/api_key.hpp"
#include "core/ai/template_store.hpp"
#include "core/util/json.hpp"
#include "core/util/utf8.hpp"

namespace velmar {

using nlohmann::json;

namespace {

bool is_openai_style(const AiClient& c) { return c.provider != AiProvider::Anthropic; }

// The 32-bit setting as the 64-bit number its shortest text denotes (0.3f goes out as
// 0.3); null when not finite.
json temperature_json(float t) {
  if (!std::isfinite(t)) return nullptr;
  // Going through text drops the float's rounding noise: a plain cast of 0.3f to double would be
  // written as 0.30000001192092896.
  const std::string text = fmt::format("{}", t);
  double d = 0;
  std::from_chars(text.data(), text.data() + text.size(), d);
  return d;
}

// The result points into v, so v must stay alive and unchanged while it is used. A null pointer
// covers both a missing key and a v that is not an object, which lets callers chain lookups
// without checking each level.
const json* member(const json& v, std::string_view key) {
  if (!v.is_object()) return nullptr;
  const auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

}  // namespace

Result<AiProvider> AiProvider::parse(std::string_view text) {
  // Matching against id() keeps the two directions in step, but a new provider must be added to
  // this list as well as to the switch in id().
  for (AiProvider p : {Anthropic, OpenAiCompatible, Local})
    if (p.id() == text) return p;
  return fail(CoreError::config(fmt::format("unknown ai provider: {}", text)));
}

std::string_view AiProvider::id() const {
  switch (value_) {
    case Anthropic: return "anthropic";
    case OpenAiCompatible: return "openai_compatible";
    case Local: return "local";
  }
  return "anthropic";
}

Result<AiClient> AiClient::from_settings(const AiSettings& settings) {
  auto provider = AiProvider::parse(settings.provider);
  if (!provider) return fail(provider.error());
  std::optional<std::string> key;
  // Local never touches the credential store, so a locked or absent store cannot stop a local
  // server from being used. For the others a missing entry is no failure here; create() decides
  // whether the provider can do without a key.
  if (*provider != AiProvider::Local) {
    auto stored = load_api_key(provider->id());
    if (!stored) return fail(stored.error());
    key = *std::move(stored);
  }
  return create(settings, std::move(key));
}

Result<AiClient> AiClient::create(const AiSettings& settings, std::optional<std::string> key) {
  auto provider = AiProvider::parse(settings.provider);
  if (!provider) return fail(provider.error());
  // From here on a set key means a key with visible content, so later code only tests whether it
  // is set. The kept key is not trimmed.
  if (*provider == AiProvider::Local || (key && trim(*key).empty())) key.reset();
  // Only Anthropic insists on a key; an OpenAI-compatible service may run without one and then
  // gets no authorization header.
  if (*provider == AiProvider::Anthropic && !key)
    return fail(CoreError::ai(fmt::format("API key for {} is not set", provider->id())));
  const bool local = *provider == AiProvider::Local;
  std::string base_url = local ? settings.local_base_url : settings.base_url;
  while (!base_url.empty() && base_url.back() == '/') base_url.pop_back();
  auto http = build_http_client(std::nullopt, RedirectPolicy::limited(10));
  if (!http) return fail(http.error());
  return AiClient{
      .base_url = std::move(base_url),
      .model = local ? settings.local_model : settings.model,
      .api_key = std::move(key),
      .client = *std::move(http),
      .max_tokens = settings.max_tokens,
      .temperature = settings.temperature,
      .provider = *provider,
  };
}

std::string chat_endpoint(const AiClient& client) {
  return client.base_url + (is_openai_style(client) ? "/chat/completions" : "/v1/messages");
}

void anthropic_version_header(HttpRequest& request) {
  request.headers.push_back({"anthropic-version", "2023-06-01"});
}

void apply_auth_headers(const AiClient& client, HttpRequest& request) {
  // The version header goes out even without a key, since it selects the API's behaviour and is no
  // credential. Key headers carry the credential mark, which the plain version header must not
  // need.
  if (!is_openai_style(client)) {
    if (client.api_key) request.headers.push_back({"x-api-key", *client.api_key, /*credential=*/true});
    anthropic_version_header(request);
  } else if (client.api_key) {
    request.headers.push_back({"authorization", "Bearer " + *client.api_key, /*credential=*/true});
  }
}

json message_json(const ChatMessage& message) {
  return json{{"content", message.content}, {"role", chat_role_name(message.role)}};
}

// Anthropic takes system text as a separate field of the body, not as a message, so system
// messages are pulled out of the list there and joined by a blank line: "A" and "B" become
// "A\n\nB". OpenAI style keeps them in the list, in their original place.
json chat_request_body(const AiClient& client, const std::vector<ChatMessage>& messages) {
  const bool openai = is_openai_style(client);
  json list = json::array();
  std::string system;
  for (const ChatMessage& m : messages) {
    if (!openai && m.role == ChatRole::System) {
      if (!system.empty()) system += "\n\n";
      system += m.content;
      continue;
    }
    list.push_back(message_json(m));
  }
  // The nested braces become a JSON object because each entry is a pair starting with a string;
  // one entry of another form would turn the whole body into an array.
  json body = {
      {"max_tokens", client.max_tokens},
      {"messages", std::move(list)},
      {"model", client.model},
      {"temperature", temperature_json(client.temperature)},
  };
  if (!openai && !system.empty()) body["system"] = std::move(system);
  return body;
}

std::string collect_text_blocks(const json& elements) {
  std::string out;
  if (!elements.is_array()) return out;
  // Blocks are joined with nothing between them, and blocks of another type or without string text
  // are skipped, so the result may be empty.
  for (const json& e : elements) {
    const json* type = member(e, "type");
    const json* text = member(e, "text");
    if (type != nullptr && type->is_string() && *type == "text" && text != nullptr && text->is_string())
      out += text->get_ref<const std::string&>();
  }
  return out;
}

// Nothing means the shape is wrong, which complete() reports as an unexpected response. An
// Anthropic content array without text blocks has the right shape and gives an empty string. In
// OpenAI style only the first choice counts, and a null content is treated as a wrong shape.
std::optional<std::string> parse_chat_response(const AiClient& client, const json& value) {
  if (!is_openai_style(client)) {
    const json* content = member(value, "content");
    if (content == nullptr || !content->is_array()) return std::nullopt;
    return collect_text_blocks(*content);
  }
  const json* choices = member(value, "choices");
  if (choices == nullptr || !choices->is_array() || choices->empty()) return std::nullopt;
  const json* message = member((*choices)[0], "message");
  const json* content = message != nullptr ? member(*message, "content") : nullptr;
  if (content == nullptr || !content->is_string()) return std::nullopt;
  return content->get<std::string>();
}

std::optional<std::string> error_message_from_json(const json& value) {
  // An error that is an object without a string message does not end the search; the top-level
  // keys are still tried.
  const json* error = member(value, "error");
  if (error != nullptr) {
    if (const json* m = member(*error, "message"); m != nullptr && m->is_string()) return m->get<std::string>();
    if (error->is_string()) return error->get<std::string>();
  }
  for (std::string_view key : {"message", "detail"})
    if (const json* m = member(value, key); m != nullptr && m->is_string()) return m->get<std::string>();
  return std::nullopt;
}

std::string redact_secret(std::string text, std::string_view secret) {
  const std::string key(trim(secret));
  if (key.empty()) return text;
  // A server may echo the key inside JSON, where a key such as a"b appears as a\"b, so both
  // spellings are searched. The replace handler keeps dump() from throwing on a key that is not
  // valid UTF-8.
  std::string escaped = json(key).dump(-1, ' ', false, json::error_handler_t::replace);
  escaped = escaped.substr(1, escaped.size() - 2);  // the key as it is written inside a JSON string
  std::vector<std::string> forms{key};
  if (escaped != key) forms.push_back(std::move(escaped));
  for (const std::string& form : forms) {
    // The search resumes behind the inserted marker. Starting again at the same place would never
    // end for a key that is itself part of the marker, such as "red".
    for (std::size_t at = text.find(form); at != std::string::npos; at = text.find(form, at + kRedacted.size()))
      text.replace(at, form.size(), kRedacted);
  }
  return text;
}

CoreError ai_error(const AiClient& client, std::string_view message) {
  std::string text = fmt::format("{}: {}", client.provider.id(), message);
  if (client.api_key) text = redact_secret(std::move(text), *client.api_key);
  return CoreError::ai(std::move(text));
}

Result<std::string> AiClient::complete(const PromptTemplate& tmpl, const TemplateValues& values,
                                       const std::optional<CancelToken>& cancel) const {
  auto messages = build_messages(tmpl, values);
  if (!messages) return fail(messages.error());

  HttpRequest request;
  request.method = "POST";
  request.url = chat_endpoint(*this);
  // This check must come before the headers are added and the request is sent. Without a key
  // nothing secret travels, so a local server on plain http passes.
  if (api_key && is_plain_http_remote(request.url))
    return fail(ai_error(*this, fmt::format("refusing to send the API key over plain http to {}", url_for_display(request.url))));
  apply_auth_headers(*this, request);
  request.headers.push_back({"content-type", "application/json"});
  request.body = write_json(chat_request_body(*this, *messages));
  request.connect_timeout = connect_timeout;
  request.cancel = cancel;

  auto response = client.send(std::move(request));
  if (!response) {
    // Cancelling keeps its own error kind, so callers can tell the user's stop from a provider
    // failure.
    if (response.error().kind == HttpError::Kind::Cancelled) return fail(CoreError::cancelled());
    return fail(ai_error(*this, response.error().text));
  }
  const std::string text = utf8_lossy(response->body);
  // A body that is not JSON becomes null, in which no lookup finds anything; the error paths below
  // then fall back on the raw text.
  const json value = parse_json(text).value_or(nullptr);
  // The server's words, the key taken out before the cut so that no piece of it stays.
  const auto server_text = [&](std::string said) {
    if (api_key) said = redact_secret(std::move(said), *api_key);
    return body_for_error(said);
  };
  if (response->status < 200 || response->status > 299) {
    const std::string message = server_text(error_message_from_json(value).value_or(text));
    return fail(ai_error(*this, fmt::format("HTTP {}: {}", response->status, message)));
  }
  // A success status can still carry an error. A harmless "error": null does not stop the reply
  // unless a top-level message or detail string is present.
  if (member(value, "error") != nullptr) {
    if (auto message = error_message_from_json(value)) return fail(ai_error(*this, server_text(*std::move(message))));
  }
  auto reply = parse_chat_response(*this, value);
  if (!reply) return fail(ai_error(*this, fmt::format("unexpected response: {}", server_text(text))));
  return std::string(trim(*reply));
}

Result<std::string> generate_document(const AiSettings& settings, const PromptTemplate& tmpl, const TemplateValues& values,
                                      const std::optional<CancelToken>& cancel) {
  auto client = AiClient::from_settings(settings);
  // The client is built anew for each call, so changed settings or a replaced key take effect with
  // the next request.
  if (!client) return fail(client.error());
  return client->complete(tmpl, values, cancel);
}

Result<std::string> ask_document(const AiSettings& settings, const std::filesystem::path& prompts_dir,
                                 std::string_view document, std::string_view question,
                                 const std::optional<CancelToken>& cancel) {
  // The template comes first, so an unreadable one fails before the credential store is asked.
  auto tmpl = load_template(prompts_dir, "document_qa");
  if (!tmpl) return fail(tmpl.error());
  auto client = AiClient::from_settings(settings);
  if (!client) return fail(client.error());
  // The view points into the caller's document; only the part that is kept gets copied into the
  // values.
  const std::string_view cut = truncate_chars(document, tmpl->max_document_chars);
  return client->complete(*tmpl, {{"document", std::string(cut)}, {"question", std::string(question)}}, cancel);
}

}  // namespace velmar
