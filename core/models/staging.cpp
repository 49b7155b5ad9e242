/*
 * Names a model's sidecar by appending to the full file name, extension included, and deletes
 * files with the result of unlink dropped.
 */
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

fs::path sidecar_path(const fs::path& model_path) { return with_suffix(model_path, ".meta.json"); }

void remove_file_quiet(const fs::path& path) { ::unlink(path.c_str()); }

}  // namespace velmar
