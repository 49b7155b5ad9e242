// A local HTTP or HTTPS server (cpp-httplib) on 127.0.0.1 with a random port,
// and test certificates made with the openssl tool.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "core/net/http_client.hpp"

namespace velmar::test {

struct TlsFiles {
  std::filesystem::path ca_cert;  // the authority to trust (the certificate itself when self-signed)
  std::filesystem::path cert;
  std::filesystem::path key;
};

// A certificate authority and a server certificate for 127.0.0.1 and localhost signed by it.
TlsFiles make_ca_signed_certificate(const std::filesystem::path& dir);
// A self-signed server certificate for 127.0.0.1 and localhost.
TlsFiles make_self_signed_certificate(const std::filesystem::path& dir);

// The client trusts the given authority instead of the system's roots (tests only).
HttpClient trust_test_ca(HttpClient client, const std::filesystem::path& ca_cert);
// The client's stall guard reads a clock that runs `factor` times faster than the
// real one (and every copy of the client shares it).
HttpClient with_fast_stall_clock(HttpClient client, int factor);

class LocalServer {
 public:
  LocalServer();                                                                         // HTTP
  LocalServer(const std::filesystem::path& cert, const std::filesystem::path& key);  // HTTPS
  ~LocalServer();
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  // Register handlers here before start().
  httplib::Server& routes() { return *server_; }
  void start();
  void stop();

  int port() const { return port_; }
  std::string url(std::string_view path = "") const;

  // Sleeps for d, or less when the server stops; false when it stopped.
  bool pause(std::chrono::milliseconds d);
  // Sleeps until the server stops (a silent server).
  void hang();
  // While held, handlers that call wait_released() wait: a test can look at what a client
  // shows while its request is open, then let the answer go.
  void hold();
  void release();
  // Returns once released (at once when not held); false when the server stopped first.
  bool wait_released();

 private:
  std::unique_ptr<httplib::Server> server_;
  bool tls_ = false;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stopping_ = false;
  bool held_ = false;
};

}  // namespace velmar::test
