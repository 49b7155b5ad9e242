#include "core/models/staging.hpp"

#include <unistd.h>

#include <cstdio>

namespace velmar {

namespace fs = std::filesystem;

namespace {

fs::path with_suffix(const fs::path& path, const char* suffix) {
  fs::path out = path;
  out += suffix;
  return out;
}

}  // namespace

fs::path part_path(const fs::path& path) { return with_suffix(path, ".part"); }

fs::path sidecar_path(const fs::path& model_path) { return with_suffix(model_path, ".meta.json"); }

Status rename_file(const fs::path& from, const fs::path& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) return fail(CoreError::io_errno(to));
  return {};
}

void remove_file_quiet(const fs::path& path) { ::unlink(path.c_str()); }

}  // namespace velmar
