#include "tests/support/translate_stub.hpp"

#include <nlohmann/json.hpp>

namespace velmar::test {

StubReply translated(const std::string& text, std::chrono::milliseconds delay) {
  return StubReply{200, nlohmann::json{{"result", text}}.dump(), delay};
}

StubReply no_reply() {
  StubReply r;
  r.hang = true;
  return r;
}

TranslateStub::TranslateStub() { start(); }

TranslateStub::TranslateStub(const std::filesystem::path& cert, const std::filesystem::path& key) : server_(cert, key) {
  start();
}

void TranslateStub::start() {
  server_.routes().Post("/api/v1/translate", [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); });
  server_.start();
}

void TranslateStub::respond(Responder r) {
  std::lock_guard lock(mutex_);
  responder_ = std::move(r);
}

std::vector<std::string> TranslateStub::bodies() const {
  std::lock_guard lock(mutex_);
  return bodies_;
}

std::vector<std::string> TranslateStub::content_types() const {
  std::lock_guard lock(mutex_);
  return content_types_;
}

std::vector<std::string> TranslateStub::texts() const {
  std::lock_guard lock(mutex_);
  return texts_;
}

void TranslateStub::handle(const httplib::Request& req, httplib::Response& res) {
  int now = ++in_flight_;
  for (int seen = max_in_flight_; now > seen && !max_in_flight_.compare_exchange_weak(seen, now);) {
  }
  ++requests_;
  std::string text;
  auto doc = nlohmann::json::parse(req.body, nullptr, false);
  if (doc.is_object() && doc.contains("body") && doc["body"].contains("text") && doc["body"]["text"].is_string())
    text = doc["body"]["text"].get<std::string>();
  Responder responder;
  {
    std::lock_guard lock(mutex_);
    bodies_.push_back(req.body);
    content_types_.push_back(req.get_header_value("Content-Type"));
    texts_.push_back(text);
    responder = responder_;
  }
  StubReply reply = responder ? responder(text) : translated("<" + text + ">");
  if (reply.hang) server_.hang();
  else if (reply.delay.count() > 0) server_.pause(reply.delay);
  --in_flight_;
  res.status = reply.status;
  res.set_content(reply.body, "application/json");
}

}  // namespace velmar::test
