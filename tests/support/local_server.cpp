/*
 * Runs an httplib server on a thread of its own, makes the certificates for its HTTPS form, and
 * sets the authority file and stall clock inside an HTTP client. Handlers are registered first,
 * then start() binds and listens, and stop() ends the thread. pause(), hang() and wait_released()
 * are for use inside handlers; they sleep on one condition variable, guarded by the mutex that
 * also covers the stopping and held flags.
 */
#include "tests/support/local_server.hpp"

#include <stdexcept>

#include "core/net/http_client_state.hpp"
#include "tests/support/files.hpp"
#include "tests/support/wait.hpp"

namespace velmar {

struct HttpClientTestAccess {
  static void set_ca_file(HttpClient& c, std::string path) { c.state_->ca_file = std::move(path); }
  static void set_stall_clock(HttpClient& c, std::function<std::chrono::steady_clock::time_point()> clock) {
    c.state_->stall_clock = std::move(clock);
  }
};

}  // namespace velmar

namespace velmar::test {

namespace fs = std::filesystem;

namespace {

void openssl(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"openssl"};
  argv.insert(argv.end(), args.begin(), args.end());
  if (run_command(argv).status != 0) throw std::runtime_error("openssl failed: " + args.front());
}

// With -nodes the private key is written unencrypted, so no step stops to ask for a passphrase.
const std::vector<std::string> kNewKey{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};

std::vector<std::string> with_key(std::vector<std::string> head, const std::vector<std::string>& tail) {
  head.insert(head.end(), kNewKey.begin(), kNewKey.end());
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

}  // namespace

TlsFiles make_ca_signed_certificate(const fs::path& dir) {
  TlsFiles f{dir / "ca.pem", dir / "server.pem", dir / "server.key"};
  fs::path ca_key = dir / "ca.key", csr = dir / "server.csr", ext = dir / "server.ext";
  openssl(with_key({"req", "-x509"}, {"-keyout", ca_key, "-out", f.ca_cert, "-days", "2", "-subj", "/CN=Velmar Test CA",
                                      "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"}));
  openssl(with_key({"req"}, {"-keyout", f.key, "-out", csr, "-subj", "/CN=127.0.0.1"}));
  // The signing request carries no extensions, so the names a client matches against the address
  // are added here, when the authority signs.
  write_bytes(ext, "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
  openssl({"x509", "-req", "-in", csr, "-CA", f.ca_cert, "-CAkey", ca_key, "-CAcreateserial", "-out", f.cert, "-days", "2", "-extfile", ext});
  return f;
}

TlsFiles make_self_signed_certificate(const fs::path& dir) {
  // One file serves as authority and certificate, so a client given ca_cert trusts exactly this
  // server.
  TlsFiles f{dir / "self.pem", dir / "self.pem", dir / "self.key"};
  openssl(with_key({"req", "-x509"}, {"-keyout", f.key, "-out", f.cert, "-days", "2", "-subj", "/CN=127.0.0.1",
                                      "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost"}));
  return f;
}

HttpClient trust_test_ca(HttpClient client, const fs::path& ca_cert) {
  HttpClientTestAccess::set_ca_file(client, ca_cert.string());
  return client;
}

HttpClient with_fast_stall_clock(HttpClient client, int factor) {
  using SteadyClock = std::chrono::steady_clock;
  const SteadyClock::time_point start = SteadyClock::now();
  // Scaling the time since `start` keeps the clock continuous with the real one: with factor 60,
  // one second after the call it reads start + 60 s.
  HttpClientTestAccess::set_stall_clock(client, [start, factor] { return start + (SteadyClock::now() - start) * factor; });
  return client;
}

// Without TCP_NODELAY a reply written as head and body waits for a delayed ACK. A client
// on a busy machine may not read for longer than the library's 5 s write timeout.
LocalServer::LocalServer() : server_(std::make_unique<httplib::Server>()) {
  server_->set_tcp_nodelay(true);
  server_->set_write_timeout(kWaitLimit);
}

LocalServer::LocalServer(const fs::path& cert, const fs::path& key)
    : server_(std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str())), tls_(true) {
  if (!server_->is_valid()) throw std::runtime_error("cannot load the test certificate");
  server_->set_tcp_nodelay(true);
  server_->set_write_timeout(kWaitLimit);
}

LocalServer::~LocalServer() { stop(); }

void LocalServer::start() {
  // Binding happens on the caller's thread, so the port is known and a failure is thrown here,
  // before any thread exists.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("cannot bind a local port");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  if (!wait_until([this] { return server_->is_running(); })) throw std::runtime_error("the local server did not start");
}

// Handlers asleep in this class must wake before the join, because the listening thread ends only
// after they return; a handler in hang() would otherwise block it forever. The joinable() check
// lets the destructor call this again, or on a server that was never started. Nothing resets
// stopping_, so later waits return at once.
void LocalServer::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) {
    server_->stop();
    thread_.join();
  }
}

// The port is 0 until start() has run, so URLs are to be built after it.
std::string LocalServer::url(std::string_view path) const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

bool LocalServer::pause(std::chrono::milliseconds d) {
  std::unique_lock lock(mutex_);
  // wait_for returns the predicate's value, true when stopping, hence the negation. A wake-up from
  // release() does not cut the pause short, as the predicate is still false.
  return !cv_.wait_for(lock, d, [this] { return stopping_; });
}

void LocalServer::hang() {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [this] { return stopping_; });
}

void LocalServer::hold() {
  std::lock_guard lock(mutex_);
  held_ = true;
}

void LocalServer::release() {
  {
    std::lock_guard lock(mutex_);
    held_ = false;
  }
  cv_.notify_all();
}

bool LocalServer::wait_released() {
  std::unique_lock lock(mutex_);
  // Stopping wins over being held, so stop() needs no release() before it.
  cv_.wait(lock, [this] { return stopping_ || !held_; });
  return !stopping_;
}

}  // namespace velmar::test
