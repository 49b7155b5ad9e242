// The translation web service: the Translator interface, its remote implementation,
// and TranslationService with the ordered, bounded parallel translation of a text.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/settings.hpp"
#include "core/error.hpp"
#include "core/job_context.hpp"
#include "core/net/http_client.hpp"
#include "core/translate/catalog.hpp"
#include "core/translate/segmenter.hpp"

namespace velmar {

// One asynchronous translation. It does nothing until first polled; poll() moves it
// on without blocking, driven by the caller's HttpMulti, and gives the result once
// ready; it is not polled again after that. Destroying an unfinished operation
// abandons its request. It refers to its translator and its strings until it completes.
class TranslateOp {
 public:
  virtual ~TranslateOp() = default;
  virtual std::optional<Result<std::string>> poll(HttpMulti& io) = 0;
};

class Translator {
 public:
  virtual ~Translator() = default;
  virtual Result<std::vector<Language>> languages() const = 0;
  virtual std::unique_ptr<TranslateOp> translate(std::string_view text, std::string_view source,
                                                 std::string_view target) const = 0;
};

// The request document: {"body":{"lang_from":…,"lang_to":…,"resultCase":…,"text":…}}, compact.
std::string translation_request_body(std::string_view text, std::string_view source, std::string_view target,
                                     std::string_view result_case);
// The translated text of a final response, or the service's failure as CoreError::Network.
Result<std::string> read_translation_response(long status, std::string_view body);

class RemoteTranslator final : public Translator {
 public:
  // Builds the HTTP client (timeout_secs for a whole request, up to 10 redirects) and the endpoint.
  static Result<RemoteTranslator> create(const TranslateSettings& settings);

  const std::string& endpoint() const { return endpoint_; }
  HttpRequest request(std::string_view text, std::string_view source, std::string_view target) const;

  Result<std::vector<Language>> languages() const override;
  std::unique_ptr<TranslateOp> translate(std::string_view text, std::string_view source,
                                         std::string_view target) const override;

 private:
  RemoteTranslator(std::string endpoint, std::string result_case, HttpClient client)
      : endpoint_(std::move(endpoint)), result_case_(std::move(result_case)), client_(std::move(client)) {}
  friend class RemoteTranslateOp;
  std::string endpoint_;
  std::string result_case_;
  HttpClient client_;
};

// base_url without its trailing slashes, then translate_path unchanged.
std::string translation_endpoint(std::string_view base_url, std::string_view translate_path);

class TranslationService {
 public:
  static Result<TranslationService> from_settings(const Settings& settings);
  TranslationService(TranslateSettings settings, std::unique_ptr<Translator> translator)
      : settings_(std::move(settings)), translator_(std::move(translator)) {}

  const TranslateSettings& settings() const { return settings_; }
  const Translator& translator() const { return *translator_; }

  Result<std::vector<Language>> languages() const { return translator_->languages(); }

  // Translates a text of any length on the calling thread: segments of at most
  // chunk_chars characters, at most max(1, parallel_requests) of them in the window,
  // results joined in text order; the first failure in text order ends it. Once the
  // cancel token is set no segment starts, the requests in flight are abandoned and
  // the result is CoreError::Cancelled. `progress` hears (segments done, segments in all)
  // at the start and after each segment taken.
  Result<std::string> translate_text(std::string_view text, std::string_view source, std::string_view target,
                                     const CancelToken& cancel,
                                     const std::function<void(std::size_t, std::size_t)>& progress = {}) const;

 private:
  TranslateSettings settings_;
  std::unique_ptr<Translator> translator_;
};

// The work for one segment: a Separator's own text at once, a Text segment's translation.
std::unique_ptr<TranslateOp> translate_segment(const TranslationService& service, const Segment& segment,
                                               std::string_view source, std::string_view target);

}  // namespace velmar
