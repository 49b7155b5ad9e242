// Model roots in temporary folders and small model files with a valid component table.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/settings.hpp"
#include "core/models/store.hpp"
#include "tests/support/files.hpp"
#include "tests/support/model_check.hpp"

namespace velmar::test {

// A model file of one component: count 1, the offset of the payload, the payload.
inline std::string fake_model(std::string_view payload = "payload") {
  std::string bytes("\x01\x00\x00\x00\x0c\x00\x00\x00\x00\x00\x00\x00", 12);
  bytes += payload;
  return bytes;
}

// 4 KB that pass the component-table check but that the engine cannot load: a valid
// table over random bytes.
inline std::string garbage_model() {
  std::string garbage = fake_model();
  std::uint32_t state = 12345;
  while (garbage.size() < 4096) {
    state = state * 1103515245u + 12345u;
    garbage += static_cast<char>(state >> 24);
  }
  return garbage;
}

inline void put_file(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  write_bytes(path, bytes);
}

// Every file below a folder, as paths relative to it.
inline std::vector<std::string> files_below(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  if (!std::filesystem::exists(dir)) return out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
    if (!e.is_directory()) out.push_back(e.path().lexically_relative(dir).string());
  std::sort(out.begin(), out.end());
  return out;
}

// A store over data/tessdata of a fresh folder, with the default settings, taking the
// stand-in models (check_model accepts every file).
struct StoreFixture {
  StoreFixture() { store.check_model = accept_any_model; }
  TempDir tmp;
  AppPaths paths = AppPaths::from_dirs(tmp / "data", tmp / "config", tmp / "cache");
  Settings settings = Settings::embedded_defaults();
  ModelStore store = ModelStore::create(paths, settings.models);
  CancelToken cancel = JobContext::create(nullptr).cancel;

  std::filesystem::path root() const { return store.root; }
  // Writes a model below the root (relative path such as "best/eng.traineddata").
  std::filesystem::path put(const std::filesystem::path& rel, std::string_view payload = "payload") const {
    put_file(root() / rel, fake_model(payload));
    return root() / rel;
  }
};

}  // namespace velmar::test
