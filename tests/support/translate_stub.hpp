// A stand-in for the translation web service on 127.0.0.1: answers POSTs to
// /api/v1/translate, can delay and fail per request, counts requests in flight.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/local_server.hpp"

namespace velmar::test {

struct StubReply {
  int status = 200;
  std::string body;
  std::chrono::milliseconds delay{0};
  bool hang = false;  // never answer (until the server stops)
};

// Status 200 with {"result": text}.
StubReply translated(const std::string& text, std::chrono::milliseconds delay = {});
// Never answers.
StubReply no_reply();

class TranslateStub {
 public:
  // The default reply translates "x" to {"result":"<x>"} at once.
  using Responder = std::function<StubReply(const std::string& text)>;

  TranslateStub();
  TranslateStub(const std::filesystem::path& cert, const std::filesystem::path& key);  // HTTPS

  void respond(Responder r);
  std::string base_url() const { return server_.url(); }
  LocalServer& server() { return server_; }

  int requests() const { return requests_; }
  int max_in_flight() const { return max_in_flight_; }
  int in_flight() const { return in_flight_; }
  // Raw bodies and content types of the requests received, in arrival order.
  std::vector<std::string> bodies() const;
  std::vector<std::string> content_types() const;
  // The "text" member of every request received, in arrival order.
  std::vector<std::string> texts() const;

 private:
  void start();
  void handle(const httplib::Request& req, httplib::Response& res);

  LocalServer server_;
  mutable std::mutex mutex_;
  Responder responder_;
  std::vector<std::string> bodies_, content_types_, texts_;
  std::atomic<int> requests_{0}, in_flight_{0}, max_in_flight_{0};
};

}  // namespace velmar::test
