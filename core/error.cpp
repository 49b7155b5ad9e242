#include "core/error.hpp"

#include <cerrno>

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
  return io(path, std::error_code(errno, std::generic_category()));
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
  return {};
}

}  // namespace velmar
