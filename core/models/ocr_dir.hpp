// The model folder handed to the OCR engine for one run.
#pragma once

#include <filesystem>

#include "core/util/fd.hpp"

namespace velmar {

// Either a source folder of the store (nothing to clean up) or this run's own folder
// below "active", filled with links to the chosen models and removed with the object.
class OcrModelDir {
 public:
  OcrModelDir() = default;
  explicit OcrModelDir(std::filesystem::path source_folder) : path_(std::move(source_folder)) {}
  OcrModelDir(OcrModelDir&& other) noexcept = default;
  OcrModelDir& operator=(OcrModelDir&& other) noexcept;
  ~OcrModelDir() { release(); }

  const std::filesystem::path& path() const { return path_; }
  // True when the folder is this run's own and goes away with the object.
  bool is_run_folder() const { return lock_.valid(); }

 private:
  friend class ModelStore;
  OcrModelDir(std::filesystem::path run_folder, UniqueFd lock) : path_(std::move(run_folder)), lock_(std::move(lock)) {}
  void release();
  std::filesystem::path path_;
  UniqueFd lock_;  // the run folder, opened and locked while the run lives
};

}  // namespace velmar
