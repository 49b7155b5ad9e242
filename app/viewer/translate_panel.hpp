// The viewer's side panel: the current page's text and its translation. Page texts and
// translations of the open document are kept in memory; the two jobs only fill them.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "app/jobs/job.hpp"
#include "app/widgets/language_combo.hpp"
#include "core/pdf/document.hpp"

namespace velmar {

struct AppContext;

// A page's translation starts once the page has been shown this long.
inline constexpr auto kPageTranslationDelay = std::chrono::milliseconds(600);

// `text` from its first line holding anything drawn (more than spaces, no-break spaces and
// joiners): a page's text often starts with the blank lines of its layout, which would push
// it down its box.
std::string_view from_first_filled_line(std::string_view text);

struct TranslationKey {
  std::size_t page = 0;
  std::string source;
  std::string target;
  auto operator<=>(const TranslationKey&) const = default;
};

class TranslatePanel {
 public:
  // Forgets the texts, translations, failures and jobs of the previous document; the
  // languages and the wait record stay.
  void reset_document();

  // One frame for `page` of `document`; false when the close button was clicked.
  bool ui(AppContext& app, const PdfDocumentInfo& document, std::size_t page, const std::filesystem::path& path);

  // Whether the automatic translation of `key` may start now.
  bool translation_due(const TranslationKey& key, Instant now);
  void start_page_translation(AppContext& app, const TranslationKey& key, const std::string& text);

  LanguageList languages;
  std::optional<std::pair<std::size_t, Job<std::string>>> text_job;
  std::optional<std::pair<TranslationKey, Job<std::string>>> translation_job;
  std::optional<std::pair<std::size_t, JobError>> text_error;
  std::string target;
  std::string target_filter;
  std::string source;
  std::string source_filter;
  std::optional<std::pair<std::size_t, Instant>> dwell;
  std::map<std::size_t, std::shared_ptr<const std::string>> page_texts;
  std::set<TranslationKey> failed_translations;
  std::map<TranslationKey, std::string> translations;

 private:
  void poll_jobs(AppContext& app, const PdfDocumentInfo& document, std::size_t page);
  void body(AppContext& app, std::size_t page, const std::filesystem::path& path);
  void translation_view(AppContext& app, std::size_t page, const std::string& text);
};

}  // namespace velmar
