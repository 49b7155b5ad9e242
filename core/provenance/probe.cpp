/*
 * Asks after a download address with HEAD requests, one hop at a time, and gathers what the
 * answers say about the file. A poll takes the finished answer, if there is one, and hands it to
 * step, which either gives the result or stores the next address in current_ so that poll sends
 * another request. What the hops tell adds up in found_ along the chain.
 */
#include "core/provenance/probe.hpp"

#include "core/net/op_window.hpp"

namespace velmar {

CoreError ProbeOp::fault(std::string_view detail) const {
  return CoreError::network(fmt::format("{}: {}", url_for_display(address_), detail));
}

void ProbeOp::start(HttpMulti& io) {
  HttpRequest request;
  request.method = "HEAD";
  request.url = current_;
  transfer_ = PendingTransfer(io, **client_, std::move(request));
  ++requests_;
}

std::optional<Result<ProbeResult>> ProbeOp::poll(HttpMulti& io) {
  if (!begun_) {
    begun_ = true;
    if (!client_) client_ = http_client_no_redirect(kProbeTimeout);
    if (!*client_) return fail(client_->error());
    auto url = parse_absolute_url(address_);
    if (!url) return fail(fault(url.error()));
    current_ = std::move(*url);
    start(io);
  }
  auto done = transfer_.take();
  if (!done) return std::nullopt;
  if (!*done) return fail(network_error(std::move(done->error())));
  auto r = step(**done);
  // An empty step means that a redirect was accepted; current_ already holds its target, which
  // start reads.
  if (!r) start(io);
  return r;
}

// Takes one answer; nothing when the next request is to be sent to current_.
std::optional<Result<ProbeResult>> ProbeOp::step(const HttpResponse& response) {
  if (!found_.sha256)
    if (auto linked = header_str(response, "x-linked-etag")) found_.sha256 = etag_sha256(*linked);
  if (!found_.size) found_.size = header_u64(response, "x-linked-size");

  if (response.status >= 300 && response.status <= 399) {
    auto location = header_str(response, "location");
    if (!location) return fail(fault("redirect without location"));
    // A relative location is resolved against the hop that sent it, so current_ must still hold
    // that address here.
    auto next = resolve_url(current_, *location);
    if (!next) return fail(fault(next.error()));
    // requests_ counts the answer in hand too, so a redirect in the ninth answer fails and eight
    // at most are followed.
    if (requests_ >= kProbeMaxRequests) return fail(fault("too many redirects"));
    // As every download: what a plain-http hop says about an https file is not trusted.
    if (is_https_url(current_) && !is_https_url(*next)) return fail(fault("redirect from https to http refused"));
    current_ = std::move(*next);
    return std::nullopt;
  }
  if (auto status_error = error_for_status(response)) return fail(network_error(std::move(*status_error)));
  if (auto etag = header_str(response, "etag")) found_.etag = clean_etag(*etag);
  // Redirects have returned above; their content-length would describe their own body, not the
  // file.
  if (!found_.size) found_.size = header_u64(response, "content-length");
  return found_;
}

Result<ProbeResult> probe_download(std::string_view address) {
  ProbeOp op{std::string(address)};
  return run_op(op);
}

}  // namespace velmar
