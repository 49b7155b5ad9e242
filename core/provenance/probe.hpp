// The download probe: HEAD requests that follow redirects themselves and collect the
// file's SHA-256, size and ETag from the answers, without downloading anything.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/net/http_client.hpp"
#include "core/provenance/provenance.hpp"

namespace velmar {

inline constexpr std::chrono::seconds kProbeTimeout{20};  // per request
inline constexpr unsigned kProbeMaxRequests = 9;          // the first and up to 8 redirects

// One probe as an operation on the caller's HttpMulti, so that many run on one thread.
// It does nothing until first polled; poll() moves it on without blocking and gives the
// result once; it is not polled again after that. Destroying an unfinished probe
// abandons its request.
//
// sha256: the first answer of the chain whose x-linked-etag is a SHA-256; size: the first
// usable x-linked-size, else the final content-length; etag: the final answer's etag.
// Errors are CoreError::Network: "{address}: redirect without location",
// "{address}: too many redirects", "{address}: {URL parser's text}", the client's own
// error, or its status error for a final 400-599.
class ProbeOp {
 public:
  // With a client of its own, made when first polled: no redirect followed by the
  // client, 20 s a request.
  explicit ProbeOp(std::string address) : address_(std::move(address)) {}
  // Over the given client, which must follow no redirect.
  ProbeOp(std::string address, Result<HttpClient> client) : address_(std::move(address)), client_(std::move(client)) {}

  std::optional<Result<ProbeResult>> poll(HttpMulti& io);

  const std::string& address() const { return address_; }

 private:
  void start(HttpMulti& io);
  std::optional<Result<ProbeResult>> step(const HttpResponse& response);
  CoreError fault(std::string_view detail) const;

  std::string address_;
  std::optional<Result<HttpClient>> client_;
  std::string current_;  // the address of the request in flight
  unsigned requests_ = 0;
  ProbeResult found_;
  PendingTransfer transfer_;
  bool begun_ = false;
};

// One probe on the calling thread.
Result<ProbeResult> probe_download(std::string_view address);

}  // namespace velmar
