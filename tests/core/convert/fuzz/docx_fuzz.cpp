// Fuzz entry point over the DOCX reader. The bytes are read as a file (ZIP and compound
// file detection, the archive itself), and as the parts of a package: sections that
// start with a line "@@ <part name>", or without one that is kept the whole input as
// word/document.xml. Each read gives lines of valid UTF-8 or an Io or Conversion error;
// a broken promise aborts with its description.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/convert/docx.hpp"
#include "core/util/utf8.hpp"

namespace velmar {
namespace {

[[noreturn]] void broken(const std::string& what) {
  std::fprintf(stderr, "DOCX reading broken: %s\n", what.c_str());
  std::abort();
}

// The package parts the input names (each name once, the first section kept; names that
// are not UTF-8 or hold control characters, which the archive refuses, left out); the
// whole input as the main part when it names none that is kept.
std::vector<std::pair<std::string, std::string_view>> parts_of(std::string_view input) {
  constexpr std::string_view kMark = "@@ ";
  std::vector<std::pair<std::string, std::string_view>> parts;
  for (std::size_t at = 0; input.starts_with(kMark) && at < input.size();) {
    const std::size_t name_end = std::min(input.find('\n', at), input.size());
    const std::string_view name = input.substr(at + kMark.size(), name_end - std::min(name_end, at + kMark.size()));
    std::size_t next = input.find("\n@@ ", name_end);
    const std::size_t body = std::min(name_end + 1, input.size());
    const bool taken = std::any_of(parts.begin(), parts.end(), [&](const auto& part) { return part.first == name; });
    // A package holds each part once, named in UTF-8 without control characters.
    const bool plain = std::none_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
    if (!name.empty() && !taken && plain && is_valid_utf8(name))
      parts.emplace_back(std::string(name), input.substr(body, (next == std::string_view::npos ? input.size() : next) - body));
    at = next == std::string_view::npos ? input.size() : next + 1;
  }
  if (parts.empty()) parts.emplace_back("word/document.xml", input);
  return parts;
}

void read_as_file(std::string_view bytes, const char* as) {
  const int fd = ::memfd_create("docx-fuzz", MFD_CLOEXEC);
  if (fd < 0) broken("no memory file");
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) broken("the memory file cannot be written");
    done += static_cast<std::size_t>(n);
  }
  const std::string path = fmt::format("/proc/self/fd/{}", fd);
  auto lines = docx_text_lines(path);
  (void)document_password_protected(path);
  ::close(fd);
  if (!lines) {
    if (!lines.error().is(CoreError::Kind::Io) && !lines.error().is(CoreError::Kind::Conversion))
      broken(fmt::format("read {}: an error of another kind: {}", as, lines.error().message()));
    return;
  }
  for (const std::string& line : *lines)
    if (!is_valid_utf8(line)) broken(fmt::format("read {}: a line that is not UTF-8", as));
}

}  // namespace

int fuzz_docx_reader(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  read_as_file(input, "as a file");
  const auto parts = parts_of(input);
  auto package = zip_archive(parts);
  if (!package) {
    std::string names;
    for (const auto& part : parts) names += fmt::format(" \"{}\"", part.first);
    broken(fmt::format("the parts{} cannot be packed: {}", names, package.error().message()));
  }
  read_as_file(*package, "as package parts");
  return 0;
}

}  // namespace velmar
