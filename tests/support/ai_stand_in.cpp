/*
 * Runs a local HTTP server with one POST route that answers with a canned reply and keeps a copy
 * of what was sent. The constructor settles the endpoint, a default reply and the handler before
 * it starts the server. After that the test swaps the reply and reads the recorded requests while
 * the handler may be running, so both sides go through mutex_.
 */
#include "tests/support/ai_stand_in.hpp"

#include <thread>

#include <nlohmann/json.hpp>

namespace velmar::test {

std::optional<std::string> RecordedRequest::header(const std::string& name) const {
  const auto it = headers.find(name);
  if (it == headers.end()) return std::nullopt;
  return it->second;
}

std::string anthropic_reply(std::string_view text) {
  return nlohmann::json{{"id", "msg_1"},
                        {"type", "message"},
                        {"role", "assistant"},
                        {"content", {{{"type", "text"}, {"text", text}}}},
                        {"stop_reason", "end_turn"}}
      .dump();
}

std::string openai_reply(std::string_view text) {
  return nlohmann::json{{"id", "chatcmpl-1"},
                        {"object", "chat.completion"},
                        {"choices", {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", text}}}, {"finish_reason", "stop"}}}}}
      .dump();
}

// endpoint_ is built from prefix_, so prefix_ has to be declared first. With "/v1" the OpenAi
// route is "/v1/chat/completions"; for Anthropic the given prefix is ignored.
AiStandIn::AiStandIn(Api api, std::string path_prefix)
    : prefix_(api == Api::Anthropic ? "" : std::move(path_prefix)),
      endpoint_(api == Api::Anthropic ? "/v1/messages" : prefix_ + "/chat/completions") {
  reply_.body = api == Api::Anthropic ? anthropic_reply("Hello") : openai_reply("Hello");
  server_.routes().Post(endpoint_, [this](const httplib::Request& req, httplib::Response& res) {
    StandInReply r;
    {
      // Recorded before the waits below, so a test sees a request whose answer is still held back.
      // The reply is copied and the lock dropped, which keeps reply() and requests() usable
      // meanwhile.
      std::lock_guard lock(mutex_);
      seen_.push_back({req.method, req.path, req.headers, req.body});
      r = reply_;
    }
    if (r.hang) {
      server_.hang();
      return;
    }
    if (!server_.wait_released()) return;
    if (r.delay.count() > 0 && !server_.pause(r.delay)) return;
    if (!r.redirect_to.empty()) {
      // A status left at 200 becomes 307, which asks the client to repeat the POST with its body;
      // a 302 set by the test goes out as 302.
      res.set_redirect(r.redirect_to, r.status == 200 ? 307 : r.status);
      return;
    }
    res.status = r.status;
    res.set_content(r.body, r.content_type.c_str());
  });
  server_.start();
}

std::string AiStandIn::base_url() const { return server_.url(prefix_); }
std::string AiStandIn::endpoint_url() const { return server_.url(endpoint_); }
std::string AiStandIn::endpoint_url_by_name() const {
  return "http://localhost:" + std::to_string(server_.port()) + endpoint_;
}

void AiStandIn::reply(StandInReply r) {
  std::lock_guard lock(mutex_);
  reply_ = std::move(r);
}

std::vector<RecordedRequest> AiStandIn::requests() const {
  std::lock_guard lock(mutex_);
  return seen_;
}

}  // namespace velmar::test
