/*
 * Translates text through an HTTP service, several segments at a time, and puts the results back
 * in text order. TranslationService cuts the text and keeps a window of operations; each one
 * builds its request on the first poll, waits on the shared HttpMulti and turns the response into
 * text or an error. Separators go through the same window as operations that are ready at once, so
 * the joining loop treats both kinds alike. Operations refer to the translator and to the caller's
 * strings, which have to outlive them.
 */
#include "core/translate/translation.hpp"

#include <algorithm>
#include <deque>

#include "core/util/json.hpp"
#include "core/util/utf8.hpp"

namespace velmar {

using namespace std::chrono_literals;

std::string translation_request_body(std::string_view text, std::string_view source, std::string_view target,
                                     std::string_view result_case) {
  nlohmann::json body = nlohmann::json::object();
  body["lang_from"] = source;
  body["lang_to"] = target;
  body["resultCase"] = result_case;
  body["text"] = text;
  return write_json(nlohmann::json{{"body", std::move(body)}});
}

// Success needs both a status from 200 to 299 and a JSON object with a string `result`; a 200 with
// any other body is still an error.
Result<std::string> read_translation_response(long status, std::string_view raw) {
  const std::string text = utf8_lossy(raw);
  // A body that is not JSON becomes null, so it fails the object tests below and its text is used
  // for the error message.
  const nlohmann::json value = parse_json(text).value_or(nullptr);
  if (status < 200 || status > 299) {
    std::string message = text;
    if (value.is_object()) {
      auto it = value.find("error");
      // A string `error` member takes the place of the raw body in the message.
      if (it != value.end() && it->is_string()) message = it->get<std::string>();
    }
    std::string reply = body_for_error(message);
    std::string text = fmt::format("translation failed (HTTP {}): {}", status, reply);
    return fail(CoreError::service_answer(status, std::move(reply), std::move(text)));
  }
  if (value.is_object()) {
    auto it = value.find("result");
    if (it != value.end() && it->is_string()) return std::string(trim(it->get_ref<const std::string&>()));
  }
  return fail(CoreError::network(fmt::format("unexpected translation response: {}", body_for_error(text))));
}

std::string translation_endpoint(std::string_view base_url, std::string_view translate_path) {
  while (base_url.ends_with('/')) base_url.remove_suffix(1);
  return std::string(base_url) + std::string(translate_path);
}

Result<RemoteTranslator> RemoteTranslator::create(const TranslateSettings& settings) {
  // Capped so that the conversion to milliseconds cannot overflow; the cap is centuries.
  constexpr std::uint64_t kMaxSeconds = 10'000'000'000;
  auto limit = std::chrono::seconds(static_cast<std::int64_t>(std::min(settings.timeout_secs, kMaxSeconds)));
  auto client = build_http_client(limit, RedirectPolicy::limited(10));
  if (!client) return fail(client.error());
  return RemoteTranslator(translation_endpoint(settings.base_url, settings.translate_path), settings.result_case,
                          std::move(*client));
}

HttpRequest RemoteTranslator::request(std::string_view text, std::string_view source, std::string_view target) const {
  HttpRequest r;
  r.method = "POST";
  r.url = endpoint_;
  r.headers = {{"content-type", "application/json"}};
  r.body = translation_request_body(text, source, target, result_case_);
  return r;
}

// Sends no request: the list comes from the embedded catalogue, parsed anew on each call.
Result<std::vector<Language>> RemoteTranslator::languages() const {
  auto catalog = read_language_catalog(embedded_language_catalog());
  if (!catalog) return fail(catalog.error());
  return std::move(catalog->languages);
}

// A non-null io_ means a request has been started and its result not yet taken; only then is id_
// meaningful.
class RemoteTranslateOp final : public TranslateOp {
 public:
  RemoteTranslateOp(const RemoteTranslator& translator, std::string_view text, std::string_view source,
                    std::string_view target)
      : translator_(translator), text_(text), source_(source), target_(target) {}

  ~RemoteTranslateOp() override {
    // Covers an operation dropped midway, as when translate_text returns early on cancellation or
    // an error.
    if (io_ != nullptr) io_->abandon(id_);
  }

  std::optional<Result<std::string>> poll(HttpMulti& io) override {
    // The first poll starts the request; later polls keep to the HttpMulti remembered here, since
    // id_ belongs to it.
    if (io_ == nullptr) {
      io_ = &io;
      id_ = io.start(translator_.client_, translator_.request(text_, source_, target_));
    }
    auto done = io_->take(id_);
    if (!done) return std::nullopt;
    // Cleared as soon as the result is taken, so the destructor does not abandon a finished
    // request.
    io_ = nullptr;
    // No response arrived at all; a response with an error status is left to
    // read_translation_response.
    if (!*done) return fail(network_error(std::move(done->error())));
    return read_translation_response((*done)->status, (*done)->body);
  }

 private:
  const RemoteTranslator& translator_;
  std::string_view text_, source_, target_;
  HttpMulti* io_ = nullptr;
  HttpMulti::Id id_ = 0;
};

std::unique_ptr<TranslateOp> RemoteTranslator::translate(std::string_view text, std::string_view source,
                                                         std::string_view target) const {
  return std::make_unique<RemoteTranslateOp>(*this, text, source, target);
}

Result<TranslationService> TranslationService::from_settings(const Settings& settings) {
  auto translator = RemoteTranslator::create(settings.translate);
  if (!translator) return fail(translator.error());
  // The translator lives on the heap, so moving the service does not move it and operations can
  // keep their reference to it.
  return TranslationService(settings.translate, std::make_unique<RemoteTranslator>(std::move(*translator)));
}

namespace {

class ReadyOp final : public TranslateOp {
 public:
  explicit ReadyOp(std::string text) : text_(std::move(text)) {}
  // Gives its text away, so it can be polled for a result only once.
  std::optional<Result<std::string>> poll(HttpMulti&) override { return std::move(text_); }

 private:
  std::string text_;
};

}  // namespace

std::unique_ptr<TranslateOp> translate_segment(const TranslationService& service, const Segment& segment,
                                               std::string_view source, std::string_view target) {
  // White space takes no request and comes out exactly as it went in.
  if (segment.kind == Segment::Separator) return std::make_unique<ReadyOp>(std::string(segment.text));
  return service.translator().translate(segment.text, source, target);
}

Result<std::string> TranslationService::translate_text(std::string_view text, std::string_view source,
                                                       std::string_view target, const CancelToken& cancel,
                                                       const std::function<void(std::size_t, std::size_t)>& progress) const {
  const std::vector<Segment> segments = split_into_segments(text, settings_.chunk_chars);
  std::size_t taken = 0;
  if (progress) progress(taken, segments.size());
  // A window of 0 would take no segments, and the loop below would never end for a text that has
  // some.
  const std::size_t window_size = std::max<std::size_t>(1, settings_.parallel_requests);

  struct Slot {
    std::unique_ptr<TranslateOp> op;
    std::optional<Result<std::string>> result;
  };
  HttpMulti io;  // declared before the window: the window's operations go first
  std::deque<Slot> window;
  std::size_t next = 0;
  std::string out;
  for (;;) {
    // Looked at once per turn, before new segments enter; returning destroys the window, and with
    // it the operations that abandon their requests.
    if (cancel.is_cancelled()) return fail(CoreError::cancelled());
    while (window.size() < window_size && next < segments.size())
      window.push_back({translate_segment(*this, segments[next++], source, target), std::nullopt});
    // Polls the whole window, not just its front, because a request starts only at its operation's
    // first poll. A slot that has its result is left alone, as an operation must not be polled
    // again.
    for (Slot& slot : window)
      if (!slot.result) slot.result = slot.op->poll(io);
    bool took = false;
    // Takes results from the front only. If segment 1 finishes before segment 0, it waits in its
    // slot; once 0 is ready, both are taken in the same turn.
    while (!window.empty() && window.front().result) {
      Result<std::string> r = std::move(*window.front().result);
      // A failed segment is reported only when it reaches the front, so the error returned is the
      // first in text order, not in time.
      if (!r) return fail(std::move(r.error()));
      out += *r;
      window.pop_front();
      took = true;
      if (progress) progress(++taken, segments.size());
    }
    // An empty text has no segments and returns an empty string here on the first turn.
    if (window.empty() && next == segments.size()) return out;
    // Waits only if nothing was taken; otherwise the freed places are refilled at once.
    if (!took) io.wait(50ms);
  }
}

}  // namespace velmar
