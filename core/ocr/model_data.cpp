#include "core/ocr/model_data.hpp"

#include <fmt/format.h>

#include "core/util/fs.hpp"
#include "core/util/utf8.hpp"

namespace velmar {

namespace fs = std::filesystem;

CoreError not_a_model_file(const fs::path& shown, std::string_view reason) {
  return CoreError::config(fmt::format("{} is not a valid traineddata file: {}", path_display(shown), reason));
}

CoreError model_too_large(const fs::path& shown) {
  return not_a_model_file(shown, fmt::format("it is larger than {} bytes", kMaxModelBytes));
}

Result<std::shared_ptr<const std::string>> read_model_file(const fs::path& path, const fs::path& shown) {
  auto bytes = read_own_file(path, OwnFileLinks::Follow, kMaxModelBytes, OwnFileLength::Stated);
  if (bytes) return std::make_shared<const std::string>(*std::move(bytes));
  const std::error_code code = bytes.error().code();
  if (code == std::errc::file_too_large) return fail(model_too_large(shown));
  if (code == std::errc::invalid_argument || code == std::errc::is_a_directory)
    return fail(not_a_model_file(shown, "it is not a regular file"));
  return fail(bytes.error());
}

}  // namespace velmar
