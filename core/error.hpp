// The one error type of the core library.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <ostream>
#include <string>
#include <system_error>

#include <fmt/format.h>

namespace velmar {

class CoreError {
 public:
  enum class Kind : std::uint8_t {
    Io,
    Pdf,
    Ocr,
    ModelNotInstalled,
    Conversion,
    ToolUnavailable,
    Network,
    Ai,
    Config,
    Cancelled,
  };

  // Io: the path of the failing operation and the system's error.
  static CoreError io(const std::filesystem::path& path, std::error_code source);
  // Io with a description of our own (for example invalid UTF-8 while reading).
  static CoreError io(const std::filesystem::path& path, std::error_code source, std::string description);
  // Io from the current errno.
  static CoreError io_errno(const std::filesystem::path& path);
  static CoreError pdf(std::string text) { return {Kind::Pdf, std::move(text)}; }
  static CoreError ocr(std::string text) { return {Kind::Ocr, std::move(text)}; }
  static CoreError model_not_installed(std::string code) { return {Kind::ModelNotInstalled, std::move(code)}; }
  static CoreError conversion(std::string text) { return {Kind::Conversion, std::move(text)}; }
  static CoreError tool_unavailable(std::string tool, std::string reason) {
    return {Kind::ToolUnavailable, std::move(tool), std::move(reason)};
  }
  static CoreError network(std::string text) { return {Kind::Network, std::move(text)}; }
  // Network: a web service answered with a failure status and its own message.
  static CoreError service_answer(long status, std::string reply, std::string text) {
    CoreError e{Kind::Network, std::move(text), std::move(reply)};
    e.status_ = status;
    return e;
  }
  static CoreError ai(std::string text) { return {Kind::Ai, std::move(text)}; }
  static CoreError config(std::string text) { return {Kind::Config, std::move(text)}; }
  static CoreError cancelled() { return {Kind::Cancelled, {}}; }

  Kind kind() const { return kind_; }
  bool is(Kind k) const { return kind_ == k; }

  // The payload text: the text of Pdf, Ocr, Conversion, Network, Ai and Config; the
  // code of ModelNotInstalled; the tool of ToolUnavailable; the shown path of Io.
  const std::string& text() const { return text_; }
  // ToolUnavailable: the reason; Io: the system error's description; a service's answer:
  // its own message.
  const std::string& detail() const { return detail_; }
  // The HTTP status of a service's failure answer; 0 for every other error.
  long status() const { return status_; }
  // Io only.
  const std::filesystem::path& path() const { return path_; }
  std::error_code code() const { return code_; }

  // The fixed English text of the error.
  std::string message() const;

  // The same error with `from`, wherever it names it (also as the start of a longer path
  // or in a temporary sibling "<from>.tmp-XXXXXX"), named as `to` instead: for work done
  // under a name the user never sees.
  CoreError with_path_shown_as(const std::filesystem::path& from, const std::filesystem::path& to) const;

  friend std::ostream& operator<<(std::ostream& os, const CoreError& e) { return os << e.message(); }

 private:
  CoreError(Kind kind, std::string text, std::string detail = {})
      : kind_(kind), text_(std::move(text)), detail_(std::move(detail)) {}

  Kind kind_;
  std::string text_;
  std::string detail_;
  std::filesystem::path path_;
  std::error_code code_;
  long status_ = 0;
};

template <class T>
using Result = std::expected<T, CoreError>;
using Status = std::expected<void, CoreError>;

inline std::unexpected<CoreError> fail(CoreError e) { return std::unexpected<CoreError>(std::move(e)); }

}  // namespace velmar

template <>
struct fmt::formatter<velmar::CoreError> : fmt::formatter<std::string> {
  template <class Ctx>
  auto format(const velmar::CoreError& e, Ctx& ctx) const {
    return fmt::formatter<std::string>::format(e.message(), ctx);
  }
};
