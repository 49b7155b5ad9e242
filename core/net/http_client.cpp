/*
 * Runs HTTP and HTTPS transfers through a libcurl that is opened at run time. HttpClient::send
 * drives one request to its end on an HttpMulti: start() checks the request and registers a
 * Transfer, wait() lets libcurl move bytes through the Transfer's callbacks, and take() hands out
 * the result. Redirects are followed here rather than by libcurl, so each new address passes the
 * scheme and credential rules first. Transfers of one client share its DNS answers, TLS sessions
 * and limits through HttpClientState, whose idle multi handles keep connections open between calls
 * of send. Failures, even those found in start(), arrive as an HttpError through take().
 */
#include "core/net/http_client.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "core/net/http_client_state.hpp"
#include "core/util/library.hpp"
#include "core/util/utf8.hpp"

namespace velmar {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

// The libcurl functions reachable through the table. A function called as curl().name has to be
// listed here, because CurlLibrary takes its members from this list.
#define VELMAR_CURL_ENTRIES(X)                                                                                    \
  X(curl_global_init) X(curl_free) X(curl_easy_init) X(curl_easy_reset) X(curl_easy_cleanup) X(curl_easy_setopt) \
  X(curl_easy_getinfo) X(curl_easy_strerror) X(curl_multi_init) X(curl_multi_cleanup) X(curl_multi_add_handle)   \
  X(curl_multi_remove_handle) X(curl_multi_perform) X(curl_multi_poll) X(curl_multi_info_read)                   \
  X(curl_share_init) X(curl_share_setopt) X(curl_share_cleanup) X(curl_slist_append) X(curl_slist_free_all)      \
  X(curl_url) X(curl_url_cleanup) X(curl_url_set) X(curl_url_get) X(curl_url_strerror)
struct CurlLibrary {
  static constexpr const char* file = "libcurl.so.4";
  VELMAR_LIBRARY_ENTRIES(VELMAR_CURL_ENTRIES)
};

// libcurl, opened and initialised on first use, or why it cannot be.
std::expected<const CurlLibrary*, std::string> curl_library() {
  // The static local makes the opening and curl_global_init happen once, even when several threads
  // arrive together. A failure is kept as well: later calls get the same error text and do not try
  // again.
  static const auto lib = []() -> std::expected<const CurlLibrary*, std::string> {
    auto bound = bound_library<CurlLibrary>();
    if (bound && (*bound)->curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
      return std::unexpected(std::string("libcurl could not be initialised"));
    return bound;
  }();
  return lib;
}

// The table, where curl_library() has succeeded: wherever a libcurl handle exists.
const CurlLibrary& curl() { return **curl_library(); }

// Upper bound of one poll in HttpMulti::wait. Cancellation, stalls and the speed floor are looked
// at between polls, so on a silent connection they are noticed about 50 ms late at worst.
constexpr milliseconds kPollSlice{50};
constexpr long kSinkBufferSize = 256 * 1024;

// ASCII header names may be compared in any case. The cast to unsigned char is needed because
// std::tolower is undefined for negative values, which a plain char above 127 can have.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Scheme, host and port of a parsed address.
struct Origin {
  std::string scheme;
  std::string host;
  std::string port;
  // Two addresses have the same origin when all three parts match. finish() uses this to decide
  // whether credential headers survive a redirect.
  bool operator==(const Origin&) const = default;
};

struct UrlFree {
  void operator()(CURLU* u) const { curl().curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlFree>;

// An empty handle, or why there is none.
std::expected<UrlHandle, std::string> new_url_handle() {
  const auto lib = curl_library();
  if (!lib) return std::unexpected(lib.error());
  UrlHandle u((*lib)->curl_url());
  if (u == nullptr) return std::unexpected(std::string("out of memory"));
  return u;
}

// libcurl's parse of an address. The transfer is handed this very parse
// (CURLOPT_CURLU), so what is decided on its origin holds for the connection.
struct ParsedUrl {
  UrlHandle handle;
  Origin origin;
};

// Gives an empty string when the address lacks the part, so callers test for emptiness. The text
// is allocated by libcurl and has to go back through curl_free, hence the copy.
std::string url_part(CURLU* u, CURLUPart part, unsigned flags = 0) {
  char* text = nullptr;
  if (curl().curl_url_get(u, part, &text, flags) != CURLUE_OK) return {};
  std::string out(text);
  curl().curl_free(text);
  return out;
}

// None also when libcurl cannot be opened.
std::optional<ParsedUrl> parse_url(std::string_view url) {
  // The address is passed on as a C string, which would end at an embedded NUL; what was checked
  // would then differ from what is used.
  if (url.find('\0') != std::string_view::npos) return std::nullopt;
  auto u = new_url_handle();
  const std::string copy(url);
  if (!u || curl().curl_url_set(u->get(), CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  Origin o{lower(url_part(u->get(), CURLUPART_SCHEME)), lower(url_part(u->get(), CURLUPART_HOST)),
           url_part(u->get(), CURLUPART_PORT, CURLU_DEFAULT_PORT)};
  if (o.scheme.empty() || o.host.empty()) return std::nullopt;
  return ParsedUrl{*std::move(u), std::move(o)};
}

bool allowed_scheme(const Origin& o) { return o.scheme == "http" || o.scheme == "https"; }

bool plain_http_remote(const Origin& o) { return o.scheme == "http" && !is_loopback_host(o.host); }

std::string describe(std::string_view what, std::string_view url, std::string_view detail = {}) {
  std::string out = fmt::format("{} for url ({})", what, url_for_display(url));
  if (!detail.empty()) out += fmt::format(": {}", detail);
  return out;
}

HttpError make_error(HttpError::Kind kind, std::string text) { return HttpError{kind, std::move(text)}; }

// Header names are tokens; values take bytes 32 to 255 except 127, and the tab.
bool valid_header(const HttpHeader& h) {
  static constexpr std::string_view kTokenPunct = "!#$%&'*+-.^_`|~";
  // Refusing control characters keeps a line break in a value from starting another header line,
  // and a NUL from cutting it short when configure() passes the line as a C string.
  if (h.name.empty()) return false;
  for (unsigned char c : h.name)
    if (!std::isalnum(c) && kTokenPunct.find(static_cast<char>(c)) == std::string_view::npos) return false;
  for (unsigned char c : h.value)
    if ((c < 32 && c != '\t') || c == 127) return false;
  return true;
}

bool is_redirect_status(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Strips line ends at the back as well as blanks, since on_header passes raw lines: " 42\r\n"
// becomes "42", and the bare "\r\n" after the headers becomes empty.
std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

// Whether a Content-Length value of digits fits the signed 64 bits lengths are kept in:
// a larger one would be taken as no length at all, and a close as the end of the body.
// Other malformed values are libcurl's to refuse.
bool representable_length(std::string_view value) {
  if (value.empty() || !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) return true;
  // The largest accepted value is 9223372036854775807; for 9223372036854775808 from_chars reports
  // result_out_of_range and the answer is false.
  std::int64_t length = 0;
  return std::from_chars(value.data(), value.data() + value.size(), length).ec != std::errc::result_out_of_range;
}

// Made on the client's first request: DNS answers and TLS sessions are shared by every
// transfer of the client; the connections themselves stay with the multi handle that made them.
CURLSH* client_share(HttpClientState& state) {
  // call_once guards against two first requests racing to create the share. If curl_share_init
  // fails, the share stays null for the life of the client, and its transfers run without a shared
  // cache.
  std::call_once(state.share_once, [&] {
    const CurlLibrary& c = curl();
    state.share = c.curl_share_init();
    if (state.share == nullptr) return;
    c.curl_share_setopt(state.share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    c.curl_share_setopt(state.share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    // The lock callbacks receive this raw pointer, so the state has to outlive every easy handle
    // attached to the share. Transfer::client sees to that by holding a shared_ptr.
    c.curl_share_setopt(state.share, CURLSHOPT_USERDATA, &state);
    // One mutex per kind of data. The requested access mode is ignored, so readers exclude each
    // other too, and the unlock callback needs no record of how the lock was taken.
    c.curl_share_setopt(state.share, CURLSHOPT_LOCKFUNC, +[](CURL*, curl_lock_data data, curl_lock_access, void* user) {
      static_cast<HttpClientState*>(user)->locks[static_cast<std::size_t>(data)].lock();
    });
    c.curl_share_setopt(state.share, CURLSHOPT_UNLOCKFUNC, +[](CURL*, curl_lock_data data, void* user) {
      static_cast<HttpClientState*>(user)->locks[static_cast<std::size_t>(data)].unlock();
    });
  });
  return state.share;
}

}  // namespace

HttpClientState::~HttpClientState() {
  // The idle multi handles go before the share, because closing their connections may still touch
  // shared data. A client that sent nothing has no idle handle and no share, so curl() is not
  // called and libcurl need not be present.
  for (CURLM* m : idle) curl().curl_multi_cleanup(m);
  if (share != nullptr) curl().curl_share_cleanup(share);
}


// The first of several headers with the same name wins. The view points into this response and
// ends with it, or with a change to its headers.
std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
  for (const auto& h : headers)
    if (iequals(h.name, name)) return std::string_view(h.value);
  return std::nullopt;
}

// libcurl is opened by the first request, not here.
Result<HttpClient> build_http_client(std::optional<milliseconds> time_limit, RedirectPolicy policy) {
  auto state = std::make_shared<HttpClientState>();
  state->time_limit = time_limit;
  state->policy = policy;
  return HttpClient(std::move(state));
}

std::optional<milliseconds> HttpClient::time_limit() const { return state_->time_limit; }
RedirectPolicy HttpClient::redirect_policy() const { return state_->policy; }

std::string body_for_error(std::string_view text) { return std::string(take_chars(text, kMaxBodyCharsInError)); }

CoreError network_error(HttpError error) {
  // A cancellation becomes the core's own cancelled error and loses its text, so callers can tell
  // it from a network failure.
  if (error.kind == HttpError::Kind::Cancelled) return CoreError::cancelled();
  return CoreError::network(std::move(error.text));
}

namespace {

std::string_view reason_phrase(long status) {
  switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return {};
  }
}

}  // namespace

std::optional<HttpError> error_for_status(const HttpResponse& response) {
  const long status = response.status;
  // Statuses outside 400 to 599 are no error here, including a redirect that was not followed. A
  // known code reads "HTTP status client error (404 Not Found)"; one without a phrase, such as
  // 418, gives just "(418)".
  if (status < 400 || status > 599) return std::nullopt;
  const std::string_view reason = reason_phrase(status);
  const std::string code = reason.empty() ? std::to_string(status) : fmt::format("{} {}", status, reason);
  const char* side = status < 500 ? "client" : "server";
  return make_error(HttpError::Kind::Status, describe(fmt::format("HTTP status {} error ({})", side, code), response.url));
}

// ---- addresses ----

namespace {

// Sets `url` on the handle (a relative reference resolves against the handle's address)
// and reads the whole address back.
std::expected<std::string, std::string> set_and_get(CURLU* u, std::string_view url) {
  const CurlLibrary& c = curl();
  // Reported as malformed input, since the C string made below would end at the NUL and a shorter
  // address would be parsed.
  if (url.find('\0') != std::string_view::npos) return std::unexpected(std::string(c.curl_url_strerror(CURLUE_MALFORMED_INPUT)));
  const std::string copy(url);
  CURLUcode rc = c.curl_url_set(u, CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME);
  char* out = nullptr;
  if (rc == CURLUE_OK) rc = c.curl_url_get(u, CURLUPART_URL, &out, 0);
  if (rc != CURLUE_OK) return std::unexpected(std::string(c.curl_url_strerror(rc)));
  std::string text(out);
  c.curl_free(out);
  return text;
}

}  // namespace

std::expected<std::string, std::string> parse_absolute_url(std::string_view url) {
  auto u = new_url_handle();
  if (!u) return std::unexpected(u.error());
  return set_and_get(u->get(), url);
}

std::expected<std::string, std::string> resolve_url(std::string_view base, std::string_view reference) {
  auto u = new_url_handle();
  if (!u) return std::unexpected(u.error());
  if (auto b = set_and_get(u->get(), base); !b) return b;
  return set_and_get(u->get(), reference);
}

// Removes the user information from an address for messages and results. It works on the text
// alone, without libcurl, so it also serves addresses that do not parse and errors about a libcurl
// that cannot be opened.
std::string url_for_display(std::string_view url) {
  std::string out = utf8_lossy(url);
  auto scheme_end = out.find("://");
  if (scheme_end == std::string::npos) return out;
  auto start = scheme_end + 3;
  auto end = out.find_first_of("/?#", start);
  if (end == std::string::npos) end = out.size();
  auto at = out.rfind('@', end == 0 ? 0 : end - 1);
  if (at != std::string::npos && at >= start) out.erase(start, at + 1 - start);
  return out;
}

bool is_loopback_host(std::string_view host) {
  std::string h = lower(host);
  // Brackets around an IPv6 address and the closing dot of a full name are dropped first, so
  // "[::1]" and "localhost." are recognised. The length test below keeps a bare ".localhost", ten
  // characters long, from counting as a name.
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  if (!h.empty() && h.back() == '.') h.pop_back();
  if (h == "localhost" || (h.size() > 10 && h.ends_with(".localhost"))) return true;
  in_addr v4{};
  if (inet_pton(AF_INET, h.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, h.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
  }
  return false;
}

bool is_loopback_url(std::string_view url) {
  auto p = parse_url(url);
  return p && is_loopback_host(p->origin.host);
}

bool is_plain_http_remote(std::string_view url) {
  auto p = parse_url(url);
  return p && plain_http_remote(p->origin);
}

bool is_https_url(std::string_view url) {
  auto p = parse_url(url);
  return p && p->origin.scheme == "https";
}

// ---- transfers ----

struct HttpMulti::Transfer {
  Id id = 0;
  // Keeps the client's state, and with it the share, alive until the destructor body has cleaned
  // up the easy handle, even if the HttpClient itself is already gone.
  std::shared_ptr<HttpClientState> client;
  // Owned here because libcurl keeps a pointer to the body instead of a copy; the string must not
  // change while the easy handle is in the multi handle.
  HttpRequest request;
  ParsedUrl address;  // the current address
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  HttpResponse response;
  bool too_large = false;
  bool got_status = false;
  bool sink_final = false;    // the sink has seen the head of the final response
  bool sink_stopped = false;  // the sink asked to stop
  bool bad_length = false;    // a Content-Length too large for any file or transfer
  std::size_t received = 0;   // body bytes of the current response
  // The end of the whole request with all its redirects, on the real clock. The activity and
  // window times below come from the client's stall_clock instead, and the two must not be
  // compared.
  std::optional<Clock::time_point> deadline;
  Clock::time_point last_activity;
  Clock::time_point window_start;  // of the speed floor's current window
  std::uint64_t window_bytes = 0;  // moved in it, both ways
  curl_off_t last_upload = 0;
  unsigned redirects = 0;
  char errbuf[CURL_ERROR_SIZE] = {};

  ~Transfer() {
    if (header_list != nullptr) curl().curl_slist_free_all(header_list);
    if (easy != nullptr) curl().curl_easy_cleanup(easy);
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::size_t len = size * n;
    t->moved(len);
    // Written as a subtraction so that the sum cannot overflow. It cannot go below zero either,
    // since received grows only after this test has passed. With max_body 100 and 90 received, a
    // piece of 10 is taken and one of 11 ends the transfer.
    if (len > t->request.max_body - t->received) {
      t->too_large = true;
      // A count other than len makes libcurl end the transfer with a write error; the flag lets
      // finish() name the real cause.
      return 0;
    }
    t->received += len;
    // Without a sink the body is collected in the response. With one, the body of a redirect about
    // to be followed is dropped, though it still counts towards max_body.
    if (!t->request.sink) {
      t->response.body.append(data, len);
    } else if (t->sink_final && !t->request.sink->on_chunk(std::string_view(data, len))) {
      t->sink_stopped = true;
      return 0;
    }
    return len;
  }

  // At the end of a response's headers: hands the head of the final response to the sink.
  bool head_done() {
    long status = 0;
    curl().curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200) return true;  // an interim answer; the real one follows
    // Must agree with the test in finish(): a response that will be followed is kept from the
    // sink, while a 3xx under another policy or without a Location is final and is shown to it.
    const bool followed = client->policy.kind == RedirectPolicy::Kind::Limited && is_redirect_status(status) &&
                          response.header("location").has_value();
    if (followed) return true;
    sink_final = true;
    response.status = status;
    response.url = url_for_display(url());
    if (request.sink->on_head(response)) return true;
    sink_stopped = true;
    return false;
  }

  static std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::size_t len = size * n;
    t->moved(len);
    std::string_view line(data, len);
    if (line.starts_with("HTTP/")) {  // a new response begins (after 1xx or a proxy's answer)
      // Drops the headers of an earlier answer on the same handle, so the result holds those of
      // the last response alone.
      t->response.headers.clear();
      t->got_status = true;
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      t->response.headers.push_back({std::string(trim_ows(line.substr(0, colon))), std::string(trim_ows(line.substr(colon + 1)))});
      if (iequals(t->response.headers.back().name, "content-length") && !representable_length(t->response.headers.back().value)) {
        t->bad_length = true;
        return 0;
      }
    } else if (t->request.sink && t->got_status && trim_ows(line).empty() && !t->head_done()) {
      return 0;
    }
    return len;
  }

  static int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow) {
    auto* t = static_cast<Transfer*>(user);
    // libcurl reports the running total of the upload, and calls this while nothing moves too.
    // Only growth counts as activity; otherwise a stalled transfer would keep renewing itself.
    if (ulnow > t->last_upload) t->moved(static_cast<std::uint64_t>(ulnow - t->last_upload));
    t->last_upload = ulnow;
    return 0;
  }

  const std::string& url() const { return request.url; }

  void moved(std::uint64_t bytes) {
    last_activity = client->stall_clock();
    window_bytes += bytes;
  }

  // Sets every option for the current address and method; true when ready.
  bool configure() {
    const CurlLibrary& c = curl();
    if (easy == nullptr) easy = c.curl_easy_init();
    else c.curl_easy_reset(easy);
    if (easy == nullptr) return false;
    // Freed after the reset above, when the easy handle no longer refers to the list.
    if (header_list != nullptr) c.curl_slist_free_all(header_list);
    header_list = nullptr;
    errbuf[0] = '\0';
    response = HttpResponse{};
    got_status = false;
    sink_final = false;
    received = 0;
    last_upload = 0;

    c.curl_easy_setopt(easy, CURLOPT_CURLU, address.handle.get());
    c.curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    c.curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Left off so that finish() sees each redirect and can check the new address and drop
    // credentials before anything is sent there.
    c.curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    c.curl_easy_setopt(easy, CURLOPT_SHARE, client_share(*client));
    // Keeps libcurl from using signals for its timeouts, which would disturb a program with
    // several threads.
    c.curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    c.curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
    c.curl_easy_setopt(easy, CURLOPT_USERAGENT, kUserAgent.data());
    c.curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    c.curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!client->ca_file.empty()) c.curl_easy_setopt(easy, CURLOPT_CAINFO, client->ca_file.c_str());
    // A loopback host is reached directly, never through a proxy. Otherwise the
    // upper-case HTTP_PROXY as well as libcurl's own lower-case http_proxy.
    if (is_loopback_host(address.origin.host)) {
      // An empty string switches proxies off, including those libcurl would take from the
      // environment; leaving the option unset would not.
      c.curl_easy_setopt(easy, CURLOPT_PROXY, "");
    } else if (address.origin.scheme == "http" && std::getenv("http_proxy") == nullptr) {
      // Reached when http_proxy is not set at all; one that is set but empty still takes
      // precedence over HTTP_PROXY.
      if (const char* p = std::getenv("HTTP_PROXY"); p != nullptr && *p != '\0') c.curl_easy_setopt(easy, CURLOPT_PROXY, p);
    }

    c.curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    c.curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    c.curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    c.curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    c.curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
    c.curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);
    c.curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    // Streamed bodies go out in larger pieces: fewer writes and reports per megabyte.
    if (request.sink) c.curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kSinkBufferSize);
    if (request.connect_timeout)
      c.curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max<milliseconds::rep>(1, request.connect_timeout->count())));
    if (deadline) {
      auto left = std::chrono::duration_cast<milliseconds>(*deadline - Clock::now()).count();
      // The time left shrinks with each redirect, so the hops together stay within the limit. Zero
      // would mean no limit to libcurl, hence at least 1 ms, as for the connect timeout above.
      c.curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<milliseconds::rep>(1, left)));
    }

    const std::string& m = request.method;
    if (m == "GET") {
      c.curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (m == "HEAD") {
      c.curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else {
      // POSTFIELDS makes the request a POST, so another method needs its name set over it. A PUT
      // with a body gets both options; a DELETE without one gets the name alone.
      if (m != "POST") c.curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, m.c_str());
      if (m == "POST" || !request.body.empty()) {
        // The explicit size lets the body contain NUL bytes; without it libcurl would measure the
        // body as a C string.
        c.curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        c.curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
      }
    }

    for (const auto& h : request.headers) {
      if (iequals(h.name, "user-agent")) continue;  // one user agent only: ours
      // libcurl takes "Name;" as a header with an empty value, whereas "Name:" would remove the
      // header instead.
      std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
      header_list = c.curl_slist_append(header_list, line.c_str());
    }
    // Removes the "Expect: 100-continue" header libcurl adds to some uploads, which could make it
    // wait for an interim answer before sending the body.
    header_list = c.curl_slist_append(header_list, "Expect:");
    c.curl_easy_setopt(easy, CURLOPT_HTTPHEADER, header_list);
    // The way back from a finished easy handle to its Transfer, read in drain_messages().
    c.curl_easy_setopt(easy, CURLOPT_PRIVATE, this);
    // Each hop starts with a fresh stall time and speed window, so time spent on the previous
    // address is not held against the new one.
    last_activity = window_start = client->stall_clock();
    window_bytes = 0;
    return header_list != nullptr;
  }
};

// multi_ stays null when libcurl cannot be opened or has no memory; start() and wait() both test
// for that.
HttpMulti::HttpMulti() : multi_(curl_library() ? curl().curl_multi_init() : nullptr) {}

HttpMulti::~HttpMulti() {
  if (multi_ == nullptr) return;
  // Easy handles have to leave the multi handle before they are cleaned up, which active_.clear()
  // does, and the multi handle goes last.
  for (auto& [id, t] : active_) curl().curl_multi_remove_handle(static_cast<CURLM*>(multi_), t->easy);
  active_.clear();
  curl().curl_multi_cleanup(static_cast<CURLM*>(multi_));
}

std::size_t HttpMulti::running() const { return active_.size(); }

// Gives an id in every case. A request refused here is stored as a finished result under its id,
// so callers have one place to look for errors: take().
HttpMulti::Id HttpMulti::start(const HttpClient& client, HttpRequest request) {
  Id id = next_id_++;
  const HttpClientState& cfg = *client.state_;
  // Tested before the address, because parse_url() gives nothing without libcurl and the caller
  // would be told of an invalid address instead of the missing library.
  if (const auto lib = curl_library(); !lib)
    return complete(id, std::unexpected(make_error(HttpError::Kind::Builder, describe("builder error", request.url, lib.error())))), id;
  auto t = std::make_unique<Transfer>();
  t->id = id;
  t->client = client.state_;
  t->request = std::move(request);
  const std::string& url = t->request.url;

  auto address = parse_url(url);
  if (!address) return complete(id, std::unexpected(make_error(HttpError::Kind::Builder, describe("builder error", url, "invalid address")))), id;
  if (!allowed_scheme(address->origin))
    return complete(id, std::unexpected(make_error(HttpError::Kind::Builder, describe("builder error", url, "only http and https addresses are allowed")))), id;
  const bool credentials = std::ranges::any_of(t->request.headers, &HttpHeader::credential);
  if (credentials && plain_http_remote(address->origin))
    return complete(id, std::unexpected(make_error(HttpError::Kind::Builder,
                                                   describe("builder error", url, "credentials go over plain http only to a loopback host")))), id;
  for (const auto& h : t->request.headers)
    if (!valid_header(h))
      return complete(id, std::unexpected(make_error(HttpError::Kind::Builder, describe("builder error", url, fmt::format("invalid value of header {}", utf8_lossy(h.name)))))), id;
  if (cfg.time_limit) {
    // A limit of zero or less has already run out, so the request ends without a connection being
    // opened.
    if (cfg.time_limit->count() <= 0) return complete(id, std::unexpected(make_error(HttpError::Kind::Timeout, describe("operation timed out", url)))), id;
    // A limit of a century cannot run out, and adding it could overflow the clock.
    if (*cfg.time_limit < std::chrono::hours(24 * 365 * 100)) t->deadline = Clock::now() + *cfg.time_limit;
  }
  t->address = *std::move(address);
  // On failure the Transfer is still owned locally and was not added to the multi handle, so its
  // destructor frees what configure() made.
  if (multi_ == nullptr || !t->configure() || curl().curl_multi_add_handle(static_cast<CURLM*>(multi_), t->easy) != CURLM_OK)
    return complete(id, std::unexpected(make_error(HttpError::Kind::Builder, describe("builder error", url, "out of memory")))), id;
  active_.emplace(id, std::move(t));
  return id;
}

// Hands a result out once: a second call with the same id gives nothing, just as for a transfer
// still running or an unknown id.
std::optional<HttpResult> HttpMulti::take(Id id) {
  auto it = done_.find(id);
  if (it == done_.end()) return std::nullopt;
  HttpResult r = std::move(it->second);
  done_.erase(it);
  return r;
}

// Drops the transfer or its stored result, whichever exists; take() then has nothing for this id.
// An unknown id is ignored.
void HttpMulti::abandon(Id id) {
  done_.erase(id);
  if (auto it = active_.find(id); it != active_.end()) {
    curl().curl_multi_remove_handle(static_cast<CURLM*>(multi_), it->second->easy);
    active_.erase(it);
  }
}

// Destroys the Transfer when it is active. Callers inside finish() must therefore build the result
// first and not touch the Transfer, or references into it, afterwards.
void HttpMulti::complete(Id id, HttpResult result) {
  if (auto it = active_.find(id); it != active_.end()) {
    curl().curl_multi_remove_handle(static_cast<CURLM*>(multi_), it->second->easy);
    active_.erase(it);
  }
  done_.insert_or_assign(id, std::move(result));
}

void HttpMulti::finish(Transfer& t, int code_int) {
  auto code = static_cast<CURLcode>(code_int);
  using K = HttpError::Kind;
  const std::string& url = t.url();
  if (code != CURLE_OK) {
    // The error buffer tells more than the general text for the code, but libcurl does not fill it
    // for every failure.
    std::string detail = t.errbuf[0] != '\0' ? std::string(t.errbuf) : std::string(curl().curl_easy_strerror(code));
    K kind = K::Connect;
    std::string what = "error sending request";
    switch (code) {
      case CURLE_OPERATION_TIMEDOUT:
        kind = K::Timeout;
        what = "operation timed out";
        break;
      case CURLE_UNSUPPORTED_PROTOCOL:
      case CURLE_URL_MALFORMAT:
        kind = K::Builder;
        what = "builder error";
        break;
      case CURLE_SSL_CONNECT_ERROR:
      case CURLE_PEER_FAILED_VERIFICATION:
      case CURLE_SSL_CERTPROBLEM:
      case CURLE_SSL_CIPHER:
      case CURLE_SSL_CACERT_BADFILE:
      case CURLE_SSL_ISSUER_ERROR:
      case CURLE_SSL_INVALIDCERTSTATUS:
      case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      case CURLE_USE_SSL_FAILED:
        kind = K::Tls;
        break;
      default:
        // A failure after a status line concerns the answer, so it is Body; before one, as with a
        // refused connection, it stays Connect.
        if (t.got_status) {
          kind = K::Body;
          what = "error reading response body";
        }
    }
    // The callbacks end a transfer by refusing data, which libcurl reports as a mere write error.
    // These flags replace that with the real reason; where several are set, the last one tested
    // wins.
    if (t.sink_stopped) {
      kind = K::Body;
      what = "error reading response body";
      detail = "stopped by the receiver";
    }
    if (t.bad_length) {
      kind = K::Body;
      what = "error reading response body";
      detail = "the announced Content-Length cannot be represented";
    }
    if (t.too_large) {
      kind = K::TooLarge;
      what = "response body too large";
      detail = fmt::format("more than {} bytes", t.request.max_body);
    }
    return complete(t.id, std::unexpected(make_error(kind, describe(what, url, detail))));
  }

  long status = 0;
  curl().curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
  char* location = nullptr;
  curl().curl_easy_getinfo(t.easy, CURLINFO_REDIRECT_URL, &location);
  const RedirectPolicy& policy = t.client->policy;
  if (policy.kind == RedirectPolicy::Kind::Limited && is_redirect_status(status) && location != nullptr) {
    // Copied at once, because the text belongs to the easy handle, which is reset further down.
    // libcurl has already resolved it against the current address.
    std::string next = location;
    // With max_redirects 10, ten redirects are followed and the eleventh is refused; with 0 the
    // first one is an error.
    if (t.redirects >= policy.max_redirects)
      return complete(t.id, std::unexpected(make_error(K::Redirect, describe("error following redirect", url, "too many redirects"))));
    auto address = parse_url(next);
    if (!address || !allowed_scheme(address->origin))
      return complete(t.id, std::unexpected(make_error(K::Redirect, describe("error following redirect", url, "redirect to an address that is not http or https"))));
    if (t.address.origin.scheme == "https" && address->origin.scheme == "http")
      return complete(t.id, std::unexpected(make_error(K::Redirect, describe("error following redirect", url, "redirect from https to http refused"))));
    // A change of scheme, host or port drops the credentials, and they do not return if a later
    // hop leads back. With the refusal above, this keeps the rule of start() along the chain: a
    // hop from a loopback host over plain http to another host carries none.
    if (!(address->origin == t.address.origin))
      std::erase_if(t.request.headers, [](const HttpHeader& h) { return h.credential; });
    // A POST answered with 301 or 302 goes on as a GET without its body, and so does any method
    // but HEAD after 303. The statuses 307 and 308 repeat the method and body unchanged.
    bool to_get = (status == 303 && t.request.method != "HEAD") || ((status == 301 || status == 302) && t.request.method == "POST");
    if (to_get) {
      t.request.method = "GET";
      t.request.body.clear();
      std::erase_if(t.request.headers, [](const HttpHeader& h) { return iequals(h.name, "content-type") || iequals(h.name, "content-length"); });
    }
    if (t.deadline && Clock::now() >= *t.deadline)
      return complete(t.id, std::unexpected(make_error(K::Timeout, describe("operation timed out", url))));
    // The easy handle has to leave the multi handle before configure() resets it; adding it again
    // below starts the next hop.
    curl().curl_multi_remove_handle(static_cast<CURLM*>(multi_), t.easy);
    // `url` refers to this string, so from here on it means the new address.
    t.request.url = std::move(next);
    // The handle keeps the old parse until configure() resets it.
    const ParsedUrl previous = std::exchange(t.address, *std::move(address));
    ++t.redirects;
    if (!t.configure() || curl().curl_multi_add_handle(static_cast<CURLM*>(multi_), t.easy) != CURLM_OK)
      return complete(t.id, std::unexpected(make_error(K::Builder, describe("builder error", t.url(), "out of memory"))));
    return;
  }
  // Taken out first, since complete() destroys the Transfer that owns it.
  HttpResponse r = std::move(t.response);
  r.status = status;
  r.url = url_for_display(url);
  complete(t.id, std::move(r));
}

void HttpMulti::drain_messages() {
  int left = 0;
  while (CURLMsg* msg = curl().curl_multi_info_read(static_cast<CURLM*>(multi_), &left)) {
    if (msg->msg != CURLMSG_DONE) continue;
    Transfer* t = nullptr;
    curl().curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &t);
    // The result is read from the message before finish() runs, because removing the easy handle
    // makes the message invalid.
    if (t != nullptr) finish(*t, msg->data.result);
  }
}

void HttpMulti::check_limits() {
  // Ended transfers are gathered first, because complete() erases from active_, which would break
  // the loop over it.
  std::vector<std::pair<Id, HttpError>> ended;
  for (auto& [id, t] : active_) {
    const auto now = t->client->stall_clock();
    if (t->request.cancel && t->request.cancel->is_cancelled())
      ended.emplace_back(id, make_error(HttpError::Kind::Cancelled, describe("request cancelled", t->url())));
    else if (t->request.stall_timeout && now - t->last_activity >= *t->request.stall_timeout)
      ended.emplace_back(id, make_error(HttpError::Kind::Timeout,
                                        describe("operation timed out", t->url(),
                                                 fmt::format("no data for {} ms", t->request.stall_timeout->count()))));
    else if (t->request.stall_timeout && t->request.min_bytes_per_second > 0 && now - t->window_start >= *t->request.stall_timeout) {
      const auto window = std::chrono::duration_cast<milliseconds>(now - t->window_start);
      // Multiplying before dividing keeps the milliseconds: at 1000 bytes a second a window of
      // 60500 ms needs 60500 bytes. The floor applies only with a stall_timeout, which also sets
      // the shortest window.
      const std::uint64_t floor = t->request.min_bytes_per_second * static_cast<std::uint64_t>(window.count()) / 1000;
      if (t->window_bytes < floor)
        ended.emplace_back(id, make_error(HttpError::Kind::Timeout,
                                          describe("operation timed out", t->url(),
                                                   fmt::format("{} bytes in {} ms, fewer than {} a second", t->window_bytes,
                                                               window.count(), t->request.min_bytes_per_second))));
      // Each window is judged on its own, so a fast start cannot make up for a transfer that later
      // slows to a trickle.
      t->window_start = now;
      t->window_bytes = 0;
    }
  }
  for (auto& [id, e] : ended) complete(id, std::unexpected(std::move(e)));
}

// Moves all transfers on and waits for at most one poll slice, however large max_wait is, so
// callers loop until take() gives a result.
void HttpMulti::wait(milliseconds max_wait) {
  if (multi_ == nullptr) return;
  auto* m = static_cast<CURLM*>(multi_);
  int still = 0;
  const std::size_t done_before = done_.size();
  curl().curl_multi_perform(m, &still);
  drain_messages();
  check_limits();
  // Returns without polling when the first round has completed something, so the caller can take
  // it at once.
  if (done_.size() > done_before) return;
  int fds = 0;
  curl().curl_multi_poll(m, nullptr, 0, static_cast<int>(std::clamp(max_wait, milliseconds{0}, kPollSlice).count()), &fds);
  curl().curl_multi_perform(m, &still);
  drain_messages();
  check_limits();
}

HttpResult HttpClient::send(HttpRequest request) const {
  HttpMulti multi;
  // Reuse the connections of an idle multi handle of this client.
  {
    std::lock_guard lock(state_->pool_mutex);
    if (!state_->idle.empty()) {
      // The handle made by the constructor is replaced by the pooled one and must be freed here.
      // An idle handle exists only after an earlier request opened libcurl, so curl() may be used.
      curl().curl_multi_cleanup(static_cast<CURLM*>(multi.multi_));
      multi.multi_ = state_->idle.back();
      state_->idle.pop_back();
    }
  }
  // If libcurl is missing, start() has already stored the error and the first take() below finds
  // it, so the loop cannot spin.
  HttpMulti::Id id = multi.start(*this, std::move(request));
  std::optional<HttpResult> result;
  while (!(result = multi.take(id))) multi.wait(kPollSlice);
  {
    std::lock_guard lock(state_->pool_mutex);
    // The transfer is complete, so its easy handle has left the multi handle and only open
    // connections remain in it. Calls running at the same time each use their own handle, so the
    // pool can grow to as many as ran together.
    if (multi.multi_ != nullptr) state_->idle.push_back(static_cast<CURLM*>(multi.multi_));
    // Ownership is now with the pool; the null keeps the destructor of `multi` from cleaning the
    // handle up.
    multi.multi_ = nullptr;
  }
  return std::move(*result);
}

}  // namespace velmar
