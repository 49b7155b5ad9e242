// Local stand-ins for the AI providers: the Anthropic messages API (POST
// /v1/messages) and the OpenAI chat-completions API (POST <prefix>/chat/completions),
// on 127.0.0.1 with a random port. They record every request and answer as told, once
// the server is released where a test held it (server().hold()).
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/local_server.hpp"

namespace velmar::test {

struct RecordedRequest {
  std::string method;
  std::string path;
  httplib::Headers headers;  // names compared without case
  std::string body;

  // The value of the header, or nothing when it was not sent.
  std::optional<std::string> header(const std::string& name) const;
};

struct StandInReply {
  int status = 200;
  std::string body{};
  std::string content_type = "application/json";
  std::chrono::milliseconds delay{0};  // before answering
  bool hang = false;                   // never answer (until the stand-in stops)
  std::string redirect_to{};           // answer with a redirect (status 307 unless set otherwise)
};

// A reply body of the API with the given text.
std::string anthropic_reply(std::string_view text);
std::string openai_reply(std::string_view text);

class AiStandIn {
 public:
  enum class Api { Anthropic, OpenAi };

  // OpenAi: the endpoint is path_prefix + "/chat/completions" ("/v1" like a local server).
  explicit AiStandIn(Api api, std::string path_prefix = "/v1");

  // The address to put into the settings (base_url or local_base_url).
  std::string base_url() const;
  std::string endpoint_url() const;
  // The same endpoint by the host name "localhost": another origin on this machine.
  std::string endpoint_url_by_name() const;

  // The answer to every following request; by default a valid reply with text "Hello".
  void reply(StandInReply r);
  std::vector<RecordedRequest> requests() const;

  LocalServer& server() { return server_; }

 private:
  std::string prefix_;
  std::string endpoint_;
  mutable std::mutex mutex_;
  StandInReply reply_;
  std::vector<RecordedRequest> seen_;
  LocalServer server_;
};

}  // namespace velmar::test
