/*
 * Builds Io errors, swaps paths inside finished errors and turns an error into its English text.
 * The Io factories here all end in the three-argument io, which keeps the raw path for callers
 * beside its displayable form for messages. with_path_shown_as goes back through it, so the two
 * forms stay in step after a rename.
 */
#include "core/error.hpp"

#include <cerrno>

#include "core/util/temp_name.hpp"
#include "core/util/utf8.hpp"

namespace velmar {

CoreError CoreError::io(const std::filesystem::path& path, std::error_code source) {
  return io(path, source, source.message());
}

CoreError CoreError::io(const std::filesystem::path& path, std::error_code source, std::string description) {
  CoreError e(Kind::Io, path_display(path), std::move(description));
  e.path_ = path;
  e.code_ = source;
  return e;
}

CoreError CoreError::io_errno(const std::filesystem::path& path) {
  // errno is read here, so nothing that may overwrite it can run between the failing call and this
  // one.
  return io(path, std::error_code(errno, std::generic_category()));
}

namespace {

// `text` with each mention of `from` as `to`; a temporary sibling's tag after it goes too.
std::string replace_path(std::string text, std::string_view from, std::string_view to) {
  if (from.empty()) return text;
  // The search resumes behind the inserted text, so a `to` that contains `from` is not replaced
  // again: "/a" to "/a/b" in "/a/x" gives "/a/b/x" and stops.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    const std::size_t end = at + from.size();
    text.replace(at, from.size() + temp_tag_length(std::string_view(text).substr(end)), to);
  }
  return text;
}

}  // namespace

CoreError CoreError::with_path_shown_as(const std::filesystem::path& from, const std::filesystem::path& to) const {
  if (kind_ == Kind::Io) return io(replace_path(path_.native(), from.native(), to.native()), code_, detail_);
  // Other kinds hold a path only inside their texts, in its displayable form, so that form is
  // searched for. Starting from a copy keeps the status.
  CoreError e = *this;
  e.text_ = replace_path(text_, path_display(from), path_display(to));
  e.detail_ = replace_path(detail_, path_display(from), path_display(to));
  return e;
}

std::string CoreError::message() const {
  switch (kind_) {
    case Kind::Io: return fmt::format("io error at {}: {}", text_, detail_);
    case Kind::Pdf: return "pdf error: " + text_;
    case Kind::Ocr: return "ocr error: " + text_;
    case Kind::ModelNotInstalled: return fmt::format("model {} is not installed", text_);
    case Kind::Conversion: return "conversion error: " + text_;
    case Kind::ToolUnavailable: return fmt::format("external tool {} is not available: {}", text_, detail_);
    case Kind::Network: return "network error: " + text_;
    case Kind::Ai: return "ai provider error: " + text_;
    case Kind::Config: return "configuration error: " + text_;
    case Kind::Cancelled: return "operation cancelled";
  }
  // Reached only by a value outside the enum; without a default label, compilers can warn about a
  // Kind that has no case.
  return {};
}

}  // namespace velmar
