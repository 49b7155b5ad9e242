// A stand-in HTTP proxy on 127.0.0.1 that forwards nothing: it records the target of
// every request sent to it and answers 502 itself, so no traffic leaves this machine.
// While a ProxyEnvironment lives, http_proxy names it and no other proxy variable is set.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tests/support/local_server.hpp"

namespace velmar::test {

class RecordingProxy {
 public:
  RecordingProxy();

  std::string url() const { return server_.url(); }
  // Request targets in arrival order ("http://203.0.113.5:18081/v1").
  std::vector<std::string> targets() const;
  // Their request headers, names compared without case.
  std::vector<httplib::Headers> headers() const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> targets_;
  std::vector<httplib::Headers> headers_;
  LocalServer server_;
};

// Spellings of an address that libcurl may accept, with "{0}" for the port: the host
// the transfer reaches ("" when libcurl refuses the text), and whether the spelling
// reaches a server on 127.0.0.1 directly (IPv6 and odd host forms do not).
struct AddressSpelling {
  const char* url;
  const char* host;
  bool reaches_local_server;
};
std::span<const AddressSpelling> address_spellings();

class ProxyEnvironment {
 public:
  explicit ProxyEnvironment(const RecordingProxy& proxy);
  ~ProxyEnvironment();
  ProxyEnvironment(const ProxyEnvironment&) = delete;
  ProxyEnvironment& operator=(const ProxyEnvironment&) = delete;

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace velmar::test
