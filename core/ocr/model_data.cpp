#include "core/ocr/model_data.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "core/util/fd.hpp"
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
  // O_NONBLOCK: a pipe in its place never holds the open.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0) return fail(CoreError::io_errno(path));
  if (!S_ISREG(st.st_mode)) return fail(not_a_model_file(shown, "it is not a regular file"));
  const auto length = static_cast<std::uint64_t>(st.st_size);
  if (length > kMaxModelBytes) return fail(model_too_large(shown));
  auto bytes = std::make_shared<std::string>(static_cast<std::size_t>(length), '\0');
  std::size_t got = 0;
  while (got < bytes->size()) {
    const ssize_t n = ::read(fd.get(), bytes->data() + got, bytes->size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(CoreError::io_errno(path));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  char more = 0;
  ssize_t past = 0;
  do past = ::read(fd.get(), &more, 1);
  while (past < 0 && errno == EINTR);
  if (past < 0) return fail(CoreError::io_errno(path));
  if (got != bytes->size() || past != 0)
    return fail(CoreError::io(path, std::make_error_code(std::errc::io_error), "file changed while it was read"));
  return std::shared_ptr<const std::string>(std::move(bytes));
}

}  // namespace velmar
