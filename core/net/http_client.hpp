// The one HTTP client of the program (libcurl underneath): http and https only,
// certificate verification always on, proxies from the environment, connection reuse.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/job_context.hpp"

namespace velmar {

inline constexpr std::string_view kUserAgent = "Velmar-Dazezaz/0.1.3";
inline constexpr std::size_t kMaxResponseBody = 64u * 1024 * 1024;

struct RedirectPolicy {
  enum class Kind : std::uint8_t { Limited, Disabled };
  Kind kind = Kind::Limited;
  unsigned max_redirects = 10;

  static RedirectPolicy limited(unsigned max) { return {Kind::Limited, max}; }
  static RedirectPolicy disabled() { return {Kind::Disabled, 0}; }
};

struct HttpHeader {
  std::string name;
  std::string value;
  // Sent only to the origin (scheme, host, port) of the request's own address:
  // dropped when a redirect leads elsewhere. See is_plain_http_remote.
  bool credential = false;
};

struct HttpResponse;

// Receives the final response's body as it arrives, instead of HttpResponse::body.
// on_head sees the status and headers once, before the first byte; the bodies of
// redirects that the client follows are not passed on. Returning false from either
// stops the transfer with an error of kind Body.
struct BodySink {
  std::function<bool(const HttpResponse& head)> on_head;
  std::function<bool(std::string_view chunk)> on_chunk;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<HttpHeader> headers;
  std::string body;
  // Limit for setting up the connection (TCP and TLS); none = libcurl's default.
  std::optional<std::chrono::milliseconds> connect_timeout;
  // Fails the request when no byte moves for this long.
  std::optional<std::chrono::milliseconds> stall_timeout;
  // With stall_timeout: fails it also when fewer bytes than this rate a second moved over
  // a whole stall window (a trickle that keeps the stall guard quiet). 0: no floor.
  std::size_t min_bytes_per_second = 0;
  // Seen at least every 50 ms, also while the server is silent.
  std::optional<CancelToken> cancel;
  // Receiving more body bytes than this fails the request (a length merely
  // announced, as in the answer to HEAD, does not).
  std::size_t max_body = kMaxResponseBody;
  std::optional<BodySink> sink;
};

struct HttpResponse {
  long status = 0;
  std::vector<HttpHeader> headers;  // of the final response, in order
  std::string body;                 // raw bytes
  std::string url;                  // final address, credentials removed

  // The first header of that name (compared without case).
  std::optional<std::string_view> header(std::string_view name) const;
};

struct HttpError {
  enum class Kind : std::uint8_t {
    Builder,   // the client could not be built, or the request is invalid (address, header)
    Connect,   // connecting or sending failed
    Tls,       // handshake failed or the peer was not verified
    Timeout,   // the time limit, the connect limit or the stall guard ran out
    Redirect,  // too many redirects, or a redirect that is refused
    Body,      // reading the response body failed, or its announced length is not a length
    TooLarge,  // the response body exceeds the request's max_body
    Cancelled, // the request's cancel token was set
    Status,    // the response's status is from 400 to 599 (see error_for_status)
  };
  Kind kind = Kind::Connect;
  std::string text;  // one line; addresses in it carry no user:password
};

using HttpResult = std::expected<HttpResponse, HttpError>;

struct HttpClientState;

// Copies share one configuration and one pool of connections; safe to use from
// several threads at once.
class HttpClient {
 public:
  // Sends one request and waits for the whole response on the calling thread.
  HttpResult send(HttpRequest request) const;

  std::optional<std::chrono::milliseconds> time_limit() const;
  RedirectPolicy redirect_policy() const;

 private:
  friend class HttpMulti;
  friend struct HttpClientTestAccess;  // defined by the tests only
  explicit HttpClient(std::shared_ptr<HttpClientState> state) : state_(std::move(state)) {}
  friend Result<HttpClient> build_http_client(std::optional<std::chrono::milliseconds>, RedirectPolicy);
  std::shared_ptr<HttpClientState> state_;
};

// time_limit bounds a whole request (connecting, redirects, the complete body);
// a limit of 0 fails every request at once without sending it.
Result<HttpClient> build_http_client(std::optional<std::chrono::milliseconds> time_limit, RedirectPolicy policy);
inline Result<HttpClient> http_client(std::optional<std::chrono::milliseconds> time_limit) {
  return build_http_client(time_limit, RedirectPolicy::limited(10));
}
inline Result<HttpClient> http_client_no_redirect(std::optional<std::chrono::milliseconds> time_limit) {
  return build_http_client(time_limit, RedirectPolicy::disabled());
}

// A server's text is cut to this many characters in an error text.
inline constexpr std::size_t kMaxBodyCharsInError = 500;
// The first kMaxBodyCharsInError characters of a server's text, for an error text.
std::string body_for_error(std::string_view text);

// CoreError::Network with the error's text; a cancelled request gives CoreError::Cancelled.
CoreError network_error(HttpError error);

// The status error of a response from 400 to 599 ("HTTP status client error (404 Not
// Found) for url (address)"); none for any other status.
std::optional<HttpError> error_for_status(const HttpResponse& response);

// Drives many transfers at once on the calling thread (libcurl's multi interface):
// no thread per request, and wait() sleeps in poll until a socket or a timer is due.
class HttpMulti {
 public:
  using Id = std::uint64_t;

  HttpMulti();
  ~HttpMulti();
  HttpMulti(const HttpMulti&) = delete;
  HttpMulti& operator=(const HttpMulti&) = delete;

  // Starts a request; a request that cannot start ends at once with its error.
  Id start(const HttpClient& client, HttpRequest request);
  // The result once the transfer has ended; taking it forgets the transfer.
  std::optional<HttpResult> take(Id id);
  // Drops a transfer, running or ended, closing its connection when it is running.
  void abandon(Id id);
  // Moves the running transfers on, waiting at most max_wait (capped at 50 ms)
  // for something to happen.
  void wait(std::chrono::milliseconds max_wait);
  std::size_t running() const;

 private:
  friend class HttpClient;
  struct Transfer;
  void finish(Transfer& t, int curl_code);
  void complete(Id id, HttpResult result);
  void drain_messages();
  void check_limits();
  void* multi_;
  Id next_id_ = 1;
  std::map<Id, std::unique_ptr<Transfer>> active_;
  std::map<Id, HttpResult> done_;
};

// One transfer on a caller's HttpMulti, for operations that are polled; dropping it
// while it runs abandons the transfer.
class PendingTransfer {
 public:
  PendingTransfer() = default;
  PendingTransfer(HttpMulti& io, const HttpClient& client, HttpRequest request)
      : io_(&io), id_(io.start(client, std::move(request))) {}
  ~PendingTransfer() { reset(); }
  PendingTransfer(PendingTransfer&& other) noexcept : io_(std::exchange(other.io_, nullptr)), id_(other.id_) {}
  PendingTransfer& operator=(PendingTransfer&& other) noexcept {
    if (this != &other) {
      reset();
      io_ = std::exchange(other.io_, nullptr);
      id_ = other.id_;
    }
    return *this;
  }

  bool active() const { return io_ != nullptr; }
  // The result once the transfer has ended, after which it is no longer active.
  std::optional<HttpResult> take() {
    if (io_ == nullptr) return std::nullopt;
    auto r = io_->take(id_);
    if (r) io_ = nullptr;
    return r;
  }

 private:
  void reset() {
    if (io_ != nullptr) io_->abandon(id_);
    io_ = nullptr;
  }
  HttpMulti* io_ = nullptr;
  HttpMulti::Id id_ = 0;
};

// An absolute address in its normalised form, or the URL parser's description of the
// fault. Any scheme parses; the client itself takes only http and https.
std::expected<std::string, std::string> parse_absolute_url(std::string_view url);
// A URI reference (absolute, or relative such as a bare path) resolved against an
// absolute base address (RFC 3986), or the URL parser's description of the fault.
std::expected<std::string, std::string> resolve_url(std::string_view base, std::string_view reference);

// The address with any user:password removed; for error texts.
std::string url_for_display(std::string_view url);
// Whether the address's host is a loopback host: localhost, 127.0.0.0/8 or ::1.
bool is_loopback_url(std::string_view url);
bool is_loopback_host(std::string_view host);
// Whether the address is plain http to a host that is not a loopback host, decided
// on the parse the transfer itself uses. Credential headers never go to such an
// address: the request fails before anything is sent. (A loopback host is always
// reached directly, never through a proxy.)
bool is_plain_http_remote(std::string_view url);
// Whether the address parses and its scheme is https (letter case ignored).
bool is_https_url(std::string_view url);

}  // namespace velmar
