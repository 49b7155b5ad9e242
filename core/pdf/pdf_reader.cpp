#include "core/pdf/pdf_reader.hpp"

#include <fmt/format.h>

#include <filesystem>

#include "core/config/paths.hpp"
#include "core/pdf/object_parser.hpp"
#include "core/pdf/qpdf_reader.hpp"
#include "core/util/library.hpp"

namespace velmar {

namespace {

namespace fs = std::filesystem;

#define VELMAR_PDF_READER_ENTRIES(X) X(velmar_read_pdf)
struct ReaderModule {
  VELMAR_LIBRARY_ENTRIES(VELMAR_PDF_READER_ENTRIES)
};

// The module beside the running program; a program inside the build folder (a test or a
// benchmark in a sub-folder) takes the build folder's. An installed program never looks
// there, nor in the working folder or the loader's search path.
fs::path reader_module_path(const fs::path& exe) {
  const fs::path beside = exe.parent_path() / kPdfReaderModule;
  std::error_code ec;
  if (fs::exists(beside, ec)) return beside;
  const fs::path build = fs::weakly_canonical(VELMAR_PDF_READER_BUILD_DIR, ec);
  if (ec || build.empty()) return beside;
  const fs::path inside = exe.lexically_relative(build);
  if (inside.empty() || *inside.begin() == "..") return beside;
  return build / kPdfReaderModule;
}

// The module's entry points, bound once per process, or "cannot load <module>: <why>".
std::expected<const ReaderModule*, std::string> reader_module() {
  static const std::expected<ReaderModule, std::string> bound = []() -> std::expected<ReaderModule, std::string> {
    const auto exe = executable_path();
    if (!exe) return std::unexpected(fmt::format("cannot load {}: the program's folder is unknown", kPdfReaderModule));
    return bind_library<ReaderModule>(reader_module_path(*exe).c_str());
  }();
  if (!bound) return std::unexpected(bound.error());
  return &*bound;
}

}  // namespace

std::expected<Document, ReadError> read_pdf(std::string_view bytes, const ReadOptions& options) {
  const auto reader = reader_module();
  if (!reader) return std::unexpected(ReadError{ReadError::Kind::Unavailable, reader.error()});
  std::expected<Document, ReadError> out = std::unexpected(ReadError{});
  (*reader)->velmar_read_pdf(bytes, options, out);
  return out;
}

Result<Object> parse_object(std::string_view text) {
  try {
    ObjectParser p(text);
    return p.object();
  } catch (const ParseFailure& e) {
    return fail(CoreError::pdf(e.text));
  } catch (const LimitFailure& e) {
    return fail(CoreError::pdf(e.text));
  }
}

}  // namespace velmar
