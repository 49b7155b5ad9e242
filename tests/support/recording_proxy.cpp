#include "tests/support/recording_proxy.hpp"

#include <cstdlib>

namespace velmar::test {

RecordingProxy::RecordingProxy() {
  server_.routes().set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(mutex_);
      targets_.push_back(req.target);
      headers_.push_back(req.headers);
    }
    res.status = 502;
    res.set_content("not forwarded", "text/plain");
    return httplib::Server::HandlerResponse::Handled;
  });
  server_.start();
}

std::vector<std::string> RecordingProxy::targets() const {
  std::lock_guard lock(mutex_);
  return targets_;
}

std::vector<httplib::Headers> RecordingProxy::headers() const {
  std::lock_guard lock(mutex_);
  return headers_;
}

void RecordingProxy::clear() {
  std::lock_guard lock(mutex_);
  targets_.clear();
  headers_.clear();
}

std::span<const AddressSpelling> address_spellings() {
  static const AddressSpelling table[] = {
      // Another machine.
      {"http://203.0.113.5:{0}/v1", "203.0.113.5", false},
      {"http:/203.0.113.5:{0}/v1", "203.0.113.5", false},
      {"http:///203.0.113.5:{0}/v1", "203.0.113.5", false},
      {"HTTP://203.0.113.5:{0}/v1", "203.0.113.5", false},
      {"hTtP://203.0.113.5:{0}/v1", "203.0.113.5", false},
      {"http://user:pw@203.0.113.5:{0}/v1", "203.0.113.5", false},
      {"http://127.0.0.1@203.0.113.5:{0}/v1", "203.0.113.5", false},
      {"http://localhost:{0}@203.0.113.5:{0}/v1", "203.0.113.5", false},
      {"http://3405803781:{0}/v1", "203.0.113.5", false},
      {"http://0xcb007105:{0}/v1", "203.0.113.5", false},
      {"http://%32%30%33.0.113.5:{0}/v1", "203.0.113.5", false},
      {"http://203.0.113.5.:{0}/v1", "203.0.113.5.", false},
      {"http://[::ffff:203.0.113.5]:{0}/v1", "[::ffff:203.0.113.5]", false},
      {"http://[2001:db8::1]:{0}/v1", "[2001:db8::1]", false},
      {"HTTP://API.EXAMPLE.INVALID:{0}/v1", "api.example.invalid", false},
      {"http://localhost.example.invalid:{0}/v1", "localhost.example.invalid", false},
      // Texts libcurl refuses.
      {" http://203.0.113.5:{0}/v1", "", false},
      {"http://203.0.113.5:{0}/v1 ", "", false},
      {"\thttp://203.0.113.5:{0}/v1", "", false},
      {"http://203.0.113.5:{0}/v1\n", "", false},
      // This machine.
      {"http://127.0.0.1:{0}/v1", "127.0.0.1", true},
      {"HTTP://LOCALHOST:{0}/v1", "localhost", true},
      {"http:/127.0.0.1:{0}/v1", "127.0.0.1", true},
      {"http://2130706433:{0}/v1", "127.0.0.1", true},
      {"http://0x7f000001:{0}/v1", "127.0.0.1", true},
      {"http://127.1:{0}/v1", "127.0.0.1", true},
      {"http://0177.0.0.1:{0}/v1", "127.0.0.1", true},
      {"http://%31%32%37.0.0.1:{0}/v1", "127.0.0.1", true},
      {"http://user:pw@127.0.0.1:{0}/v1", "127.0.0.1", true},
      {"http://203.0.113.5@127.0.0.1:{0}/v1", "127.0.0.1", true},
      {"http://127.0.0.1.:{0}/v1", "127.0.0.1.", false},
      {"http://[::1]:{0}/v1", "[::1]", false},
      {"http://[0:0:0:0:0:0:0:1]:{0}/v1", "[::1]", false},
  };
  return table;
}

ProxyEnvironment::ProxyEnvironment(const RecordingProxy& proxy) {
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
    const char* value = std::getenv(name);
    saved_[name] = value != nullptr ? std::optional<std::string>(value) : std::nullopt;
    ::unsetenv(name);
  }
  ::setenv("http_proxy", proxy.url().c_str(), 1);
}

ProxyEnvironment::~ProxyEnvironment() {
  for (const auto& [name, value] : saved_) {
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    else ::unsetenv(name.c_str());
  }
}

}  // namespace velmar::test
